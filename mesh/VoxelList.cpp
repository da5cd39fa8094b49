/*
 * Reads and writes voxel lists, three int32 coordinates per voxel, as raw 12-byte records or as
 * text lines beginning with 'v'. The loaders return a malloc block that the caller releases with
 * free, and they zero count before anything can fail. Saving starts from a bit mask: one walk
 * turns each set bit into a scaled position and hands it to the chosen format.
 */
#include "mesh/VoxelList.h"

#include "mesh/KernelFileWriter.h"
#include "mesh/MaskVolume.h"
#include "mesh/MeshKernel.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

using meshkernel::KernelFileWriter;

int32_t *loadVoxelList(const char *path, int64_t *count)
{
    *count = 0;
    struct stat info;
    if (!path || stat(path, &info) != 0) {
        printMessage("unable stat file: %s!\n", path ? path : "(null)");
        return nullptr;
    }
    std::FILE *file = std::fopen(path, "rb");
    if (!file) {
        printMessage("unable open file: %s!\n", path);
        return nullptr;
    }
    // A rest shorter than a record is ignored: 30 bytes give 2 records.
    const int64_t records = int64_t(info.st_size) / 12;
    // One record more than needed, so that an empty list is an allocation too.
    auto *voxels = static_cast<int32_t *>(std::malloc(size_t(records + 1) * 12));
    if (!voxels) {
        std::fclose(file);
        printMessage("ERROR: loadVoxelList() - no memory!\n");
        return nullptr;
    }
    const size_t read = std::fread(voxels, 12, size_t(records), file);
    std::fclose(file);
    // A short read is an error and not a shorter list.
    if (read != size_t(records)) {
        std::free(voxels);
        printMessage("error reading file: %s!\n", path);
        return nullptr;
    }
    // The records are little-endian, as this machine's ints.
    *count = records;
    return voxels;
}

namespace {

constexpr int64_t VoxelStep = 1000000;

// Three numbers after the 'v' of a line, each truncated towards zero; false when a number is
// missing, not finite or outside the int32 range.
bool voxelRecord(const char *at, const char *end, int32_t *voxel)
{
    for (int k = 0; k < 3; ++k) {
        double value;
        at = meshkernel::scanDouble(at, end, &value);
        // The limits lie one beyond the range because the fraction is dropped: 2147483647.5 still
        // gives 2147483647, while 2147483648 is refused. The test must precede the cast, which is
        // undefined for a value that does not fit.
        if (!at || !std::isfinite(value) || value <= double(std::numeric_limits<int32_t>::min()) - 1 ||
            value >= double(std::numeric_limits<int32_t>::max()) + 1)
            return false;
        voxel[k] = int32_t(std::trunc(value));
    }
    return true;
}

} // namespace

// A 'v' line without three usable numbers is reported and skipped, other lines are skipped
// silently. A file without records gives a non-null block and a count of 0.
int32_t *loadVoxelListText(const char *path, int64_t *count)
{
    *count = 0;
    std::FILE *file = path ? std::fopen(path, "rt") : nullptr;
    if (!file) {
        printMessage("unable open file: %s!\n", path ? path : "(null)");
        return nullptr;
    }
    int64_t capacity = VoxelStep, n = 0;
    auto *voxels = static_cast<int32_t *>(std::malloc(size_t(capacity) * 12));
    if (!voxels) {
        std::fclose(file);
        printMessage("ERROR: loadVoxelList() - no memory!\n");
        return nullptr;
    }
    char line[1024];
    while (std::fgets(line, sizeof line, file)) {
        // A zero byte ends the text of its line.
        const size_t length = std::strlen(line);
        const char *at = line, *end = line + length;
        while (at < end && (*at == ' ' || *at == '\t'))
            ++at;
        if (at == end || *at != 'v')
            continue;
        int32_t voxel[3];
        if (!voxelRecord(at + 1, end, voxel)) {
            const int shown = int(length > 0 && line[length - 1] == '\n' ? length - 1 : length);
            printMessage("WARNING: invalid voxel record: '%.*s'\n", shown, line);
            continue;
        }
        if (n == capacity) {
            // A failed realloc leaves the old block alive, so voxels keeps its pointer until the
            // result is known and can still be freed.
            auto *grown = static_cast<int32_t *>(std::realloc(voxels, size_t(capacity + VoxelStep) * 12));
            if (!grown) {
                std::fclose(file);
                std::free(voxels);
                printMessage("ERROR: loadVoxelList() - no memory!\n");
                return nullptr;
            }
            voxels = grown;
            capacity += VoxelStep;
        }
        std::memcpy(voxels + 3 * n, voxel, sizeof voxel);
        ++n;
    }
    std::fclose(file);
    *count = n;
    return voxels;
}

namespace {

// Walks the set voxels of the main plane in bit order and hands each scaled position to put;
// false when a position leaves the int32 range.
template <typename Put>
bool forEachVoxel(const MaskVolume *mask, int scale, Put put)
{
    // h shifts the position to the middle of a scaled voxel. Index 2 with origin 10 gives 6 + 10 +
    // 1 = 17 at scale 3, and 4 + 10 + 0.5, cut to 14, at scale 2.
    const double h = (scale - 1) * 0.5;
    const int64_t sliceSize = int64_t(mask->sizeX) * mask->sizeY;
    for (int64_t w = 0; w < mask->wordCount; ++w) {
        uint32_t word = mask->bits[w];
        while (word) {
            const int bit = __builtin_ctz(word);
            word &= word - 1;
            const int64_t i = w * 32 + bit;
            // The last word can hold bits past the final voxel; bits come in rising order, so the
            // first such bit ends the walk.
            if (i >= mask->voxelCount)
                return true;
            // x runs fastest, then y, then z: with sizeX 4 and sizeY 3, bit 17 is x 1, y 1, z 1.
            const int64_t index[3] = {i % mask->sizeX, (i / mask->sizeX) % mask->sizeY, i / sliceSize};
            const int32_t origin[3] = {mask->x0, mask->y0, mask->z0};
            int32_t position[3];
            for (int k = 0; k < 3; ++k) {
                const double p = std::trunc(double(index[k]) * scale + origin[k] + h);
                if (!(p >= double(std::numeric_limits<int32_t>::min()) && p <= double(std::numeric_limits<int32_t>::max())))
                    return false;
                position[k] = int32_t(p);
            }
            put(position);
        }
    }
    return true;
}

// Returns 1 on success and 0 otherwise. A position out of range is found during the walk, after
// earlier ones have gone to the writer, so 0 does not mean that nothing was written.
int saveVoxels(const MaskVolume *mask, const char *path, int scale, bool text)
{
    if (!mask)
        return 0;
    KernelFileWriter out(path, text ? "wt" : "wb");
    if (!out.isOpen()) {
        std::printf("ERROR: unable open file: %s\n", path ? path : "(null)");
        return 0;
    }
    const bool inRange = forEachVoxel(mask, scale, [&](const int32_t *p) {
        if (text) {
            out.character('v');
            for (int k = 0; k < 3; ++k) {
                out.character(' ');
                out.integer(p[k]);
            }
            out.character('\n');
        } else {
            out.bytes(p, 12);  // little-endian, as this machine's ints
        }
    });
    if (!inRange) {
        std::printf("ERROR: a voxel position of %s leaves the int32 range\n", path);
        return 0;
    }
    // Success depends on close as well, so a failure it reports is not lost.
    if (!out.close()) {
        std::printf("ERROR: unable write file: %s\n", path);
        return 0;
    }
    return 1;
}

} // namespace

int saveVoxelList(const MaskVolume *mask, const char *path, int scale) { return saveVoxels(mask, path, scale, false); }

int saveVoxelListText(const MaskVolume *mask, const char *path, int scale)
{
    return saveVoxels(mask, path, scale, true);
}
