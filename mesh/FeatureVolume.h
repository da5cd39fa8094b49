#pragma once

#include <QVector>

#include <cstdint>
#include <memory>

struct MaskVolume;

// A 3-D array stored in bricks and addressed through one offset table per axis: the element of
// voxel (x, y, z) is elements[offsetsX[x] + offsetsY[y] + offsetsZ[z]]. The tables reach margin
// entries beyond either end (repeating the end entries), so neighbours of border voxels can be
// addressed without checks.
//
// Copies share the element block and the tables; a move leaves the source empty.
template <typename T>
class BrickedVolume {
public:
    // The largest size per axis: coordinates and line positions are 16-bit.
    static constexpr int MaxSize = 32767;

    BrickedVolume() = default;
    // With buffer null the volume allocates its own block (uninitialised); a size outside
    // 1 ... MaxSize, or a block that cannot be had, leaves elements null.
    BrickedVolume(int sizeX, int sizeY, int sizeZ, T *buffer, int brickX, int brickY, int brickZ,
                  int margin);
    BrickedVolume(const BrickedVolume &other) { copyFrom(other); }
    BrickedVolume(BrickedVolume &&other) noexcept { moveFrom(other); }
    BrickedVolume &operator=(const BrickedVolume &other)
    {
        if (this != &other)
            copyFrom(other);
        return *this;
    }
    BrickedVolume &operator=(BrickedVolume &&other) noexcept
    {
        if (this != &other)
            moveFrom(other);
        return *this;
    }
    ~BrickedVolume() = default;

    // The index of the last voxel's element; the block holds at least lastIndex() + 1 elements.
    int64_t lastIndex() const;
    int64_t indexOf(int x, int y, int z) const { return offsetsX[x] + offsetsY[y] + offsetsZ[z]; }
    T &at(int x, int y, int z) { return elements[indexOf(x, y, z)]; }
    const T &at(int x, int y, int z) const { return elements[indexOf(x, y, z)]; }
    // Elements of the whole block: bricksX * bricksY * bricksZ bricks.
    int64_t blockElementCount() const;

    int32_t sizeX = 0, sizeY = 0, sizeZ = 0;
    int32_t brickX = 1, brickY = 1, brickZ = 1;
    int32_t bricksX = 0, bricksY = 0, bricksZ = 0;
    QVector<int64_t> offsetTableX, offsetTableY, offsetTableZ;
    const int64_t *offsetsX = nullptr, *offsetsY = nullptr, *offsetsZ = nullptr;
    std::shared_ptr<T> storage;
    int32_t margin = 2;
    T *elements = nullptr;

private:
    void setupOffsetTables();
    void pointIntoTables();
    void copyFrom(const BrickedVolume &other);
    void moveFrom(BrickedVolume &other);
};

// Mask-local coordinates of the nearest set voxel; (-1, -1, -1) where there is none.
struct FeatureElement {
    int16_t x, y, z;
};

class FeatureVolume : public BrickedVolume<FeatureElement> {
public:
    FeatureVolume() = default;
    FeatureVolume(int sizeX, int sizeY, int sizeZ, FeatureElement *buffer, int brickX, int brickY,
                  int brickZ, int margin)
        : BrickedVolume(sizeX, sizeY, sizeZ, buffer, brickX, brickY, brickZ, margin)
    {
    }
};

// Squared distances (or distances) in voxel units; -1 where there is no set voxel.
class DistanceVolume : public BrickedVolume<float> {
public:
    DistanceVolume() = default;
    DistanceVolume(int sizeX, int sizeY, int sizeZ, float *buffer, int brickX, int brickY,
                   int brickZ, int margin)
        : BrickedVolume(sizeX, sizeY, sizeZ, buffer, brickX, brickY, brickZ, margin)
    {
    }
};

// The exact Euclidean feature transform of a bit plane: for every voxel of the box, the voxel of
// the nearest set bit. dims are the mask's sizes; voxel (x, y, z) is bit (z * sizeY + y) * sizeX + x
// of bits (least significant first). The x, y and z passes run on the calling thread's pool. The
// result has no elements when a size lies outside 1 ... 32767 or memory runs out. stopContext is
// accepted for callers that pass one; the transform always runs to its end.
FeatureVolume computeFeatureTransform(const int *dims, const uint32_t *bits,
                                      void *stopContext = nullptr);

// The squared distance to the nearest set voxel, by the same passes; -1 on lines that never see a
// set voxel (an empty mask).
DistanceVolume computeSquaredDistanceTransform(const int *dims, const uint32_t *bits,
                                               void *stopContext = nullptr);
// The same with every distance replaced by its square root; -1 stays -1.
DistanceVolume computeDistanceTransform(const int *dims, const uint32_t *bits,
                                        void *stopContext = nullptr);
// On a volume initialised with 0 at set voxels and -1 elsewhere: the 2-D transform of every slice,
// then one pass along z.
void computeSquaredDistanceTransformBySlices(DistanceVolume &volume);
// One squared transform per mask, of its main plane.
QVector<DistanceVolume> computeSquaredDistanceTransforms(const MaskVolume *const *masks, int count);
