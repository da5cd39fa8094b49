// The parts of VolumeModel that work on bit masks of the mesh kernel.
#include "volumeview/VolumeModel.h"

#include "mesh/MaskVolume.h"

#include <algorithm>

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

double VolumeModel::maskVoxelVolume(const MaskVolume *mask, const QVector3D &spacing)
{
    if (!mask)
        return 0.0;
    constexpr int64_t piece = 8192;
    uint16_t runs[piece + 1];
    int64_t count = 0;
    const int64_t rows = int64_t(mask->sizeY) * mask->sizeZ;
    for (int64_t row = 0; row < rows; ++row)
        for (int64_t x = 0; x < mask->sizeX; x += piece) {
            const int64_t n = encodeMaskRuns(mask->bits, uint64_t(row * mask->sizeX + x),
                                             std::min(piece, int64_t(mask->sizeX) - x), runs);
            // Runs alternate from the first bit's state: the set ones are every other run.
            for (int64_t r = runs[0] ? 1 : 2; r <= n; r += 2)
                count += runs[r];
        }
    return double(count) * spacing.x() * spacing.y() * spacing.z();
}
