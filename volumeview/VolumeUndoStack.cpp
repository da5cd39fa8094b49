/*
 * Keeps a linear edit history as a list of engine records plus a count of how many are applied.
 * Entries below the count can be undone and those from it upward redone, so undo and redo move the
 * count and leave the list alone. The push methods have the engine change the mask first, then
 * wrap the record it hands back and append it.
 */
#include "volumeview/VolumeUndoStack.h"

#include "engine/VolumeEngine.h"
#include "volumeview/VolumeModel.h"

Volume *VolumeUndoStack::volume() const
{
    auto *model = static_cast<VolumeModel *>(m_model.data());
    return model ? model->volume() : nullptr;
}

VolumeUndoStack::VolumeUndoStack(const CacheHandle &model) : m_model(model) {}

VolumeUndoStack::Region VolumeUndoStack::wrapRegion(MaskRegion *region)
{
    if (!region)
        return Region();
    return Region(region, &maskRegionFree);
}

// With three entries and two undone, the count is 1: the resize leaves one entry, the append makes
// two, and the count becomes 2.
void VolumeUndoStack::record(const Region &region)
{
    // A new edit drops the redo tail.
    m_entries.resize(m_applied);
    m_entries.append(region);
    ++m_applied;
}

bool VolumeUndoStack::undo(RenderScene *scene, int maskId)
{
    Volume *volume = this->volume();
    if (m_applied == 0 || !volume)
        return false;
    // An empty entry skips the engine but still moves the count, which keeps parallel histories
    // aligned.
    const Region &entry = m_entries.at(m_applied - 1);
    if (entry && sceneUndoMaskRegion(scene, volume, maskId, entry.data()) != 0)
        return false;
    --m_applied;
    return true;
}

bool VolumeUndoStack::redo(RenderScene *scene, int maskId)
{
    Volume *volume = this->volume();
    if (m_applied >= m_entries.size() || !volume)
        return false;
    const Region &entry = m_entries.at(m_applied);
    if (entry && sceneRedoMaskRegion(scene, volume, maskId, entry.data()) != 0)
        return false;
    ++m_applied;
    return true;
}

bool VolumeUndoStack::pushMaskBits(RenderScene *scene, const uint32_t *bits, int kind, int &status,
                                   bool keepEmpty, int maskId)
{
    status = 0;
    Volume *volume = this->volume();
    // A refusal here returns false with status 0 and records nothing, even with keepEmpty.
    if (!volume || kind < SubtractBits || kind > SubtractComplement)
        return false;
    MaskRegion *region = nullptr;
    if (bits) {
        if (kind == AddBits)
            status = sceneAddMaskBits(scene, volume, maskId, bits, &region, 0);
        else
            status = sceneSubtractMaskBits(scene, volume, maskId, bits, &region, kind == SubtractComplement ? 1 : 0);
    }
    // Wrapped before the early return, so a record handed out with a failing status is still
    // freed.
    const Region wrapped = wrapRegion(region);
    if (!keepEmpty && (status != 0 || !region))
        return false;
    record(wrapped);
    return true;
}

bool VolumeUndoStack::pushMaskBoxBits(RenderScene *scene, const uint32_t *bits, const VoxelBox &box, int kind,
                                      int &status, bool keepEmpty, int maskId)
{
    status = 0;
    Volume *volume = this->volume();
    if (!volume || (kind != SubtractBits && kind != AddBits))
        return false;
    // The box calls address a layer, so the volume must currently be in the scene.
    const int layer = sceneFindLayerOfVolume(scene, volume);
    if (layer < 0)
        return false;
    MaskRegion *region = nullptr;
    status = kind == AddBits ? sceneAddMaskBoxBits(scene, layer, maskId, bits, &box, &region)
                             : sceneSubtractMaskBoxBits(scene, layer, maskId, bits, &box, &region);
    const Region wrapped = wrapRegion(region);
    if (!keepEmpty && (status != 0 || !region))
        return false;
    record(wrapped);
    return true;
}

VolumeUndoStack::Region VolumeUndoStack::nextRedoEntry() const
{
    return m_applied < m_entries.size() ? m_entries.at(m_applied) : Region();
}

VolumeUndoStack::Region VolumeUndoStack::lastAppliedEntry() const
{
    return m_applied > 0 ? m_entries.at(m_applied - 1) : Region();
}
