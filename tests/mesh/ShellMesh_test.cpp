/*
 * Builds small voxel masks, turns them into closed triangle shells and compares the results with
 * counts, positions and volumes that can be worked out by hand. A typical test sets bits through
 * setVoxel, lets padMaskForShell widen the mask, calls extractShellMesh on it and inspects the
 * mesh with closedManifold, signedVolume or coordinate. The mask is shared state: gap closing and
 * shell repair write new voxels into it, so several tests look at the mask again after the call.
 * Gap closing is also tested alone on unpadded masks, and one test runs the extraction on threads
 * to compare it with the serial result.
 */
#include "mesh/ShellMesh.h"

#include "mesh/MaskVolume.h"
#include "mesh/MeshKernel.h"
#include "tests/support/IndexedMeshChecks.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using zxtest::closedManifold;
using zxtest::MeshPtr;
using zxtest::signedVolume;

struct MaskDeleter {
    void operator()(MaskVolume *m) const { freeMask(m); }
};
using MaskPtr = std::unique_ptr<MaskVolume, MaskDeleter>;
struct ShellDeleter {
    void operator()(ShellMesh *s) const { freeShellMesh(s); }
};
using ShellPtr = std::unique_ptr<ShellMesh, ShellDeleter>;

using Voxel = std::array<int, 3>;

// Bit index of a voxel given in mask coordinates, with x running fastest, then y, then z. The
// lower bounds are subtracted first, so they may be negative. In a 3 x 3 x 3 mask starting at 0,
// voxel (1, 1, 1) has index (1 * 3 + 1) * 3 + 1 = 13. The range is not checked; the caller must
// stay inside the box.
int64_t bitOf(const MaskVolume *m, int x, int y, int z)
{
    return ((int64_t(z) - m->z0) * m->sizeY + (y - m->y0)) * m->sizeX + (x - m->x0);
}
// Changes the bit alone and leaves setCount as it was, so a test that relies on setCount has to
// assign it itself.
void setVoxel(MaskVolume *m, int x, int y, int z)
{
    const int64_t i = bitOf(m, x, y, z);
    // The index splits into a 32-bit word and a bit within it: index 45 is bit 13 of word 1.
    m->bits[i >> 5] |= 1u << (i & 31);
}
bool voxelSet(const MaskVolume *m, int x, int y, int z)
{
    const int64_t i = bitOf(m, x, y, z);
    return (m->bits[i >> 5] >> (i & 31)) & 1u;
}

// A mask over 0..n-1 on every axis with the voxels set, padded for the shell.
MaskPtr paddedMask(int n, const std::vector<Voxel> &voxels)
{
    MaskVolume *m = createMask(0, n - 1, 0, n - 1, 0, n - 1, 0);
    for (const Voxel &v : voxels)
        setVoxel(m, v[0], v[1], v[2]);
    // On success the unpadded mask is not freed here, since padding takes it over; only after a
    // null result does it still belong to this function.
    MaskVolume *padded = padMaskForShell(m);
    if (!padded)
        freeMask(m);
    return MaskPtr(padded);
}

double coordinate(const IndexedMesh *mesh, int v, int axis)
{
    double p[3];
    indexedVertex(mesh, v, p);
    return p[axis];
}


// Runs every task on a thread of its own.
struct ThreadTaskPool {
    // The pool holds the address of this object, which the callbacks get back as self, so the
    // object must stay where it is while the pool is in use.
    MaskTaskPool pool{this, &enqueue, &wait, 4};
    std::vector<std::thread> threads;

    // The task's return value is dropped. The argument is passed on as a bare pointer and must
    // stay valid until wait has joined the thread.
    static void enqueue(void *self, int (*task)(void *), void *argument)
    {
        static_cast<ThreadTaskPool *>(self)->threads.emplace_back([task, argument] { task(argument); });
    }
    static void wait(void *self)
    {
        for (std::thread &t : static_cast<ThreadTaskPool *>(self)->threads)
            t.join();
        // Joined threads cannot be joined a second time, so the list is emptied before the next
        // batch is queued.
        static_cast<ThreadTaskPool *>(self)->threads.clear();
    }
};

TEST(ShellMesh, PaddingRoundsRowsUpToWholeWordsAndKeepsTheVoxels)
{
    const struct {
        // The expected widths equal sizeX + 3 rounded up to a multiple of 32: 29 gives 32, while
        // 30 gives 33 and therefore 64, and 62 gives 65 and therefore 96.
        int sizeX, padded;
    } cases[] = {{30, 64}, {31, 64}, {62, 96}, {1, 32}, {29, 32}};
    for (const auto &c : cases) {
        MaskVolume *m = createMask(5, 5 + c.sizeX - 1, -2, 1, 3, 4, 0);
        // The two voxels sit in opposite corners of the box, so a shift on any axis or a row cut
        // short would lose one of them.
        setVoxel(m, 5, -2, 3);
        setVoxel(m, 5 + c.sizeX - 1, 1, 4);
        m->setCount = 2;
        MaskPtr p(padMaskForShell(m));
        ASSERT_TRUE(p) << c.sizeX;
        EXPECT_EQ(p->sizeX, c.padded) << c.sizeX;
        EXPECT_EQ(p->x0, 4);
        EXPECT_EQ(p->y0, -3);
        EXPECT_EQ(p->z0, 2);
        EXPECT_EQ(p->y1, 2);
        EXPECT_EQ(p->z1, 5);
        EXPECT_NE(p->aux3, nullptr);
        EXPECT_EQ(p->aux1, nullptr);
        EXPECT_EQ(p->interior, nullptr);
        EXPECT_EQ(p->setCount, 2);
        EXPECT_EQ(countMaskVoxels(p.get()), 2);
        EXPECT_TRUE(voxelSet(p.get(), 5, -2, 3));
        EXPECT_TRUE(voxelSet(p.get(), 5 + c.sizeX - 1, 1, 4)) << c.sizeX;
    }
    EXPECT_EQ(padMaskForShell(nullptr), nullptr);
}

TEST(ShellMesh, GapsOfOneVoxelCloseAlongEveryAxis)
{
    // Rows of 12 voxels go through the scratch rows, rows of 32 word by word.
    for (int sizeX : {12, 32})
        for (int axis = 0; axis < 3; ++axis)
            for (int gap : {1, 2}) {
                MaskPtr m(createMask(0, sizeX - 1, 0, 11, 0, 11, MaskNoAux1 | MaskNoAux2 | MaskNoAux4));
                Voxel a{5, 5, 5}, b{5, 5, 5};
                // A gap of 1 puts the voxels at 5 and 7 with 6 between them; a gap of 2 puts them
                // at 5 and 8, and 6 must stay clear.
                b[size_t(axis)] += gap + 1;
                setVoxel(m.get(), a[0], a[1], a[2]);
                setVoxel(m.get(), b[0], b[1], b[2]);
                EXPECT_EQ(closeMaskGaps(m.get()), 0);
                Voxel between = a;
                between[size_t(axis)] += 1;
                EXPECT_EQ(voxelSet(m.get(), between[0], between[1], between[2]), gap == 1)
                    << "sizeX " << sizeX << " axis " << axis << " gap " << gap;
                EXPECT_EQ(countMaskVoxels(m.get()), gap == 1 ? 3 : 2);
                // The bound is inclusive, so aux3 must hold wordCount + 1 words, and the last one
                // has to be clear as well.
                for (int64_t w = 0; w <= m->wordCount; ++w)
                    ASSERT_EQ(m->aux3[w], 0u) << "scratch rows left clear";
            }
}

TEST(ShellMesh, GapStepReportsWhetherEveryDirectionChanged)
{
    // Gaps only along x: filled by one step, which answers 0 since y and z changed nothing.
    MaskPtr m(createMask(0, 9, 0, 9, 0, 9, MaskNoAux1 | MaskNoAux2 | MaskNoAux4));
    setVoxel(m.get(), 1, 1, 1);
    setVoxel(m.get(), 3, 1, 1);
    // A result of 0 does not mean that the mask is unchanged: it also comes back when just some of
    // the directions filled a voxel, as the next check shows.
    EXPECT_EQ(closeMaskGapsStep(m.get()), 0);
    EXPECT_TRUE(voxelSet(m.get(), 2, 1, 1));

    // The y pass sees the voxel its x pass filled: (2, 1) between (1, 1) and (3, 1), then (2, 2)
    // between it and (2, 3); the z pass fills (7, 7, 6).
    MaskPtr n(createMask(0, 9, 0, 9, 0, 9, MaskNoAux1 | MaskNoAux2 | MaskNoAux4));
    for (Voxel v : {Voxel{1, 1, 1}, Voxel{3, 1, 1}, Voxel{2, 3, 1}, Voxel{7, 7, 5}, Voxel{7, 7, 7}})
        setVoxel(n.get(), v[0], v[1], v[2]);
    EXPECT_EQ(closeMaskGapsStep(n.get()), 1);
    EXPECT_TRUE(voxelSet(n.get(), 2, 1, 1));
    EXPECT_TRUE(voxelSet(n.get(), 2, 2, 1));
    EXPECT_TRUE(voxelSet(n.get(), 7, 7, 6));
    EXPECT_EQ(closeMaskGapsStep(n.get()), 0);
    // Five voxels set by hand and three filled by the first step; the second step adds none.
    EXPECT_EQ(countMaskVoxels(n.get()), 8);
}

TEST(ShellMesh, OneVoxelGivesAnOctahedronWithBothVertexKinds)
{
    const double origin[3] = {10, 20, 30};
    const struct {
        int flags;
        double reach; // distance of the vertices from the voxel centre, in voxels
    } kinds[] = {{0, 1.0}, {ShellEdgeVertices, 0.5}};
    for (const auto &kind : kinds) {
        MaskPtr m = paddedMask(3, {{1, 1, 1}});
        MeshPtr mesh(extractShellMesh(m.get(), origin, 2.0, 1, kind.flags));
        ASSERT_TRUE(mesh);
        EXPECT_EQ(mesh->isDouble, 1);
        EXPECT_EQ(mesh->vertexCount, 6);
        EXPECT_EQ(mesh->triangleCount, 8);
        EXPECT_TRUE(closedManifold(mesh.get()));
        for (int v = 0; v < 6; ++v) {
            double d = 0;
            // Each vertex differs from the centre along one axis, so the sum of absolute
            // differences is its distance. The centre is origin + 2.0 because voxel index 1 is
            // scaled by the spacing 2.0.
            for (int a = 0; a < 3; ++a)
                d += std::fabs(coordinate(mesh.get(), v, a) - (origin[a] + 2.0));
            EXPECT_DOUBLE_EQ(d, 2.0 * kind.reach);
        }
        // Outward orientation: the octahedron's volume 4/3 r^3, positive.
        EXPECT_NEAR(signedVolume(mesh.get()), 4.0 / 3.0 * std::pow(2.0 * kind.reach, 3), 1e-9);
        EXPECT_EQ(countMaskVoxels(m.get()), 1) << "nothing to repair";
    }

    // Float positions, and the kernel mesh made from the same shell.
    MaskPtr m = paddedMask(3, {{1, 1, 1}});
    MeshPtr single(extractShellMesh(m.get(), nullptr, 1.0, 0, 0));
    ASSERT_TRUE(single);
    EXPECT_EQ(single->isDouble, 0);
    EXPECT_FLOAT_EQ(float(coordinate(single.get(), 0, 2)), 0.0f) << "lowest code: the voxel below";
    TriMesh *kernel = createMeshFromMask(m.get(), origin, 1.0, 0);
    ASSERT_NE(kernel, nullptr);
    EXPECT_EQ(kernel->vertexCount, 6);
    EXPECT_EQ(kernel->triangleCount, 8);
    // Each of the 8 triangles has 3 edges and each edge is shared by two, which gives 8 * 3 / 2 =
    // 12.
    EXPECT_EQ(kernel->edgeCount, 12);
    freeMesh(kernel);
}

TEST(ShellMesh, VoxelsTouchingAlongAnEdge)
{
    // Centre vertices: one shell around both. Edge vertices: two octahedra, the lower one kept
    // unless all shells are asked for.
    const struct {
        // With centre vertices each voxel has 6 neighbours as vertices, and the two voxels have
        // (2, 1, 1) and (1, 2, 1) in common: 12 - 2 = 10. Edge vertices are not shared, so both
        // octahedra together have 12.
        int flags, vertices, triangles;
    } cases[] = {{0, 10, 16}, {ShellEdgeVertices, 6, 8}, {ShellEdgeVertices | ShellKeepAllShells, 12, 16}};
    for (const auto &c : cases) {
        MaskPtr m = paddedMask(4, {{1, 1, 1}, {2, 2, 1}});
        MeshPtr mesh(extractShellMesh(m.get(), nullptr, 1.0, 1, c.flags));
        ASSERT_TRUE(mesh) << c.flags;
        EXPECT_EQ(mesh->vertexCount, c.vertices) << c.flags;
        EXPECT_EQ(mesh->triangleCount, c.triangles) << c.flags;
        EXPECT_TRUE(closedManifold(mesh.get()) || (c.flags & ShellKeepAllShells)) << c.flags;
        if (c.flags != ShellEdgeVertices)
            continue;
        // Vertices of the kept octahedron are at most 0.5 from (1, 1) in the xy plane, while the
        // nearest ones of voxel (2, 2, 1) give 0.5 + 1 = 1.5.
        for (int v = 0; v < mesh->vertexCount; ++v)
            EXPECT_LE(std::fabs(coordinate(mesh.get(), v, 0) - 1) + std::fabs(coordinate(mesh.get(), v, 1) - 1), 0.5)
                << "the octahedron of voxel (1, 1, 1)";
    }
}

TEST(ShellMesh, RepairSetsTheVoxelsOfConflictingVertices)
{
    // Voxels at x 1 and 3 share the shell vertex at x 2, a pinch point that only the fan check
    // finds: the repair sets that voxel and builds the shell of three voxels in a row.
    const struct {
        int flags;
        bool repaired;
        // Three voxels in a row have 2 end neighbours and 3 * 4 side neighbours, 14 vertices in
        // all, and a closed shell of 14 vertices has 2 * 14 - 4 = 24 triangles. Without the repair
        // one octahedron of 8 is kept.
        int triangles;
    } cases[] = {{ShellCheckFans, true, 24}, {ShellCheckFans | ShellNoRepair, false, 8}, {0, false, 8}};
    for (const auto &c : cases) {
        MaskPtr m = paddedMask(5, {{1, 1, 1}, {3, 1, 1}});
        // The repair is expected to keep setCount in step with the bits, so it has to start from
        // the right number.
        m->setCount = 2;
        MeshPtr mesh(extractShellMesh(m.get(), nullptr, 1.0, 1, c.flags));
        ASSERT_TRUE(mesh) << c.flags;
        EXPECT_EQ(voxelSet(m.get(), 2, 1, 1), c.repaired) << c.flags;
        EXPECT_EQ(m->setCount, c.repaired ? 3 : 2);
        EXPECT_EQ(countMaskVoxels(m.get()), c.repaired ? 3 : 2);
        EXPECT_EQ(mesh->triangleCount, c.triangles) << c.flags;
        if (c.repaired) {
            EXPECT_TRUE(closedManifold(mesh.get()));
        }
    }
}

TEST(ShellMesh, NumberingOnlyGivesTheUnlinkedTriangles)
{
    MaskPtr m = paddedMask(3, {{1, 1, 1}});
    MeshPtr mesh(extractShellMesh(m.get(), nullptr, 1.0, 0, ShellStopAfterNumbering));
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->neighbours, nullptr);
    EXPECT_EQ(mesh->vertexCount, 6);
    EXPECT_EQ(mesh->triangleCount, 8);

    // An empty mask yields a mesh without triangles rather than null, so callers can tell it from
    // a failure.
    MaskPtr empty = paddedMask(3, {});
    MeshPtr none(extractShellMesh(empty.get(), nullptr, 1.0, 0, 0));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->triangleCount, 0);
}

TEST(ShellMesh, TwoBlobsKeepTheLarger)
{
    // A single voxel first (lower z), a 2 x 2 x 2 block after it.
    std::vector<Voxel> voxels{{1, 1, 1}};
    // The three low bits of i are the x, y and z offsets, so i = 5 gives voxel (5, 4, 5).
    for (int i = 0; i < 8; ++i)
        voxels.push_back({4 + (i & 1), 4 + ((i >> 1) & 1), 4 + (i >> 2)});
    MaskPtr alone = paddedMask(7, {voxels.begin() + 1, voxels.end()});
    MeshPtr block(extractShellMesh(alone.get(), nullptr, 1.0, 1, 0));
    ASSERT_TRUE(block);
    for (int flags : {0, int(ShellEdgeVertices)}) {
        MaskPtr m = paddedMask(7, voxels);
        MeshPtr mesh(extractShellMesh(m.get(), nullptr, 1.0, 1, flags));
        ASSERT_TRUE(mesh);
        EXPECT_TRUE(closedManifold(mesh.get()));
        // The single voxel's shell reaches z 2 at most and the block's starts at 3 or, with edge
        // vertices, 3.5, so 2.5 separates them for both vertex kinds.
        for (int v = 0; v < mesh->vertexCount; ++v)
            EXPECT_GE(coordinate(mesh.get(), v, 2), 2.5) << "only the block's shell";
        // The reference block was extracted with flags 0, so its counts apply to centre vertices
        // alone.
        if (flags == 0) {
            EXPECT_EQ(mesh->triangleCount, block->triangleCount);
            EXPECT_EQ(mesh->vertexCount, block->vertexCount);
        }
    }
}

// A ball and random masks: every shell closed and 2-manifold, in slabs or not, and its volume
// near the voxel count (edge vertices) or one shell of voxels larger (centre vertices).
TEST(ShellMesh, ShellsOfLargerMasksAreClosedManifolds)
{
    std::vector<Voxel> ball;
    for (int z = 0; z < 16; ++z)
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                if ((x - 7.5) * (x - 7.5) + (y - 7.5) * (y - 7.5) + (z - 7.5) * (z - 7.5) < 36)
                    ball.push_back({x, y, z});
    for (int flags : {0, int(ShellEdgeVertices)}) {
        MaskPtr m = paddedMask(16, ball);
        MeshPtr mesh(extractShellMesh(m.get(), nullptr, 1.0, 1, flags));
        ASSERT_TRUE(mesh);
        EXPECT_TRUE(closedManifold(mesh.get()));
        const double volume = signedVolume(mesh.get()), voxels = double(ball.size());
        if (flags)
            EXPECT_NEAR(volume, voxels, 0.1 * voxels);
        else
            EXPECT_TRUE(volume > voxels && volume < 1.6 * voxels) << volume << " " << voxels;
    }

    // The fixed seed makes the generator repeat the same sequence on every run.
    std::mt19937 random(7);
    for (int round = 0; round < 6; ++round) {
        std::vector<Voxel> voxels;
        // Rounds 0 to 2 use the sparse density and 3 to 5 the dense one; as the vertex kind
        // alternates by round, both densities meet both kinds.
        std::bernoulli_distribution on(round < 3 ? 0.3 : 0.6);
        for (int z = 0; z < 10; ++z)
            for (int y = 0; y < 10; ++y)
                for (int x = 0; x < 10; ++x)
                    if (on(random))
                        voxels.push_back({x, y, z});
        const int flags = round % 2 ? ShellEdgeVertices : 0;
        // Each extraction gets a mask of its own because the repair may set voxels, which would
        // change the input of the second run.
        MaskPtr serial = paddedMask(10, voxels), parallel = paddedMask(10, voxels);
        closeMaskGaps(serial.get());
        closeMaskGaps(parallel.get());
        ThreadTaskPool pool;
        // The pool is attached after the gap closing, so both masks enter the extraction with
        // their gaps closed in the same way.
        parallel->pool = &pool.pool;
        MeshPtr a(extractShellMesh(serial.get(), nullptr, 1.0, 0, flags | ShellCheckFans));
        MeshPtr b(extractShellMesh(parallel.get(), nullptr, 1.0, 0, flags | ShellCheckFans));
        ASSERT_TRUE(a) << round;
        ASSERT_TRUE(b) << round;
        EXPECT_TRUE(closedManifold(a.get())) << round;
        EXPECT_GT(a->triangleCount, 0);
        EXPECT_GT(signedVolume(a.get()), 0.0);
        ASSERT_EQ(a->triangleCount, b->triangleCount) << "slabs give the same shell";
        // The index lists are compared in order, so the slabs must be joined with the same vertex
        // numbering and triangle order as in the serial run.
        EXPECT_EQ(std::vector<int>(a->triangles, a->triangles + 3 * a->triangleCount),
                  std::vector<int>(b->triangles, b->triangles + 3 * b->triangleCount));
    }
}

} // namespace
