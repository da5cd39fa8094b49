#pragma once

// Point-in-polygon and quadrilateral tests of the polygon cut: plain inline functions, shared
// with the device kernels.

#include "engine/RayCastHelpers.h"

// Against clip planes (four floats a plane, n . p >= d kept): 0 when the box [x0, x1] x [y0, y1] x
// [z0, z1] is inside every plane, 1 when all its corners are outside one plane, 2 otherwise.
ENGINE_HOST_DEVICE inline int clipPlanesBoxClass(const float *planes, int planeCount, double x0, double x1, double y0,
                                                 double y1, double z0, double z1)
{
    int result = 0;
    for (int p = 0; p < planeCount; ++p) {
        const float *pl = planes + 4 * p;
        int outside = 0;
        for (int k = 0; k < 8; ++k) {
            const double x = (k & 1) ? x1 : x0, y = (k & 2) ? y1 : y0, z = (k & 4) ? z1 : z0;
            if (pl[3] > pl[0] * x + pl[1] * y + pl[2] * z)
                outside += 1;
        }
        if (outside == 8)
            return 1;
        if (outside > 0)
            result = 2;
    }
    return result;
}

// A voxel position through C (voxel indices to clip space, row-major, rows 0, 1 and 3 used) into
// normalised device coordinates; false behind the eye.
ENGINE_HOST_DEVICE inline bool clipProject(const double *C, double x, double y, double z, double &px, double &py)
{
    const double w = C[12] * x + C[13] * y + C[14] * z + C[15];
    if (!(w > 0))
        return false;
    px = (C[0] * x + C[1] * y + C[2] * z + C[3]) / w;
    py = (C[4] * x + C[5] * y + C[6] * z + C[7]) / w;
    return true;
}

// Crossings toward +y over half-open x-ranges, so an outline passing through a vertex above the
// point toggles once; 2 for a point on the outline.
ENGINE_HOST_DEVICE inline int pointInPolygonTest(double px, double py, const double *poly, int count)
{
    if (!poly)
        return 1;
    bool inside = false;
    for (int i = 0; i < count; ++i) {
        const double ax = poly[2 * i], ay = poly[2 * i + 1];
        const int j = i + 1 == count ? 0 : i + 1;
        const double bx = poly[2 * j], by = poly[2 * j + 1];
        if (py > ay && py > by)
            continue;
        const double lo = ax < bx ? ax : bx, hi = ax < bx ? bx : ax;
        if (px < lo || px > hi)
            continue;
        if (ax == bx) {
            if (py >= ay || py >= by)
                return 2;
            continue;
        }
        const double ey = ay + (px - ax) * (by - ay) / (bx - ax);
        if (ey == py)
            return 2;
        if (ey > py && px < hi)
            inside = !inside;
    }
    return inside ? 1 : 0;
}

ENGINE_HOST_DEVICE inline bool segmentsIntersect(double ax, double ay, double bx, double by, double cx, double cy,
                                                 double dx, double dy)
{
    const double den = (dx - cx) * (by - ay) - (dy - cy) * (bx - ax);
    if (den == 0)
        return false;
    const double r = ((cy - ay) * (bx - ax) - (cx - ax) * (by - ay)) / den;
    const double s = ((cy - ay) * (dx - cx) - (cx - ax) * (dy - cy)) / den;
    return r >= 0 && r <= 1 && s >= 0 && s <= 1;
}
