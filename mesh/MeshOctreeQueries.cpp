/*
 * Answers spatial queries over a mesh octree: which boxes project into a screen rectangle, which
 * leaf or node holds a point or box, which triangle is nearest to a point, and which triangles and
 * edges meet a box. The screen tests build on one another, up to a box classifier that serves as
 * the filter of the shared octree walk. The descents and the nearest search go down the child
 * slots themselves, deriving each child's box from its parent's on the way. Box collection uses
 * the shared walk and temporarily sets MeshCollected on triangles and edges, so it writes to the
 * mesh while it runs.
 */
#include "mesh/MeshOctreeQueries.h"

#include "mesh/MaskVolume.h"
#include "mesh/MeshKernelPrivate.h"
#include "mesh/geometry/GeometricPrimitives.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

using namespace meshkernel;

namespace {

double cross2(double ax, double ay, double bx, double by) { return ax * by - ay * bx; }

// The node's pointer is untyped: it leads to eight child slots in an internal node but to an item
// list in a leaf, so callers must rule out OctreeLeaf first.
MeshOctreeNode **childSlots(MeshOctreeNode *node) { return static_cast<MeshOctreeNode **>(node->pointer); }

struct ProjectionQuery {
    const double *rectangle;
    const double *matrix;
};

// Reduces the three-way box class to the yes or no the walk needs; partly and wholly covered boxes
// both pass.
bool projectionTest(const double *, int, const double *box, const void *q)
{
    const auto *p = static_cast<const ProjectionQuery *>(q);
    return classifyBoxProjection(box, p->rectangle, p->matrix) != 0;
}

// Boxes are closed, so sharing a face is enough: one ending at x = 1 meets one starting at x = 1.
bool boxesMeet(const double *a, const double *b)
{
    for (int k = 0; k < 3; ++k)
        if (a[k] > b[k + 3] || b[k] > a[k + 3])
            return false;
    return true;
}

// Squared distance from p to a triangle, with the nearest point: the height above the plane
// when p projects into the triangle, else the nearest side.
double triangleDistanceSq(const double *a, const double *b, const double *c, const double *p, double *nearest)
{
    double frame[9];
    // Without a frame there is no plane to measure from, and the sides alone decide below.
    if (triangleFrame(a, b, c, frame)) {
        const double rel[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
        const double e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const double e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        // Coordinates are taken relative to a, so its local entry stays zero and only b and c need
        // converting.
        double local[9] = {0, 0, 0};
        toFrame(frame, e1, local + 3);
        toFrame(frame, e2, local + 6);
        double q[3];
        toFrame(frame, rel, q);
        if (pointInFrameTriangle(local, q)) {
            // Going q[0] and q[1] along the two in-plane axes from a gives the foot of the
            // perpendicular; the left-out q[2] is the height, whose square is the distance.
            for (int k = 0; k < 3; ++k)
                nearest[k] = a[k] + frame[k] * q[0] + frame[3 + k] * q[1];
            return q[2] * q[2];
        }
    }
    const double *corners[3] = {a, b, c};
    double best = std::numeric_limits<double>::infinity();
    for (int s = 0; s < 3; ++s) {
        const double *s0 = corners[s], *s1 = corners[(s + 1) % 3];
        double t = 0;
        const double d = pointSegmentDistanceSq(s0, s1, p, &t);
        if (d < best) {
            best = d;
            for (int k = 0; k < 3; ++k)
                nearest[k] = s0[k] + t * (s1[k] - s0[k]);
        }
    }
    return best;
}

} // namespace

bool projectPointToScreen(double x, double y, double z, double *out, const double *matrix)
{
    const double w = matrix[12] * x + matrix[13] * y + matrix[14] * z + matrix[15];
    // The negated comparison also refuses a NaN w. out is left unwritten then, so the result must
    // be checked before out is read.
    if (!(w > 0))
        return false;
    out[0] = (matrix[0] * x + matrix[1] * y + matrix[2] * z + matrix[3]) / w;
    out[1] = (matrix[4] * x + matrix[5] * y + matrix[6] * z + matrix[7]) / w;
    out[2] = w;
    return true;
}

bool pointInRect2D(const double *point, const double *rectangle)
{
    return point[0] >= rectangle[0] && point[0] <= rectangle[2] && point[1] >= rectangle[1] &&
           point[1] <= rectangle[3];
}

// Solves a0 + s * (a1 - a0) = b0 + t * (b1 - b0) by cross products; the segments cross when s and
// t both lie in 0..1. For (0,0)-(4,0) and (1,-1)-(1,3), d is 16 and both s and t are 4 / 16 =
// 0.25, meeting at (1,0).
bool segmentsCross2D(const double *a0, const double *a1, const double *b0, const double *b1)
{
    const double dx = a1[0] - a0[0], dy = a1[1] - a0[1];
    const double ex = b1[0] - b0[0], ey = b1[1] - b0[1];
    const double d = cross2(dx, dy, ex, ey);
    // Zero covers parallel sides, overlapping collinear ones and segments of no length; it also
    // guards the divisions below.
    if (d == 0)
        return false;
    const double fx = b0[0] - a0[0], fy = b0[1] - a0[1];
    const double s = cross2(fx, fy, ex, ey) / d;
    const double t = cross2(fx, fy, dx, dy) / d;
    return s >= 0 && s <= 1 && t >= 0 && t <= 1;
}

// Counts the sides passing above the point and flips inside at each. For the square (0,0), (0,2),
// (2,2), (2,0) and the point (1,1), the top side at height 2 flips it, the bottom side at 0 does
// not, and the answer is 1.
int classifyPointInPolygon2D(double x, double y, const double *polygon, int count)
{
    if (!polygon)
        return 1;
    bool inside = false;
    for (int i = 0; i < count; ++i) {
        const double *a = polygon + 2 * i, *b = polygon + 2 * ((i + 1) % count);
        // A vertical side has no single height at x and would divide by zero below, so it is only
        // tested for holding the point and never flips inside.
        if (a[0] == b[0]) {
            if (x == a[0] && y >= std::fmin(a[1], b[1]) && y <= std::fmax(a[1], b[1]))
                return 2;
            continue;
        }
        if (x < std::fmin(a[0], b[0]) || x > std::fmax(a[0], b[0]))
            continue;
        const double height = a[1] + (x - a[0]) * (b[1] - a[1]) / (b[0] - a[0]);
        if (height == y)
            return 2;
        // A side counts over the half-open x range, so that a ray through a polygon corner
        // counts one of the two sides meeting there, not both.
        if ((a[0] <= x) != (b[0] <= x) && height > y)
            inside = !inside;
    }
    return inside ? 1 : 0;
}

// Looks at crossings only: when the rectangle lies wholly inside the polygon, or the polygon
// inside it, the answer is false. Callers that care about containment have to test points as well.
bool polygonCrossesRect2D(const double *rectangle, const double *polygon, int count)
{
    if (!polygon || count < 2)
        return false;
    const double corners[4][2] = {{rectangle[0], rectangle[1]},
                                  {rectangle[0], rectangle[3]},
                                  {rectangle[2], rectangle[3]},
                                  {rectangle[2], rectangle[1]}};
    for (int r = 0; r < 4; ++r)
        for (int i = 0; i < count; ++i)
            if (segmentsCross2D(corners[r], corners[(r + 1) % 4], polygon + 2 * i,
                                polygon + 2 * ((i + 1) % count)))
                return true;
    return false;
}

int classifyBoxProjection(const double *box, const double *rectangle, const double *matrix)
{
    double screen[8][3];
    bool projects[8];
    int inside = 0;
    // The bits of k pick the corner: bit 0 chooses min or max x, bit 1 y and bit 2 z. So k = 5 is
    // max x, min y, max z.
    for (int k = 0; k < 8; ++k) {
        projects[k] = projectPointToScreen(box[k & 1 ? 3 : 0], box[(k >> 1) & 1 ? 4 : 1],
                                           box[(k >> 2) & 1 ? 5 : 2], screen[k], matrix);
        inside += projects[k] && pointInRect2D(screen[k], rectangle);
    }
    if (inside == 8)
        return 1;
    if (inside > 0)
        return 2;
    // Corners are listed around each face, neighbours differing in one bit of the index, so that
    // the quad built from them has the face's real sides and not its diagonals.
    static const int faces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                    {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
    const double corners[4][2] = {{rectangle[0], rectangle[1]},
                                  {rectangle[0], rectangle[3]},
                                  {rectangle[2], rectangle[3]},
                                  {rectangle[2], rectangle[1]}};
    for (const auto &face : faces) {
        // A corner that failed to project left its screen entry unwritten, so no quad can be
        // formed from this face.
        if (!projects[face[0]] || !projects[face[1]] || !projects[face[2]] || !projects[face[3]])
            continue;
        double quad[8];
        for (int i = 0; i < 4; ++i) {
            quad[2 * i] = screen[face[i]][0];
            quad[2 * i + 1] = screen[face[i]][1];
        }
        // Catches a rectangle lying wholly inside the face, where no sides cross; the crossing
        // test after it handles the remaining overlaps.
        for (const auto &corner : corners)
            if (classifyPointInPolygon2D(corner[0], corner[1], quad, 4) != 0)
                return 2;
        if (polygonCrossesRect2D(rectangle, quad, 4))
            return 2;
    }
    return 0;
}

int nextOctreeLeafInProjection(OctreeTraversalFrame *frames, int top, const double *rectangle,
                               const double *matrix, int *outClass)
{
    const ProjectionQuery query{rectangle, matrix};
    const int leaf = octreeWalkStep(frames, top, projectionTest, &query);
    // The walk's filter keeps only a yes or no, so the class is worked out again for the leaf.
    // When the walk yields no leaf, outClass stays as it was.
    if (leaf >= 0 && outClass)
        *outClass = classifyBoxProjection(frames[leaf].box, rectangle, matrix);
    return leaf;
}

MeshOctreeNode *findOctreeLeafAtPoint(MeshOctreeNode *node, double *box, const double *point)
{
    while (node) {
        if (node->kind == OctreeLeaf)
            return node;
        // x ends up as the highest bit of the child index and z as the lowest. In a box from 0 to
        // 8 on each axis, the point (5, 4, 7) gives bits 1, 0, 1 and so child 5; y = 4 lies on the
        // mid plane and takes the lower half.
        int c = 0;
        for (int k = 0; k < 3; ++k)
            c = 2 * c + (point[k] > (box[k] + box[k + 3]) * 0.5 ? 1 : 0);
        double sub[6];
        octreeChildBox(box, c, sub);
        // box moves on before the slot is looked at, so after a null result it describes the empty
        // octant, not the last node visited.
        std::memcpy(box, sub, sizeof sub);
        node = childSlots(node)[c];
    }
    return nullptr;
}

MeshOctreeNode *findOctreeNodeForBox(MeshOctreeNode *node, double *box, const double *queryBox)
{
    while (node) {
        if (node->kind == OctreeLeaf)
            return node;
        int c = 0;
        for (int k = 0; k < 3; ++k) {
            const double m = (box[k] + box[k + 3]) * 0.5;
            // Both comparisons are strict, so a query that merely touches the mid plane stops
            // here: with the plane at 4, a range of 4 to 5 is on neither side.
            if (queryBox[k] > m)
                c = 2 * c + 1;
            else if (queryBox[k + 3] < m)
                c = 2 * c;
            else
                return node;  // touches or straddles this mid plane
        }
        MeshOctreeNode *child = childSlots(node)[c];
        // Checked before box is updated, so on a null result box still belongs to the parent,
        // unlike in findOctreeLeafAtPoint.
        if (!child)
            return nullptr;
        double sub[6];
        octreeChildBox(box, c, sub);
        std::memcpy(box, sub, sizeof sub);
        node = child;
    }
    return nullptr;
}

// Follows a single path down, at each level entering the child whose farthest distance is
// smallest, and tightens the bound with it. No item is examined, so this is cheaper but looser
// than findNearestMeshPoint. A null root gives the bound of rootBox itself.
double estimateNearestDistance(const MeshOctreeNode *root, const double *rootBox, const double *point)
{
    double nearest, bound;
    pointBoxDistances(point, rootBox, &nearest, &bound);
    double box[6];
    std::memcpy(box, rootBox, sizeof box);
    const MeshOctreeNode *node = root;
    while (node && node->kind == OctreeInternal) {
        MeshOctreeNode *const *children = static_cast<MeshOctreeNode *const *>(node->pointer);
        int chosen = -1;
        double chosenFar = bound, chosenBox[6];
        for (int c = 0; c < 8; ++c) {
            if (!children[c])
                continue;
            double sub[6], nearSq, farSq;
            octreeChildBox(box, c, sub);
            pointBoxDistances(point, sub, &nearSq, &farSq);
            // The first child within reach is taken whatever its far distance, which is why the
            // bound is updated with fmin below: it can only fall.
            if (nearSq <= bound && (chosen < 0 || farSq < chosenFar)) {
                chosen = c;
                chosenFar = farSq;
                std::memcpy(chosenBox, sub, sizeof sub);
            }
        }
        if (chosen < 0)
            break;
        bound = std::fmin(bound, chosenFar);
        std::memcpy(box, chosenBox, sizeof box);
        node = children[chosen];
    }
    return bound;
}

namespace {

// An axis on which p lies within the box adds nothing, so inside points give 0. For a box from 0
// to 2 on each axis, (5, 1, -1) gives 9 + 0 + 1 = 10.
double boxDistanceSq(const double *p, const double *box)
{
    double sq = 0;
    for (int k = 0; k < 3; ++k) {
        const double d = p[k] < box[k] ? box[k] - p[k] : (p[k] > box[k + 3] ? p[k] - box[k + 3] : 0.0);
        sq += d * d;
    }
    return sq;
}

// Whether the corner box of a triangle lies farther than limit (squared), axis by axis.
bool cornerBoxBeyond(const double *a, const double *b, const double *c, const double *p, double limit)
{
    double sq = 0;
    for (int k = 0; k < 3; ++k) {
        const double lo = std::min(a[k], std::min(b[k], c[k])), hi = std::max(a[k], std::max(b[k], c[k]));
        const double d = p[k] < lo ? lo - p[k] : (p[k] > hi ? p[k] - hi : 0.0);
        sq += d * d;
        // The sum never shrinks, so once past the limit the remaining axes cannot change the
        // answer.
        if (sq > limit)
            return true;
    }
    return false;
}

// Carries the best result across leaves and the out-of-tree list. Distances are squared
// throughout, and best starts at infinity so that the first usable triangle is not rejected.
struct NearestSearch {
    const TriMesh *mesh;
    const double *point;
    double best = std::numeric_limits<double>::infinity();
    double bestPoint[3] = {0, 0, 0};
    int bestTriangle = -1;

    void examine(int t)
    {
        if (t < 0 || t >= mesh->triangleCount)
            return;
        const TriMeshTriangle &tri = mesh->triangles[t];
        if (tri.flags & MeshDeleted)
            return;
        const double *a = mesh->vertices[tri.vertices[0]].position;
        const double *b = mesh->vertices[tri.vertices[1]].position;
        const double *c = mesh->vertices[tri.vertices[2]].position;
        if (cornerBoxBeyond(a, b, c, point, best))
            return;
        double candidate[3];
        const double d = triangleDistanceSq(a, b, c, point, candidate);
        // Strictly less, so among equally near triangles the one examined first is kept.
        if (d < best) {
            best = d;
            bestTriangle = t;
            std::memcpy(bestPoint, candidate, sizeof bestPoint);
        }
    }
};

// A node waiting to be searched, with the box derived for it on the way down and its squared
// distance from the point, kept for a second check when it is popped.
struct PendingNode {
    const MeshOctreeNode *node;
    double box[6];
    double distanceSq;
};

} // namespace

// The tree is searched nearest child first, and a node farther than the best found so far holds
// nothing nearer; the out-of-tree list is searched by its chunks' boxes the same way. A triangle
// in several leaves is examined again only as far as its corner box.
int findNearestMeshPoint(TriMesh *mesh, const double *point, double *nearest)
{
    MeshOctree *octree = mesh ? mesh->triangleOctree : nullptr;
    if (!octree || mesh->triangleCount <= 0)
        return -1;
    const OctreeLeafList *outside =
        octree->outOfTree ? static_cast<const OctreeLeafList *>(octree->outOfTree->pointer) : nullptr;
    if (!octree->root && !(outside && outside->count > 0))
        return -1;
    NearestSearch search{mesh, point};
    PendingNode stack[OctreeMaxFrames];
    int top = -1;
    if (octree->root) {
        top = 0;
        stack[0].node = octree->root;
        std::memcpy(stack[0].box, octree->bounds, sizeof stack[0].box);
        stack[0].distanceSq = boxDistanceSq(point, octree->bounds);
    }
    // Nothing can beat a distance of zero, so the search stops once the point is found to lie on a
    // triangle.
    while (top >= 0 && search.best > 0) {
        const PendingNode pending = stack[top--];
        // best may have dropped since this node was pushed, so the check made at that time is
        // repeated.
        if (pending.distanceSq > search.best)
            continue;
        if (pending.node->kind == OctreeLeaf) {
            const auto *list = static_cast<const OctreeLeafList *>(pending.node->pointer);
            for (int i = 0; i < list->count && search.best > 0; ++i)
                search.examine(list->items[i]);
            continue;
        }
        MeshOctreeNode *const *children = static_cast<MeshOctreeNode *const *>(pending.node->pointer);
        PendingNode near[8];
        int count = 0;
        for (int c = 0; c < 8; ++c) {
            if (!children[c])
                continue;
            PendingNode child;
            child.node = children[c];
            octreeChildBox(pending.box, c, child.box);
            child.distanceSq = boxDistanceSq(point, child.box);
            if (child.distanceSq > search.best)
                continue;
            // Farthest first, so that the nearest child is examined next.
            int i = count++;
            // Insertion sort by falling distance: children at 9, 1 and 4 end up as 9, 4, 1, and
            // pushing them in that order leaves 1 on top of the stack.
            for (; i > 0 && near[i - 1].distanceSq < child.distanceSq; --i)
                near[i] = near[i - 1];
            near[i] = child;
        }
        // top + count is the last index the pushes would write. Giving up here returns -1 even if
        // a triangle was already found, and nearest stays unwritten.
        if (top + count >= OctreeMaxFrames)
            return -1;
        for (int i = 0; i < count; ++i)
            stack[++top] = near[i];
    }
    // Searched after the tree, so that the best distance found there can rule out whole chunks by
    // their boxes.
    if (outside && search.best > 0) {
        const double *boxes = outOfTreeChunkBoxes(octree);
        for (int first = 0; first < outside->count && search.best > 0; first += OutOfTreeChunk) {
            if (boxDistanceSq(point, boxes + 6 * (first / OutOfTreeChunk)) > search.best)
                continue;
            const int last = std::min(outside->count, first + OutOfTreeChunk);
            for (int i = first; i < last && search.best > 0; ++i)
                search.examine(outside->items[i]);
        }
    }
    if (search.bestTriangle >= 0 && nearest)
        std::memcpy(nearest, search.bestPoint, sizeof search.bestPoint);
    return search.bestTriangle;
}

// Works in two passes: the walk gathers candidates from every leaf that meets the box, then each
// candidate is tested by its own bounds. MeshCollected keeps a triangle listed in several leaves,
// or an edge shared by triangles, from entering twice. The mesh and triangleCount must not be
// null; the other outputs may be.
bool collectMeshInBox(TriMesh *mesh, const double *box, int excludedVertex, int **triangles,
                      int *triangleCount, int **edges, int *edgeCount)
{
    *triangleCount = 0;
    if (triangles)
        *triangles = nullptr;
    if (edgeCount)
        *edgeCount = 0;
    if (edges)
        *edges = nullptr;
    MeshOctree *octree = mesh->triangleOctree;
    if (!octree)
        return false;
    int *list = meshTriangleScratch(mesh);
    int n = 0;
    OctreeTraversalFrame frames[OctreeMaxFrames];
    int top = beginOctreeTraversal(octree, frames);
    const double *chunks = outOfTreeChunkBoxes(octree);
    while ((top = nextOctreeLeafInBox(frames, top, box)) >= 0) {
        const OctreeLeafList *leaf = octreeFrameList(&frames[top]);
        // The out-of-tree list comes through the same walk as the leaves and is told apart by its
        // slot; chunk boxes apply to that list alone.
        const bool outsideTree = frames[top].slot == &octree->outOfTree;
        for (int i = 0; i < leaf->count; ++i) {
            // Runs of the out-of-tree list whose box misses the query are left out.
            if (outsideTree && i % OutOfTreeChunk == 0 && !boxesMeet(chunks + 6 * (i / OutOfTreeChunk), box)) {
                // Stops one short of the next chunk, since the loop's own increment adds the last
                // step.
                i += OutOfTreeChunk - 1;
                continue;
            }
            const int t = leaf->items[i];
            if (!validTriangle(mesh, t) || (mesh->triangles[t].flags & MeshCollected))
                continue;
            mesh->triangles[t].flags |= MeshCollected;
            list[n++] = t;
        }
        // Drops the leaf just handled, so that the next step goes on from the frame beneath it.
        --top;
    }
    // Drops swap the last entry in, so every entry gets its flag cleared once.
    for (int i = 0; i < n;) {
        TriMeshTriangle &tri = mesh->triangles[list[i]];
        tri.flags &= ~MeshCollected;
        double bounds[6];
        meshTriangleBounds(mesh, list[i], bounds);
        // After an overflow each entry fails this test, so the list empties while the marks are
        // still cleared; returning earlier would leave triangles marked and hidden from later
        // queries.
        if (top != OctreeWalkOverflow && !(tri.flags & MeshDeleted) && boxesMeet(bounds, box))
            ++i;
        else
            list[i] = list[--n];
    }
    if (top == OctreeWalkOverflow)
        return false;
    *triangleCount = n;
    if (triangles)
        *triangles = list;
    if (!edges || !edgeCount || mesh->edgeCount <= 0)
        return true;
    int *edgeList = meshEdgeScratch(mesh);
    int m = 0;
    // Edges are taken from the kept triangles only, so one whose triangles were all dropped is not
    // reported even if its bounds meet the box.
    for (int i = 0; i < n; ++i)
        for (int s = 0; s < 3; ++s) {
            const int e = mesh->triangles[list[i]].edges[s];
            if (!validEdge(mesh, e) || (mesh->edges[e].flags & MeshCollected))
                continue;
            mesh->edges[e].flags |= MeshCollected;
            edgeList[m++] = e;
        }
    for (int i = 0; i < m;) {
        TriMeshEdge &edge = mesh->edges[edgeList[i]];
        // Cleared before the tests, so dropped edges lose their mark too; the entry swapped into
        // slot i is handled on the next turn.
        edge.flags &= ~MeshCollected;
        double bounds[6];
        meshEdgeBounds(mesh, edgeList[i], bounds);
        const bool excluded = edge.a == excludedVertex || edge.b == excludedVertex;
        if (!excluded && !(edge.flags & MeshDeleted) && boxesMeet(bounds, box))
            ++i;
        else
            edgeList[i] = edgeList[--m];
    }
    *edgeCount = m;
    *edges = edgeList;
    return true;
}
