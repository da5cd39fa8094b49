#pragma once

#include "foundation/CacheManager.h"

#include <QPointF>
#include <QSharedPointer>
#include <QVector>

#include <cstdint>

struct MaskRegion;
struct RenderScene;
struct Volume;
struct VoxelBox;

// The undo history of the mask edits of one volume: each entry is the engine's record of the
// bits one edit changed, which the engine can revert (undo) or apply again (redo). Copies share
// the model's cache entry and the records.
class VolumeUndoStack {
public:
    using Region = QSharedPointer<MaskRegion>;
    enum BitsKind { SubtractBits = 1, AddBits = 2, SubtractComplement = 3 };

    VolumeUndoStack() = default;
    explicit VolumeUndoStack(const CacheHandle &model);

    // Takes ownership of a record the engine handed out; frees it with the last reference.
    static Region wrapRegion(MaskRegion *region);

    bool canUndo() const { return m_applied > 0; }
    bool canRedo() const { return m_applied < m_entries.size(); }
    int entryCount() const { return m_entries.size(); }
    int applied() const { return m_applied; }

    // Removes the voxels inside the screen polygon (outside with outside set) from the mask and
    // records the edit. With keepEmpty an edit that changed nothing (or failed) is recorded as
    // an empty entry, so histories kept in step stay in step. status gets the engine's answer.
    bool cutByPolygon(RenderScene *scene, const QVector<QPointF> &polygon, int &status, bool keepEmpty,
                      bool outside, int maskId);
    // A refused region leaves the history and the mask as they were.
    bool undo(RenderScene *scene, int maskId);
    bool redo(RenderScene *scene, int maskId);
    bool pushMaskBits(RenderScene *scene, const uint32_t *bits, int kind, int &status, bool keepEmpty, int maskId);
    bool pushMaskBoxBits(RenderScene *scene, const uint32_t *bits, const VoxelBox &box, int kind, int &status,
                         bool keepEmpty, int maskId);

    void setSnapshot(const Region &snapshot) { m_snapshot = snapshot; }
    Region snapshot() const { return m_snapshot; }
    Region nextRedoEntry() const;
    Region lastAppliedEntry() const;
    const CacheHandle &model() const { return m_model; }

private:
    void record(const Region &region);
    // The edited model's volume; null without a model.
    Volume *volume() const;

    CacheHandle m_model;
    Region m_snapshot;
    QVector<Region> m_entries;
    int m_applied = 0;
};
