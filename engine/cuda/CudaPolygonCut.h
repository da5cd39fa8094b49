#pragma once

// The polygon cut on a CUDA device, one 32-bit word of a layer's bit map per thread: a voxel's
// bit is set when its cube is not wholly outside any clip plane and, with a polygon, its centre
// projects in front of the eye strictly inside the polygon. The projection and the polygon test
// run in doubles, as the CPU cut does, so that both cuts give the same bits.

#include "engine/PolygonCut.h"
#include "engine/cuda/CudaBodies.h"

#include <cstdint>

struct CutDataCuda {
    double clip[16];        // voxel indices to clip space, row-major (rows 0, 1 and 3 used)
    uint32_t firstWordMask; // all ones, or the last-word mask when a row has one word
    uint32_t lastWordMask;  // bits 0 to (nx - 1) mod 32
    const float *planes;    // four floats a plane in the layer's voxels (n . p >= d kept), or null
    const double *polygon;  // vertices in normalised device coordinates, or null
    int32_t wordsPerRow;
    int32_t planeCount;
    int32_t vertexCount;
    int32_t nx, ny, nz;
};

inline uint32_t cutLastWordMask(int nx)
{
    const int used = (nx - 1) % 32 + 1;
    return used == 32 ? 0xffffffffu : (1u << used) - 1;
}

// Launch of the cut over the words of ny rows in blocks of 4 x 16 threads.
inline LaunchPlan cutLaunchPlan(int wordsPerRow, int ny)
{
    return LaunchPlan{{(wordsPerRow - 1) / 4 + 1, (ny - 1) / 16 + 1, 1}, {4, 16, 1}};
}

ENGINE_HOST_DEVICE inline int cutPlaneClass(const CutDataCuda &c, double x0, double x1, double y0, double y1,
                                            double z0, double z1)
{
    return clipPlanesBoxClass(c.planes, c.planeCount, x0, x1, y0, y1, z0, z1);
}

// Projection of a voxel centre; false behind the eye.
ENGINE_HOST_DEVICE inline bool cutProject(const CutDataCuda &c, double x, double y, double z, double &px, double &py)
{
    return clipProject(c.clip, x, y, z, px, py);
}

ENGINE_HOST_DEVICE inline double cutAbs(double v) { return v < 0 ? -v : v; }

// Whether segment a-b and edge c-d may meet: false only when one lies wholly on one side of the
// other's line by more than rounding could move it, so that every point of a-b has the polygon
// state of its ends.
ENGINE_HOST_DEVICE inline bool cutSegmentNearEdge(double ax, double ay, double bx, double by, double cx, double cy,
                                                  double dx, double dy)
{
    const double ux = bx - ax, uy = by - ay, vx = dx - cx, vy = dy - cy;
    const double scale = (cutAbs(ux) + cutAbs(uy) + cutAbs(vx) + cutAbs(vy)) *
                         (cutAbs(cx - ax) + cutAbs(cy - ay) + cutAbs(dx - ax) + cutAbs(dy - ay) + cutAbs(ux) +
                          cutAbs(uy));
    const double tolerance = 1e-9 * scale;
    const double c1 = ux * (cy - ay) - uy * (cx - ax), c2 = ux * (dy - ay) - uy * (dx - ax);
    if ((c1 > tolerance && c2 > tolerance) || (c1 < -tolerance && c2 < -tolerance))
        return false;
    const double e1 = vx * (ay - cy) - vy * (ax - cx), e2 = vx * (by - cy) - vy * (bx - cx);
    if ((e1 > tolerance && e2 > tolerance) || (e1 < -tolerance && e2 < -tolerance))
        return false;
    return true;
}

// Word w of row y of slice z; the padding beyond nx stays clear.
ENGINE_HOST_DEVICE inline uint32_t cutWord(const CutDataCuda &c, int w, int y, int z)
{
    const int first = 32 * w;
    const int last = first + 31 < c.nx - 1 ? first + 31 : c.nx - 1;
    const uint32_t rowMask = w == c.wordsPerRow - 1 ? c.lastWordMask : (w == 0 ? c.firstWordMask : 0xffffffffu);
    const int planes = cutPlaneClass(c, first - 0.5, last + 0.5, y - 0.5, y + 0.5, z - 0.5, z + 0.5);
    if (planes == 1)
        return 0;
    if (!c.polygon && planes == 0)
        return rowMask;
    if (c.polygon && planes == 0) {
        double ax, ay, bx, by;
        if (cutProject(c, first, y, z, ax, ay) && cutProject(c, last, y, z, bx, by)) {
            const int sa = pointInPolygonTest(ax, ay, c.polygon, c.vertexCount);
            const int sb = pointInPolygonTest(bx, by, c.polygon, c.vertexCount);
            bool uniform = sa == sb && sa != 2;
            for (int i = 0; i < c.vertexCount && uniform; ++i) {
                const int j = i + 1 == c.vertexCount ? 0 : i + 1;
                uniform = !cutSegmentNearEdge(ax, ay, bx, by, c.polygon[2 * i], c.polygon[2 * i + 1],
                                              c.polygon[2 * j], c.polygon[2 * j + 1]);
            }
            if (uniform)
                return sa == 1 ? rowMask : 0;
        }
    }
    uint32_t word = 0;
    for (int x = first; x <= last; ++x) {
        if (planes == 2 && cutPlaneClass(c, x - 0.5, x + 0.5, y - 0.5, y + 0.5, z - 0.5, z + 0.5) == 1)
            continue;
        bool set = !c.polygon;
        if (!set) {
            double px, py;
            set = cutProject(c, x, y, z, px, py) && pointInPolygonTest(px, py, c.polygon, c.vertexCount) == 1;
        }
        if (set)
            word |= 1u << (x - first);
    }
    return word & rowMask;
}

// The thread (w, y) of a chunk of slices z0..z1: its word in every slice, into the chunk's
// buffer of rows y + ny (z - z0).
ENGINE_HOST_DEVICE inline void cutChunkThread(const CutDataCuda &c, int z0, int z1, uint32_t *chunk, int w, int y)
{
    if (w >= c.wordsPerRow || y >= c.ny)
        return;
    for (int z = z0; z <= z1; ++z)
        chunk[(int64_t(y) + int64_t(c.ny) * (z - z0)) * c.wordsPerRow + w] = cutWord(c, w, y, z);
}
