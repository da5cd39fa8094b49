// Both voxel list readers on a file of the input: a list comes with its count, a refusal with a
// count of 0.
#include "fuzz/FuzzInputFile.h"
#include "fuzz/MeshCheck.h"

#include "mesh/VoxelList.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    zxfuzz::silenceStandardOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray path = QFile::encodeName(zxfuzz::writeInput(QStringLiteral("input.voxels"), data, size));
    for (auto load : {loadVoxelList, loadVoxelListText}) {
        int64_t count = -1;
        int32_t *voxels = load(path.constData(), &count);
        zxfuzz::require(voxels ? count >= 0 && count <= int64_t(size) : count == 0, "count and list disagree");
        // Every record is read, so that one outside the allocation shows.
        volatile int32_t sink = 0;
        for (int64_t i = 0; i < 3 * count; ++i)
            sink = sink ^ voxels[i];
        std::free(voxels);
    }
    return 0;
}
