#pragma once

#include <cstdint>

// Bit masks over an axis-aligned box of integer voxel coordinates, and the scans over them.
//
// Voxel (x, y, z) of the box has bit index ((z - z0) * sizeY + (y - y0)) * sizeX + (x - x0), in
// word index / 32 at bit index % 32, least significant bit first. Rows follow each other without
// gaps. Planes of wordCount + 1 words carry one spare zero word behind the last one; the interior
// plane has no spare word.

// A caller-provided pool of tasks for the routines that can split their work.
struct MaskTaskPool {
    void *userData;
    void (*enqueue)(void *userData, int (*task)(void *), void *argument);
    void (*wait)(void *userData);
    int32_t workerCount;
};

struct MaskVolume {
    int32_t sizeX, sizeY, sizeZ;
    int32_t x0, y0, z0;
    int32_t x1, y1, z1; // inclusive
    int64_t voxelCount;
    int64_t wordCount; // 32-bit words of one plane
    int64_t setCount;  // kept only by the routines that say so
    uint32_t *bits;
    uint32_t *values; // one 32-bit value per voxel, with flag 1 only
    uint32_t *aux1, *aux2, *aux3, *aux4;
    uint32_t *interior; // set for every voxel on none of the box's faces
    // Per position class (cx + 3 cy + 9 cz, each 0 on the low face, 2 on the high face, else 1):
    // bit-index offsets of the neighbours inside the box, in increasing direction number.
    // 64-bit so that a slice of more than 2^31 voxels still gets exact offsets.
    int64_t neighbourOffsets[27][26];
    int32_t neighbourCounts[27];
    int64_t faceOffsets[6]; // -x, -y, -z, +x, +y, +z
    MaskTaskPool *pool;
};

// Flags of createMask.
enum MaskVolumeFlags {
    MaskWithValues = 1,
    MaskNoAux1 = 2,
    MaskNoAux2 = 4,
    MaskNoAux3 = 8,
    MaskNoAux4 = 0x10,
    MaskNoInterior = 0x20,
};

struct MaskBox {
    int32_t x0, y0, z0, x1, y1, z1;
};

// Null for an empty box (a low bound above its high bound), a box whose voxel count does not fit
// 64 bits or whose planes cannot be addressed, and when memory runs out.
MaskVolume *createMask(int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t z0, int32_t z1,
                       int flags);
void freeMask(MaskVolume *mask);

// The directions (dx, dy, dz), numbered 0 to 25 in raster order with z slowest, skipping the centre.
void maskNeighbourDirection(int direction, int *dx, int *dy, int *dz);
// Position class of a voxel of the box (absolute coordinates).
int maskPositionClass(const MaskVolume *mask, int32_t x, int32_t y, int32_t z);
// The process-wide list of direction numbers of a class; answers its length.
int maskClassDirections(int positionClass, const int32_t **directions);

// Run coding of bits [start, start + count) of a word array: out[0] is the first bit's state,
// out[1..n] the lengths of alternating runs beginning with that state; answers n. The lengths add
// up to count. A run longer than 65,535 bits is written as 65,535, 0, and the rest, so lengths
// never wrap; out must hold count + 1 entries.
int64_t encodeMaskRuns(const uint32_t *words, uint64_t start, int64_t count, uint16_t *out);
// The same with 32-bit lengths, for rows longer than a 16-bit length can hold.
int64_t encodeMaskRuns32(const uint32_t *words, uint64_t start, int64_t count, uint32_t *out);

// 1 with box = (xmin, ymin, zmin, xmax, ymax, zmax) of the main plane's set voxels in absolute
// coordinates; 0 when no voxel is set (box untouched) or memory runs out.
int computeMaskBounds(const MaskVolume *mask, int32_t *box);

// Set voxels of the main plane, with the processor's population-count instruction when it has
// one; countMaskVoxelsByTable always takes the byte table.
int64_t countMaskVoxels(const MaskVolume *mask);
int64_t countMaskVoxelsByTable(const MaskVolume *mask);

// Copies count bits; destination bits outside the range stay unchanged.
void copyBitRange(uint32_t *destination, uint64_t destinationBit, const uint32_t *source,
                  uint64_t sourceBit, uint64_t count);
// Copies count bits from sourceBit on to bit 0 of destination.
void extractBitRange(uint32_t *destination, const uint32_t *source, uint64_t sourceBit,
                     uint64_t count);
// Inclusive ranges.
void clearBitRange(uint32_t *words, uint64_t firstBit, uint64_t lastBit);
void setBitRange(uint32_t *words, uint64_t firstBit, uint64_t lastBit);

// Numbers the set bits of a large bit array in increasing bit order. A first-level entry per 128
// codes names a root node (0xFFFFFFFF: none); nodes hold eight byte distances to children, leaves
// two numbers.
union CodeIndexUnit {
    uint8_t child[8];
    int32_t value[2];
};

struct SparseCodeIndex {
    int64_t codeCount;
    int64_t setBitCount;
    uint32_t *firstLevel; // codeCount / 128 + 1 entries
    CodeIndexUnit *units; // 3 per set bit
    uint32_t usedUnits;
};

SparseCodeIndex *createCodeIndex(int64_t codeCount, int64_t setBitCount);
uint32_t insertCode(uint32_t *firstLevel, CodeIndexUnit *units, uint32_t nextFreeUnit,
                    uint64_t code, int32_t number);
SparseCodeIndex *buildCodeIndex(const uint32_t *bits, int64_t codeCount, int64_t setBitCount);
void freeCodeIndex(SparseCodeIndex *index);

// Number of an inserted code. Other codes answer -1 where their path is missing, and otherwise
// whatever their leaf's other slot holds: only inserted codes may be looked up.
inline int32_t lookupCode(const uint32_t *firstLevel, const CodeIndexUnit *units, uint64_t code)
{
    const uint32_t root = firstLevel[code >> 7];
    if (root == 0xFFFFFFFFu)
        return -1;
    const uint8_t toNode = units[root].child[(code >> 4) & 7];
    if (!toNode)
        return -1;
    const uint32_t node = root + toNode;
    const uint8_t toLeaf = units[node].child[(code >> 1) & 7];
    if (!toLeaf)
        return -1;
    return units[node + toLeaf].value[code & 1];
}

// Routines nothing in the system calls, kept to their contracts.
MaskVolume *createMaskForBox(const MaskBox &box);
MaskVolume *createMaskFromPoints(const int32_t *points, int64_t count, int flags);
MaskVolume *copyMask(const MaskVolume *mask, int flags);
// The resizing routines consume their input on success; on failure it stays alive.
MaskVolume *padMask(MaskVolume *mask);
MaskVolume *growMask(MaskVolume *mask, int32_t margin, int fill);
MaskVolume *growMaskBy(MaskVolume *mask, const int32_t *margins, int fill, int flags);
MaskVolume *cropMask(MaskVolume *mask, const int32_t *amounts, int flags);
void copyMaskOverlap(MaskVolume *destination, const MaskVolume *source);
int copyMaskBoxParallel(MaskVolume *destination, const MaskVolume *source, uint32_t *destinationPlane,
                        const uint32_t *sourcePlane, const MaskBox &box, int requestedTasks);

void orMaskPlane(const MaskVolume *mask, uint32_t *destination, const uint32_t *source);
void notMaskPlane(const MaskVolume *mask, uint32_t *destination, const uint32_t *source);
void andNotMaskPlane(const MaskVolume *mask, uint32_t *destination, const uint32_t *source);
void orAux1IntoMain(MaskVolume *mask);
void clearMaskPlane(const MaskVolume *mask, uint32_t *plane);
void clearMaskTail(const MaskVolume *mask, uint32_t *plane);
void setMaskTail(const MaskVolume *mask, uint32_t *plane);

void orMaskBox(const MaskVolume *mask, uint32_t *destination, const uint32_t *source, const MaskBox &box);
void copyMaskBox(const MaskVolume *mask, uint32_t *destination, const uint32_t *source, const MaskBox &box);
void notCopyMaskBox(const MaskVolume *mask, uint32_t *destination, const uint32_t *source,
                    const MaskBox &box);
void andNotMaskBox(const MaskVolume *mask, uint32_t *destination, const uint32_t *source,
                   const MaskBox &box);
void clearMaskBox(const MaskVolume *mask, uint32_t *plane, const MaskBox &box);
int64_t countBoxVoxels(const MaskVolume *mask, const MaskBox &box);

int listSetNeighbours(const MaskVolume *mask, int32_t x, int32_t y, int32_t z, int64_t *indices,
                      uint32_t *pattern);
int listSetNeighboursOfBit(const MaskVolume *mask, int64_t bit, int64_t *indices);
void freeMaskValues(MaskVolume *mask, int flags);
// Squared distances from a point to the nearest and the farthest point of a box given as
// (xmin, ymin, zmin, xmax, ymax, zmax).
void pointBoxDistances(const double *point, const double *box, double *nearest, double *farthest);
