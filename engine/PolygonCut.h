#pragma once

// Point-in-polygon and quadrilateral tests of the polygon cut: plain inline functions, shared
// with the device kernels.

#include "engine/RayCastHelpers.h"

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
