/*
 * Builds octrees over the vertices, edges, triangles or tetrahedra of a mesh and walks them.
 * Insertion hands an item to each child its box touches, so an item can sit in several leaves and
 * a walk can return it more than once. The builders put triangles around crowded vertices into a
 * flat out-of-tree list instead, which walks return as one more leaf. Nodes, child arrays and leaf
 * lists come from three pools owned by the tree. Removal is steered by the item's box, which must
 * match the one used at insertion. A walk starts with beginOctreeTraversal and advances leaf by
 * leaf on the caller's frame stack.
 */
#include "mesh/MeshKernelPrivate.h"
#include "mesh/TetMesh.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

using namespace meshkernel;

namespace {

// Child range per axis of an item box against the node's mid planes: touching or straddling a
// mid plane reaches both halves.
void childRange(const double *box, const double *itemBox, int *lo, int *hi)
{
    // Both comparisons are strict, so equality reaches both halves. On an axis from 0 to 10 the
    // mid plane is 5: an item at 6..7 gives 1..1, one at 1..4 gives 0..0, and a flat one at 5..5
    // gives 0..1. Insertion, removal and boxTest share this range; another tie rule in one of them
    // would miss copies the others made.
    for (int k = 0; k < 3; ++k) {
        const double m = (box[k] + box[k + 3]) * 0.5;
        lo[k] = itemBox[k] > m ? 1 : 0;
        hi[k] = m > itemBox[k + 3] ? 0 : 1;
    }
}

// A node's single pointer holds the child array of an internal node or the item list of a leaf.
// Only node->kind tells which, so it has to be checked before either cast.
MeshOctreeNode **childSlots(MeshOctreeNode *node) { return static_cast<MeshOctreeNode **>(node->pointer); }
OctreeLeafList *leafList(MeshOctreeNode *node) { return static_cast<OctreeLeafList *>(node->pointer); }

// A full leaf splits only while the split parts its items: when the children they would reach
// add up to more than SplitSpread times the items, the boxes are as large as the leaf or share a
// point, and splitting again would copy them into ever smaller leaves without parting them (the
// thin triangles around a fine sphere's poles, or many triangles at one point). Such a leaf
// takes the items instead, in a large list that doubles as it fills and tries the split again
// each time it is full, so a leaf whose later items part it still splits. No leaf splits below
// OctreeLeafDepthLimit, where a walk's 128 frames still hold every sibling waiting on the way
// down (seven a level).
constexpr int SplitSpread = 3;
// With the root at depth 1, a leaf at depth 18 lies 17 expansions down. Each expansion swaps one
// frame for at most eight, so the stack peaks at 1 + 17 * 7 = 120 frames, or 121 with the
// out-of-tree list waiting at the bottom.
constexpr int OctreeLeafDepthLimit = 18;

// Leaves by how full they are: a list of more than OctreeLeafCapacity items lies in a block of its
// own, cut from the list pool's block list, after its capacity: [capacity, unused, count, items].
// A large list that shrinks to OctreeLeafCapacity items or fewer is an ordinary list in a
// larger room, and every list returns to the list pool alike.
int largeCapacity(const OctreeLeafList *list) { return reinterpret_cast<const int *>(list)[-2]; }

// The three extra ints are the capacity, the unused word and the list's own count. The returned
// list starts two words into the block, which is where largeCapacity's index of -2 finds the
// capacity again. The count is left for the caller to set.
OctreeLeafList *newLargeList(MeshOctree *octree, int capacity)
{
    const int bytes = int(sizeof(int)) * (capacity + 3);
    void *block = addPoolBlock(&octree->listPool, bytes, 1);
    if (!block)
        return nullptr;
    char *slots = nullptr;
    int stride = 0;
    poolBlockSlots(&octree->listPool, block, &slots, &stride);
    auto *words = reinterpret_cast<int *>(slots);
    words[0] = capacity;
    return reinterpret_cast<OctreeLeafList *>(words + 2);
}

// Appends an item to a full leaf that does not split, moving its list into a larger one first
// when it has no room left.
bool appendToFullLeaf(MeshOctree *octree, MeshOctreeNode *node, int item)
{
    OctreeLeafList *list = leafList(node);
    // OctreeLeafCapacity is compared first because an ordinary list has no capacity word in front
    // of it. largeCapacity may be read only when the count is above that figure, which proves the
    // list is a large one.
    if (list->count == OctreeLeafCapacity || list->count == largeCapacity(list)) {
        OctreeLeafList *larger = newLargeList(octree, 2 * list->count);
        if (!larger)
            return false;
        // The copy is finished before the old list goes back to the pool. When no larger list can
        // be had, the node still points at the old one with its items untouched.
        larger->count = list->count;
        std::memcpy(larger->items, list->items, sizeof(int) * size_t(list->count));
        releaseToPool(&octree->listPool, list);
        node->pointer = larger;
        list = larger;
    }
    list->items[list->count++] = item;
    return true;
}

// Counts the children an item would be copied into: 1, 2, 4 or 8, as its box meets none, one, two
// or three of the mid planes.
int childCopies(const double *box, const double *itemBox)
{
    int lo[3], hi[3];
    childRange(box, itemBox, lo, hi);
    return (hi[0] - lo[0] + 1) * (hi[1] - lo[1] + 1) * (hi[2] - lo[2] + 1);
}

// Whether the full leaf of the given box and depth splits for one more item.
bool splitParts(const MeshOctree *octree, const OctreeLeafList *list, const double *box, int depth,
                const double *itemBox)
{
    if (depth >= OctreeLeafDepthLimit)
        return false;
    int copies = childCopies(box, itemBox);
    for (int i = 0; i < list->count; ++i) {
        double b[6];
        if (!octreeItemBounds(octree, list->items[i], b))
            return true;  // the split reports the item it cannot place
        copies += childCopies(box, b);
    }
    // A list of 20 and the new item make 21 items, so the limit is 63 copies. If each item crosses
    // one mid plane there are 42 copies and the leaf splits; if all of them meet at the centre
    // there are 168 and it does not.
    return copies <= SplitSpread * (list->count + 1);
}

// The depth of a node box below the octree's bounds, the root at depth 1.
int depthOfBox(const MeshOctree *octree, const double *box)
{
    // Extents halve with each level, so the base-2 logarithm of root extent over box extent is the
    // number of levels below the root: 8 against 1 gives 3, hence depth 4. Rounding absorbs the
    // error of repeated halving, and axes on which the octree is flat are skipped because they
    // tell nothing.
    int depth = 1;
    for (int k = 0; k < 3; ++k) {
        const double root = octree->bounds[k + 3] - octree->bounds[k], extent = box[k + 3] - box[k];
        if (root > 0 && extent > 0)
            depth = std::max(depth, 1 + int(std::lround(std::log2(root / extent))));
    }
    return depth;
}

// These two call each other: an insertion splits a full leaf, and the split inserts the old items
// again below the same node, which may fill and split a child. The recursion ends because
// splitParts refuses at OctreeLeafDepthLimit.
MeshOctreeNode *insertItemAt(MeshOctree *octree, MeshOctreeNode *root, const double *box, const double *itemBox,
                             int item, int rootDepth, int *depth);
bool splitLeafAt(MeshOctree *octree, MeshOctreeNode *node, const double *box, int depth);

// Makes a leaf that already holds its first item, so insertion never leaves an empty leaf behind.
// If the list cannot be had, the node is given back, and the caller's slot stays null.
MeshOctreeNode *newLeaf(MeshOctree *octree, int item)
{
    auto *node = static_cast<MeshOctreeNode *>(allocFromPool(&octree->nodePool));
    if (!node)
        return nullptr;
    auto *list = static_cast<OctreeLeafList *>(allocFromPool(&octree->listPool));
    if (!list) {
        releaseToPool(&octree->nodePool, node);
        return nullptr;
    }
    list->count = 1;
    list->items[0] = item;
    node->pointer = list;
    node->kind = OctreeLeaf;
    return node;
}

// Needs at least one point, since the first one seeds both corners of the box. Starting from zeros
// instead would pull the origin into it.
void boxOfPoints(const double *const *points, int n, double *box)
{
    for (int k = 0; k < 3; ++k)
        box[k] = box[k + 3] = points[0][k];
    for (int i = 1; i < n; ++i)
        for (int k = 0; k < 3; ++k) {
            box[k] = std::min(box[k], points[i][k]);
            box[k + 3] = std::max(box[k + 3], points[i][k]);
        }
}

// Large meshes get a tenth of their triangle count, small ones a fixed 1000: 20019 triangles give
// 1000, 20020 give 2002. The doubling is done in 64 bits because it could overflow an int.
int defaultBlockSize(int triangleCount)
{
    const long long twice = 2LL * triangleCount;
    return twice < 40040 ? 1000 : int(twice / 20);
}

using ChildTest = bool (*)(const double *parentBox, int child, const double *childBox, const void *query);

// The test is a template argument so that each walk gets it inlined into its child loop.
template <ChildTest test>
int walkStep(OctreeTraversalFrame *frames, int top, const void *query)
{
    // The stack is popped until a leaf is on top; empty slots are dropped on the way. The leaf's
    // frame stays at the returned index, so calling again with the same top yields the same leaf,
    // and a caller moves on by passing an index one lower.
    while (top >= 0) {
        MeshOctreeNode *node = *frames[top].slot;
        if (!node) {
            --top;
            continue;
        }
        // A leaf was tested when its parent pushed it. The frames pushed by beginOctreeTraversal
        // had no such test here, so a root that is itself a leaf, and the out-of-tree list, come
        // back whatever the query. Callers must still test the items.
        if (node->kind == OctreeLeaf)
            return top;
        double box[6];
        // The box is copied because the first child pushed below overwrites this very frame.
        std::memcpy(box, frames[top].box, sizeof box);
        MeshOctreeNode **children = childSlots(node);
        double boxes[8][6];
        bool pass[8];
        int needed = 0;
        for (int c = 0; c < 8; ++c) {
            pass[c] = false;
            if (!children[c])
                continue;
            octreeChildBox(box, c, boxes[c]);
            pass[c] = test(box, c, boxes[c], query);
            needed += pass[c];
        }
        // The node's own frame is reused, so the last index written is top - 1 + needed. With 128
        // frames, top 121 and 7 children end at index 127 and fit; one more child is an overflow.
        // The check comes before any child is written, so frames are never written past the end.
        if (top + needed > OctreeMaxFrames)
            return OctreeWalkOverflow;
        --top;
        // Children are pushed in rising order, so the one with the highest number is walked first.
        for (int c = 0; c < 8; ++c) {
            if (!pass[c])
                continue;
            ++top;
            frames[top].slot = &children[c];
            std::memcpy(frames[top].box, boxes[c], sizeof boxes[c]);
            frames[top].depth = 0;
        }
    }
    return -1;
}

// The inverse is one over end minus start per axis, so slab distances come out as fractions of the
// segment: 0 at the start, 1 at the end.
struct RayQuery {
    double start[3];
    double inverse[3];
    int minimumClass;
};

bool rayTest(const double *, int, const double *box, const void *q)
{
    const auto *r = static_cast<const RayQuery *>(q);
    double entry, exit;
    // The minimum class sets how far the query reaches: 2 accepts boxes that meet the segment
    // itself, 1 also those beyond its end, and 0 also those behind its start, which makes it the
    // whole line.
    return rayBoxClass(box, r->start, r->inverse, &entry, &exit) >= r->minimumClass;
}

bool planeTest(const double *, int, const double *box, const void *q)
{
    const double *p = static_cast<const double *>(q);
    double previous = 0;
    // The plane cuts the box when two corners lie on different sides. Comparing neighbours in the
    // loop is enough, as the sign must change somewhere along the eight corners if it is not the
    // same for all. A corner exactly on the plane counts as a cut.
    for (int k = 0; k < 8; ++k) {
        const double x = box[(k >> 2) & 1 ? 3 : 0], y = box[(k >> 1) & 1 ? 4 : 1], z = box[k & 1 ? 5 : 2];
        const double value = p[0] * x + p[1] * y + p[2] * z - p[3];
        if (value == 0)
            return true;
        if (k > 0 && ((value < 0) != (previous < 0)))
            return true;
        previous = value;
    }
    return false;
}

bool boxTest(const double *parentBox, int c, const double *, const void *q)
{
    // Works from the parent's box and the mid planes, not from the child's box. That repeats the
    // choice made at insertion exactly, including the ties, so an item touching a mid plane is
    // found from either side.
    int lo[3], hi[3];
    childRange(parentBox, static_cast<const double *>(q), lo, hi);
    const int bits[3] = {(c >> 2) & 1, (c >> 1) & 1, c & 1};
    for (int k = 0; k < 3; ++k)
        if (bits[k] < lo[k] || bits[k] > hi[k])
            return false;
    return true;
}

bool sphereTest(const double *, int, const double *box, const void *q)
{
    const double *s = static_cast<const double *>(q);
    // Sums the squared distance from the centre to the nearest point of the box; an axis on which
    // the centre lies within the box adds nothing. For a unit box at the origin and a centre at
    // (4, 5, 0.5), it is 9 + 16 = 25, so a radius of 5 just touches and passes.
    double sq = 0;
    for (int k = 0; k < 3; ++k) {
        double d = 0;
        if (s[k] < box[k])
            d = box[k] - s[k];
        else if (s[k] > box[k + 3])
            d = s[k] - box[k + 3];
        sq += d * d;
    }
    return !(s[3] * s[3] < sq);
}

} // namespace

double octreeInfinity() { return std::numeric_limits<double>::infinity(); }

// Zeroed memory gives the new tree a null root and no out-of-tree list, and leaves the bounds at
// zero when none are passed. The tree keeps the owner's pointer and reads item boxes through it
// later, so the owner must outlive it. If a pool fails to start, those before it are freed in turn
// and null is returned.
MeshOctree *createOctree(void *owner, int ownerKind, int itemMode, int blockSize, const double *bounds)
{
    if (blockSize <= 0)
        blockSize = 1000;
    auto *octree = static_cast<MeshOctree *>(std::calloc(1, sizeof(MeshOctree)));
    if (!octree)
        return nullptr;
    octree->owner = owner;
    octree->ownerKind = ownerKind;
    octree->itemMode = itemMode;
    if (bounds)
        std::memcpy(octree->bounds, bounds, sizeof octree->bounds);
    if (!initBlockPool(&octree->nodePool, sizeof(MeshOctreeNode), blockSize)) {
        std::free(octree);
        return nullptr;
    }
    if (!initBlockPool(&octree->listPool, sizeof(OctreeLeafList), blockSize)) {
        freeBlockPool(&octree->nodePool);
        std::free(octree);
        return nullptr;
    }
    if (!initBlockPool(&octree->childPool, 8 * sizeof(MeshOctreeNode *), blockSize)) {
        freeBlockPool(&octree->nodePool);
        freeBlockPool(&octree->listPool);
        std::free(octree);
        return nullptr;
    }
    return octree;
}

MeshOctree *createOctreeUnbounded(void *owner, int ownerKind, int itemMode, int blockSize)
{
    return createOctree(owner, ownerKind, itemMode, blockSize, nullptr);
}

// No walk over the nodes is needed, as they, their child arrays and their lists, large ones
// included, live in the pools. Only the out-of-tree list is an allocation of its own. Null is
// accepted, which lets the builders call this on any failure path.
void freeOctree(MeshOctree *octree)
{
    if (!octree)
        return;
    std::free(octree->outOfTree);
    freeBlockPool(&octree->nodePool);
    freeBlockPool(&octree->listPool);
    freeBlockPool(&octree->childPool);
    std::free(octree);
}

void destroyOctree(MeshOctree *octree) { freeOctree(octree); }

// The out-of-tree list is one allocation: the node, the reserved capacity, then the list
// (count and entries) that the node points at, then the chunk boxes.
namespace {

size_t chunkBoxOffset(int capacity)
{
    // Two ints, the capacity and the count, come before the entries. The sum is rounded up to a
    // multiple of 8 so that the doubles behind it are aligned: with 4-byte ints, 3 entries take 20
    // bytes and are padded to 24.
    return sizeof(MeshOctreeNode) + ((sizeof(int) * (size_t(capacity) + 2) + 7) & ~size_t(7));
}

// Rounds up, so a part-filled last chunk has a box too: 32 entries need one box, 33 need two, and
// none need none.
int chunkCount(int capacity) { return (capacity + OutOfTreeChunk - 1) / OutOfTreeChunk; }

// Finds the boxes from the capacity stored just before the list, so node->pointer and that word
// must both be set before the first call.
double *chunkBoxes(MeshOctreeNode *node)
{
    const int capacity = static_cast<int *>(node->pointer)[-1];
    return reinterpret_cast<double *>(reinterpret_cast<char *>(node) + chunkBoxOffset(capacity));
}

// Widens the box of the chunk at an entry by an item's box; an item without a box makes the
// chunk's box everything.
void widenChunkBox(const MeshOctree *octree, int entry, int item)
{
    double box[6];
    if (!octreeItemBounds(octree, item, box))
        for (int k = 0; k < 3; ++k) {
            box[k] = -octreeInfinity();
            box[k + 3] = octreeInfinity();
        }
    // Entry 40 falls in chunk 1, whose six doubles start at index 6. The box is only ever widened:
    // after a removal it may be larger than its entries need, but it still covers them, so
    // skipping a chunk by its box loses nothing.
    double *chunk = chunkBoxes(octree->outOfTree) + 6 * (entry / OutOfTreeChunk);
    for (int k = 0; k < 3; ++k) {
        chunk[k] = std::min(chunk[k], box[k]);
        chunk[k + 3] = std::max(chunk[k + 3], box[k + 3]);
    }
}

} // namespace

// The boxes lie inside the list's own allocation, so the pointer is dead once the list is reserved
// again or the octree is freed.
const double *meshkernel::outOfTreeChunkBoxes(const MeshOctree *octree)
{
    return octree->outOfTree ? chunkBoxes(octree->outOfTree) : nullptr;
}

// Replaces any earlier list along with its entries, and leaves the octree without a list if memory
// runs out; a negative capacity is refused before anything is touched. A capacity of 0 gives a
// valid list that takes no items.
bool reserveOctreeOutOfTree(MeshOctree *octree, int capacity)
{
    if (capacity < 0)
        return false;
    std::free(octree->outOfTree);
    octree->outOfTree = nullptr;
    const size_t bytes = chunkBoxOffset(capacity) + sizeof(double) * 6 * size_t(chunkCount(capacity));
    auto *node = static_cast<MeshOctreeNode *>(std::calloc(1, bytes));
    if (!node)
        return false;
    int *words = reinterpret_cast<int *>(node + 1);
    words[0] = capacity;
    // Marked as a leaf, with a count followed by items as in any leaf list, so a walk can return
    // it without a special case. Its count may go beyond OctreeLeafCapacity.
    node->kind = OctreeLeaf;
    node->pointer = words + 1;
    double *boxes = chunkBoxes(node);
    for (int c = 0; c < chunkCount(capacity); ++c)
        for (int k = 0; k < 3; ++k) {
            // An inverted box, from plus to minus infinity, is the neutral start for widening: the
            // first item's box replaces it whole.
            boxes[6 * c + k] = octreeInfinity();
            boxes[6 * c + k + 3] = -octreeInfinity();
        }
    octree->outOfTree = node;
    return true;
}

// The list never grows, so the capacity reserved beforehand must cover every item to come; a full
// or absent list answers false and changes nothing.
bool appendOctreeOutOfTree(MeshOctree *octree, int item)
{
    if (!octree->outOfTree)
        return false;
    int *list = static_cast<int *>(octree->outOfTree->pointer);
    const int capacity = list[-1];
    if (list[0] >= capacity)
        return false;
    widenChunkBox(octree, list[0], item);
    list[1 + list[0]++] = item;
    return true;
}

// Answers null for an empty slot or an internal node, so a list is returned only when the frame
// really stands on a leaf.
const OctreeLeafList *octreeFrameList(const OctreeTraversalFrame *frame)
{
    const MeshOctreeNode *node = *frame->slot;
    return node && node->kind == OctreeLeaf ? static_cast<const OctreeLeafList *>(node->pointer) : nullptr;
}

// The box is read from the mesh as it is now, not stored at insertion. An item must therefore be
// removed before its vertices move, or the new box leads to other children and copies stay behind.
// MeshDeleted is not looked at, so a triangle already marked deleted can still be removed.
bool octreeItemBounds(const MeshOctree *octree, int item, double *box)
{
    switch (octree->ownerKind) {
    case OctreeOwnerTriMesh: {
        const auto *mesh = static_cast<const TriMesh *>(octree->owner);
        switch (octree->itemMode) {
        case OctreeVertices:
            if (!validVertex(mesh, item))
                return false;
            for (int k = 0; k < 3; ++k)
                box[k] = box[k + 3] = mesh->vertices[item].position[k];
            return true;
        case OctreeTriangles: {
            if (!validTriangle(mesh, item))
                return false;
            const int *v = mesh->triangles[item].vertices;
            if (!validVertex(mesh, v[0]) || !validVertex(mesh, v[1]) || !validVertex(mesh, v[2]))
                return false;
            meshTriangleBounds(mesh, item, box);
            return true;
        }
        case OctreeEdges:
            if (!validEdge(mesh, item) || !validVertex(mesh, mesh->edges[item].a) ||
                !validVertex(mesh, mesh->edges[item].b))
                return false;
            meshEdgeBounds(mesh, item, box);
            return true;
        }
        return false;
    }
    case OctreeOwnerIndexedMesh: {
        const auto *mesh = static_cast<const IndexedMesh *>(octree->owner);
        if (octree->itemMode == OctreeVertices) {
            if (item < 0 || item >= mesh->vertexCount)
                return false;
            indexedVertex(mesh, item, box);
            indexedVertex(mesh, item, box + 3);
            return true;
        }
        if (octree->itemMode == OctreeTriangles) {
            if (item < 0 || item >= mesh->triangleCount)
                return false;
            // Only the triangle's number is checked here. Its corners must already be in range,
            // which buildIndexedMeshOctree verifies before it inserts anything.
            indexedTriangleBounds(mesh, item, box);
            return true;
        }
        return false;
    }
    case OctreeOwnerTetMesh: {
        const auto *mesh = static_cast<const TetMesh *>(octree->owner);
        if (octree->itemMode == OctreeVertices) {
            if (item < 0 || item >= mesh->vertexCount)
                return false;
            std::memcpy(box, mesh->vertices[item].position, 3 * sizeof(double));
            std::memcpy(box + 3, mesh->vertices[item].position, 3 * sizeof(double));
            return true;
        }
        if (octree->itemMode == OctreeTetrahedra) {
            if (item < 0 || item >= mesh->tetrahedronCount)
                return false;
            const int *v = mesh->tetrahedra[item].vertices;
            const double *corners[4];
            for (int k = 0; k < 4; ++k) {
                if (v[k] < 0 || v[k] >= mesh->vertexCount)
                    return false;
                corners[k] = mesh->vertices[v[k]].position;
            }
            boxOfPoints(corners, 4, box);
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}

// Counts the given root as depth 1. The returned node has to be stored as the new root, since a
// null root is replaced by a fresh leaf; null means the insertion failed.
MeshOctreeNode *insertOctreeItem(MeshOctree *octree, MeshOctreeNode *root, const double *box,
                                 const double *itemBox, int item, int *depth)
{
    return insertItemAt(octree, root, box, itemBox, item, 1, depth);
}

bool splitOctreeLeaf(MeshOctree *octree, MeshOctreeNode *node, const double *box)
{
    return splitLeafAt(octree, node, box, depthOfBox(octree, box));
}

namespace {

MeshOctreeNode *insertItemAt(MeshOctree *octree, MeshOctreeNode *root, const double *box, const double *itemBox,
                             int item, int rootDepth, int *depth)
{
    OctreeTraversalFrame frames[OctreeMaxFrames];
    MeshOctreeNode *subtree = root;
    int top = 0;
    // The first slot is a local copy of the root pointer, so an empty tree is handled like an
    // empty child: the new leaf is written through the slot and returned as the subtree.
    frames[0].slot = &subtree;
    std::memcpy(frames[0].box, box, sizeof frames[0].box);
    frames[0].depth = rootDepth;
    int deepest = 0;
    while (top >= 0) {
        OctreeTraversalFrame frame = frames[top--];
        MeshOctreeNode *node = *frame.slot;
        if (!node) {
            node = newLeaf(octree, item);
            if (!node) {
                if (depth)
                    *depth = deepest;
                return nullptr;
            }
            *frame.slot = node;
            deepest = std::max(deepest, frame.depth);
            continue;
        }
        if (node->kind == OctreeLeaf) {
            OctreeLeafList *list = leafList(node);
            // The capacity word is read only for a count above OctreeLeafCapacity, because an
            // ordinary list has none. Between the two figures a large list still has room and
            // takes the item in place.
            const bool full = list->count == OctreeLeafCapacity ||
                              (list->count > OctreeLeafCapacity && list->count == largeCapacity(list));
            if (!full) {
                list->items[list->count++] = item;
                deepest = std::max(deepest, frame.depth);
                continue;
            }
            if (!splitParts(octree, list, frame.box, frame.depth, itemBox)) {
                if (!appendToFullLeaf(octree, node, item)) {
                    if (depth)
                        *depth = deepest;
                    return nullptr;
                }
                deepest = std::max(deepest, frame.depth);
                continue;
            }
            // After a split the node is internal, and control falls through to hand the new item
            // to the children beside the old ones.
            if (!splitLeafAt(octree, node, frame.box, frame.depth)) {
                if (depth)
                    *depth = deepest;
                return nullptr;
            }
        }
        int lo[3], hi[3];
        childRange(frame.box, itemBox, lo, hi);
        MeshOctreeNode **children = childSlots(node);
        for (int x = lo[0]; x <= hi[0]; ++x)
            for (int y = lo[1]; y <= hi[1]; ++y)
                for (int z = lo[2]; z <= hi[2]; ++z) {
                    // A full stack, or a path deeper than the stack could ever walk back, fails
                    // (only a tree grown by hand below the depth limit gets there).
                    if (top + 1 >= OctreeMaxFrames || frame.depth + 1 > OctreeMaxFrames) {
                        if (depth)
                            *depth = OctreeMaxFrames;
                        return nullptr;
                    }
                    const int c = 4 * x + 2 * y + z;
                    ++top;
                    frames[top].slot = &children[c];
                    octreeChildBox(frame.box, c, frames[top].box);
                    frames[top].depth = frame.depth + 1;
                }
    }
    if (depth)
        *depth = deepest;
    return subtree;
}

bool splitLeafAt(MeshOctree *octree, MeshOctreeNode *node, const double *box, int depth)
{
    // The child array is taken first, so running out of memory here leaves the leaf as it was.
    auto *children = static_cast<MeshOctreeNode **>(allocFromPool(&octree->childPool));
    if (!children)
        return false;
    // A null slot means an empty child to insertion, removal and walks alike, so the array is
    // cleared before the node points at it.
    std::memset(children, 0, 8 * sizeof(MeshOctreeNode *));
    OctreeLeafList *old = leafList(node);
    // The node turns internal before the items go back in. insertItemAt would otherwise meet the
    // same full leaf and try to split it again.
    node->kind = OctreeInternal;
    node->pointer = children;
    for (int i = 0; i < old->count; ++i) {
        double itemBox[6];
        int d = 0;
        if (!octreeItemBounds(octree, old->items[i], itemBox) ||
            !insertItemAt(octree, node, box, itemBox, old->items[i], depth, &d))
            return false;
    }
    // The old list is read until the last item is placed. Released earlier, it could be handed to
    // one of the new child leaves and overwritten during the loop.
    releaseToPool(&octree->listPool, old);
    return true;
}

} // namespace

// Returns what should stand in the node's place: the node itself, a leaf lifted from below, or
// null when nothing is left. The caller must store the result, because the old node may have gone
// back to its pool.
MeshOctreeNode *removeOctreeItem(MeshOctree *octree, MeshOctreeNode *node, const double *box,
                                 const double *itemBox, int item)
{
    if (!node)
        return nullptr;
    if (node->kind == OctreeLeaf) {
        OctreeLeafList *list = leafList(node);
        for (int i = 0; i < list->count; ++i)
            if (list->items[i] == item) {
                // The last item fills the gap, so the order within a leaf is not kept. An item
                // that is not in this leaf changes nothing.
                list->items[i] = list->items[--list->count];
                break;
            }
        if (list->count > 0)
            return node;
        releaseToPool(&octree->listPool, list);
        releaseToPool(&octree->nodePool, node);
        return nullptr;
    }
    MeshOctreeNode **children = childSlots(node);
    int lo[3], hi[3];
    childRange(box, itemBox, lo, hi);
    for (int x = lo[0]; x <= hi[0]; ++x)
        for (int y = lo[1]; y <= hi[1]; ++y)
            for (int z = lo[2]; z <= hi[2]; ++z) {
                const int c = 4 * x + 2 * y + z;
                if (!children[c])
                    continue;
                double sub[6];
                octreeChildBox(box, c, sub);
                children[c] = removeOctreeItem(octree, children[c], sub, itemBox, item);
            }
    int remaining = 0, last = -1;
    for (int c = 0; c < 8; ++c)
        if (children[c]) {
            ++remaining;
            last = c;
        }
    if (remaining == 0) {
        releaseToPool(&octree->childPool, children);
        releaseToPool(&octree->nodePool, node);
        return nullptr;
    }
    // A lone leaf takes its parent's place, and as the recursion unwinds this can repeat level by
    // level. A lone internal node must stay: its children's boxes follow from its position in the
    // tree, so lifting it would put its items under the wrong boxes, while a leaf's list fits any
    // enclosing box.
    if (remaining == 1 && children[last]->kind == OctreeLeaf) {
        MeshOctreeNode *leaf = children[last];
        releaseToPool(&octree->childPool, children);
        releaseToPool(&octree->nodePool, node);
        return leaf;
    }
    return node;
}

// Each of these gives back one piece and does not descend into it, so whatever it points at, and
// the slot that pointed at it, are left to the caller.
void releaseOctreeChildren(MeshOctree *octree, void *children) { releaseToPool(&octree->childPool, children); }
void releaseOctreeList(MeshOctree *octree, void *list) { releaseToPool(&octree->listPool, list); }
void releaseOctreeNode(MeshOctree *octree, void *node) { releaseToPool(&octree->nodePool, node); }

// The corner numbers are used unchecked; octreeItemBounds validates them before it calls this.
void meshTriangleBounds(const TriMesh *mesh, int triangle, double *box)
{
    const int *v = mesh->triangles[triangle].vertices;
    const double *p[3] = {mesh->vertices[v[0]].position, mesh->vertices[v[1]].position,
                          mesh->vertices[v[2]].position};
    boxOfPoints(p, 3, box);
}

void meshEdgeBounds(const TriMesh *mesh, int edge, double *box)
{
    const TriMeshEdge &e = mesh->edges[edge];
    const double *p[2] = {mesh->vertices[e.a].position, mesh->vertices[e.b].position};
    boxOfPoints(p, 2, box);
}

// Triangles sharing one vertex all reach the same leaf however finely it is split, so a vertex
// with OctreeLeafCapacity of them would fill a leaf by itself. The first pass counts triangle
// corners per vertex, overwriting the counter field, and the second flags the triangles that have
// such a vertex. Flags are set but not cleared, and the result includes triangles flagged before.
int flagHighValenceTriangles(TriMesh *mesh)
{
    for (int i = 0; i < mesh->vertexCount; ++i)
        mesh->vertices[i].counter = 0;
    auto usable = [mesh](const TriMeshTriangle &t) {
        return !(t.flags & MeshDeleted) && validVertex(mesh, t.vertices[0]) &&
               validVertex(mesh, t.vertices[1]) && validVertex(mesh, t.vertices[2]);
    };
    for (int t = 0; t < mesh->triangleCount; ++t) {
        const TriMeshTriangle &tri = mesh->triangles[t];
        if (!usable(tri))
            continue;
        for (int c = 0; c < 3; ++c) {
            TriMeshVertex &v = mesh->vertices[tri.vertices[c]];
            if (++v.counter == OctreeLeafCapacity)
                v.flags |= MeshHighValence;
        }
    }
    int flagged = 0;
    for (int t = 0; t < mesh->triangleCount; ++t) {
        TriMeshTriangle &tri = mesh->triangles[t];
        if (!usable(tri))
            continue;
        for (int c = 0; c < 3; ++c)
            if (mesh->vertices[tri.vertices[c]].counter >= OctreeLeafCapacity) {
                tri.flags |= MeshHighValence;
                ++flagged;
                break;
            }
    }
    return flagged;
}

// Does the same count for an indexed mesh, with one bit per triangle in place of a flag; the
// caller supplies a bit set long enough and corner numbers already in range. Only bits newly set
// are counted, so the result equals the number of set bits when the set starts cleared. Minus one
// means no memory.
int flagIndexedHighValence(const IndexedMesh *mesh, uint32_t *bitSet)
{
    // Asks for at least one counter because calloc may answer null for zero elements, which would
    // read as a failure.
    int *counts = static_cast<int *>(std::calloc(size_t(std::max(mesh->vertexCount, 1)), sizeof(int)));
    if (!counts)
        return -1;
    const size_t n = size_t(mesh->triangleCount) * 3;
    for (size_t i = 0; i < n; ++i)
        ++counts[mesh->triangles[i]];
    int flagged = 0;
    for (int t = 0; t < mesh->triangleCount; ++t)
        for (int c = 0; c < 3; ++c)
            if (counts[mesh->triangles[3 * size_t(t) + c]] > OctreeLeafCapacity - 1) {
                // The upper part of the number picks the word and the low five bits pick the bit:
                // triangle 37 is bit 5 of word 1.
                if (!(bitSet[t >> 5] & (1u << (t & 31)))) {
                    bitSet[t >> 5] |= 1u << (t & 31);
                    ++flagged;
                }
                break;
            }
    std::free(counts);
    return flagged;
}

namespace {

bool insertIntoMeshOctree(MeshOctree *octree, const double *itemBox, int item, int *depthField)
{
    if (!octree)
        return false;
    int depth = 0;
    MeshOctreeNode *root = insertOctreeItem(octree, octree->root, octree->bounds, itemBox, item, &depth);
    if (!root)
        return false;  // the tree keeps its root
    octree->root = root;
    *depthField = std::max(*depthField, depth);
    return true;
}

} // namespace

// Works only on a tree that already exists. The triangle goes into the tree itself even when it is
// flagged as high-valence, since the out-of-tree list has no room beyond what the build reserved.
bool insertMeshTriangleOctree(TriMesh *mesh, int triangle)
{
    double box[6];
    if (!mesh->triangleOctree || !octreeItemBounds(mesh->triangleOctree, triangle, box))
        return false;
    return insertIntoMeshOctree(mesh->triangleOctree, box, triangle, &mesh->triangleOctreeDepth);
}

bool insertMeshVertexOctree(TriMesh *mesh, int vertex)
{
    double box[6];
    if (!mesh->vertexOctree || !octreeItemBounds(mesh->vertexOctree, vertex, box))
        return false;
    return insertIntoMeshOctree(mesh->vertexOctree, box, vertex, &mesh->vertexOctreeDepth);
}

bool insertMeshEdgeOctree(TriMesh *mesh, int edge)
{
    double box[6];
    if (!mesh->edgeOctree || !octreeItemBounds(mesh->edgeOctree, edge, box))
        return false;
    return insertIntoMeshOctree(mesh->edgeOctree, box, edge, &mesh->edgeOctreeDepth);
}

namespace {

void removeFromMeshOctree(MeshOctree *octree, int item)
{
    double box[6];
    if (!octree || !octreeItemBounds(octree, item, box))
        return;
    // The root is stored back because removal can replace it with a leaf or, for the last item,
    // with null.
    octree->root = removeOctreeItem(octree, octree->root, octree->bounds, box, item);
}

} // namespace

namespace meshkernel {

void removeTriangleFromOctree(TriMesh *mesh, int triangle, const double *box)
{
    MeshOctree *octree = mesh->triangleOctree;
    if (!octree)
        return;
    // High-valence triangles, and those the tree could not part, live in the out-of-tree list,
    // which every walk returns.
    if (octree->outOfTree) {
        OctreeLeafList *list = leafList(octree->outOfTree);
        for (int i = 0; i < list->count; ++i)
            if (list->items[i] == triangle) {
                list->items[i] = list->items[--list->count];
                // The last entry moves into the gap and may come from another chunk, so the chunk
                // it enters is widened to cover it. With 40 entries, removing entry 3 moves entry
                // 39 from chunk 1 into chunk 0. When the removed entry was the last, nothing
                // moved.
                if (i < list->count)
                    widenChunkBox(octree, i, list->items[i]);
                break;
            }
    }
    // The tree is searched as well, whether or not the list held the triangle, because
    // insertMeshTriangleOctree can have put a flagged one there.
    octree->root = removeOctreeItem(octree, octree->root, octree->bounds, box, triangle);
}

} // namespace meshkernel

void removeMeshTriangleOctree(TriMesh *mesh, int triangle)
{
    double box[6];
    if (mesh->triangleOctree && octreeItemBounds(mesh->triangleOctree, triangle, box))
        removeTriangleFromOctree(mesh, triangle, box);
}
void removeMeshVertexOctree(TriMesh *mesh, int vertex) { removeFromMeshOctree(mesh->vertexOctree, vertex); }
void removeMeshEdgeOctree(TriMesh *mesh, int edge) { removeFromMeshOctree(mesh->edgeOctree, edge); }

// The old tree is freed before the new one is made, so a failed build leaves the mesh without a
// triangle octree. The mesh gets the new tree only after every triangle is placed, and a
// half-built one is never visible.
bool buildMeshOctree(TriMesh *mesh, int blockSize)
{
    flagHighValenceTriangles(mesh);
    // Flags from an earlier build stay, so the list takes every flagged triangle.
    int outside = 0;
    // Counts triangles that are flagged and not deleted, the same ones the loop below appends, so
    // the reserved list is exactly large enough.
    for (int t = 0; t < mesh->triangleCount; ++t)
        outside += (mesh->triangles[t].flags & (MeshDeleted | MeshHighValence)) == MeshHighValence;
    if (blockSize <= 0)
        blockSize = defaultBlockSize(mesh->triangleCount);
    computeMeshBounds(mesh);
    freeOctree(mesh->triangleOctree);
    mesh->triangleOctree = nullptr;
    MeshOctree *octree = createOctree(mesh, OctreeOwnerTriMesh, OctreeTriangles, blockSize, mesh->bounds);
    if (!octree)
        return false;
    if (outside > 0 && !reserveOctreeOutOfTree(octree, outside)) {
        freeOctree(octree);
        return false;
    }
    int deepest = 0;
    for (int t = 0; t < mesh->triangleCount; ++t) {
        const TriMeshTriangle &tri = mesh->triangles[t];
        if (tri.flags & MeshDeleted)
            continue;
        double box[6];
        int depth = 0;
        MeshOctreeNode *root = nullptr;
        // A triangle that is not deleted must be placed or the whole build fails; one with a
        // corner number out of range is enough, since it has no box.
        const bool placed = (tri.flags & MeshHighValence)
                                ? appendOctreeOutOfTree(octree, t)
                                : octreeItemBounds(octree, t, box) &&
                                      (root = insertOctreeItem(octree, octree->root, octree->bounds, box, t, &depth));
        if (!placed) {
            freeOctree(octree);
            return false;
        }
        // Root is still null for a triangle that went to the out-of-tree list; storing it then
        // would drop the tree built so far.
        if (root) {
            octree->root = root;
            deepest = std::max(deepest, depth);
        }
    }
    mesh->triangleOctree = octree;
    mesh->triangleOctreeDepth = std::max(mesh->triangleOctreeDepth, deepest);
    return true;
}

// The caller owns the returned octree, which refers to the mesh without copying it. An empty mesh
// or a corner number out of range gives null; the corners are checked first because the counting
// and the boxes index by them unchecked.
MeshOctree *buildIndexedMeshOctree(IndexedMesh *mesh, int blockSize)
{
    if (!mesh || mesh->triangleCount <= 0)
        return nullptr;
    const size_t n = size_t(mesh->triangleCount) * 3;
    for (size_t i = 0; i < n; ++i)
        if (mesh->triangles[i] < 0 || mesh->triangles[i] >= mesh->vertexCount)
            return nullptr;
    // One bit per triangle, rounded up to whole words: 32 triangles take one word, 33 take two.
    const size_t words = size_t(mesh->triangleCount - 1) / 32 + 1;
    auto *outside = static_cast<uint32_t *>(std::calloc(words, sizeof(uint32_t)));
    if (!outside)
        return nullptr;
    const int outsideCount = flagIndexedHighValence(mesh, outside);
    if (blockSize <= 0)
        blockSize = defaultBlockSize(mesh->triangleCount);
    double bounds[6];
    computeIndexedBounds(mesh, bounds);
    MeshOctree *octree = outsideCount < 0 ? nullptr
                                          : createOctree(mesh, OctreeOwnerIndexedMesh, OctreeTriangles, blockSize, bounds);
    // The list is reserved even for a count of zero, so a tree built here always has one. A failed
    // count left the octree null, which ends the build at this line.
    bool ok = octree && reserveOctreeOutOfTree(octree, outsideCount);
    for (int t = 0; t < mesh->triangleCount && ok; ++t) {
        if (outside[t >> 5] & (1u << (t & 31))) {
            ok = appendOctreeOutOfTree(octree, t);
            continue;
        }
        double box[6];
        indexedTriangleBounds(mesh, t, box);
        int depth = 0;
        MeshOctreeNode *root = insertOctreeItem(octree, octree->root, bounds, box, t, &depth);
        ok = root != nullptr;
        if (ok)
            octree->root = root;
    }
    std::free(outside);
    if (!ok) {
        freeOctree(octree);
        return nullptr;
    }
    return octree;
}

// Entry and exit are written even for a miss. For a unit box and a start at (-1, 0.5, 0.5), moving
// only in x, an end at x = 3 gives 0.25 to 0.5 and class 2; an end at -0.5 gives 2 to 4 and class
// 1; an end at -2 gives -2 to -1 and class 0.
int classifyRayBox(const double *box, const double *start, const double *inverseDirection,
                   double *entry, double *exit)
{
    return rayBoxClass(box, start, inverseDirection, entry, exit);
}

// The out-of-tree list goes below the root, so it is returned last, after the tree is exhausted.
// The answer is 0 or 1, the index of the top frame. The const is cast away because frames hold
// plain slot pointers; the walks only read through them.
int beginOctreeTraversal(const MeshOctree *octree, OctreeTraversalFrame *frames)
{
    int top = -1;
    auto *tree = const_cast<MeshOctree *>(octree);
    if (tree->outOfTree) {
        ++top;
        frames[top].slot = &tree->outOfTree;
        std::memcpy(frames[top].box, tree->bounds, sizeof tree->bounds);
        frames[top].depth = 0;
    }
    ++top;
    frames[top].slot = &tree->root;
    std::memcpy(frames[top].box, tree->bounds, sizeof tree->bounds);
    frames[top].depth = 1;
    return top;
}

int nextOctreeLeafOnRay(OctreeTraversalFrame *frames, int top, const double *start,
                        const double *end, int minimumClass)
{
    if (top < 0)
        return -1;
    RayQuery q;
    for (int k = 0; k < 3; ++k) {
        q.start[k] = start[k];
        // An axis along which the segment does not move gives an infinite inverse. A start inside
        // that slab then yields minus and plus infinity, which limits nothing, and one outside
        // yields the same infinity twice, which is a miss.
        q.inverse[k] = 1.0 / (end[k] - start[k]);
    }
    q.minimumClass = minimumClass;
    // At the start frame 0 carries the octree's bounds, so a ray that misses them ends the walk at
    // once and skips the out-of-tree list too. Later, frame 0 is either still that list or a child
    // that passed this test for the same ray, so resuming is not cut short.
    if (!rayTest(nullptr, 0, frames[0].box, &q))
        return -1;
    return walkStep<rayTest>(frames, top, &q);
}

// The plane is a*x + b*y + c*z = d, with d on the right-hand side; passing it with the opposite
// sign would walk a parallel plane.
int nextOctreeLeafOnPlane(OctreeTraversalFrame *frames, int top, double a, double b, double c, double d)
{
    const double plane[4] = {a, b, c, d};
    return walkStep<planeTest>(frames, top, plane);
}

int nextOctreeLeafInBox(OctreeTraversalFrame *frames, int top, const double *box)
{
    return walkStep<boxTest>(frames, top, box);
}

int nextOctreeLeafInSphere(OctreeTraversalFrame *frames, int top, const double *centre, double radius)
{
    const double sphere[4] = {centre[0], centre[1], centre[2], radius};
    return walkStep<sphereTest>(frames, top, sphere);
}

namespace {

// Lets a test known only at run time go through the walk template, which wants its test at compile
// time. The query pointer is replaced by this pair, and indirectTest unpacks it for each child.
struct IndirectQuery {
    OctreeChildTest test;
    const void *query;
};

bool indirectTest(const double *parentBox, int c, const double *box, const void *q)
{
    const auto *indirect = static_cast<const IndirectQuery *>(q);
    return indirect->test(parentBox, c, box, indirect->query);
}

} // namespace

int meshkernel::octreeWalkStep(OctreeTraversalFrame *frames, int top, OctreeChildTest test, const void *query)
{
    // The pair can live on the stack because the walk keeps no pointer to its query in the frames;
    // each step takes the query anew.
    const IndirectQuery indirect{test, query};
    return walkStep<indirectTest>(frames, top, &indirect);
}

