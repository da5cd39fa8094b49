// The parts of VolumeModel that work on bit masks of the mesh kernel.
#include "volumeview/VolumeModel.h"

#include "mesh/MaskVolume.h"

MaskVolume *VolumeModel::fullMask(int flags) const
{
    int x = 0, y = 0, z = 0;
    size(x, y, z);
    if (x < 1 || y < 1 || z < 1)
        return nullptr;
    // Rows rounded up to whole 32-bit words, as the engine's bit rows are.
    return createMask(0, ((x - 1) / 32) * 32 + 31, 0, y - 1, 0, z - 1, flags);
}

double VolumeModel::maskVolumeMm3(const MaskVolume *mask, const QVector3D &spacing)
{
    if (!mask)
        return 0.0;
    return double(countMaskVoxels(mask)) * spacing.x() * spacing.y() * spacing.z();
}
