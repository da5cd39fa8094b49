#include "mesh/MeshOctreeRayPick.h"

#include "mesh/MeshKernelPrivate.h"
#include "mesh/SceneGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

using namespace meshkernel;

namespace {

// A hit's float distance and the point it is taken at are rounded: a leaf or run is passed over
// when the ray enters it farther than the best hit by more than this share of the hit's
// distance and the largest coordinates of the ray's origin and of the octree's bounds.
constexpr double EntrySlack = 1e-5;
// The triangle test takes hits up to its tolerance (1e-4 of a corner weight) outside the
// triangle, and rounding adds to it: a box widened by these shares of its longest side and of its
// largest coordinate holds every hit of the triangles inside it.
constexpr double HitWidening = 1e-3;
constexpr double HitRounding = 1e-6;

struct Pick {
    const IndexedMesh *mesh;
    const QVector3D &origin, &direction;
    const std::function<bool(const QVector3D &)> &accept;
    double scale;
    bool found = false;
    float best = 0.0f;
    QVector3D point;
    int triangle = -1;
    // The entry distance beyond which no triangle can come nearer than the best hit.
    double bound = std::numeric_limits<double>::infinity();

    Pick(const IndexedMesh *m, const QVector3D &o, const QVector3D &d,
         const std::function<bool(const QVector3D &)> &a, double s)
        : mesh(m), origin(o), direction(d), accept(a), scale(s)
    {
    }

    QVector3D vertex(int v) const
    {
        const float *p = static_cast<const float *>(mesh->vertices) + 3 * size_t(v);
        return QVector3D(p[0], p[1], p[2]);
    }

    void test(int t)
    {
        if (t < 0 || t >= mesh->triangleCount)
            return;
        const int *corners = mesh->triangles + 3 * size_t(t);
        QVector3D hit;
        if (!intersectRayTriangle(origin, direction, vertex(corners[0]), vertex(corners[1]), vertex(corners[2]), true,
                                  &hit))
            return;
        const float distance = (hit - origin).length();
        // Of equally near hits the lowest triangle wins, in whatever order the leaves come.
        if (found && (distance > best || (distance == best && t >= triangle)))
            return;
        if (!accept(hit))
            return;
        found = true;
        best = distance;
        point = hit;
        triangle = t;
        bound = distance + EntrySlack * (distance + scale);
    }
};

struct PickFrame {
    const MeshOctreeNode *node;
    double box[6];
    double entry;
};

// A box widened to hold every hit of the triangles inside it.
void widenForHits(const double *box, double *out)
{
    double longest = 0, largest = 0;
    for (int k = 0; k < 3; ++k) {
        longest = std::max(longest, box[k + 3] - box[k]);
        largest = std::max({largest, std::fabs(box[k]), std::fabs(box[k + 3])});
    }
    const double widening = HitWidening * longest + HitRounding * largest;
    for (int k = 0; k < 3; ++k) {
        out[k] = box[k] - widening;
        out[k + 3] = box[k + 3] + widening;
    }
}

// The runs of the out-of-tree list whose widened box the line meets nearer to the origin, on
// either side, than the best hit: the test finds hits behind the origin too.
void testOutOfTree(const MeshOctree *octree, const double *start, const double *inverse, Pick &pick)
{
    if (!octree->outOfTree)
        return;
    const auto *list = static_cast<const OctreeLeafList *>(octree->outOfTree->pointer);
    const double *boxes = outOfTreeChunkBoxes(octree);
    for (int first = 0; first < list->count; first += OutOfTreeChunk) {
        double box[6], entry, exit;
        widenForHits(boxes + 6 * (first / OutOfTreeChunk), box);
        if (rayBoxClass(box, start, inverse, &entry, &exit) < 0)
            continue;
        const double nearest = entry > 0 ? entry : exit < 0 ? -exit : 0;
        if (nearest > pick.bound)
            continue;
        const int last = std::min(first + OutOfTreeChunk, list->count);
        for (int i = first; i < last; ++i)
            pick.test(list->items[i]);
    }
}

} // namespace

bool pickIndexedMeshRay(const MeshOctree *octree, const IndexedMesh *mesh, const QVector3D &origin,
                        const QVector3D &direction, const std::function<bool(const QVector3D &)> &accept,
                        QVector3D *point, int *triangle)
{
    if (!octree || !mesh || mesh->isDouble)
        return false;
    // The boxes are met by the ray the triangles are tested with, its distances in units of the
    // unit direction.
    const double start[3] = {origin.x(), origin.y(), origin.z()};
    double inverse[3], scale = 0;
    for (int k = 0; k < 3; ++k) {
        inverse[k] = 1.0 / double(direction[k]);
        scale = std::max({scale, std::fabs(start[k]), std::fabs(octree->bounds[k]), std::fabs(octree->bounds[k + 3])});
    }
    // As in the walks, a ray that misses the octree's bounds meets nothing, the out-of-tree list
    // included.
    double entry, exit;
    if (rayBoxClass(octree->bounds, start, inverse, &entry, &exit) < 1)
        return false;
    Pick pick(mesh, origin, direction, accept, scale);
    // The out-of-tree runs come first: their hits bound the walk.
    testOutOfTree(octree, start, inverse, pick);

    // Depth first, the children of a node in the order the ray meets them, so that leaves come
    // front to back and the walk ends once the next one starts beyond the best hit. A leaf ahead
    // may hold a large triangle whose hit lies behind the origin, though; so when the line
    // behind the origin meets the octree's box, every leaf the ray crosses is tested, as before.
    double widened[6];
    widenForHits(octree->bounds, widened);
    const bool hitsBehind = rayBoxClass(widened, start, inverse, &entry, &exit) >= 0 && entry < 0;
    const auto limit = [&pick, hitsBehind] {
        return hitsBehind ? std::numeric_limits<double>::infinity() : pick.bound;
    };
    const int nearFirst = (direction.x() < 0 ? 4 : 0) | (direction.y() < 0 ? 2 : 0) | (direction.z() < 0 ? 1 : 0);
    PickFrame frames[OctreeMaxFrames];
    int top = 0;
    frames[0].node = octree->root;
    std::memcpy(frames[0].box, octree->bounds, sizeof frames[0].box);
    frames[0].entry = -std::numeric_limits<double>::infinity();
    while (top >= 0) {
        const PickFrame &frame = frames[top];
        const MeshOctreeNode *node = frame.node;
        if (!node || frame.entry > limit()) {
            --top;
            continue;
        }
        if (node->kind == OctreeLeaf) {
            const auto *list = static_cast<const OctreeLeafList *>(node->pointer);
            for (int i = 0; i < list->count; ++i)
                pick.test(list->items[i]);
            --top;
            continue;
        }
        double box[6];
        std::memcpy(box, frame.box, sizeof box);
        --top;
        const auto *children = static_cast<MeshOctreeNode *const *>(node->pointer);
        for (int i = 7; i >= 0; --i) {
            const int c = i ^ nearFirst;
            if (!children[c])
                continue;
            if (top + 1 == OctreeMaxFrames) {
                top = -1;  // as a walk that runs out of frames, this one ends with what it found
                break;
            }
            PickFrame &child = frames[top + 1];
            octreeChildBox(box, c, child.box);
            if (rayBoxClass(child.box, start, inverse, &child.entry, &exit) < 1 || child.entry > limit())
                continue;
            child.node = children[c];
            ++top;
        }
    }
    if (!pick.found)
        return false;
    *point = pick.point;
    *triangle = pick.triangle;
    return true;
}
