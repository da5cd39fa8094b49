/*
 * Builds a pyramid of minimum and maximum stored values over a volume and uses it to tell which
 * parts are visible under a mask's opacities. Leaves cover 4 x 4 x 4 voxels plus a border, and
 * each higher level halves the grid until one root is left. sceneFillMaskOctreeRegion derives the
 * ranges from voxels; sceneUpdateMaskOctree then turns them into empty and full bits in the node
 * tree, so the fill has to come first. maskLayerInvalidate marks those bits stale. The
 * nearest-voxel search and the packed device image classify from the pyramid itself and need no
 * node tree.
 */
#include "engine/EngineCuda.h"
#include "engine/EngineScene.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

// Counts the leaves along the longest axis, rounded up, and then the doublings needed to reach
// that number. An axis of 512 voxels gives 128 leaves, 7 doublings and 8 levels; 9 voxels give 3
// leaves, 2 doublings and 3 levels. This makes the top level a single node.
int octreeLevelCount(int nx, int ny, int nz)
{
    const int e = (std::max(nx, std::max(ny, nz)) - 1) / 4 + 1;
    int doublings = 0;
    while ((1 << doublings) < e)
        doublings += 1;
    return 1 + doublings;
}

// One counter serves all octrees in the process, so a new octree never repeats the number of an
// earlier one. The first number is 1. The atomic lets several threads ask at once.
int64_t octreeNextGeneration()
{
    static std::atomic<int64_t> counter{0};
    return ++counter;
}

// Allocates two blocks: one for the struct with its per-level arrays, one for the nodes of all
// levels, leaves first. Returns null for a missing or empty volume or when memory runs out. The
// nodes hold no voxel data until sceneFillMaskOctreeRegion has run.
MinMaxOctree *octreeCreate(const Volume *volume, int border)
{
    if (!volume || volume->countX <= 0)
        return nullptr;
    const int levels = octreeLevelCount(volume->countX, volume->countY, volume->countZ);
    const int64_t headerBytes = int64_t(sizeof(MinMaxOctree)) + levels * int64_t(sizeof(uint16_t *)) +
                                levels * int64_t(sizeof(int32_t[3]));
    uint8_t *block = static_cast<uint8_t *>(engineCalloc(1, headerBytes));
    if (!block)
        return nullptr;
    MinMaxOctree *o = reinterpret_cast<MinMaxOctree *>(block);
    o->levels = levels;
    o->border = border;
    o->generation = octreeNextGeneration();
    // The pointer array comes before the grid sizes because it needs the stricter alignment.
    o->levelNodes = reinterpret_cast<uint16_t **>(block + sizeof(MinMaxOctree));
    o->gridSizes = reinterpret_cast<int32_t(*)[3]>(block + sizeof(MinMaxOctree) + levels * sizeof(uint16_t *));
    const int n[3] = {volume->countX, volume->countY, volume->countZ};
    int64_t total = 0;
    for (int k = 0; k < levels; ++k) {
        // Rounds up so that a partial node at the edge still counts. An axis of 100 voxels gives
        // 25, 13, 7, 4, 2 and 1 nodes on its six levels.
        for (int a = 0; a < 3; ++a)
            o->gridSizes[k][a] = (n[a] - 1) / (4 << k) + 1;
        total += int64_t(o->gridSizes[k][0]) * o->gridSizes[k][1] * o->gridSizes[k][2];
    }
    // Four bytes per node: a 16-bit minimum followed by a 16-bit maximum.
    o->nodes = static_cast<uint16_t *>(engineMalloc(total * 4));
    if (!o->nodes) {
        std::free(block);
        return nullptr;
    }
    o->nodeCount = total;
    for (int64_t i = 0; i < total; ++i) {
        // A minimum above the maximum stands for an empty range, which the first real value
        // replaces on both sides.
        o->nodes[2 * i] = 0xffff;
        o->nodes[2 * i + 1] = 0;
    }
    int64_t at = 0;
    for (int k = 0; k < levels; ++k) {
        o->levelNodes[k] = o->nodes + 2 * at;
        at += int64_t(o->gridSizes[k][0]) * o->gridSizes[k][1] * o->gridSizes[k][2];
    }
    return o;
}

void octreeFree(MinMaxOctree *octree)
{
    if (!octree)
        return;
    std::free(octree->nodes);
    // The level arrays lie inside this block and go with it.
    std::free(octree);
}

// Word 0 is the root, and each node of level 2 or higher owns a block of 8 words for its children.
// Level 1 nodes have a word but no block, since their leaves are described by bits in that word. A
// volume of 32 voxels a side has 8 nodes on level 2 and one on level 3, so 1 + 8 * 9 = 73 words.
int64_t octreeNodeTreeWordCount(const MinMaxOctree *o)
{
    int64_t nodes = 0;
    for (int k = 2; k < o->levels; ++k)
        nodes += int64_t(o->gridSizes[k][0]) * o->gridSizes[k][1] * o->gridSizes[k][2];
    return 1 + 8 * nodes;
}

namespace {

inline bool childInGrid(const MinMaxOctree *o, int level, int x, int y, int z)
{
    const int32_t *g = o->gridSizes[level];
    return x < g[0] && y < g[1] && z < g[2];
}

// Lays out the subtree of the node at word, depth first. The node's block is reserved before its
// children's, so all blocks of one subtree lie next to each other; walkVisibility relies on that
// to split its work by word ranges.
void layoutNode(const MinMaxOctree *o, uint64_t *tree, int level, int x, int y, int z, int64_t word, int64_t &next)
{
    if (level < 2)
        return;
    const int64_t block = next;
    next += 8;
    // The low 48 bits hold the distance in bytes from this word to the child block, 8 for the
    // root. The top 16 stay zero until a visibility walk fills them in.
    tree[word] = uint64_t((block - word) * 8) & 0xffffffffffffull;
    for (int c = 0; c < 8; ++c) {
        const int cx = 2 * x + (c & 1), cy = 2 * y + ((c >> 1) & 1), cz = 2 * z + ((c >> 2) & 1);
        // A child outside the grid keeps its place in the block as a zero word, so child c is
        // found at block + c in every case.
        if (childInGrid(o, level - 1, cx, cy, cz))
            layoutNode(o, tree, level - 1, cx, cy, cz, block + c, next);
    }
}

} // namespace

// Fills in the offsets only; the classification bits come from sceneUpdateMaskOctree. Fewer than
// three levels give null, which is not an error: the caller has to tell it from a failed
// allocation by testing the level count first.
uint64_t *octreeBuildNodeTree(const MinMaxOctree *o)
{
    if (!o || o->levels < 3)
        return nullptr;
    const int64_t words = octreeNodeTreeWordCount(o);
    uint64_t *tree = static_cast<uint64_t *>(engineCalloc(words, 8));
    if (!tree)
        return nullptr;
    int64_t next = 1;
    layoutNode(o, tree, o->levels - 1, 0, 0, 0, 0, next);
    return tree;
}

// ---- filling -------------------------------------------------------------------------------

namespace {

struct LeafFill {
    const Volume *volume;
    const MaskBitmapCopy *bits;
    MinMaxOctree *octree;
    int lx0, ly0, lz0, lx1, ly1;
};

// Computes the range of each leaf in a slab of z layers. The task carries the z range, so workers
// write separate leaves and need no lock.
void fillLeavesTask(ParallelTask *task)
{
    const LeafFill *f = static_cast<const LeafFill *>(task->userData);
    const Volume *v = f->volume;
    const MinMaxOctree *o = f->octree;
    const int b = o->border;
    const int32_t *g = o->gridSizes[0];
    uint16_t *leaves = o->levelNodes[0];
    const MaskBitmapCopy *bits = f->bits;
    for (int64_t lz = task->first; lz <= task->last; ++lz) {
        // The border makes neighbouring leaves overlap, clipped at the volume's edge. With a
        // border of 1, leaf 1 reads voxels 3 to 8 instead of 4 to 7.
        const int z0 = std::max(0, int(4 * lz) - b), z1 = std::min(v->countZ - 1, int(4 * lz) + 3 + b);
        for (int ly = f->ly0; ly <= f->ly1; ++ly) {
            const int y0 = std::max(0, 4 * ly - b), y1 = std::min(v->countY - 1, 4 * ly + 3 + b);
            for (int lx = f->lx0; lx <= f->lx1; ++lx) {
                const int x0 = std::max(0, 4 * lx - b), x1 = std::min(v->countX - 1, 4 * lx + 3 + b);
                unsigned lo = 0xffff, hi = 0;
                for (int z = z0; z <= z1; ++z)
                    for (int y = y0; y <= y1; ++y) {
                        const uint8_t *row = v->storage + v->offsetY[y] + v->offsetZ[z];
                        for (int x = x0; x <= x1; ++x) {
                            unsigned s = *reinterpret_cast<const uint16_t *>(row + v->offsetX[x]);
                            // A set bit turns the voxel into stored value 0, which never shows.
                            // The bits are packed 32 to a word along x.
                            if (bits && ((maskCopyWord(*bits, x, y, z) >> (x & 31)) & 1u))
                                s = 0;
                            lo = std::min(lo, s);
                            hi = std::max(hi, s);
                        }
                    }
                uint16_t *node = leaves + 2 * (lx + int64_t(g[0]) * (ly + int64_t(g[1]) * lz));
                node[0] = uint16_t(lo);
                node[1] = uint16_t(hi);
            }
        }
    }
}

// Recomputes the parents of a changed leaf box, one level at a time from the bottom, because each
// level reads the one below. Halving both ends keeps all touched parents inside: leaves 5..9 lead
// to nodes 2..4, then 1..2.
void fillUpperLevels(MinMaxOctree *o, int b0[3], int b1[3])
{
    int lo[3] = {b0[0], b0[1], b0[2]}, hi[3] = {b1[0], b1[1], b1[2]};
    for (int k = 1; k < o->levels; ++k) {
        const int32_t *g = o->gridSizes[k];
        const int32_t *gc = o->gridSizes[k - 1];
        for (int a = 0; a < 3; ++a) {
            lo[a] /= 2;
            hi[a] = std::min(hi[a] / 2, g[a] - 1);
        }
        const uint16_t *below = o->levelNodes[k - 1];
        uint16_t *level = o->levelNodes[k];
        for (int z = lo[2]; z <= hi[2]; ++z)
            for (int y = lo[1]; y <= hi[1]; ++y)
                for (int x = lo[0]; x <= hi[0]; ++x) {
                    unsigned mn = 0xffff, mx = 0;
                    for (int c = 0; c < 8; ++c) {
                        const int cx = 2 * x + (c & 1), cy = 2 * y + ((c >> 1) & 1), cz = 2 * z + ((c >> 2) & 1);
                        // Children outside the box but inside the grid are read as well, so a
                        // parent's range is complete even after a small change.
                        if (cx >= gc[0] || cy >= gc[1] || cz >= gc[2])
                            continue;
                        const uint16_t *n = below + 2 * (cx + int64_t(gc[0]) * (cy + int64_t(gc[1]) * cz));
                        mn = std::min<unsigned>(mn, n[0]);
                        mx = std::max<unsigned>(mx, n[1]);
                    }
                    uint16_t *n = level + 2 * (x + int64_t(g[0]) * (y + int64_t(g[1]) * z));
                    n[0] = uint16_t(mn);
                    n[1] = uint16_t(mx);
                }
    }
}

} // namespace

// Refreshes the node ranges for an inclusive voxel box, or for the whole volume when box is null.
// A mask without an octree is accepted and nothing is done. The visibility flag is left alone: a
// caller that changes an octree already classified has to call maskLayerInvalidate too.
EngineStatus sceneFillMaskOctreeRegion(RenderScene *scene, int layer, int slot, const VoxelBox *box)
{
    SceneLayer *l = sceneLayer(scene, layer);
    if (!l || slot < 0 || slot >= l->maskCount || !l->volume)
        return EngineInvalidArgument;
    MaskLayer *mask = l->masks[slot];
    MinMaxOctree *o = mask->octree;
    if (!o)
        return EngineOk;
    const Volume *v = l->volume;
    const int n[3] = {v->countX, v->countY, v->countZ};
    int first[3] = {0, 0, 0}, last[3] = {n[0] - 1, n[1] - 1, n[2] - 1};
    if (box) {
        const int32_t b[6] = {box->x0, box->y0, box->z0, box->x1, box->y1, box->z1};
        for (int a = 0; a < 3; ++a) {
            first[a] = b[a];
            last[a] = b[a + 3];
        }
    }
    int l0[3], l1[3];
    for (int a = 0; a < 3; ++a) {
        // A voxel also counts in the borders of nearby leaves, so the box is widened before it is
        // divided. With a border of 1, a change at voxel 8 touches leaves 7 / 4 = 1 and 9 / 4 = 2.
        l0[a] = std::max(first[a] - o->border, 0) / 4;
        l1[a] = std::min(std::min(last[a] + o->border, n[a] - 1) / 4, o->gridSizes[0][a] - 1);
        if (l0[a] > l1[a])
            return EngineOk;
    }
    switch (deviceGetType(v->deviceIndex)) {
    case DeviceCuda: {
        const int leafBox[6] = {l0[0], l0[1], l0[2], l1[0], l1[1], l1[2]};
        EngineStatus status = octreeFillNodesCuda(scene, layer, slot, leafBox);
        // The upper levels are built on the host from the leaves, so the device work has to be
        // finished before fillUpperLevels runs.
        if (status == EngineOk)
            status = deviceSynchronizeCuda();
        if (status != EngineOk)
            return status;
        break;
    }
    case DeviceOpenCl:
        return EngineNotSupported;
    default: {
        if (!v->storage)
            return EngineNothingToDo;
        // The bitmap is applied only when its host copy exists; otherwise all voxels count with
        // their own values.
        LeafFill fill{v, mask->bitmap && mask->cpuBitmapCopy.words ? &mask->cpuBitmapCopy : nullptr, o,
                      l0[0], l0[1], l0[2], l1[0], l1[1]};
        EngineStatus status = workerPoolParallelFor(scene->workerPool, fillLeavesTask, l0[2], l1[2], &fill, 1);
        if (status != EngineOk)
            return status;
        break;
    }
    }
    fillUpperLevels(o, l0, l1);
    // The new number shows that the node values have changed since the last one was read.
    o->generation = octreeNextGeneration();
    return EngineOk;
}

// Marks the classification stale and remembers where. The first box after a valid state starts a
// new record, and later ones enlarge it: x ranges 0..3 and 10..12 become 0..12. A null box stands
// for the whole octree and drops the record. A box that arrives while everything is stale already
// adds nothing. Returns whether the classification was valid before.
int maskLayerInvalidate(MaskLayer *mask, const VoxelBox *box)
{
    const int wasValid = mask->octreeVisibilityValid;
    mask->octreeVisibilityValid = 0;
    if (!box) {
        mask->changedBoxPresent = 0;
    } else if (wasValid) {
        mask->changedBox = *box;
        mask->changedBoxPresent = 1;
    } else if (mask->changedBoxPresent) {
        VoxelBox &c = mask->changedBox;
        c.x0 = std::min(c.x0, box->x0);
        c.y0 = std::min(c.y0, box->y0);
        c.z0 = std::min(c.z0, box->z0);
        c.x1 = std::max(c.x1, box->x1);
        c.y1 = std::max(c.y1, box->y1);
        c.z1 = std::max(c.z1, box->z1);
    }
    return wasValid;
}

void octreeCountVisible(const float *opacity, double threshold, uint32_t *prefix)
{
    // prefix[s + 1] counts the stored values 1..s: stored 0 marks nothing and never shows.
    prefix[0] = 0;
    prefix[1] = 0;
    // The number of visible values in a..b is prefix[b + 1] - prefix[a], whatever the length of
    // the range. If only values 1 and 3 show, prefix begins 0, 0, 1, 1, 2, and the range 2..3
    // gives 2 - 1 = 1. The array needs 65537 entries. An opacity equal to the threshold does not
    // show.
    for (int s = 1; s < 65536; ++s)
        prefix[s + 1] = prefix[s] + (double(opacity[s + 1]) > threshold ? 1u : 0u);
}

namespace {

struct VisibilityWalk {
    const MinMaxOctree *o;
    const uint32_t *prefix;
    uint64_t *tree;
    bool boxed;
    int b0[3], b1[3]; // voxel box widened by the border
    int64_t words;       // of the tree
    int64_t first, last; // the words this walk writes
};

// Returns two bits per child: the low byte marks empty children, the high byte full ones, and a
// child with neither is partial. If child 0 is full, child 1 empty and the rest partial, the
// result is 0x0102.
uint16_t classifyChildren(const VisibilityWalk &w, int level, int x, int y, int z)
{
    const MinMaxOctree *o = w.o;
    const int32_t *g = o->gridSizes[level - 1];
    const uint16_t *below = o->levelNodes[level - 1];
    unsigned empty = 0, full = 0;
    for (int c = 0; c < 8; ++c) {
        const int cx = 2 * x + (c & 1), cy = 2 * y + ((c >> 1) & 1), cz = 2 * z + ((c >> 2) & 1);
        if (cx >= g[0] || cy >= g[1] || cz >= g[2]) {
            // A child outside the grid holds no voxels and is marked empty, so a walker has no
            // reason to enter it.
            empty |= 1u << c;
            continue;
        }
        const uint16_t *n = below + 2 * (cx + int64_t(g[0]) * (cy + int64_t(g[1]) * cz));
        const int cls = octreeClassify(w.prefix, n[0], n[1]);
        if (cls == 0)
            empty |= 1u << c;
        else if (level == 1 || cls == 1)
            full |= 1u << c;
    }
    return uint16_t(empty | (full << 8));
}

// Nodes whose voxels miss the changed box keep their old bits. The box is already widened by the
// border: a change at voxel 16 with a border of 1 starts at 15 and still meets the level 1 node
// over 8..15.
bool nodeMeetsBox(const VisibilityWalk &w, int level, int x, int y, int z)
{
    if (!w.boxed)
        return true;
    const int side = 4 << level;
    const int p[3] = {x, y, z};
    for (int a = 0; a < 3; ++a)
        if (p[a] * side > w.b1[a] || (p[a] + 1) * side - 1 < w.b0[a])
            return false;
    return true;
}

// The words of a node tree are read and written whole by the workers of the split walk: the
// offsets in their low bits never change, so any worker reads the offsets it needs while another
// writes a classification beside them.
inline uint64_t treeWordLoad(const uint64_t *word) { return __atomic_load_n(word, __ATOMIC_RELAXED); }
inline void treeWordStore(uint64_t *word, uint64_t value) { __atomic_store_n(word, value, __ATOMIC_RELAXED); }

// The node at word, whose subtree (its block and those of its descendants) ends before word end:
// its classification when the word lies in [w.first, w.last], and the nodes below it whose
// subtrees reach into that range.
void walkVisibility(const VisibilityWalk &w, int level, int x, int y, int z, int64_t word, int64_t end)
{
    if (!nodeMeetsBox(w, level, x, y, z))
        return;
    // The offset is kept as it is, since the store below replaces the whole word.
    const uint64_t offset = treeWordLoad(w.tree + word) & 0xffffffffffffull;
    if (word >= w.first && word <= w.last)
        treeWordStore(w.tree + word, offset | (uint64_t(classifyChildren(w, level, x, y, z)) << 48));
    if (level < 2)
        return;
    const int64_t block = word + int64_t(offset) / 8;
    // The blocks below this node fill the words from block up to end, with end excluded. If that
    // span misses the range of this walk, nothing below needs a visit.
    if (block > w.last || end <= w.first)
        return;
    // The children's subtrees follow each other: each ends where the next one's block begins.
    // (Children of level 1 have no blocks: only their words count.)
    int children[8], count = 0;
    int64_t starts[9];
    for (int c = 0; c < 8; ++c) {
        const int cx = 2 * x + (c & 1), cy = 2 * y + ((c >> 1) & 1), cz = 2 * z + ((c >> 2) & 1);
        if (!childInGrid(w.o, level - 1, cx, cy, cz))
            continue;
        children[count] = c;
        // A child's block starts at its own word plus its offset. In the 73-word tree the root's
        // children are words 1 to 8, and their blocks start at 9, 17, 25 and so on.
        starts[count++] = level > 2 ? block + c + int64_t(treeWordLoad(w.tree + block + c) & 0xffffffffffffull) / 8
                                    : block + c;
    }
    // Closes the list, so the last child's subtree ends where its parent's does.
    starts[count] = level > 2 ? end : block + 8;
    for (int i = 0; i < count; ++i) {
        const int c = children[i];
        const int64_t at = block + c;
        // A child is visited to write its own word or to reach words below it. For a walk over
        // words 9..20, the root's children at words 1 and 2 are passed through but not written,
        // and the other six are skipped. Each word lies in one chunk's range, so exactly one
        // worker writes it.
        const bool writes = at >= w.first && at <= w.last;
        const bool below = level > 2 && starts[i] <= w.last && starts[i + 1] > w.first;
        if (writes || below)
            walkVisibility(w, level - 1, 2 * x + (c & 1), 2 * y + ((c >> 1) & 1), 2 * z + ((c >> 2) & 1), at,
                           starts[i + 1]);
    }
}

// One chunk of the walk: the words of [first, last].
void visibilityWalkTask(ParallelTask *task)
{
    // Each chunk works on its own copy, because the range differs while the original is shared by
    // all workers.
    VisibilityWalk w = *static_cast<const VisibilityWalk *>(task->userData);
    w.first = task->first;
    w.last = task->last;
    walkVisibility(w, w.o->levels - 1, 0, 0, 0, 0, w.words);
}

} // namespace

// Classifies the nodes of one mask against its present opacities and the owner's threshold. A box
// limits the node tree walk to the nodes it meets, which is correct only if the rest is still up
// to date; after a change of opacities box has to be null. The layer's combined tree is refreshed
// separately by sceneCombineLayerNodeTrees.
EngineStatus sceneUpdateMaskOctree(RenderScene *scene, int layer, int slot, const VoxelBox *box)
{
    SceneLayer *l = sceneLayer(scene, layer);
    if (!l || slot < 0 || slot >= l->maskCount)
        return EngineInvalidArgument;
    MaskLayer *mask = l->masks[slot];
    if (!mask->octree)
        return EngineOk;
    uint32_t *prefix = static_cast<uint32_t *>(engineMalloc(65537 * 4));
    if (!prefix)
        return EngineOutOfMemory;
    octreeCountVisible(mask->opacity, layerOwner(scene)->opacityThreshold, prefix);
    const int type = l->volume ? deviceGetType(l->volume->deviceIndex) : 0;
    EngineStatus status = EngineOk;
    if (type == DeviceCuda)
        status = octreeUploadVisibilityCuda(scene, layer, slot, prefix);
    else if (type == DeviceOpenCl)
        status = EngineNotSupported;
    if (status == EngineOk && mask->nodeTree) {
        const int64_t words = octreeNodeTreeWordCount(mask->octree);
        VisibilityWalk w{mask->octree, prefix, mask->nodeTree, box != nullptr, {0, 0, 0}, {0, 0, 0}, words, 0, words - 1};
        if (box) {
            const int b = mask->octree->border;
            w.b0[0] = box->x0 - b;
            w.b0[1] = box->y0 - b;
            w.b0[2] = box->z0 - b;
            w.b1[0] = box->x1 + b;
            w.b1[1] = box->y1 + b;
            w.b1[2] = box->z1 + b;
        }
        // Split by ranges of words over the pool: each chunk walks only the subtrees that reach
        // into its range.
        status = workerPoolParallelFor(scene->workerPool, visibilityWalkTask, 0, words - 1, &w, 1);
    }
    std::free(prefix);
    // Set on success only, so after a failure the next user of the octree tries again.
    if (status == EngineOk)
        mask->octreeVisibilityValid = 1;
    return status;
}

// Merges the masks' trees word by word. A child is empty only when it is empty in each mask, and
// full as soon as one mask has it full, so empty bits are ANDed and full bits ORed: 0x0102 and
// 0x0402 give 0x0502. This works because trees over the same volume have the same layout.
EngineStatus sceneCombineLayerNodeTrees(RenderScene *scene, int layer)
{
    SceneLayer *l = sceneLayer(scene, layer);
    if (!l)
        return EngineInvalidArgument;
    if (!l->combinedNodeTree)
        return EngineOk;
    for (int s = 0; s < l->maskCount; ++s) {
        const MaskLayer *m = l->masks[s];
        // With a visible mask still unclassified, or a mask without a node tree, there is nothing
        // sound to merge. The call still answers EngineOk, so callers learn the outcome from
        // combinedNodeTreeValid.
        if (!(m->flags & MaskFlagHidden) && !m->octreeVisibilityValid)
            return EngineOk;
        if (!m->nodeTree)
            return EngineOk;
    }
    const int64_t words = octreeNodeTreeWordCount(l->masks[0]->octree);
    for (int64_t i = 0; i < words; ++i) {
        unsigned low = 0xff, high = 0;
        for (int s = 0; s < l->maskCount; ++s) {
            const MaskLayer *m = l->masks[s];
            // A hidden mask counts as empty everywhere and full nowhere, which leaves the result
            // of the other masks unchanged. If all are hidden, all children come out empty.
            const unsigned c = (m->flags & MaskFlagHidden) ? 0x00ffu : unsigned(m->nodeTree[i] >> 48);
            low &= c & 0xffu;
            high |= c >> 8;
        }
        uint64_t &word = l->combinedNodeTree[i];
        // The offsets copied in when the tree was allocated are kept, and only the top 16 bits
        // change.
        word = (word & 0xffffffffffffull) | (uint64_t((high << 8) | low) << 48);
    }
    l->combinedNodeTreeValid = 1;
    return EngineOk;
}

// Creates an octree on demand for a mask that has none, whatever OptionBitNoOctrees says, and
// fills it over the whole volume. An existing octree is left as it is. Visibility is marked stale
// afterwards, so sceneUpdateMaskOctree has to run before the bits are used.
EngineStatus sceneEnsureMaskOctreeSlot(RenderScene *scene, int layer, int slot)
{
    SceneLayer *l = sceneLayer(scene, layer);
    if (!l || slot < 0 || slot >= l->maskCount || !l->volume)
        return EngineInvalidArgument;
    MaskLayer *mask = l->masks[slot];
    if (mask->octree)
        return EngineOk;
    mask->octree = octreeCreate(l->volume, 1);
    if (!mask->octree)
        return EngineOutOfMemory;
    const RenderScene *owner = layerOwner(scene);
    const bool wantsTree = deviceGetType(l->volume->deviceIndex) == DeviceCpu ||
                           (owner->options & OptionBitCudaNodeTrees);
    if (wantsTree && mask->octree->levels > 2 && !mask->nodeTree) {
        mask->nodeTree = octreeBuildNodeTree(mask->octree);
        if (!mask->nodeTree)
            return EngineOutOfMemory;
    }
    if (l->maskCount >= 2 && !l->combinedNodeTree && mask->nodeTree) {
        const int64_t words = octreeNodeTreeWordCount(mask->octree);
        l->combinedNodeTree = static_cast<uint64_t *>(engineMalloc(words * 8));
        if (!l->combinedNodeTree)
            return EngineOutOfMemory;
        std::memcpy(l->combinedNodeTree, mask->nodeTree, size_t(words) * 8);
        l->combinedNodeTreeValid = 0;
    }
    EngineStatus status = sceneFillMaskOctreeRegion(scene, layer, slot, nullptr);
    maskLayerInvalidate(mask, nullptr);
    return status;
}

EngineStatus sceneEnsureMaskOctree(RenderScene *scene, int layer, int maskId)
{
    SceneLayer *l = scene ? sceneLayer(scene, layer) : nullptr;
    const int slot = sceneFindMask(l, maskId);
    if (slot < 0)
        return EngineInvalidArgument;
    return sceneEnsureMaskOctreeSlot(scene, layer, slot);
}

// ---- nearest visible voxel -----------------------------------------------------------------

namespace {

using Candidate = OctreeLeafDistanceInfo;

// Shared by all workers. The inputs are only read, and the outputs are indexed by point or by
// chunk, so no two workers write the same element.
struct NearestJob {
    const Volume *volume;
    const MinMaxOctree *o;
    const uint32_t *prefix;
    const float *opacity;
    double threshold;
    const float *points;
    float *distances;
    Candidate *buffers; // one list of all leaves per chunk
    int64_t leaves;
    // Device volumes: each point's candidates, kept for the device scan (null when out of memory).
    Candidate **lists;
    int *listCounts;
};

// Gives the squared distances from p to the nearest and the farthest point of a node's box. The
// box runs between the centres of its outermost voxels, border included: leaf 1 with a border of 1
// spans 3.5 to 8.5. Seen from 10 along that axis, the near distance is 1.5 and the far one 6.5. A
// voxel of the node can be neither nearer nor farther than these two.
void boxDistances(const MinMaxOctree *o, int level, int x, int y, int z, const float *p, double &nearSq,
                  double &farSq)
{
    const double t = 4 << level;
    const int idx[3] = {x, y, z};
    nearSq = farSq = 0;
    for (int a = 0; a < 3; ++a) {
        const double lo = idx[a] * t + 0.5 - o->border, hi = (idx[a] + 1) * t - 0.5 + o->border;
        double n, f;
        if (p[a] < lo) {
            n = lo - p[a];
            f = hi - p[a];
        } else if (p[a] > hi) {
            n = p[a] - hi;
            f = p[a] - lo;
        } else {
            n = 0;
            f = std::max(hi - p[a], p[a] - lo);
        }
        nearSq += n * n;
        farSq += f * f;
    }
}

// Classifies nodes from the octree's own levels: no node tree is needed.
void searchNode(const NearestJob &j, int level, int x, int y, int z, const float *p, double &bound,
                Candidate *list, int64_t &count)
{
    double nearSq, farSq;
    boxDistances(j.o, level, x, y, z, p, nearSq, farSq);
    // The bound is a distance within which a visible voxel is known to exist, or the root's far
    // distance at the start. A node that begins at or beyond it cannot improve the answer. All
    // branches share the bound by reference, so a find in one prunes the others.
    if (nearSq >= bound)
        return;
    if (level == 0) {
        const int32_t *g = j.o->gridSizes[0];
        // Each leaf is reached at most once, so a list with room for all leaves cannot overflow.
        list[count++] = Candidate{int32_t(x + g[0] * (y + int64_t(g[1]) * z)), float(nearSq)};
        return;
    }
    struct Kept {
        int x, y, z;
        double nearSq;
    } kept[8];
    int n = 0;
    const int32_t *g = j.o->gridSizes[level - 1];
    const uint16_t *below = j.o->levelNodes[level - 1];
    for (int c = 0; c < 8; ++c) {
        const int cx = 2 * x + (c & 1), cy = 2 * y + ((c >> 1) & 1), cz = 2 * z + ((c >> 2) & 1);
        if (cx >= g[0] || cy >= g[1] || cz >= g[2])
            continue;
        const uint16_t *node = below + 2 * (cx + int64_t(g[0]) * (cy + int64_t(g[1]) * cz));
        const int cls = octreeClassify(j.prefix, node[0], node[1]);
        if (cls == 0)
            continue;
        double cn, cf;
        boxDistances(j.o, level - 1, cx, cy, cz, p, cn, cf);
        // Only a full node surely holds a visible voxel; a partial one may hold none.
        if (cls == 1 && cf < bound)
            bound = cf;
        if (cn < bound) {
            int at = n++;
            // Insertion sort by near distance: visiting the closest child first lowers the bound
            // early and cuts more of the later ones.
            while (at > 0 && kept[at - 1].nearSq > cn) {
                kept[at] = kept[at - 1];
                at -= 1;
            }
            kept[at] = Kept{cx, cy, cz, cn};
        }
    }
    // A later sibling may have lowered the bound after a child was kept. The list is sorted, so
    // dropping from the end removes all that no longer qualify.
    while (n > 0 && !(kept[n - 1].nearSq < bound))
        n -= 1;
    for (int i = 0; i < n; ++i)
        searchNode(j, level - 1, kept[i].x, kept[i].y, kept[i].z, p, bound, list, count);
}

// The candidate leaves of point p into list, those whose near distance is below the final
// bound; answers their number.
int64_t collectCandidates(const NearestJob &j, const float *p, Candidate *list)
{
    const MinMaxOctree *o = j.o;
    const int top = o->levels - 1;
    double nearSq, bound;
    boxDistances(o, top, 0, 0, 0, p, nearSq, bound);
    int64_t count = 0;
    const uint16_t *root = o->levelNodes[top];
    if (octreeClassify(j.prefix, root[0], root[1]) != 0) {
        // Raised by the smallest step, because the tests are strict: a node or leaf lying exactly
        // at the far distance would otherwise be lost.
        bound = std::nextafter(bound, 1e300);
        searchNode(j, top, 0, 0, 0, p, bound, list, count);
    }
    // Leaves listed early were judged by a looser bound than the final one, so they are tested
    // once more and the list is compacted in place.
    int64_t kept = 0;
    for (int64_t c = 0; c < count; ++c)
        if (list[c].nearSquared < bound)
            list[kept++] = list[c];
    return kept;
}

// Device volumes: the search on the host, each point's list kept for the device scan.
void nearestListTask(ParallelTask *task)
{
    const NearestJob *j = static_cast<const NearestJob *>(task->userData);
    Candidate *list = j->buffers + int64_t(task->chunkIndex) * j->leaves;
    for (int64_t i = task->first; i <= task->last; ++i) {
        const int64_t count = collectCandidates(*j, j->points + 3 * i, list);
        // The chunk's list is reused for the next point, so each result needs its own copy. At
        // least one element is requested, which keeps a null pointer free to mean that memory ran
        // out.
        j->lists[i] = static_cast<Candidate *>(engineMalloc((count > 0 ? count : 1) * int64_t(sizeof(Candidate))));
        j->listCounts[i] = int(count);
        if (!j->lists[i]) {
            task->result = EngineOutOfMemory;
            return;
        }
        std::memcpy(j->lists[i], list, size_t(count) * sizeof(Candidate));
    }
}

// Finds the distance from each point to the centre of the nearest visible voxel, in voxel units,
// by scanning the candidate leaves. A point for which none is found gets -1.
void nearestTask(ParallelTask *task)
{
    const NearestJob *j = static_cast<const NearestJob *>(task->userData);
    Candidate *list = j->buffers + int64_t(task->chunkIndex) * j->leaves;
    const Volume *v = j->volume;
    const MinMaxOctree *o = j->o;
    const int b = o->border;
    for (int64_t i = task->first; i <= task->last; ++i) {
        const float *p = j->points + 3 * i;
        const int64_t count = collectCandidates(*j, p, list);
        double best = -1;
        for (int64_t c = 0; c < count; ++c) {
            const int32_t *g = o->gridSizes[0];
            const int leaf = list[c].leaf;
            // Reverses x + g0 * (y + g1 * z). In a grid 25 wide and 13 high, leaf 1000 is x 0, y
            // 40 % 13 = 1 and z 1000 / 325 = 3.
            const int lx = leaf % g[0], ly = (leaf / g[0]) % g[1], lz = leaf / (g[0] * g[1]);
            // Border voxels are scanned too, since the distances that selected this leaf were
            // measured with the border. Voxels shared by two leaves are seen twice, which does not
            // alter a minimum.
            for (int z = std::max(0, 4 * lz - b); z <= std::min(v->countZ - 1, 4 * lz + 3 + b); ++z)
                for (int y = std::max(0, 4 * ly - b); y <= std::min(v->countY - 1, 4 * ly + 3 + b); ++y)
                    for (int x = std::max(0, 4 * lx - b); x <= std::min(v->countX - 1, 4 * lx + 3 + b); ++x) {
                        const uint16_t s = *reinterpret_cast<const uint16_t *>(
                            v->storage + v->offsetX[x] + v->offsetY[y] + v->offsetZ[z]);
                        // The same test as in octreeCountVisible, so voxels and node classes agree
                        // on what shows.
                        if (s == 0 || !(double(j->opacity[s + 1]) > j->threshold))
                            continue;
                        const double dx = x + 0.5 - p[0], dy = y + 0.5 - p[1], dz = z + 0.5 - p[2];
                        const double d = dx * dx + dy * dy + dz * dz;
                        if (best < 0 || d < best)
                            best = d;
                    }
        }
        j->distances[i] = best < 0 ? -1.0f : float(std::sqrt(best));
    }
}

} // namespace

// Searches the first mask of layer 0. It brings visibility and tables up to date if they are
// stale, then prunes leaves on the host. The voxels of the remaining leaves are scanned by the
// host workers or, for a device volume, by the device.
EngineStatus sceneFindNearestVisibleVoxels(RenderScene *scene, int count, const float *points,
                                           int *nearestOut, float *distancesOut)
{
    // The CPU path leaves nearestOut untouched; the device scan writes it.
    if (!scene || count < 0 || (count > 0 && (!points || !distancesOut)))
        return EngineInvalidArgument;
    SceneLayer *l = sceneLayer(scene, 0);
    if (!l || l->maskCount == 0 || !l->volume)
        return EngineNothingToDo;
    MaskLayer *mask = l->masks[0];
    if (!mask->octree)
        return EngineNothingToDo;
    const Volume *v = l->volume;
    const int type = deviceGetType(v->deviceIndex);
    if (type != DeviceCpu && type != DeviceCuda)
        return EngineNotSupported;
    if (!mask->octreeVisibilityValid) {
        EngineStatus status = sceneUpdateMaskOctree(scene, 0, 0, nullptr);
        if (status != EngineOk)
            return status;
        sceneCombineLayerNodeTrees(scene, 0);
    }
    if (!mask->tablesValid) {
        tableBuildPreintegrated(scene, 0, 0);
        if (type == DeviceCuda) {
            EngineStatus status = sceneUploadMaskTablesCuda(scene, 0, 0);
            if (status != EngineOk)
                return status;
        }
    }
    // Leaves after the refresh above but before the worker calls, whose last index would be -1.
    if (count == 0)
        return EngineOk;
    const MinMaxOctree *o = mask->octree;
    const int64_t leaves = int64_t(o->gridSizes[0][0]) * o->gridSizes[0][1] * o->gridSizes[0][2];
    // The range and grain must match those of the parallel calls below, as each chunk picks its
    // part of the buffer by its index.
    const int chunks = workerPoolChunkCount(scene->workerPool, 0, count - 1, 1, nullptr);
    // The old buffer is dropped because the chunk count and so the size can differ from call to
    // call. The new one stays with the layer after the search.
    std::free(l->nearestVoxelBuffer);
    l->nearestVoxelBuffer = engineMalloc(leaves * chunks * int64_t(sizeof(Candidate)));
    uint32_t *prefix = static_cast<uint32_t *>(engineMalloc(65537 * 4));
    if (!l->nearestVoxelBuffer || !prefix) {
        std::free(prefix);
        return EngineOutOfMemory;
    }
    octreeCountVisible(mask->opacity, layerOwner(scene)->opacityThreshold, prefix);
    NearestJob job{v, o, prefix, mask->opacity, layerOwner(scene)->opacityThreshold, points, distancesOut,
                   static_cast<Candidate *>(l->nearestVoxelBuffer), leaves, nullptr, nullptr};
    if (type == DeviceCpu) {
        EngineStatus status = workerPoolParallelFor(scene->workerPool, nearestTask, 0, count - 1, &job, 1);
        std::free(prefix);
        return status;
    }
    // Zeroed, so that after an early failure the entries not yet reached are null and the cleanup
    // loop can free them all alike.
    job.lists = static_cast<Candidate **>(engineCalloc(count, sizeof(Candidate *)));
    job.listCounts = static_cast<int *>(engineCalloc(count, sizeof(int)));
    EngineStatus status = job.lists && job.listCounts
                              ? workerPoolParallelFor(scene->workerPool, nearestListTask, 0, count - 1, &job, 1)
                              : EngineOutOfMemory;
    if (status == EngineOk)
        status = sceneFindNearestVisibleVoxelsCuda(scene, count, job.lists, job.listCounts, points, nearestOut,
                                                   distancesOut);
    for (int i = 0; job.lists && i < count; ++i)
        std::free(job.lists[i]);
    std::free(job.lists);
    std::free(job.listCounts);
    std::free(prefix);
    return status;
}

// ---- packed device image -------------------------------------------------------------------

int64_t octreeDeviceNodeCount(const MinMaxOctree *o)
{
    // Counts from level 3 up, the levels whose nodes carry classification bits in the device
    // image.
    int64_t n = 0;
    for (int k = 3; k < o->levels; ++k)
        n += int64_t(o->gridSizes[k][0]) * o->gridSizes[k][1] * o->gridSizes[k][2];
    return n;
}

// 16 bytes of header, then per level 8 bytes of grid size and 4 bytes of start index, then 2 bytes
// per counted node. A volume of 512 voxels a side has 8 levels and 4681 such nodes: 16 + 96 + 9362
// = 9474 bytes.
int64_t octreeDeviceImageSize(const MinMaxOctree *o)
{
    return 16 + 12 * int64_t(o->levels) + 2 * octreeDeviceNodeCount(o);
}

// Writes the header and the level tables; the classification values stay zero until
// octreeFillDeviceVisibility fills them. The caller frees the image.
uint8_t *octreeBuildDeviceImage(const MinMaxOctree *o)
{
    if (!o)
        return nullptr;
    uint8_t *image = static_cast<uint8_t *>(engineCalloc(1, octreeDeviceImageSize(o)));
    if (!image)
        return nullptr;
    const int32_t L = o->levels, border = o->border;
    std::memcpy(image, &L, 4);
    std::memcpy(image + 4, &border, 4);
    int32_t first = 0;
    for (int k = 0; k < L; ++k) {
        const int16_t grid[4] = {int16_t(o->gridSizes[k][0]), int16_t(o->gridSizes[k][1]), int16_t(o->gridSizes[k][2]), 0};
        std::memcpy(image + 16 + 8 * k, grid, 8);
        // The start is the index of a level's first node among the values. Levels 0 to 2 have none
        // and get 0, as does level 3, which comes first. For 512 voxels a side, level 4 starts at
        // 4096 and level 5 at 4608.
        const int32_t start = k <= 3 ? 0 : first;
        std::memcpy(image + 16 + 8 * L + 4 * k, &start, 4);
        if (k >= 3)
            first += o->gridSizes[k][0] * o->gridSizes[k][1] * o->gridSizes[k][2];
    }
    return image;
}

// Rewrites the classification values of an existing image, for instance after the opacities
// changed. The octree must have the same level and grid sizes as the one the image was built from.
// A null argument makes it do nothing.
void octreeFillDeviceVisibility(uint8_t *image, const MinMaxOctree *o, const uint32_t *prefix)
{
    if (!image || !o || !prefix)
        return;
    const int L = o->levels;
    // classifyChildren reads only the octree and the prefix, so the tree is null and the word
    // range empty.
    VisibilityWalk w{o, prefix, nullptr, false, {0, 0, 0}, {0, 0, 0}, 0, 0, -1};
    uint8_t *values = image + 16 + 12 * L;
    int64_t at = 0;
    for (int k = 3; k < L; ++k) {
        const int32_t *g = o->gridSizes[k];
        // x runs fastest, then y, then z, level after level. This order has to match the start
        // indices written by octreeBuildDeviceImage. With three levels or fewer, no values are
        // written.
        for (int z = 0; z < g[2]; ++z)
            for (int y = 0; y < g[1]; ++y)
                for (int x = 0; x < g[0]; ++x) {
                    const uint16_t cls = classifyChildren(w, k, x, y, z);
                    std::memcpy(values + 2 * at, &cls, 2);
                    at += 1;
                }
    }
}
