/*
 * Finds which voxels of a layer's volume lie inside a polygon drawn on the output and within the
 * clip planes, one bit per voxel, and can subtract them from a mask. On the CPU, rasterizeCpu
 * gathers polygon, planes and matrices into a CutWalk, and walkBlock then halves blocks from one
 * top block downwards. Blocks that planeClass and polygonClass can decide are dropped or filled
 * whole; visitVoxels settles the rest voxel by voxel. sceneGetClippedVoxels and
 * sceneCutMaskByPolygon both go through the device switch in sceneRasterizeCutPolygon.
 * sceneClipBoxBits works separately, clearing clipped runs from a box's own packed bits.
 */
#include "engine/EngineCuda.h"
#include "engine/PolygonCut.h"
#include "engine/RayCastFrame.h"

#include <algorithm>
#include <cmath>

int pointInPolygon(double x, double y, const double *polygon, int count)
{
    return pointInPolygonTest(x, y, polygon, count);
}

namespace {

// What the whole walk shares. The walk writes only through bits; poly and planes belong to
// rasterizeCpu, which frees them once the walk is over. The eye is filled in only for a
// perspective projection.
struct CutWalk {
    const Volume *v;
    const double *poly; // device coordinates, or null
    int count;
    const float *planes;
    int planeCount;
    double C[16];
    bool perspective;
    double eye[3];
    int levels;
    int grid[16][3];
    uint32_t *bits;
};

bool project(const CutWalk &w, double x, double y, double z, double &px, double &py)
{
    return clipProject(w.C, x, y, z, px, py);
}

// 0 in, 1 out, 2 partial against the planes for the cube [lo - 0.5, hi + 0.5].
int planeClass(const CutWalk &w, const int lo[3], const int hi[3])
{
    return clipPlanesBoxClass(w.planes, w.planeCount, lo[0] - 0.5, hi[0] + 0.5, lo[1] - 0.5, hi[1] + 0.5, lo[2] - 0.5,
                              hi[2] + 0.5);
}

// 0 outside, 1 inside, 2 partial against the polygon, corners at the voxel centres lo..hi.
int polygonClass(const CutWalk &w, const int lo[3], const int hi[3])
{
    // With no polygon every block counts as inside, so the planes alone decide.
    if (!w.poly)
        return 1;
    double px[8], py[8];
    bool projects[8];
    int inside = 0, strict = 0, projected = 0;
    for (int c = 0; c < 8; ++c) {
        const double x = (c & 1) ? hi[0] : lo[0], y = (c & 2) ? hi[1] : lo[1], z = (c & 4) ? hi[2] : lo[2];
        projects[c] = project(w, x, y, z, px[c], py[c]);
        if (!projects[c])
            continue;
        projected += 1;
        // A result of 1 is strictly inside and any other nonzero result still touches the polygon,
        // so the two counts differ when a corner lies on the outline.
        const int r = pointInPolygonTest(px[c], py[c], w.poly, w.count);
        inside += r != 0;
        strict += r == 1;
    }
    // A block that reaches behind the eye cannot be decided from its projected corners.
    if (projected > 0 && projected < 8)
        return 2;
    // Mixed corners mean the outline passes through the block: with 3 corners strictly inside,
    // inside is at least 3 and strict is below 8, so it is split.
    if (inside > 0 && strict < 8)
        return 2;
    // Corner numbers carry x in bit 0, y in bit 1 and z in bit 2. Each face lists its corners in
    // order around the edge (0, 1, 3, 2), so that neighbours in the list form the sides of the
    // quad.
    static const int faces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
    for (const auto &f : faces) {
        if (!projects[f[0]] || !projects[f[1]] || !projects[f[2]] || !projects[f[3]])
            continue;
        const double quad[8] = {px[f[0]], py[f[0]], px[f[1]], py[f[1]], px[f[2]], py[f[2]], px[f[3]], py[f[3]]};
        // Agreeing corners do not settle it: a small polygon can lie within a face while all
        // corners are outside, and a notch can reach into a face while all corners are inside. A
        // polygon vertex in the quad or a crossing of sides reveals both.
        for (int i = 0; i < w.count; ++i) {
            if (pointInPolygonTest(w.poly[2 * i], w.poly[2 * i + 1], quad, 4) != 0)
                return 2;
            const int j = i + 1 == w.count ? 0 : i + 1;
            for (int e = 0; e < 4; ++e) {
                const int k = (e + 1) % 4;
                if (segmentsIntersect(w.poly[2 * i], w.poly[2 * i + 1], w.poly[2 * j], w.poly[2 * j + 1], quad[2 * e],
                                      quad[2 * e + 1], quad[2 * k], quad[2 * k + 1]))
                    return 2;
            }
        }
    }
    // Also reached when no corner projects: strict is then 0 and the block is dropped as outside.
    return strict == 8 ? 1 : 0;
}

void visitVoxels(const CutWalk &w, const int lo[3], const int hi[3], bool planesPartial, bool polygonInside)
{
    const Volume *v = w.v;
    // Mask rows are padded to whole 32-bit words, so the row pitch in bits can exceed countX.
    const int64_t stride = v->maskRowWords * 32;
    for (int z = lo[2]; z <= hi[2]; ++z)
        for (int y = lo[1]; y <= hi[1]; ++y) {
            const int64_t row = stride * (int64_t(y) + int64_t(v->countY) * z);
            // The entire row is known to be in, so it is set as one range, both ends included.
            if (!planesPartial && polygonInside) {
                bitRangeSet(w.bits, row + lo[0], row + hi[0]);
                continue;
            }
            for (int x = lo[0]; x <= hi[0]; ++x) {
                if (planesPartial) {
                    const int cell[3] = {x, y, z};
                    // The planes are tested against the voxel's whole cube, and only a cube
                    // entirely outside is skipped; a voxel cut by a plane stays. The polygon is
                    // tested at the voxel's centre instead.
                    if (planeClass(w, cell, cell) == 1)
                        continue;
                }
                bool set = polygonInside || !w.poly;
                if (!set) {
                    double px, py;
                    set = project(w, x, y, z, px, py) && pointInPolygonTest(px, py, w.poly, w.count) == 1;
                }
                if (set)
                    w.bits[(row + x) >> 5] |= 1u << ((row + x) & 31);
            }
        }
}

// Handles one block of side 4 << level voxels, then its eight children if it stays undecided.
// Children past the volume's edge return at once, and hi is cut to the last voxel, so partial
// blocks at the border are fine.
void walkBlock(const CutWalk &w, int level, int bx, int by, int bz)
{
    const int idx[3] = {bx, by, bz};
    const int n[3] = {w.v->countX, w.v->countY, w.v->countZ};
    const int side = 4 << level;
    int lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
        if (idx[a] >= w.grid[level][a])
            return;
        lo[a] = idx[a] * side;
        if (lo[a] >= n[a])
            return;
        hi[a] = std::min(n[a] - 1, lo[a] + side - 1);
    }
    const int planes = planeClass(w, lo, hi);
    if (planes == 1)
        return;
    // Undecided until shown otherwise. A block cut by a plane keeps this value and is split
    // without a polygon test, as its parts have to be tested against the planes anyway.
    int polygon = 2;
    if (planes == 0) {
        // A block around the eye cannot be judged by its projected corners, so it is left
        // undecided and split.
        bool eyeInside = w.perspective;
        for (int a = 0; a < 3 && eyeInside; ++a)
            eyeInside = w.eye[a] >= lo[a] - 0.5 && w.eye[a] <= hi[a] + 0.5;
        if (!eyeInside) {
            polygon = polygonClass(w, lo, hi);
            if (polygon == 0)
                return;
        }
    }
    if (polygon == 1) {
        visitVoxels(w, lo, hi, planes == 2, true);
        return;
    }
    if (level > 0 && (planes == 2 || polygon == 2)) {
        for (int c = 0; c < 8; ++c)
            walkBlock(w, level - 1, 2 * bx + (c & 1), 2 * by + ((c >> 1) & 1), 2 * bz + ((c >> 2) & 1));
        return;
    }
    // Only blocks of the lowest level, at most 4 voxels a side, get here undecided.
    visitVoxels(w, lo, hi, planes == 2, false);
}

EngineStatus rasterizeCpu(RenderScene *scene, int layer, const double *polygon, int count, uint32_t *bits)
{
    SceneLayer *l = sceneLayer(scene, layer);
    const Volume *v = l->volume;
    // Cleared first because the walk only ever sets bits, and because a polygon of fewer than
    // three points returns with this empty result.
    std::memset(bits, 0, size_t(v->maskWordCount) * 4);
    CutWalk w{};
    w.v = v;
    w.bits = bits;
    double *ndc = nullptr;
    if (polygon) {
        if (count < 3)
            return EngineOk; // no point can be strictly inside
        if (scene->outputWidth <= 0 || scene->outputHeight <= 0)
            return EngineNothingToDo;
        ndc = static_cast<double *>(engineMalloc(int64_t(count) * 16));
        if (!ndc)
            return EngineOutOfMemory;
        for (int i = 0; i < count; ++i) {
            // Output pixels become the -1 to 1 range that project yields: on an output 800 wide, x
            // = 200 gives 2 * 200 / 800 - 1 = -0.5.
            ndc[2 * i] = 2 * polygon[2 * i] / scene->outputWidth - 1;
            ndc[2 * i + 1] = 2 * polygon[2 * i + 1] / scene->outputHeight - 1;
        }
        w.poly = ndc;
        w.count = count;
    } else if (scene->clipCount == 0) {
        // Neither polygon nor planes: every voxel is in. The padding bits at the row ends are set
        // too.
        std::memset(bits, 0xff, size_t(v->maskWordCount) * 4);
        return EngineOk;
    }
    float *planes = nullptr;
    if (scene->clipCount > 0) {
        planes = sceneGetLayerClipPlanes(scene, layer);
        if (!planes) {
            std::free(ndc);
            return EngineOutOfMemory;
        }
        w.planes = planes;
        w.planeCount = scene->clipCount;
    }
    Matrix4x4d clip;
    EngineStatus status = sceneGetLayerClipMatrix(scene, layer, &clip);
    if (status == EngineOk) {
        std::copy(clip.data(), clip.data() + 16, w.C);
        w.perspective = scene->projectionType == ProjectionPerspective;
        if (w.perspective) {
            Matrix4x4d view;
            status = sceneGetLayerViewMatrix(scene, layer, &view);
            if (status == EngineOk && matrixInvert(&view) != 0)
                status = EngineSingularMatrix;
            if (status == EngineOk) {
                // The inverted view matrix takes the view's origin to the eye's place in voxel
                // coordinates, which is its last column divided by w.
                w.eye[0] = view(0, 3) / view(3, 3);
                w.eye[1] = view(1, 3) / view(3, 3);
                w.eye[2] = view(2, 3) / view(3, 3);
            }
        }
    }
    if (status == EngineOk) {
        // The cap matches the 16 rows of grid. Block counts round up: 10 voxels make (10 - 1) / 4
        // + 1 = 3 blocks at level 0 and 2 at level 1.
        w.levels = std::min(16, octreeLevelCount(v->countX, v->countY, v->countZ));
        const int n[3] = {v->countX, v->countY, v->countZ};
        for (int k = 0; k < w.levels; ++k)
            for (int a = 0; a < 3; ++a)
                w.grid[k][a] = (n[a] - 1) / (4 << k) + 1;
        walkBlock(w, w.levels - 1, 0, 0, 0);
    }
    std::free(ndc);
    std::free(planes);
    return status;
}

} // namespace

// Bits must hold the volume's maskWordCount words. A null polygon asks for the clip planes alone.
EngineStatus sceneRasterizeCutPolygon(RenderScene *scene, int layer, const double *polygon, int count, uint32_t *bits)
{
    SceneLayer *l = scene ? sceneLayer(scene, layer) : nullptr;
    if (!l || !bits)
        return EngineInvalidArgument;
    if (!l->volume)
        return EngineNothingToDo;
    switch (deviceGetType(l->volume->deviceIndex)) {
    case DeviceCpu: return rasterizeCpu(scene, layer, polygon, count, bits);
    case DeviceCuda: return sceneRasterizeCutPolygonCuda(scene, layer, bits, polygon, count);
    case DeviceOpenCl: return EngineNotSupported;
    default: return EngineNothingToDo;
    }
}

EngineStatus sceneGetClippedVoxels(RenderScene *scene, int layer, uint32_t *bits)
{
    return sceneRasterizeCutPolygon(scene, layer, nullptr, 0, bits);
}

// Clears the bits of box voxels that lie wholly outside at least one clip plane; voxels a plane
// merely cuts keep theirs. Other bits are left as they were, so nothing changes without planes.
EngineStatus sceneClipBoxBits(RenderScene *scene, int layer, uint32_t *boxBits, const VoxelBox *box)
{
    SceneLayer *l = scene ? sceneLayer(scene, layer) : nullptr;
    if (!l || !boxBits || !box || box->x1 < box->x0 || box->y1 < box->y0 || box->z1 < box->z0)
        return EngineInvalidArgument;
    if (scene->clipCount == 0)
        return EngineOk;
    float *planes = sceneGetLayerClipPlanes(scene, layer);
    if (!planes)
        return EngineOutOfMemory;
    const int64_t w = int64_t(box->x1) - box->x0 + 1, h = int64_t(box->y1) - box->y0 + 1;
    const double start = box->x0 - 0.5;
    for (int z = box->z0; z <= box->z1; ++z)
        for (int y = box->y0; y <= box->y1; ++y) {
            // The box's bits are packed with no padding between rows, unlike the volume's mask
            // words.
            const int64_t row = ((int64_t(z) - box->z0) * h + (y - box->y0)) * w;
            for (int p = 0; p < scene->clipCount; ++p) {
                // The row's four edge lines at y +- 0.5, z +- 0.5: n . q - d along each from the
                // row's start (t = 0) to its end (t = w); below 0 is outside.
                const float *pl = planes + 4 * p;
                bool startOut = true, endOut = true;
                double nearest = engineInfinity(), farthest = -engineInfinity();
                for (int k = 0; k < 4; ++k) {
                    const double ly = y + ((k & 1) ? 0.5 : -0.5), lz = z + ((k & 2) ? 0.5 : -0.5);
                    const double f0 = double(pl[0]) * start + double(pl[1]) * ly + double(pl[2]) * lz - pl[3];
                    startOut = startOut && f0 < 0;
                    endOut = endOut && f0 + double(pl[0]) * w < 0;
                    // With pl[0] zero the value is the same at both ends, so startOut equals
                    // endOut and the infinite nearest and farthest are never used below.
                    if (pl[0] != 0) {
                        const double t = -f0 / pl[0];
                        nearest = std::min(nearest, t);
                        farthest = std::max(farthest, t);
                    }
                }
                int64_t from = 0, to = -1;
                if (startOut && endOut) {
                    to = w - 1;
                } else if (startOut) {
                    // Voxel i spans t from i to i + 1 and must end before the first crossing:
                    // nearest = 3.4 clears voxels 0 to 2, as voxel 3 is cut. In the mirrored case
                    // below, farthest = 5.2 clears from voxel 6.
                    to = std::min<int64_t>(w - 1, int64_t(std::floor(nearest)) - 1);
                } else if (endOut) {
                    from = std::max<int64_t>(0, int64_t(std::ceil(farthest)));
                    to = w - 1;
                }
                if (from <= to)
                    bitRangeClear(boxBits, row + from, row + to);
            }
        }
    std::free(planes);
    return EngineOk;
}

EngineStatus sceneCutMaskByPolygon(RenderScene *scene, const Volume *volume, int maskId, const double *polygon,
                                   int count, MaskRegion **regionOut, int flags)
{
    // Set before any check, so that an early failure leaves the caller a null region.
    if (regionOut)
        *regionOut = nullptr;
    if (!scene || !volume || !polygon || count < 0)
        return EngineInvalidArgument;
    const int layer = sceneFindLayerOfVolume(scene, volume);
    SceneLayer *l = sceneLayer(scene, layer);
    if (!l || sceneFindMask(l, maskId) < 0)
        return EngineInvalidArgument;
    uint32_t *bits = static_cast<uint32_t *>(engineCalloc(volume->maskWordCount, 4));
    if (!bits)
        return EngineOutOfMemory;
    // The bits respect the clip planes as well, so voxels the planes hide are not subtracted.
    // Fewer than three points give empty bits.
    EngineStatus status = sceneRasterizeCutPolygon(scene, layer, polygon, count, bits);
    if (status == EngineOk)
        status = sceneSubtractMaskBits(scene, volume, maskId, bits, regionOut, flags & 1);
    std::free(bits);
    return status;
}
