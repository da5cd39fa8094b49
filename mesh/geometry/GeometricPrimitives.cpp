/*
 * Computes distances, crossings and containment for points, lines, segments, triangles and
 * tetrahedra with plain double arithmetic on caller-owned arrays. Much of the triangle work goes
 * through a local frame: triangleFrame builds the axes, toFrame expresses the corners and the
 * query in them, and a two-dimensional test against a horizontal base side decides. Because
 * toFrame does not translate, a triangle and the points compared with it must pass through the
 * same frame. The segment distance uses the closest parameters of the two carrier lines and falls
 * back to comparing projections when these are parallel. Degenerate input is detected before a
 * division and answered with a fixed value or false.
 */
#include "mesh/geometry/GeometricPrimitives.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace {

// Projects p on a-b and clamps the parameter to the segment. For a = (0,0), b = (4,0), p = (6,1)
// the raw parameter is 24/16 = 1.5, so t becomes 1 and the distance is measured to b: 4 + 1 = 5.
template <int N>
double segmentDistanceSq(const double *a, const double *b, const double *p, double *t)
{
    double ab[N];
    double ap[N];
    double lengthSq = 0.0;
    double projection = 0.0;
    for (int i = 0; i < N; ++i) {
        ab[i] = b[i] - a[i];
        ap[i] = p[i] - a[i];
        lengthSq += ab[i] * ab[i];
        projection += ap[i] * ab[i];
    }
    // A degenerate segment would divide by zero; its closest point is a.
    double s = lengthSq > 0.0 ? projection / lengthSq : 0.0;
    // A clamped parameter measures to the end point itself: a + (b - a) need not round to b.
    const double *end = nullptr;
    if (s <= 0.0) {
        s = 0.0;
        end = a;
    } else if (s > 1.0) {
        s = 1.0;
        end = b;
    }
    *t = s;
    double distanceSq = 0.0;
    for (int i = 0; i < N; ++i) {
        // An end point chosen above is used exactly as stored; only an unclamped parameter goes
        // through the interpolation.
        const double d = p[i] - (end ? end[i] : a[i] + s * ab[i]);
        distanceSq += d * d;
    }
    return distanceSq;
}

} // namespace

double pointSegmentDistanceSq2D(const double *a, const double *b, const double *p, double *t)
{
    return segmentDistanceSq<2>(a, b, p, t);
}

double pointSegmentDistanceSq(const double *a, const double *b, const double *p, double *t)
{
    return segmentDistanceSq<3>(a, b, p, t);
}

// ---------------------------------------------------------------------------------------------

namespace {

inline void sub(const double *a, const double *b, double *out)
{
    out[0] = a[0] - b[0];
    out[1] = a[1] - b[1];
    out[2] = a[2] - b[2];
}

inline double dot(const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The output must not overlap an input, since out[0] is written before a[0] and b[0] are read for
// the other components.
inline void cross(const double *a, const double *b, double *out)
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// The z component of the 3-D product: twice the signed area spanned by u and v, positive when v
// lies counter-clockwise of u, 0 when they are parallel.
inline double cross2(const double *u, const double *v) { return u[0] * v[1] - u[1] * v[0]; }

inline double distanceSq(const double *a, const double *b)
{
    double d[3];
    sub(a, b, d);
    return dot(d, d);
}

// Normal (b - a) x (c - a), not normalised.
inline void planeNormal(const double *a, const double *b, const double *c, double *n)
{
    double u[3], v[3];
    sub(b, a, u);
    sub(c, a, v);
    cross(u, v, n);
}

// Same projection as segmentDistanceSq but without the clamp, so t may be negative or exceed 1.
// With a = b the parameter stays 0 and the result is the distance to a.
template <int N>
double lineDistanceSq(const double *a, const double *b, const double *p, double *t)
{
    double lengthSq = 0.0, projection = 0.0;
    for (int i = 0; i < N; ++i) {
        lengthSq += (b[i] - a[i]) * (b[i] - a[i]);
        projection += (p[i] - a[i]) * (b[i] - a[i]);
    }
    const double s = lengthSq > 0.0 ? projection / lengthSq : 0.0;
    *t = s;
    double d2 = 0.0;
    for (int i = 0; i < N; ++i) {
        const double d = p[i] - (a[i] + s * (b[i] - a[i]));
        d2 += d * d;
    }
    return d2;
}

// Relies on the frame layout: P0 and P1 share one y and P2 lies above them, so a horizontal line
// through p cuts the triangle between the sides P0-P2 and P1-P2. For corners (0,0), (4,0), (1,2)
// and p = (1.5,1), s is 0.5 and the cut runs from 0.5 to 2.5, which contains 1.5.
bool frameTriangleTest(const double *tri, const double *p, bool open)
{
    const double *p0 = tri, *p1 = tri + 3, *p2 = tri + 6;
    const double height = p2[1] - p0[1];
    // The negated comparison also turns away a NaN height, which a plain <= 0 would let through.
    if (!(height > 0.0))
        return false;  // degenerate (or not a frame triangle)
    const double y = p[1], x = p[0];
    // Rows outside the triangle must leave here: above P2 the two side lines have crossed and
    // below P0 they spread further apart, so the left and right limits would no longer describe
    // the triangle.
    if (open ? (y <= p0[1] || y >= p2[1]) : (y < p0[1] || y > p2[1]))
        return false;
    const double s = (y - p0[1]) / height;
    const double left = p0[0] + (p2[0] - p0[0]) * s;
    const double right = p1[0] + (p2[0] - p1[0]) * s;
    return open ? (x > left && x < right) : (x >= left && x <= right);
}

} // namespace

// Builds the axes from the side P0-P1 and the normal. Corners (0,0,0), (2,0,0), (0,3,0) give X =
// (1,0,0), a raw normal (0,0,6) scaled to Z = (0,0,1), and Y = (0,1,0). This choice puts P2 at a
// greater y than P0, which frameTriangleTest depends on.
bool triangleFrame(const double *p0, const double *p1, const double *p2, double *frame)
{
    double *x = frame, *y = frame + 3, *z = frame + 6;
    double e[3], f[3];
    sub(p1, p0, e);
    sub(p2, p0, f);
    const double lengthX = std::sqrt(dot(e, e));
    cross(e, f, z);
    const double lengthZ = std::sqrt(dot(z, z));
    // Coinciding or collinear corners give a zero length here; the negations and the finite test
    // also catch NaN and overflow. The frame is zeroed so that a caller who ignores the result
    // still reads defined values.
    if (!(lengthX > 0.0) || !(lengthZ > 0.0) || !std::isfinite(lengthX * lengthZ)) {
        for (int i = 0; i < 9; ++i)
            frame[i] = 0.0;
        return false;
    }
    for (int k = 0; k < 3; ++k) {
        x[k] = e[k] / lengthX;
        z[k] /= lengthZ;
    }
    // Z and X are already unit vectors at right angles, so Y needs no normalising of its own;
    // computing it before the scaling above would give it the wrong length.
    cross(z, x, y);
    return true;
}

// The origin stays that of the input coordinates. A plane therefore sits at the z of any of its
// corners, not at 0, and heights have to be taken as differences.
void toFrame(const double *frame, const double *p, double *out)
{
    out[0] = dot(frame, p);
    out[1] = dot(frame + 3, p);
    out[2] = dot(frame + 6, p);
}

bool pointInFrameTriangle(const double *frameTriangle, const double *p)
{
    return frameTriangleTest(frameTriangle, p, false);
}

bool pointInFrameTriangleOpen(const double *frameTriangle, const double *p)
{
    return frameTriangleTest(frameTriangle, p, true);
}

// p is inside when it lies on the same side of all three sides; a zero counts for either sign,
// which makes the border belong to the triangle. For (0,0), (2,0), (0,2) and p = (0.5,0.5) the
// products are 1, 2 and 1.
bool pointInTriangle2D(const double *a, const double *b, const double *c, const double *p)
{
    const double ab[2] = {b[0] - a[0], b[1] - a[1]}, ac[2] = {c[0] - a[0], c[1] - a[1]};
    // With collinear corners a point on their line would make all three products 0 and pass the
    // sign test, so such triangles are refused first.
    if (cross2(ab, ac) == 0.0)
        return false;
    const double pb[2] = {p[0] - b[0], p[1] - b[1]}, a_b[2] = {a[0] - b[0], a[1] - b[1]};
    const double pc[2] = {p[0] - c[0], p[1] - c[1]}, b_c[2] = {b[0] - c[0], b[1] - c[1]};
    const double pa[2] = {p[0] - a[0], p[1] - a[1]}, c_a[2] = {c[0] - a[0], c[1] - a[1]};
    const double u = cross2(pb, a_b), v = cross2(pc, b_c), w = cross2(pa, c_a);
    return (u >= 0 && v >= 0 && w >= 0) || (u <= 0 && v <= 0 && w <= 0);
}

// Works without a frame: each side's cross product with the vector to p is measured along the
// normal n. A displacement of p along n changes none of the three values, so only its projection
// matters.
bool pointInTrianglePrism(const double *a, const double *b, const double *c, const double *p)
{
    double n[3];
    planeNormal(a, b, c, n);
    if (dot(n, n) == 0.0)
        return false;
    double ab[3], ac[3], ap[3], bc[3], bp[3], k[3];
    sub(b, a, ab);
    sub(c, a, ac);
    sub(p, a, ap);
    sub(c, b, bc);
    sub(p, b, bp);
    cross(ab, ap, k);
    const double u = dot(k, n);
    cross(ap, ac, k);
    const double v = dot(k, n);
    cross(bc, bp, k);
    const double w = dot(k, n);
    return (u >= 0 && v >= 0 && w >= 0) || (u <= 0 && v <= 0 && w <= 0);
}

// Expresses the triangle and both end points in the triangle's frame, finds where the height above
// the plane becomes 0, and tests that point in x and y. Heights of 2 at S0 and -6 at S1 give s =
// -2 / -8 = 0.25.
bool segmentHitsTriangle(const double *p0, const double *p1, const double *p2, const double *s0,
                         const double *s1, double *t)
{
    double frame[9];
    if (!triangleFrame(p0, p1, p2, frame))
        return false;
    double tri[9], a[3], b[3];
    toFrame(frame, p0, tri);
    toFrame(frame, p1, tri + 3);
    toFrame(frame, p2, tri + 6);
    toFrame(frame, s0, a);
    toFrame(frame, s1, b);
    const double h0 = a[2] - tri[2], h1 = b[2] - tri[2];
    // Equal heights mean that the line runs parallel to the plane or inside it, and the quotient
    // below would have no meaning.
    if (h1 - h0 == 0.0)
        return false;
    const double s = -h0 / (h1 - h0);
    if (!std::isfinite(s))
        return false;
    *t = s;
    // The parameter has been stored by now, so it is also set when the plane is crossed outside
    // the triangle; only the result tells whether the triangle was hit.
    const double hit[2] = {a[0] + s * (b[0] - a[0]), a[1] + s * (b[1] - a[1])};
    return pointInFrameTriangle(tri, hit);
}

bool segmentTrianglePoint(const double *p0, const double *p1, const double *p2, const double *s0,
                          const double *s1, double *point)
{
    double t = 0.0;
    if (!segmentHitsTriangle(p0, p1, p2, s0, s1, &t))
        return false;
    // The point is interpolated between the original ends, which avoids a transformation back from
    // the frame. It is not limited to the part between S0 and S1, and stays unwritten on a miss.
    for (int k = 0; k < 3; ++k)
        point[k] = s0[k] + t * (s1[k] - s0[k]);
    return true;
}

// Solves for the point b0 + s d2 that has no cross product with d1 relative to a0. For A
// (0,0)-(2,0) and B (1,-1)-(1,3), det is 8 and the numerator 2, so s = 0.25, the point (1,0). Only
// the range on B is checked; A acts as an unbounded line.
bool intersectSegments2D(const double *a0, const double *a1, const double *b0, const double *b1, double *t)
{
    const double d1[2] = {a1[0] - a0[0], a1[1] - a0[1]};
    const double d2[2] = {b1[0] - b0[0], b1[1] - b0[1]};
    const double lengthSq1 = d1[0] * d1[0] + d1[1] * d1[1];
    const double lengthSq2 = d2[0] * d2[0] + d2[1] * d2[1];
    if (lengthSq1 > 0.0) {
        const double det = cross2(d1, d2);
        // At or below the bound the lines count as parallel (a second segment of length 0 too).
        if (std::fabs(det) <= 1e-12 * lengthSq1 * lengthSq2)
            return false;
        const double r[2] = {a0[0] - b0[0], a0[1] - b0[1]};
        const double s = cross2(d1, r) / det;
        if (!std::isfinite(s))
            return false;
        *t = s;
        // The small margin accepts a crossing at an end of B that rounding has pushed just
        // outside. The parameter is stored unclamped, so it can lie slightly beyond 0 or 1, and it
        // is written for a rejected crossing too.
        return s >= -1e-12 && s <= 1.000000000001;
    }
    // The first segment is a point.
    if (a0[0] == b0[0] && a0[1] == b0[1]) {
        *t = 0.0;
        return true;
    }
    // Both segments are points here and the test above found them different.
    if (!(lengthSq2 > 0.0))
        return false;
    double s = 0.0;
    const double d2sq = lineDistanceSq<2>(b0, b1, a0, &s);
    *t = s;
    // The far end is compared exactly, because b0 + 1 * (b1 - b0) need not round to b1 and the
    // zero-distance test below allows no tolerance.
    if (a0[0] == b1[0] && a0[1] == b1[1]) {
        *t = 1.0;
        return true;
    }
    return d2sq == 0.0 && s >= 0.0 && s <= 1.0;
}

// Minimises |r + s d1 - t d2|^2 by setting both derivatives to 0: s a - t b = -d and s b - t c =
// -e, solved by Cramer's rule. P (0,0,0)-(2,0,0) and Q (1,-1,5)-(1,3,5) give det = 64, s = 32/64 =
// 0.5 and t = 16/64 = 0.25.
bool closestLineParameters(const double *p0, const double *p1, const double *q0, const double *q1,
                           double *s, double *t)
{
    double d1[3], d2[3], r[3];
    sub(p1, p0, d1);
    sub(q1, q0, d2);
    sub(p0, q0, r);
    const double a = dot(d1, d1), b = dot(d1, d2), c = dot(d2, d2), d = dot(d1, r), e = dot(d2, r);
    // This equals |d1|^2 |d2|^2 times the squared sine of the angle between the lines. Only an
    // exact 0 is refused, so nearly parallel lines can yield very large parameters.
    const double det = a * c - b * b;
    if (det == 0.0)
        return false;
    const double ss = (b * e - c * d) / det, tt = (a * e - b * d) / det;
    if (!std::isfinite(ss) || !std::isfinite(tt))
        return false;
    *s = ss;
    *t = tt;
    return true;
}

// Checks parameters and never the gap between the lines, which is why the segments must be
// coplanar: two skew segments passing above one another would also answer true.
bool segmentsCross3D(const double *p0, const double *p1, const double *q0, const double *q1)
{
    double d1[3], d2[3], r[3];
    sub(p1, p0, d1);
    sub(q1, q0, d2);
    sub(p0, q0, r);
    const double a = dot(d1, d1), b = dot(d1, d2), c = dot(d2, d2), d = dot(d1, r), e = dot(d2, r);
    const double det = a * c - b * b;
    // The bound is absolute and det grows with both squared lengths, so it depends on the
    // coordinate scale: perpendicular segments of length 0.01 have det 1e-8 and do not count as
    // crossing. A NaN is refused as well.
    if (!(std::fabs(det) >= 1e-6))
        return false;
    const double s = (b * e - c * d) / det, t = (a * e - b * d) / det;
    return s >= 0.0 && s <= 1.0 && t >= 0.0 && t <= 1.0;
}

// Intersects the unbounded line with the four faces and then places the interval of crossings
// relative to [0, 1]. Crossings at -0.5 and 0.5 answer 3, one end being inside; 0.2 and 0.8 answer
// 2.
int classifySegmentTetra(const double *c0, const double *c1, const double *c2, const double *c3,
                         const double *s0, const double *s1, double *entry, double *exit)
{
    const double *faces[4][3] = {{c0, c1, c2}, {c0, c3, c1}, {c0, c2, c3}, {c1, c3, c2}};
    // A segment through an edge or a corner hits several faces; the outermost crossings bound
    // the part inside.
    int hits = 0;
    double low = 0.0, high = 0.0;
    for (const auto &f : faces) {
        double t = 0.0;
        if (!segmentHitsTriangle(f[0], f[1], f[2], s0, s1, &t))
            continue;
        // The first hit initialises both bounds, since the starting 0 is itself a possible
        // parameter and would distort the minimum and maximum.
        if (hits == 0 || t < low)
            low = t;
        if (hits == 0 || t > high)
            high = t;
        ++hits;
    }
    // Without a hit the outputs keep the caller's values; from here on they are set whatever the
    // answer.
    if (hits == 0)
        return 0;
    *entry = low;
    *exit = high;
    if (high < 0.0)
        return -1;
    if (low > 1.0)
        return 1;
    const bool entryIn = low >= 0.0 && low <= 1.0, exitIn = high >= 0.0 && high <= 1.0;
    // Equal flags cover two cases: both crossings on the segment, or neither, as with -1 and 2,
    // where the segment lies wholly inside the tetrahedron.
    return entryIn != exitIn ? 3 : 2;
}

namespace {

// The segment's heights above the frame triangle's plane; both 0 when it lies in the plane.
void frameHeights(const double *frameTriangle, const double *s0, const double *s1, double &h0, double &h1)
{
    h0 = s0[2] - frameTriangle[2];
    h1 = s1[2] - frameTriangle[2];
}

// Expects both ends in the triangle's plane. If neither end is inside, the segment can only meet
// the triangle by crossing a side, so the three sides are tried, the last one running from corner
// 2 back to corner 0. The parallel bound of segmentsCross3D applies to them.
bool inPlaneSegmentMeetsFrameTriangle(const double *frameTriangle, const double *s0, const double *s1)
{
    if (pointInFrameTriangle(frameTriangle, s0) || pointInFrameTriangle(frameTriangle, s1))
        return true;
    for (int side = 0; side < 3; ++side) {
        if (segmentsCross3D(s0, s1, frameTriangle + 3 * side, frameTriangle + 3 * ((side + 1) % 3)))
            return true;
    }
    return false;
}

} // namespace

// Unlike segmentHitsTriangle it requires the crossing to lie on the segment, and it writes t only
// on success.
bool segmentCrossesFrameTriangleZ(const double *frameTriangle, const double *s0, const double *s1, double *t)
{
    double h0 = 0.0, h1 = 0.0;
    frameHeights(frameTriangle, s0, s1, h0, h1);
    // Ends strictly on one side cannot cross. Equal heights are excluded too, which removes the
    // in-plane case and keeps the divisor below from being 0. What remains has s in [0, 1]:
    // heights 2 and -6 give 0.25.
    if ((h0 > 0.0 && h1 > 0.0) || (h0 < 0.0 && h1 < 0.0) || h0 == h1)
        return false;
    const double s = h0 / (h0 - h1);
    if (!std::isfinite(s))
        return false;
    const double hit[2] = {s0[0] + s * (s1[0] - s0[0]), s0[1] + s * (s1[1] - s0[1])};
    if (!pointInFrameTriangle(frameTriangle, hit))
        return false;
    *t = s;
    return true;
}

bool segmentCrossesFrameTriangle(const double *frameTriangle, const double *s0, const double *s1)
{
    return classifySegmentFrameTriangle(frameTriangle, s0, s1) != FrameSegmentApart;
}

// Separates the in-plane case first, because segmentCrossesFrameTriangleZ answers false for it.
// Otherwise the closed test there establishes a hit and the open test here sorts it into interior
// or border.
int classifySegmentFrameTriangle(const double *frameTriangle, const double *s0, const double *s1)
{
    double h0 = 0.0, h1 = 0.0;
    frameHeights(frameTriangle, s0, s1, h0, h1);
    if (h0 == 0.0 && h1 == 0.0)
        return inPlaneSegmentMeetsFrameTriangle(frameTriangle, s0, s1) ? FrameSegmentInPlane : FrameSegmentApart;
    double t = 0.0;
    if (!segmentCrossesFrameTriangleZ(frameTriangle, s0, s1, &t))
        return FrameSegmentApart;
    // Repeats the expression used in segmentCrossesFrameTriangleZ with the same t, so the open
    // test judges the same point that the closed test accepted.
    const double hit[2] = {s0[0] + t * (s1[0] - s0[0]), s0[1] + t * (s1[1] - s0[1])};
    return pointInFrameTriangleOpen(frameTriangle, hit) ? FrameSegmentThroughInterior : FrameSegmentThroughBorder;
}

double pointLineDistanceSq2D(const double *a, const double *b, const double *p, double *t)
{
    return lineDistanceSq<2>(a, b, p, t);
}

double pointLineDistanceSq(const double *a, const double *b, const double *p, double *t)
{
    return lineDistanceSq<3>(a, b, p, t);
}

double pointSegmentDistanceSqInt(const int *a, const int *b, const int *p)
{
    int64_t ab[3], ap[3], lengthSq = 0, projection = 0;
    for (int i = 0; i < 3; ++i) {
        // Widening before the subtraction keeps the difference of two distant int coordinates from
        // overflowing.
        ab[i] = int64_t(b[i]) - a[i];
        ap[i] = int64_t(p[i]) - a[i];
        lengthSq += ab[i] * ab[i];
        projection += ap[i] * ab[i];
    }
    double d2 = 0.0;
    // The clamping is decided by comparing integers, so which end is nearest does not depend on a
    // rounded quotient. For a = (0,0,0), b = (4,0,0), p = (1,3,0) the projection 4 lies between 0
    // and 16, s is 0.25 and the result 9.
    if (projection <= 0 || lengthSq == 0) {
        for (int i = 0; i < 3; ++i)
            d2 += double(ap[i]) * double(ap[i]);
    } else if (projection >= lengthSq) {
        for (int i = 0; i < 3; ++i) {
            const double d = double(int64_t(p[i]) - b[i]);
            d2 += d * d;
        }
    } else {
        const double s = double(projection) / double(lengthSq);
        for (int i = 0; i < 3; ++i) {
            const double d = double(ap[i]) - s * double(ab[i]);
            d2 += d * d;
        }
    }
    return d2;
}

// Does the division once so that many points can be measured against one line. It must run before
// pointLineRecordDistanceSq reads the record.
void prepareLine(const double *a, const double *b, LineRecord *line)
{
    for (int k = 0; k < 3; ++k) {
        line->origin[k] = a[k];
        line->direction[k] = b[k] - a[k];
    }
    const double lengthSq = dot(line->direction, line->direction);
    line->inverseLengthSq = lengthSq > 0.0 ? 1.0 / lengthSq : 0.0;
}

double pointLineRecordDistanceSq(const LineRecord *line, const double *p, double *t)
{
    double ap[3];
    sub(p, line->origin, ap);
    // For a line of length 0 the stored inverse is 0, so s is 0 and the distance is that to the
    // origin point.
    const double s = dot(ap, line->direction) * line->inverseLengthSq;
    *t = s;
    double d2 = 0.0;
    for (int k = 0; k < 3; ++k) {
        const double d = ap[k] - s * line->direction[k];
        d2 += d * d;
    }
    return d2;
}

double linePointParameter(const double *a, const double *b, const double *p)
{
    double ab[3], ap[3];
    sub(b, a, ab);
    sub(p, a, ap);
    const double lengthSq = dot(ab, ab);
    return lengthSq > 0.0 ? dot(ap, ab) / lengthSq : 0.0;
}

// The result is a plain length, not a square, so the -1 for a degenerate triangle cannot be
// confused with a distance.
double pointTrianglePlaneDistance(const double *a, const double *b, const double *c, const double *p)
{
    double n[3], ap[3];
    planeNormal(a, b, c, n);
    const double length = std::sqrt(dot(n, n));
    if (!(length > 0.0))
        return -1.0;
    sub(p, a, ap);
    return std::fabs(dot(ap, n)) / length;
}

double projectPointToTrianglePlane(const double *a, const double *b, const double *c, const double *p,
                                   double *foot)
{
    double n[3], ap[3];
    planeNormal(a, b, c, n);
    const double lengthSq = dot(n, n);
    // The foot starts as p, which is already the answer if the triangle has no normal.
    for (int k = 0; k < 3; ++k)
        foot[k] = p[k];
    if (!(lengthSq > 0.0))
        return 0.0;
    sub(p, a, ap);
    // h counts in multiples of the unnormalised n, which saves a square root. With n = (0,0,4) and
    // p 2 above the plane, h = 8/16 = 0.5, the foot moves down by 0.5 * 4 = 2 and the squared
    // distance is 0.25 * 16 = 4.
    const double h = dot(ap, n) / lengthSq;
    for (int k = 0; k < 3; ++k)
        foot[k] = p[k] - h * n[k];
    return h * h * lengthSq;
}

double pointPrismDistanceSq(const double *a, const double *b, const double *c, const double *p)
{
    double frame[9];
    if (!triangleFrame(a, b, c, frame))
        return -1.0;
    double tri[9], q[3];
    toFrame(frame, a, tri);
    toFrame(frame, b, tri + 3);
    toFrame(frame, c, tri + 6);
    toFrame(frame, p, q);
    if (!pointInFrameTriangle(tri, q))
        return -1.0;
    // Both z values come from the same untranslated frame, so their difference is the height above
    // the plane.
    const double h = q[2] - tri[2];
    return h * h;
}

double segmentSegmentDistanceSq(const double *p0, const double *p1, const double *q0, const double *q1,
                                int *codeP, int *codeQ)
{
    *codeP = SegmentInterior;
    *codeQ = SegmentInterior;
    // Called only for parameters outside the open interval (0, 1), so whatever is not at or below
    // 0 belongs to the end.
    auto endCode = [](double t) { return t <= 0.0 ? SegmentStart : SegmentEnd; };
    auto at = [](const double *a, const double *b, double t, double *out) {
        for (int k = 0; k < 3; ++k)
            out[k] = a[k] + t * (b[k] - a[k]);
    };
    // A segment of length 0 is its start point: the distance of a point to the other segment.
    const double lengthP = distanceSq(p0, p1), lengthQ = distanceSq(q0, q1);
    if (lengthP == 0.0 || lengthQ == 0.0) {
        double t = 0.0;
        if (lengthP == 0.0 && lengthQ == 0.0) {
            *codeP = *codeQ = SegmentStart;
            return distanceSq(p0, q0);
        }
        if (lengthP == 0.0) {
            *codeP = SegmentStart;
            const double d2 = pointSegmentDistanceSq(q0, q1, p0, &t);
            *codeQ = t <= 0.0 ? SegmentStart : t >= 1.0 ? SegmentEnd : SegmentInterior;
            return d2;
        }
        *codeQ = SegmentStart;
        const double d2 = pointSegmentDistanceSq(p0, p1, q0, &t);
        *codeP = t <= 0.0 ? SegmentStart : t >= 1.0 ? SegmentEnd : SegmentInterior;
        return d2;
    }
    double s = 0.0, t = 0.0;
    if (closestLineParameters(p0, p1, q0, q1, &s, &t)) {
        double a[3], b[3];
        const bool sInside = s > 0.0 && s < 1.0, tInside = t > 0.0 && t < 1.0;
        if (sInside) {
            at(p0, p1, s, a);
            if (tInside) {
                at(q0, q1, t, b);
                return distanceSq(a, b);
            }
            *codeQ = endCode(t);
            return distanceSq(a, t <= 0.0 ? q0 : q1);
        }
        *codeP = endCode(s);
        const double *end = s <= 0.0 ? p0 : p1;
        if (tInside) {
            at(q0, q1, t, b);
            return distanceSq(end, b);
        }
        *codeQ = endCode(t);
        return distanceSq(end, t <= 0.0 ? q0 : q1);
    }
    // Parallel lines.
    const double h = linePointParameter(p0, p1, q0), u = linePointParameter(p0, p1, q1);
    const bool q1High = u > h;
    const double low = q1High ? h : u, high = q1High ? u : h;
    const double *highEnd = q1High ? q1 : q0, *lowEnd = q1High ? q0 : q1;
    const int highCode = q1High ? SegmentEnd : SegmentStart, lowCode = q1High ? SegmentStart : SegmentEnd;
    // Q ends before P starts, so the nearest pair is P0 and Q's high end; the next case mirrors
    // this beyond P1.
    if (high <= 0.0) {
        *codeP = SegmentStart;
        *codeQ = highCode;
        return distanceSq(p0, highEnd);
    }
    if (low >= 1.0) {
        *codeP = SegmentEnd;
        *codeQ = lowCode;
        return distanceSq(p1, lowEnd);
    }
    // The intervals overlap from here on. An overhanging Q is reported by one end of P and the end
    // of Q reaching over or past P; a Q strictly within P is reported as whole, with P's code left
    // at interior.
    if (low <= 0.0) {
        *codeP = SegmentStart;
        *codeQ = highCode;
    } else if (high >= 1.0) {
        *codeP = SegmentEnd;
        *codeQ = lowCode;
    } else {
        *codeQ = SegmentWhole;
    }
    double foot[3];
    // Parallel lines have the same distance everywhere, so the foot of Q0 serves even when h lies
    // outside [0, 1].
    at(p0, p1, h, foot);
    return distanceSq(q0, foot);
}

void barycentricCoordinates(const double *a, const double *b, const double *c, const double *p,
                            double *weights)
{
    double ab[3], bc[3], n[3];
    sub(a, b, ab);
    sub(b, c, bc);
    cross(ab, bc, n);
    const double nn = dot(n, n);
    const double longest = std::max(dot(ab, ab), dot(bc, bc));
    // nn is the square of twice the area. Triangles too thin to divide by it reliably take the
    // collinear path.
    if (longest * 1e-12 * 1e-12 > nn || !(nn > 0.0)) {
        // Collinear corners: interpolate between the outermost two along the longer side.
        const double *axis = dot(ab, ab) >= dot(bc, bc) ? ab : bc;
        const double *corners[3] = {a, b, c};
        double position[3], pb[3];
        for (int i = 0; i < 3; ++i) {
            double d[3];
            sub(corners[i], b, d);
            // Positions are measured from b along the unnormalised axis; the scale cancels in the
            // quotient below.
            position[i] = dot(d, axis);
        }
        sub(p, b, pb);
        const double pp = dot(pb, axis);
        int lo = 0, hi = 0;
        for (int i = 1; i < 3; ++i) {
            if (position[i] < position[lo])
                lo = i;
            if (position[i] > position[hi])
                hi = i;
        }
        weights[0] = weights[1] = weights[2] = 0.0;
        const double span = position[hi] - position[lo];
        if (!(span > 0.0)) {
            weights[0] = 1.0;  // all three corners coincide
            return;
        }
        // Not clamped, so a point beyond the outermost corners gets one negative weight. For a, b,
        // c at x = 2, 0, 3 and p at 1, the axis is -3, the positions are -6, 0, -9 and pp is -3: e
        // = 6/9, giving b 2/3, c 1/3 and the middle corner a 0.
        const double e = (pp - position[lo]) / span;
        weights[lo] = 1.0 - e;
        weights[hi] = e;
        return;
    }
    // Each weight is the area of the sub-triangle that p makes with the opposite side, signed
    // against n so that the three sum to 1.
    double d[3], k[3], ca[3];
    // A weight is 0 on the opposite side and negative beyond it. Any offset of p along n drops out
    // of the products, so a point off the plane gets the weights of its foot.
    sub(c, a, ca);
    sub(c, p, d);
    cross(bc, d, k);
    weights[0] = dot(k, n) / nn;
    sub(a, p, d);
    cross(ca, d, k);
    weights[1] = dot(k, n) / nn;
    sub(b, p, d);
    cross(ab, d, k);
    weights[2] = dot(k, n) / nn;
}

// One sixth of the triple product: positive when d lies on the side that (b - a) x (c - a) points
// to, 0 for coplanar points, and of opposite sign after swapping two corners. The origin with the
// three unit points in x, y, z order gives 1/6.
double signedTetraVolume(const double *a, const double *b, const double *c, const double *d)
{
    double ab[3], ac[3], ad[3], k[3];
    sub(b, a, ab);
    sub(c, a, ac);
    sub(d, a, ad);
    cross(ac, ad, k);
    return dot(ab, k) * 0.16666666666666666;
}

void sortPair(int *a, int *b)
{
    if (*b < *a)
        std::swap(*a, *b);
}

// After the second step the largest value is in c, and the third orders the other two: 3 2 1
// becomes 2 3 1, then 2 1 3, then 1 2 3.
void sortTriple(int *a, int *b, int *c)
{
    sortPair(a, b);
    sortPair(b, c);
    sortPair(a, b);
}
