// Re-triangulation of a mesh along its intersection curves. Every triangle a curve crosses is
// worked in its own plane: its sides are divided at the curve points on them, the faces into
// which the curves divide it are traced counter-clockwise, curves lying wholly inside a face are
// bridged into it as holes, and every face polygon is ear-clipped. Polygon ids: a non-negative
// id is a vertex of the input mesh, ~p stands for curve point p.

#include "mesh/MeshCut.h"

#include "mesh/geometry/GeometricPrimitives.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// One curve point on a mesh edge. The parameter is its fraction of the way along the edge in the
// direction of the list that holds it, and point indexes record->points.
struct EdgePointEntry {
    double parameter;
    int point;
};

// The curve points on one edge, sorted by parameter. A list of count points divides the edge into
// count + 1 sub-segments, so visited needs one flag more than there are entries. Both pointers
// lead into vectors owned by Retriangulation.
struct EdgePointList {
    EdgePointEntry *entries;
    int *visited;  // one per sub-segment, shared by both directions
    int edge;
    int count;
};

// A triangle to be worked, by its index in the input mesh. cornerPoints holds the curve point
// sitting on a corner and sideLists the index of the point list of a side, each -1 where there is
// none. interiorCurves counts the curves lying wholly inside.
struct CutTriangle {
    int triangle;
    int cornerPoints[3];
    int sideLists[3];
    int interiorCurves;
};

// One side as seen from the triangle, with its entries running from corner s to corner s + 1
// whatever way the mesh edge runs. For a side without points visited leads to ownVisited in the
// same struct, so a copied or moved CutSide would still point at the old place.
struct CutSide {
    int count;
    int edge;
    const EdgePointEntry *entries;
    int *visited;
    int ownVisited;
};

// The state shared while one mesh is worked. The lists in forward and reversed hold raw pointers
// into the entry vectors and visitedFlags, so those three must keep their size once the lists are
// set up.
struct Retriangulation {
    MeshCurvePoints *record = nullptr;
    const TriMesh *mesh = nullptr;
    std::vector<EdgePointList> forward, reversed;
    std::vector<EdgePointEntry> forwardEntries, reversedEntries;
    std::vector<int> visitedFlags;
    // For a mesh edge, the index of its list in forward and reversed, or -1 when no curve point
    // lies on it.
    std::vector<int> listOfEdge;
};

// The plane of one triangle, filled by triangleFrame. The last three numbers serve as the normal
// when faces are traced.
struct Frame {
    double axes[9];
};

// Since ~p is negative from p = 0 on (~0 is -1), vertices and curve points share one int without
// clashing. The result is read as three doubles, so x, y and z of a curve point must lie next to
// each other.
const double *idPosition(const Retriangulation &r, int id)
{
    return id >= 0 ? r.mesh->vertices[id].position : &r.record->points[~id].x;
}

// Drops the third frame coordinate, which leaves the position within the triangle's plane.
void frameCoordinates(const Retriangulation &r, const Frame &f, int id, double *out)
{
    double p[3];
    toFrame(f.axes, idPosition(r, id), p);
    out[0] = p[0];
    out[1] = p[1];
}

// Twice the signed area of the triangle o, a, b: positive when the path turns left at a. (0,0),
// (1,0), (0,1) gives 1.
double cross2(const double *o, const double *a, const double *b)
{
    return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
}

// Twice the signed area of the closed polygon, positive when it runs counter-clockwise. The unit
// square gives 2, and -2 when walked the other way.
double shoelace(const std::vector<double> &xy, int count)
{
    double s = 0.0;
    for (int i = 0; i < count; ++i) {
        const int j = (i + 1) % count;
        s += xy[2 * i] * xy[2 * j + 1] - xy[2 * j] * xy[2 * i + 1];
    }
    return s;
}

// Ear clipping over the polygon's 2-D coordinates; triangles are written as polygon positions.
int earClip(const double *xy, const int *ids, int count, int *out)
{
    if (count < 3)
        return -1;
    // The positions still in the polygon, in ring order. Clipping shortens this list while xy and
    // ids stay as they are, so the positions written to out remain valid.
    std::vector<int> order(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        order[size_t(i)] = i;
    double s = 0.0;
    for (int i = 0; i < count; ++i) {
        const int j = (i + 1) % count;
        s += xy[2 * i] * xy[2 * j + 1] - xy[2 * j] * xy[2 * i + 1];
    }
    // A clockwise polygon, one without area and one with a NaN coordinate all fail this
    // comparison.
    if (!(s > 0.0))
        return -1;
    // From here s is the doubled area still to be covered and the upper limit for an ear. The
    // small cut refuses an ear that would take the whole rest and leave the other vertices without
    // area.
    s -= s * 1e-10;
    int written = 0;
    int remaining = count;
    while (true) {
        // The last three vertices are written without a test. With one vertex removed per ear, a
        // polygon of count vertices gives count - 2 triangles, and a plain triangle comes straight
        // here.
        if (remaining < 4) {
            out[3 * written] = order[0];
            out[3 * written + 1] = order[1];
            out[3 * written + 2] = order[2];
            return written + 1;
        }
        bool found = false;
        for (int k = 0; k < remaining && !found; ++k) {
            const int ip = order[size_t((k + remaining - 1) % remaining)], ik = order[size_t(k)],
                      in = order[size_t((k + 1) % remaining)];
            const double *p = xy + 2 * ip, *c = xy + 2 * ik, *n = xy + 2 * in;
            // The doubled area of the ear at c. Zero passes, because the points dividing a side
            // lie in line with its corners and have to be clipped too. A negative value is a
            // reflex corner.
            const double area = cross2(p, c, n);
            if (!(area >= 0.0 && area <= s))
                continue;
            bool blocked = false;
            for (int j = 0; j < remaining && !blocked; ++j) {
                const int m = order[size_t(j)];
                // Compared by id and not by position in the ring: bridging a hole puts the ends of
                // the bridge into the polygon twice, and the second copy of an ear's corner would
                // otherwise block that ear.
                if (ids[m] == ids[ip] || ids[m] == ids[ik] || ids[m] == ids[in])
                    continue;
                if (pointInTriangle2D(p, c, n, xy + 2 * m))
                    blocked = true;
            }
            // No vertex inside the ear is not enough, as a side may still pass across the new
            // diagonal from p to n. Sides that share an end id with the diagonal are left out, and
            // the crossing must be reported with the segments in both orders.
            for (int j = 0; j < remaining && !blocked; ++j) {
                const int m0 = order[size_t(j)], m1 = order[size_t((j + 1) % remaining)];
                const int a0 = ids[m0], a1 = ids[m1];
                if (a0 == ids[ip] || a0 == ids[in] || a1 == ids[ip] || a1 == ids[in])
                    continue;
                double t = 0.0;
                if (intersectSegments2D(p, n, xy + 2 * m0, xy + 2 * m1, &t) &&
                    intersectSegments2D(xy + 2 * m0, xy + 2 * m1, p, n, &t))
                    blocked = true;
            }
            if (blocked)
                continue;
            out[3 * written] = ip;
            out[3 * written + 1] = ik;
            out[3 * written + 2] = in;
            ++written;
            order.erase(order.begin() + k);
            --remaining;
            // Keeps s equal to the area left over. For the unit square s starts just under 2, the
            // first ear takes 1, and the last three vertices cover the rest.
            s -= area;
            found = true;
        }
        // A full round without an ear ends the work. Triangles already written to out are then not
        // a result to use.
        if (!found)
            return -1;
    }
}

// Ear-clips a polygon of ids, appending id triples to out; false on failure.
bool earClipIds(const Retriangulation &r, const Frame &f, const std::vector<int> &ids, std::vector<int> &out)
{
    const int count = int(ids.size());
    std::vector<double> xy(size_t(2 * count));
    for (int i = 0; i < count; ++i)
        frameCoordinates(r, f, ids[size_t(i)], &xy[size_t(2 * i)]);
    // Room for count triangles, more than the count - 2 that can be written.
    std::vector<int> triangles(size_t(3 * count));
    const int n = earClip(xy.data(), ids.data(), count, triangles.data());
    if (n < 0)
        return false;
    // Turns polygon positions back into ids. This runs after success alone, so a failed polygon
    // adds nothing to out.
    for (int i = 0; i < 3 * n; ++i)
        out.push_back(ids[size_t(triangles[size_t(i)])]);
    return true;
}

// Answers 0 for outside, 1 for inside and 2 for on the boundary, by counting the sides above q on
// a ray in the direction of growing y. In the square from (0,0) to (2,2), the point (1,1) meets
// just the top side, so the count is odd and the answer 1.
int pointInPolygon(const double *q, const double *poly, int count)
{
    bool inside = false;
    for (int i = 0; i < count; ++i) {
        const double *a = poly + 2 * i, *b = poly + 2 * ((i + 1) % count);
        // A side wholly below the point can neither hold it nor meet the ray.
        if (a[1] < q[1] && b[1] < q[1])
            continue;
        const double lo = std::fmin(a[0], b[0]), hi = std::fmax(a[0], b[0]);
        if (q[0] < lo || q[0] > hi)
            continue;
        // A vertical side has no single height at q[0], and the division below would be by zero.
        // Its upper end is known to reach q, so q lies on it if it is not below the lower end;
        // otherwise the side is above and is not counted.
        if (a[0] == b[0]) {
            if (q[1] >= std::fmin(a[1], b[1]))
                return 2;
            continue;
        }
        // The height of the side at q[0]. Being exactly equal to q[1] is what counts as lying on
        // the side; there is no tolerance.
        const double v = a[1] + (b[1] - a[1]) * (q[0] - a[0]) / (b[0] - a[0]);
        if (v == q[1])
            return 2;
        // A ray through a polygon vertex counts the two sides meeting there once.
        if (v > q[1] && q[0] < hi)
            inside = !inside;
    }
    return inside ? 1 : 0;
}

// Brings both the point and the polygon into the frame first. Callers test for != 0, so a point on
// the boundary is taken as inside.
int pointInIdPolygon(const Retriangulation &r, const Frame &f, int id, const std::vector<int> &ids)
{
    std::vector<double> xy(2 * ids.size());
    for (size_t i = 0; i < ids.size(); ++i)
        frameCoordinates(r, f, ids[i], &xy[2 * i]);
    double q[2];
    frameCoordinates(r, f, id, q);
    return pointInPolygon(q, xy.data(), int(ids.size()));
}

// The curve as a polygon that runs counter-clockwise in this frame, whichever way the curve itself
// runs. triangulateFaceWithHoles relies on that twice: ear clipping needs this order, and the
// bridge walks it backwards.
std::vector<int> curveIds(const Retriangulation &r, const Frame &f, int curve)
{
    const CurveSpan &span = r.record->spans[curve];
    std::vector<int> ids;
    std::vector<double> xy;
    for (int i = 0; i < span.count; ++i) {
        ids.push_back(~(span.first + i));
        double c[2];
        frameCoordinates(r, f, ids.back(), c);
        xy.insert(xy.end(), {c[0], c[1]});
    }
    if (!(shoelace(xy, span.count) > 0.0))
        std::vector<int>(ids.rbegin(), ids.rend()).swap(ids);
    return ids;
}

double distanceSq(const double *a, const double *b)
{
    const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
}

// Tries each pair of polygon and hole points by distance in space. The first pair found wins a
// tie, since a later one must be strictly nearer. With an empty list the result is -1 and the two
// indices are not written.
double nearestBridgePair(const Retriangulation &r, const std::vector<int> &polygon, const std::vector<int> &hole,
                         int *polygonIndex, int *holeIndex)
{
    double best = -1.0;
    for (size_t i = 0; i < polygon.size(); ++i)
        for (size_t j = 0; j < hole.size(); ++j) {
            const double d = distanceSq(idPosition(r, polygon[i]), idPosition(r, hole[j]));
            if (best < 0.0 || d < best) {
                best = d;
                *polygonIndex = int(i);
                *holeIndex = int(j);
            }
        }
    return best;
}

// Bridges every hole into the face (nearest first) and ear-clips the face and each hole's disk.
bool triangulateFaceWithHoles(const Retriangulation &r, const Frame &f, std::vector<int> face,
                              const std::vector<int> &holeCurves, std::vector<int> &out)
{
    std::vector<std::vector<int>> holes;
    for (int c : holeCurves)
        holes.push_back(curveIds(r, f, c));
    // Tests the holes against each other in both orders, so nesting is found whichever is the
    // outer one. The disk of a hole is clipped as one polygon below, and a hole inside it would be
    // covered twice.
    for (size_t i = 0; i < holes.size(); ++i)
        for (size_t j = 0; j < holes.size(); ++j)
            if (i != j && pointInIdPolygon(r, f, holes[i][0], holes[j]) != 0)
                return false;
    std::vector<bool> merged(holes.size(), false);
    // Joins one hole per pass. The distances are taken afresh against the grown face, so a hole
    // may be bridged to one that was joined before it.
    for (size_t pass = 0; pass < holes.size(); ++pass) {
        int chosen = -1, at = 0, from = 0;
        double best = 0.0;
        for (size_t h = 0; h < holes.size(); ++h) {
            if (merged[h])
                continue;
            int fi = 0, hi = 0;
            const double d = nearestBridgePair(r, face, holes[h], &fi, &hi);
            if (chosen < 0 || d < best) {
                chosen = int(h);
                best = d;
                at = fi;
                from = hi;
            }
        }
        merged[size_t(chosen)] = true;
        const std::vector<int> &hole = holes[size_t(chosen)];
        const int h = int(hole.size());
        // Splices the hole in at face[at], walking it backwards so that the area between the two
        // stays on the left. Face A B C with at = 1 and hole h0 h1 h2 with from = 1 becomes A B h1
        // h0 h2 h1 B C: the bridge B-h1 is run in both directions and the ring grows by the hole's
        // size plus two.
        std::vector<int> next(face.begin(), face.begin() + at + 1);
        for (int k = from; k >= 0; --k)
            next.push_back(hole[size_t(k)]);
        for (int k = h - 1; k >= from; --k)
            next.push_back(hole[size_t(k)]);
        next.push_back(face[size_t(at)]);
        next.insert(next.end(), face.begin() + at + 1, face.end());
        face.swap(next);
        // The inside of the curve belongs to the surface as well, so the hole is clipped as a
        // polygon of its own.
        if (!earClipIds(r, f, hole, out))
            return false;
    }
    return earClipIds(r, f, face, out);
}

// Walks the boundary of one face at a time, with the face on its left: along the sides of the
// triangle, and off them along a curve wherever one branches inwards. It holds references to its
// input, so the sides must outlive it, and its const methods still set the visited flags behind
// them.
struct FaceTracer {
    const Retriangulation &r;
    const CutTriangle &cut;
    const TriMeshTriangle &tri;
    const CutSide *sides;
    double normal[3];

    // Prefers the curve point on a corner over the vertex. That gives the corner one id within
    // this triangle, so comparing ids can close a face, and the negative id makes trace look for a
    // branch there.
    int cornerId(int c) const { return cut.cornerPoints[c] >= 0 ? ~cut.cornerPoints[c] : tri.vertices[c]; }
    // Where a sub-segment ends in walking direction. On a side with two points, sub-segments 0 and
    // 1 end at the points and sub-segment 2 at the next corner.
    int endId(int side, int sub) const
    {
        return sub < sides[side].count ? ~sides[side].entries[sub].point : cornerId((side + 1) % 3);
    }
    const MeshCurvePoint &point(int p) const { return r.record->points[p]; }
    int sideOfEdge(int edge) const
    {
        for (int s = 0; s < 3; ++s)
            if (tri.edges[s] == edge)
                return s;
        return -1;
    }
    int cornerOfVertexId(int vertex) const
    {
        for (int c = 0; c < 3; ++c)
            if (tri.vertices[c] == vertex)
                return c;
        return -1;
    }

    // The branch of the curve at point p into this triangle to take from the side walk, as
    // (first point, direction +1 next / -1 previous), or false.
    bool chooseBranch(int p, int before, int side, int *first, int *direction) const
    {
        const MeshCurvePoint &P = point(p);
        int candidates[2], directions[2], n = 0;
        // A curve segment lies in the triangle of its first point. The way on is therefore open if
        // this point names the triangle, and the way back if the previous point does, which makes
        // two candidates at most.
        if (P.triangle == cut.triangle && P.next >= 0) {
            candidates[n] = P.next;
            directions[n++] = 1;
        }
        if (P.previous >= 0 && point(P.previous).triangle == cut.triangle) {
            candidates[n] = P.previous;
            directions[n++] = -1;
        }
        const double *q = idPosition(r, before), *at = &P.x;
        const double *s0 = r.mesh->vertices[tri.vertices[side]].position;
        const double *s1 = r.mesh->vertices[tri.vertices[(side + 1) % 3]].position;
        const double sideDirection[3] = {s1[0] - s0[0], s1[1] - s0[1], s1[2] - s0[2]};
        const double sideLength = std::sqrt(sideDirection[0] * sideDirection[0] +
                                            sideDirection[1] * sideDirection[1] + sideDirection[2] * sideDirection[2]);
        int chosen = -1;
        double bestCosine = 0.0;
        for (int i = 0; i < n; ++i) {
            const int c = candidates[i];
            // Would go straight back along the segment the walk has just come by.
            if (~c == before)
                continue;
            const MeshCurvePoint &C = point(c);
            // A candidate on the same side, or below at one of its two corners, leads along the
            // side and not into the triangle.
            if (C.edge >= 0 && C.vertex < 0 && C.edge == tri.edges[side])
                continue;
            if (C.vertex >= 0 && (C.vertex == tri.vertices[side] || C.vertex == tri.vertices[(side + 1) % 3]))
                continue;
            const double a[3] = {at[0] - q[0], at[1] - q[1], at[2] - q[2]};
            const double b[3] = {C.x - at[0], C.y - at[1], C.z - at[2]};
            // The turn from the arriving direction into the candidate, measured against the
            // normal: negative is a right turn, away from the face being traced.
            const double turn[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
            if (turn[0] * normal[0] + turn[1] * normal[1] + turn[2] * normal[2] < 0.0)
                continue;
            const double length = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
            const double cosine = (b[0] * sideDirection[0] + b[1] * sideDirection[1] + b[2] * sideDirection[2]) /
                                  (length * sideLength);
            // The smallest cosine to the side's direction is the sharpest left turn. With
            // candidates at 60 and 120 degrees the cosines are 0.5 and -0.5, and the second is
            // taken; the other one would cut across this face.
            if (chosen < 0 || cosine < bestCosine) {
                chosen = i;
                bestCosine = cosine;
            }
        }
        // Without a branch the walk goes on along the side.
        if (chosen < 0)
            return false;
        *first = candidates[chosen];
        *direction = directions[chosen];
        return true;
    }

    // The face to the left of sub-segment (side, sub); false when the walk breaks.
    bool trace(int side, int sub, std::vector<int> &ids, size_t capacity) const
    {
        ids.clear();
        // The point where sub-segment sub begins. Coming back to this id closes the face, and it
        // is not entered a second time.
        const int startId = sub == 0 ? cornerId(side) : ~sides[side].entries[sub - 1].point;
        ids.push_back(startId);
        sides[side].visited[sub] = 1;
        int cs = side, ci = sub;
        // Adds an id and reports whether the face is still within capacity, which ends a walk that
        // does not close.
        auto append = [&](int id) {
            ids.push_back(id);
            return ids.size() <= capacity;
        };
        while (true) {
            const int end = endId(cs, ci);
            if (end == startId)
                return true;
            if (!append(end))
                return false;
            int at = end;
            // At a curve point: follow the curve into the triangle while a branch turns left.
            while (at < 0) {
                // The id before the last one gives the direction of arrival. It exists here,
                // because the start and one end have been entered by now.
                int next = 0, direction = 0;
                if (!chooseBranch(~at, ids[ids.size() - 2], cs, &next, &direction))
                    break;
                // Limits the steps along the curve to the number of curve points, so a curve that
                // does not come back to the boundary ends in failure and not in an endless loop.
                int guard = r.record->pointCount + 1;
                int c = next;
                while (true) {
                    if (--guard < 0)
                        return false;
                    const MeshCurvePoint &C = point(c);
                    // The curve is followed until it meets a corner or a side of this triangle.
                    // Points before that lie inside and go into the face as they come.
                    if (C.vertex >= 0 && cornerOfVertexId(C.vertex) >= 0)
                        break;
                    if (C.vertex < 0 && C.edge >= 0 && sideOfEdge(C.edge) >= 0)
                        break;
                    if (~c == startId)
                        return true;
                    if (!append(~c))
                        return false;
                    c = direction > 0 ? C.next : C.previous;
                    if (c < 0)
                        return false;
                }
                const MeshCurvePoint &C = point(c);
                int id = 0;
                if (C.vertex >= 0) {
                    const int corner = cornerOfVertexId(C.vertex);
                    id = cornerId(corner);
                    // Standing at a corner is standing at the end of the side before it.
                    cs = (corner + 2) % 3;
                    // With ci at the side's count, the step along the side moves on to the next
                    // side. Corner 0 gives side 2 here and then side 0 with sub-segment 0.
                    ci = sides[cs].count;
                } else {
                    // Finds the point among the entries of its side. Entry j is the end of
                    // sub-segment j, so the walk stands at the end of ci, just as it does after
                    // walking that sub-segment.
                    cs = sideOfEdge(C.edge);
                    ci = -1;
                    for (int j = 0; j < sides[cs].count; ++j)
                        if (sides[cs].entries[j].point == c)
                            ci = j;
                    if (ci < 0)
                        return false;
                    id = ~c;
                }
                if (id == startId)
                    return true;
                if (!append(id))
                    return false;
                // Goes round again, since the curve may leave the boundary at this point once
                // more. A corner without a curve point has a non-negative id and ends the loop.
                at = id;
            }
            // Along the side: the following sub-segment, or the next side after a corner.
            if (ci < sides[cs].count) {
                ++ci;
            } else {
                cs = (cs + 1) % 3;
                ci = 0;
            }
            // A sub-segment has one face on its left within the triangle. Meeting a used one
            // before the face has closed means the walk has gone wrong.
            if (sides[cs].visited[ci])
                return false;
            sides[cs].visited[ci] = 1;
        }
    }
};

int cornerOf(const TriMeshTriangle &t, int vertex)
{
    for (int c = 0; c < 3; ++c)
        if (t.vertices[c] == vertex)
            return c;
    return -1;
}

// Appends the triangles of all faces of one cut triangle to out as id triples. On failure out may
// already hold some of them, and the caller gives up the whole mesh.
bool triangulateCutTriangle(Retriangulation &r, const CutTriangle &cut, int pointsInTriangle, std::vector<int> &out)
{
    const TriMesh *mesh = r.mesh;
    const TriMeshTriangle &tri = mesh->triangles[cut.triangle];
    Frame f;
    if (!triangleFrame(mesh->vertices[tri.vertices[0]].position, mesh->vertices[tri.vertices[1]].position,
                       mesh->vertices[tri.vertices[2]].position, f.axes))
        return false;
    CutSide sides[3];
    int sidePoints = 0;
    for (int s = 0; s < 3; ++s) {
        CutSide &side = sides[s];
        side.edge = tri.edges[s];
        side.ownVisited = 0;
        if (cut.sideLists[s] >= 0) {
            // The forward list runs from the edge's end a. If the side starts at the other end,
            // the reversed list is taken, so the entries follow the triangle's own direction.
            const bool forward = mesh->edges[side.edge].a == tri.vertices[s];
            const EdgePointList &list = forward ? r.forward[size_t(cut.sideLists[s])] : r.reversed[size_t(cut.sideLists[s])];
            side.count = list.count;
            side.entries = list.entries;
            side.visited = list.visited;
            // The neighbour across this edge uses the same flags and may have set them, so they
            // are cleared for each triangle.
            std::memset(side.visited, 0, sizeof(int) * size_t(side.count + 1));
            sidePoints += side.count;
        } else {
            side.count = 0;
            side.entries = nullptr;
            side.visited = &side.ownVisited;
        }
    }
    FaceTracer tracer{r, cut, tri, sides, {f.axes[6], f.axes[7], f.axes[8]}};
    // An upper limit for the length of one face. The reserve below asks for one more, as trace
    // adds an id before it compares the size.
    const size_t capacity = size_t(6 + sidePoints + 3 * pointsInTriangle);
    const size_t before = out.size();
    std::vector<int> face;
    face.reserve(capacity + 1);
    // Starts a face at each sub-segment that no earlier face has used, so a face touching the
    // boundary is traced once.
    for (int s = 0; s < 3; ++s)
        for (int i = 0; i <= sides[s].count; ++i) {
            if (sides[s].visited[i])
                continue;
            if (!tracer.trace(s, i, face, capacity))
                return false;
            // A curve lying wholly inside the triangle does not meet the side walk. It becomes a
            // hole of the face that holds its first point.
            std::vector<int> holes;
            if (cut.interiorCurves > 0)
                for (int c = 0; c < r.record->curveCount; ++c)
                    if (r.record->spans[c].interiorTriangle == cut.triangle &&
                        pointInIdPolygon(r, f, ~r.record->spans[c].first, face) != 0)
                        holes.push_back(c);
            if (holes.empty() ? !earClipIds(r, f, face, out) : !triangulateFaceWithHoles(r, f, face, holes, out))
                return false;
        }
    // A triangle chosen for cutting must fall into at least two, which is six ids. Fewer mean that
    // nothing was divided, and this counts as a failure.
    return out.size() - before >= 6;
}

} // namespace

// Returns the number of triangles or -1. The caller provides three ints for each of the count - 2
// triangles; they receive positions in the polygon, not ids. The polygon must run
// counter-clockwise.
int earClipPolygon2D(const double *coordinates, const int *ids, int count, int *triangles)
{
    return earClip(coordinates, ids, count, triangles);
}

// Returns 0 for outside, 1 for inside, 2 for on the boundary.
int pointInPolygon2D(const double *point, const double *polygon, int count)
{
    return pointInPolygon(point, polygon, count);
}

// Takes the points as one closed curve, in which a point's triangle holds the segment to the next
// point. Two segments meet at a point, so its place must fit its own triangle and that of the
// point before it. Returns 1 if this holds throughout.
int checkCurveConsistency(const TriMesh *mesh, const MeshCurvePoint *points, int count)
{
    for (int i = 0; i < count; ++i) {
        const MeshCurvePoint &p = points[i], &q = points[(i + count - 1) % count];
        if (p.triangle < 0 || p.triangle >= mesh->triangleCount || q.triangle < 0 ||
            q.triangle >= mesh->triangleCount || p.edge >= mesh->edgeCount)
            return 0;
        if (p.vertex >= 0) {
            // At a vertex the curve passes from one triangle to another, and both must have that
            // vertex as a corner.
            if (p.vertex >= mesh->vertexCount || cornerOf(mesh->triangles[p.triangle], p.vertex) < 0 ||
                cornerOf(mesh->triangles[q.triangle], p.vertex) < 0 || p.triangle == q.triangle)
                return 0;
        } else if (p.edge >= 0) {
            const TriMeshEdge &e = mesh->edges[p.edge];
            auto onEdge = [&e](int t) { return e.triangles[0] == t || e.triangles[1] == t; };
            if (!onEdge(p.triangle) || !onEdge(q.triangle))
                return 0;
        } else if (p.triangle != q.triangle) {
            return 0;
        }
    }
    return 1;
}

// Builds a new mesh, owned by the caller, or returns null. vertexMap needs room for one int per
// curve point. sourceMap is optional and receives a malloc'd array with the input triangle behind
// each new one, or null on failure. The input mesh is only read, but the links of the points and
// interiorTriangle of the spans are written into the record.
TriMesh *retriangulateAlongCurves(MeshCurvePoints *record, int *vertexMap, int **sourceMap)
{
    if (sourceMap)
        *sourceMap = nullptr;
    TriMesh *mesh = record->mesh;
    if (!mesh)
        return nullptr;
    MeshCurvePoint *points = record->points;
    const int pointCount = record->pointCount;
    // Links and interior triangles of the curves.
    for (int c = 0; c < record->curveCount; ++c) {
        CurveSpan &span = record->spans[c];
        if (span.count < 1 || span.first < 0 || span.first + span.count > pointCount)
            return nullptr;
        bool interior = true;
        for (int i = 0; i < span.count; ++i) {
            MeshCurvePoint &p = points[span.first + i];
            // The links run in a ring. In a span with first 5 and count 3, point 5 gets previous 7
            // and next 6, and point 7 gets next 5.
            p.previous = span.first + (i + span.count - 1) % span.count;
            p.next = span.first + (i + 1) % span.count;
            if (p.triangle != points[span.first].triangle || p.edge >= 0 || p.vertex >= 0)
                interior = false;
        }
        // A curve counts as interior when its points share one triangle and none of them lies on
        // an edge or vertex.
        span.interiorTriangle = interior ? points[span.first].triangle : -1;
        // Must come before the lists are built, because the triangle, edge and vertex numbers
        // checked here are used as indices from then on.
        if (!checkCurveConsistency(mesh, points + span.first, span.count)) {
            printMessage("ERROR: an intersection curve does not agree with the mesh it lies on\n");
            return nullptr;
        }
    }
    Retriangulation r;
    r.record = record;
    r.mesh = mesh;
    // One point list per edge that carries points, in edge order.
    std::vector<int> perEdge(size_t(mesh->edgeCount), 0);
    // A point on a vertex is not counted for an edge, even if it names one. It is handled as a
    // corner point instead.
    for (int p = 0; p < pointCount; ++p)
        if (points[p].vertex < 0 && points[p].edge >= 0)
            ++perEdge[size_t(points[p].edge)];
    r.listOfEdge.assign(size_t(mesh->edgeCount), -1);
    int entryTotal = 0, listCount = 0;
    for (int e = 0; e < mesh->edgeCount; ++e)
        if (perEdge[size_t(e)] > 0) {
            r.listOfEdge[size_t(e)] = listCount++;
            entryTotal += perEdge[size_t(e)];
        }
    std::vector<EdgePointEntry> unsorted(static_cast<size_t>(entryTotal));
    r.forwardEntries.resize(size_t(entryTotal));
    r.reversedEntries.resize(size_t(entryTotal));
    // One flag per sub-segment: an edge with n points has n + 1, so all lists together need the
    // points plus the lists.
    r.visitedFlags.assign(size_t(entryTotal + listCount), 0);
    r.forward.resize(size_t(listCount));
    r.reversed.resize(size_t(listCount));
    {
        int offset = 0, visitedOffset = 0;
        for (int e = 0; e < mesh->edgeCount; ++e) {
            const int l = r.listOfEdge[size_t(e)];
            if (l < 0)
                continue;
            // Hands each edge its stretch of the shared vectors. The forward count stays 0 until
            // the sorting step, which takes it from the reversed twin.
            r.forward[size_t(l)] = {r.forwardEntries.data() + offset, r.visitedFlags.data() + visitedOffset, e, 0};
            r.reversed[size_t(l)] = {r.reversedEntries.data() + offset, r.visitedFlags.data() + visitedOffset, e,
                                     perEdge[size_t(e)]};
            offset += perEdge[size_t(e)];
            visitedOffset += perEdge[size_t(e)] + 1;
        }
        std::vector<int> fill(size_t(listCount), 0);
        for (int p = 0; p < pointCount; ++p) {
            if (points[p].vertex >= 0 || points[p].edge < 0)
                continue;
            const int l = r.listOfEdge[size_t(points[p].edge)];
            const TriMeshEdge &e = mesh->edges[points[p].edge];
            double t = 0.0;
            // Projects the point onto its edge to get its parameter, which is then held within 0
            // and 1 against rounding.
            pointSegmentDistanceSq(mesh->vertices[e.a].position, mesh->vertices[e.b].position, &points[p].x, &t);
            t = std::fmin(1.0, std::fmax(0.0, t));
            const size_t at = size_t(r.forward[size_t(l)].entries - r.forwardEntries.data()) + size_t(fill[size_t(l)]++);
            unsorted[at] = {t, p};
        }
        // Sorted by parameter into the forward lists; the reversed twins run the other way.
        for (int l = 0; l < listCount; ++l) {
            EdgePointList &list = r.forward[size_t(l)];
            list.count = r.reversed[size_t(l)].count;
            const size_t base = size_t(list.entries - r.forwardEntries.data());
            // The sort moves pairs of parameter and old position. The position then picks the full
            // entry out of unsorted.
            std::vector<DoubleKeyRecord> keys(size_t(list.count));
            for (int i = 0; i < list.count; ++i)
                keys[size_t(i)] = {unsorted[base + size_t(i)].parameter, uint64_t(i)};
            if (list.count > 1)
                sortByDoubleKey(keys.data(), list.count);
            for (int i = 0; i < list.count; ++i)
                list.entries[i] = unsorted[base + keys[size_t(i)].payload];
            // A point this close to the start of the edge would leave a first sub-segment with
            // practically no length. It belongs on the vertex and is refused here.
            if (list.entries[0].parameter < 1e-12) {
                printMessage("ERROR: an intersection point lies at the end of a mesh edge\n");
                return nullptr;
            }
            // Parameters 0.2 and 0.7 become 0.3 and 0.8, with the two points in swapped order.
            for (int i = 0; i < list.count; ++i)
                r.reversed[size_t(l)].entries[i] = {1.0 - list.entries[list.count - 1 - i].parameter,
                                                    list.entries[list.count - 1 - i].point};
        }
    }
    // The triangles the curves touch.
    std::vector<int> recordOf(size_t(mesh->triangleCount), -1);
    // The number of curve points naming a triangle as theirs, used later to limit the length of a
    // face.
    std::vector<int> ownPoints(size_t(mesh->triangleCount), 0);
    // Marks the triangle of each point, and for a point on an edge the triangles on both sides,
    // since that edge is divided for both.
    for (int p = 0; p < pointCount; ++p) {
        recordOf[size_t(points[p].triangle)] = 0;
        ++ownPoints[size_t(points[p].triangle)];
        if (points[p].vertex < 0 && points[p].edge >= 0)
            for (int t : mesh->edges[points[p].edge].triangles)
                if (t >= 0)
                    recordOf[size_t(t)] = 0;
    }
    std::vector<CutTriangle> cuts;
    for (int t = 0; t < mesh->triangleCount; ++t) {
        if (recordOf[size_t(t)] < 0)
            continue;
        // The mark gives way to the triangle's index in cuts; untouched triangles keep -1.
        recordOf[size_t(t)] = int(cuts.size());
        CutTriangle cut{t, {-1, -1, -1}, {-1, -1, -1}, 0};
        for (int s = 0; s < 3; ++s) {
            const int e = mesh->triangles[t].edges[s];
            cut.sideLists[s] = e >= 0 && e < mesh->edgeCount ? r.listOfEdge[size_t(e)] : -1;
        }
        for (int c = 0; c < record->curveCount; ++c)
            if (record->spans[c].interiorTriangle == t)
                ++cut.interiorCurves;
        cuts.push_back(cut);
    }
    for (int p = 0; p < pointCount; ++p) {
        if (points[p].vertex < 0)
            continue;
        // A curve through a vertex runs in the triangle of the segment leaving it and in that of
        // the segment arriving. These two get the corner point; other triangles round the vertex
        // are not entered there.
        for (int t : {points[p].triangle, points[points[p].previous].triangle}) {
            const int c = cornerOf(mesh->triangles[t], points[p].vertex);
            if (c >= 0)
                cuts[size_t(recordOf[size_t(t)])].cornerPoints[c] = p;
        }
    }
    // A curve segment running along a side, corner to corner, does not cut the triangle. Where
    // the curve also runs on into the triangle, its corner points stay: the faces are traced
    // from them.
    std::vector<CutTriangle> kept;
    for (CutTriangle cut : cuts) {
        bool clear[3] = {false, false, false};
        for (int i = 0; i < 3; ++i) {
            const int p = cut.cornerPoints[i], q = cut.cornerPoints[(i + 1) % 3];
            // Two corners that follow each other on the curve mean it runs along this side, which
            // is an edge already.
            if (p >= 0 && q >= 0 && (points[p].next == q || points[q].next == p))
                clear[i] = clear[(i + 1) % 3] = true;
        }
        // The reasons to keep a triangle: points on a side, a curve inside, or a corner point not
        // explained by a run along a side. One with just corners 0 and 1 joined by the curve has
        // none of these and is copied unchanged.
        bool rest = cut.sideLists[0] >= 0 || cut.sideLists[1] >= 0 || cut.sideLists[2] >= 0 || cut.interiorCurves > 0;
        for (int i = 0; i < 3; ++i)
            rest = rest || (cut.cornerPoints[i] >= 0 && !clear[i]);
        if (rest)
            kept.push_back(cut);
    }
    // The new mesh: the input's vertices, then one vertex per curve point off the vertices.
    TriMesh *out = createMeshUnlinked(mesh->vertices, int(sizeof(TriMeshVertex)), mesh->vertexCount, nullptr, 0, 0);
    if (!out)
        return nullptr;
    // From here on a failure must leave through this, so that the new mesh and the source map are
    // released.
    auto fail = [&]() -> TriMesh * {
        freeMesh(out);
        if (sourceMap) {
            std::free(*sourceMap);
            *sourceMap = nullptr;
        }
        return nullptr;
    };
    // Computed in 64 bits, so a sum too large for an int is noticed before it is narrowed. 100
    // triangles, 8 points and 1 curve ask for 100 + 16 + 2 + 3 = 121.
    const long long triangleRoom = (long long)mesh->triangleCount + 2LL * pointCount + 2LL * record->curveCount + 3;
    if (triangleRoom > 0x7fffffff || !reserveMeshTriangles(out, int(triangleRoom)) ||
        !reserveMeshVertices(out, pointCount))
        return fail();
    for (int p = 0; p < pointCount; ++p) {
        // The new mesh starts with the input's vertices under their old numbers, so a point on a
        // vertex keeps that number and the others are added behind.
        vertexMap[p] = points[p].vertex >= 0 ? points[p].vertex : addMeshVertex(out, points[p].x, points[p].y, points[p].z);
        if (vertexMap[p] < 0)
            return fail();
    }
    // source[n] is the input triangle from which new triangle n came. It must grow in step with
    // addMeshTriangle, as it is read by the new index.
    std::vector<int> source;
    source.reserve(size_t(triangleRoom));
    std::vector<int> oldToNew(size_t(mesh->triangleCount), -1);
    std::vector<bool> isCut(size_t(mesh->triangleCount), false);
    for (const CutTriangle &cut : kept)
        isCut[size_t(cut.triangle)] = true;
    for (int t = 0; t < mesh->triangleCount; ++t) {
        const TriMeshTriangle &tri = mesh->triangles[t];
        if (isCut[size_t(t)] || (tri.flags & MeshDeleted))
            continue;
        const int n = addMeshTriangle(out, tri.vertices[0], tri.vertices[1], tri.vertices[2]);
        if (n < 0)
            return fail();
        oldToNew[size_t(t)] = n;
        source.push_back(t);
    }
    // Runs while the new mesh holds nothing but copied triangles. Their neighbours are translated
    // to the new numbers; a side towards a cut or dropped triangle gets -1 and is left for the
    // linking below.
    for (int n = 0; n < out->triangleCount; ++n)
        for (int s = 0; s < 3; ++s) {
            const int u = mesh->triangles[source[size_t(n)]].neighbours[s];
            out->triangles[n].neighbours[s] = u >= 0 && u < mesh->triangleCount ? oldToNew[size_t(u)] : -1;
        }
    std::vector<int> ids;
    for (const CutTriangle &cut : kept) {
        ids.clear();
        if (!triangulateCutTriangle(r, cut, ownPoints[size_t(cut.triangle)], ids)) {
            printMessage("ERROR: triangle %d cannot be re-triangulated along the curves\n", cut.triangle);
            return fail();
        }
        for (size_t i = 0; i < ids.size(); i += 3) {
            int v[3];
            // Vertex ids are valid in the new mesh as they are; curve points go through vertexMap.
            for (int k = 0; k < 3; ++k)
                v[k] = ids[i + size_t(k)] >= 0 ? ids[i + size_t(k)] : vertexMap[~ids[i + size_t(k)]];
            if (addMeshTriangle(out, v[0], v[1], v[2]) < 0)
                return fail();
            source.push_back(cut.triangle);
        }
    }
    // In a closed mesh three sides per triangle are shared in pairs, so twice the edges equal
    // three times the triangles: a cube of 12 triangles has 18 edges, and 36 = 36. The linking
    // flags differ for an open mesh.
    const bool closed = 2LL * mesh->edgeCount == 3LL * mesh->triangleCount;
    if (!linkMeshTrianglesFlags(out, closed ? 0x10 : 0x18) || !reserveMeshEdges(out, out->triangleCount * 3 / 2 + 3) ||
        !buildMeshEdges(out)) {
        printMessage("ERROR: the re-triangulated mesh cannot be linked\n");
        return fail();
    }
    // Checks the result as well as marking it: each step of a curve from a point to the next must
    // now be an edge of the new mesh.
    for (int p = 0; p < pointCount; ++p) {
        const int e = findMeshEdgeByRing(out, vertexMap[p], vertexMap[points[p].next]);
        if (e < 0) {
            printMessage("ERROR: an intersection curve does not run along the re-triangulated mesh\n");
            return fail();
        }
        out->edges[e].flags |= MeshCutEdge;
    }
    // One int more than needed, so that malloc is not asked for zero bytes, where a null result
    // would look like a failure.
    if (sourceMap) {
        *sourceMap = static_cast<int *>(std::malloc(sizeof(int) * (source.size() + 1)));
        if (!*sourceMap)
            return fail();
        std::memcpy(*sourceMap, source.data(), sizeof(int) * source.size());
    }
    return out;
}
