/*
 * Checks the surface that marchingCubes draws around the set voxels of a mask: vertex positions
 * and order, triangle orientation, the triangle ranges per cube layer, and equal results for
 * different worker counts, simultaneous first calls and failed allocations. extract() copies the
 * kernel's mesh into a plain Surface value and frees the mesh, so results can be stored and
 * compared. The expected vertices are worked out from the mask alone, while closedness and volume
 * are judged from the surface alone. The fixture creates the thread pool manager before each test
 * and destroys it afterwards. The last test passes the layer ranges on to smoothing.
 */
#include "mesh/MarchingCubes.h"

#include "foundation/ThreadPool.h"
#include "mesh/MaskVolume.h"
#include "mesh/MeshKernel.h"
#include "tests/mesh/MaskFixtures.h"

#include <gtest/gtest.h>

#include <QThread>
#include <QThreadPool>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <array>
#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <vector>

using namespace Utils::Multiprocessing;
using namespace maskfixtures;

namespace {

// Value copy of one extraction. With made false the vertex and triangle lists are empty, which
// tells a null mesh from a real one.
struct Surface {
    bool made = false;
    std::vector<std::array<float, 3>> vertices;
    std::vector<std::array<int32_t, 3>> triangles;
    QVector<int> blockEnds;

    // Compares element by element with exact floats, so equal surfaces also agree in vertex
    // numbering, triangle order and block ends, not just in shape.
    bool operator==(const Surface &o) const
    {
        return made == o.made && vertices == o.vertices && triangles == o.triangles && blockEnds == o.blockEnds;
    }
};

Surface extract(const MaskVolume *mask)
{
    Surface s;
    // The block ends go straight into the result, so they can be checked even when no mesh comes
    // back.
    IndexedMesh *mesh = marchingCubes(mask, s.blockEnds);
    s.made = mesh != nullptr;
    if (!mesh)
        return s;
    // The cast below relies on float vertices. Normals and neighbours are expected to be absent,
    // as the extraction does not compute them.
    EXPECT_EQ(mesh->isDouble, 0);
    EXPECT_EQ(mesh->normals, nullptr);
    EXPECT_EQ(mesh->neighbours, nullptr);
    const float *v = static_cast<const float *>(mesh->vertices);
    const int *t = mesh->triangles;
    for (int i = 0; i < mesh->vertexCount; ++i)
        s.vertices.push_back({v[3 * i], v[3 * i + 1], v[3 * i + 2]});
    for (int i = 0; i < mesh->triangleCount; ++i)
        s.triangles.push_back({t[3 * i], t[3 * i + 1], t[3 * i + 2]});
    freeIndexedMesh(mesh);
    return s;
}

// Every directed edge appears once and its reverse once: closed and consistently oriented.
::testing::AssertionResult closedAndOriented(const Surface &s)
{
    // Counts directed edges: triangle 0, 1, 2 adds 0-1, 1-2 and 2-0, and the triangle across the
    // first side has to add 1-0. A surface without triangles passes, so callers check made first.
    std::map<std::pair<int32_t, int32_t>, int> edges;
    for (const auto &t : s.triangles)
        for (int j = 0; j < 3; ++j)
            ++edges[{t[size_t(j)], t[size_t((j + 1) % 3)]}];
    for (const auto &e : edges) {
        if (e.second != 1)
            return ::testing::AssertionFailure() << "edge " << e.first.first << "-" << e.first.second << " used "
                                                 << e.second << " times";
        auto reverse = edges.find({e.first.second, e.first.first});
        if (reverse == edges.end() || reverse->second != 1)
            return ::testing::AssertionFailure() << "edge " << e.first.first << "-" << e.first.second << " is open";
    }
    return ::testing::AssertionSuccess();
}

// Sums the signed volumes of the tetrahedra between the origin and each triangle. For a closed
// surface the sum does not depend on where the origin lies, and it is positive when the triangles
// run counter-clockwise seen from outside. closedAndOriented() cannot tell this, because a surface
// turned inside out passes it as well.
double signedVolume(const Surface &s)
{
    double v = 0;
    for (const auto &t : s.triangles) {
        const auto &a = s.vertices[size_t(t[0])], &b = s.vertices[size_t(t[1])], &c = s.vertices[size_t(t[2])];
        v += (double(a[0]) * (double(b[1]) * c[2] - double(b[2]) * c[1]) -
              double(a[1]) * (double(b[0]) * c[2] - double(b[2]) * c[0]) +
              double(a[2]) * (double(b[0]) * c[1] - double(b[1]) * c[0])) /
             6.0;
    }
    return v;
}

// The midpoints of the grid edges whose two voxels differ, in order of voxel and then axis.
std::vector<std::array<float, 3>> expectedVertices(const MaskVolume *m)
{
    std::vector<std::array<float, 3>> out;
    const int64_t sx = m->sizeX, sy = m->sizeY, sz = m->sizeZ;
    for (int64_t z = 0; z < sz; ++z)
        for (int64_t y = 0; y < sy; ++y)
            for (int64_t x = 0; x < sx; ++x) {
                const int64_t i = (z * sy + y) * sx + x;
                // Distance in bits to the next voxel along x, y and z, since x runs fastest in the
                // mask.
                const int64_t step[3] = {1, sx, sx * sy};
                // Keeps a step inside the box. In a row of 5 voxels the bit after x = 4 is already
                // x = 0 of the next row, and comparing the two would invent a vertex.
                const bool inside[3] = {x + 1 < sx, y + 1 < sy, z + 1 < sz};
                for (int a = 0; a < 3; ++a)
                    if (inside[a] && voxelSet(m, i) != voxelSet(m, i + step[a])) {
                        // Starts at the voxel's absolute position and moves half a step along the
                        // one axis: a change between z = 5 and z = 6 gives 5.5.
                        std::array<float, 3> p{float(x + m->x0), float(y + m->y0), float(z + m->z0)};
                        p[size_t(a)] += 0.5f;
                        out.push_back(p);
                    }
            }
    return out;
}

// Sets about 45 percent of the inner voxels. The outer layer of the box stays empty, because a
// voxel there would leave the surface open at the box face. The generator's sequence is fixed by
// the C++ standard, so a seed gives the same mask on every platform.
MaskPtr randomMask(unsigned seed, int x0, int y0, int z0, int sx, int sy, int sz)
{
    // Box bounds are inclusive, hence the -1: 19 voxels from -7 end at 11.
    MaskPtr m(createMask(x0, x0 + sx - 1, y0, y0 + sy - 1, z0, z0 + sz - 1, 62));
    std::mt19937 rng(seed);
    for (int z = 1; z < sz - 1; ++z)
        for (int y = 1; y < sy - 1; ++y)
            for (int x = 1; x < sx - 1; ++x)
                if (rng() % 100 < 45)
                    setVoxel(m.get(), x0 + x, y0 + y, z0 + z);
    return m;
}

// Runs the extraction on a fresh thread whose pool gets the given worker count.
Surface extractWithThreads(const MaskVolume *mask, int threads)
{
    Surface s;
    runWithWorkers(threads, [&] { s = extract(mask); });
    return s;
}

class MarchingCubesTest : public ::testing::Test {
protected:
    void SetUp() override { ThreadPoolManager::create(); }
    void TearDown() override { ThreadPoolManager::destroy(); }
};

TEST_F(MarchingCubesTest, OneInnerVoxelGivesAnOctahedron)
{
    // Five voxels each way, with the voxel set below in the exact centre. The bounds differ per
    // axis and one is negative, so swapped axes or a forgotten offset would show.
    MaskPtr m(createMask(-2, 2, 10, 14, 3, 7, 62));
    setVoxel(m.get(), 0, 12, 5);
    const Surface s = extract(m.get());
    ASSERT_TRUE(s.made);
    ASSERT_EQ(s.vertices.size(), 6u);
    EXPECT_EQ(s.triangles.size(), 8u);
    // One vertex half way to each of the six empty neighbours.
    const std::vector<std::array<float, 3>> expected = {{0, 12, 4.5f}, {0, 11.5f, 5}, {-0.5f, 12, 5},
                                                        {0.5f, 12, 5}, {0, 12.5f, 5}, {0, 12, 5.5f}};
    std::vector<std::array<float, 3>> sorted = s.vertices;
    std::vector<std::array<float, 3>> sortedExpected = expected;
    // Sorted on both sides because this test is about positions only. Later tests compare the
    // order as well.
    std::sort(sorted.begin(), sorted.end());
    std::sort(sortedExpected.begin(), sortedExpected.end());
    EXPECT_EQ(sorted, sortedExpected);
    EXPECT_TRUE(closedAndOriented(s));
    EXPECT_GT(signedVolume(s), 0);
    // Five slices make four layers of cubes, and each entry is the running triangle total after
    // its layer. The voxel is in the third slice, so the layers below and above it add four
    // triangles each: 0, 4, 8, 8.
    ASSERT_EQ(s.blockEnds.size(), 4);
    EXPECT_EQ(s.blockEnds.last(), 8);
    EXPECT_EQ(s.blockEnds[0], 0) << "no cube of the lowest layer touches the voxel";
    EXPECT_EQ(s.blockEnds[1], 4);
    EXPECT_EQ(s.blockEnds[2], 8);
}

TEST_F(MarchingCubesTest, NeighbouringVoxelsWeldOrStaySeparate)
{
    // Two voxels apart would give 6 + 6 vertices and 8 + 8 triangles. Sharing a face removes the
    // vertex each had towards the other, leaving 10 vertices in one closed surface, which needs 2
    // * 10 - 4 = 16 triangles. Sharing only an edge removes nothing, and the counts stay at 12 and
    // 16.
    const struct {
        int dx, dy, dz;
        size_t vertices, triangles;
    } cases[] = {
        {1, 0, 0, 10, 16}, {0, 1, 0, 10, 16}, {0, 0, 1, 10, 16}, // sharing a face
        {1, 1, 0, 12, 16}, {0, 1, 1, 12, 16}, {1, 0, 1, 12, 16}, // sharing only an edge
    };
    for (const auto &c : cases) {
        MaskPtr m(createMask(0, 5, 0, 5, 0, 5, 62));
        setVoxel(m.get(), 2, 2, 2);
        setVoxel(m.get(), 2 + c.dx, 2 + c.dy, 2 + c.dz);
        const Surface s = extract(m.get());
        ASSERT_TRUE(s.made);
        EXPECT_EQ(s.vertices.size(), c.vertices) << c.dx << c.dy << c.dz;
        EXPECT_EQ(s.triangles.size(), c.triangles) << c.dx << c.dy << c.dz;
        // Six slices, so five layers of cubes.
        EXPECT_EQ(s.blockEnds.size(), 5);
        EXPECT_EQ(s.blockEnds.last(), int(s.triangles.size()));
        EXPECT_EQ(s.vertices, expectedVertices(m.get()));
    }
}

TEST_F(MarchingCubesTest, VoxelsOnTheBoxFacesGetNoOuterTriangles)
{
    // A vertex needs a neighbour inside the box to lie between: a corner voxel has three, one on a
    // face five, and one on a box edge four. The surface is open at the box face, so closedness is
    // not checked here.
    const struct {
        int x, y, z;
        size_t vertices, triangles;
    } cases[] = {
        {0, 0, 0, 3, 1}, // a corner of the box: one cube reaches it
        {0, 2, 2, 5, 4}, // the middle of a face: four cubes, nothing on the outer side
        {5, 5, 2, 4, 2}, // an edge of the box: two cubes
    };
    for (const auto &c : cases) {
        MaskPtr m(createMask(0, 5, 0, 5, 0, 5, 62));
        setVoxel(m.get(), c.x, c.y, c.z);
        const Surface s = extract(m.get());
        ASSERT_TRUE(s.made);
        EXPECT_EQ(s.vertices.size(), c.vertices) << c.x << c.y << c.z;
        EXPECT_EQ(s.triangles.size(), c.triangles) << c.x << c.y << c.z;
        EXPECT_EQ(s.vertices, expectedVertices(m.get()));
    }
}

TEST_F(MarchingCubesTest, NoSurfaceGivesNothing)
{
    MaskPtr empty(createMask(0, 7, 0, 7, 0, 7, 62));
    EXPECT_FALSE(extract(empty.get()).made);

    MaskPtr full(createMask(0, 7, 0, 7, 0, 7, 62));
    // The range includes its last bit, so it ends at voxelCount - 1.
    setBitRange(full->bits, 0, uint64_t(full->voxelCount - 1));
    const Surface s = extract(full.get());
    EXPECT_FALSE(s.made) << "a completely set box has no surface inside its cubes";
    EXPECT_TRUE(s.blockEnds.isEmpty());

    // A cube spans two slices, so a single slice yields no surface even with a voxel set.
    MaskPtr flat(createMask(0, 7, 0, 7, 4, 4, 62)); // one slice: no cube layer
    setVoxel(flat.get(), 3, 3, 4);
    EXPECT_FALSE(extract(flat.get()).made);
}

TEST_F(MarchingCubesTest, RandomMasksGiveClosedOrientedSurfacesOnEdgeMidpoints)
{
    for (unsigned seed : {1u, 2u, 3u}) {
        // Three different sizes and origins, two of them negative, keep axis mix-ups from
        // cancelling out.
        MaskPtr m = randomMask(seed, -7, 4, -3, 19, 13, 11);
        const Surface s = extract(m.get());
        ASSERT_TRUE(s.made);
        EXPECT_TRUE(closedAndOriented(s)) << "seed " << seed;
        EXPECT_EQ(s.vertices, expectedVertices(m.get())) << "seed " << seed;
        EXPECT_GT(signedVolume(s), 0) << "seed " << seed;
        // Eleven slices give ten layers.
        ASSERT_EQ(s.blockEnds.size(), 10);
        EXPECT_EQ(s.blockEnds.last(), int(s.triangles.size()));
        // Each layer's triangles use only vertices of its two slices.
        int begin = 0;
        // Block k covers the triangles from the previous end up to, but not including,
        // blockEnds[k].
        for (int k = 0; k < s.blockEnds.size(); ++k) {
            for (int t = begin; t < s.blockEnds[k]; ++t)
                for (int32_t v : s.triangles[size_t(t)]) {
                    // Height above the lowest slice. Layer k lies between slices k and k + 1, so
                    // its vertices sit at k, k + 0.5 or k + 1.
                    const float z = s.vertices[size_t(v)][2] - float(m->z0);
                    ASSERT_GE(z, float(k));
                    ASSERT_LE(z, float(k + 1));
                }
            begin = s.blockEnds[k];
        }
    }
}

TEST_F(MarchingCubesTest, SurfaceIsTheSameWithAnyThreadCount)
{
    MaskPtr m = randomMask(9, 0, 0, 0, 40, 33, 37);
    // The single-worker result is the reference. The others must match it exactly, so neither
    // numbering nor block ends may depend on which worker finishes first.
    const Surface one = extractWithThreads(m.get(), 1);
    ASSERT_TRUE(one.made);
    EXPECT_TRUE(closedAndOriented(one));
    for (int threads : {2, 8})
        EXPECT_TRUE(extractWithThreads(m.get(), threads) == one) << threads << " threads";
}

TEST_F(MarchingCubesTest, RowsLongerThanSixteenBitRunsKeepTheirVoxel)
{
    // Position 69000 does not fit in 16 bits and would wrap to 69000 - 65536 = 3464. With three
    // rows and three slices, the voxel is in the only row that has empty neighbours on all sides.
    MaskPtr m(createMask(0, 69999, 0, 2, 0, 2, 62));
    setVoxel(m.get(), 69000, 1, 1);
    const Surface s = extract(m.get());
    ASSERT_TRUE(s.made);
    ASSERT_EQ(s.vertices.size(), 6u);
    EXPECT_EQ(s.triangles.size(), 8u);
    EXPECT_EQ(s.vertices, expectedVertices(m.get()));
    EXPECT_TRUE(closedAndOriented(s));
}

TEST_F(MarchingCubesTest, EightThreadsMakingTheirFirstSurfaceAtOnce)
{
    // Each test runs in its own process, so these are the process's first extractions.
    MaskPtr m = randomMask(4, 0, 0, 0, 24, 20, 18);
    // The lambda waits for all its threads before it returns, so the results and the counter they
    // refer to outlive them.
    const Surface reference = [&] {
        std::vector<std::unique_ptr<QThread>> threads;
        // Sized up front: each thread writes only its own slot, and the vector never reallocates
        // while they run.
        std::vector<Surface> results(8);
        std::atomic<int> ready{0};
        for (int i = 0; i < 8; ++i)
            threads.emplace_back(QThread::create([&, i] {
                // Each thread reports in and then spins until all eight are there, so that the
                // extractions start together and anything set up on first use is really contended.
                ++ready;
                while (ready.load() < 8)
                    QThread::yieldCurrentThread();
                results[size_t(i)] = extract(m.get());
            }));
        for (auto &t : threads)
            t->start();
        for (auto &t : threads)
            t->wait();
        for (int i = 1; i < 8; ++i)
            EXPECT_TRUE(results[size_t(i)] == results[0]) << "thread " << i;
        return results[0];
    }();
    ASSERT_TRUE(reference.made);
    EXPECT_TRUE(closedAndOriented(reference));
    EXPECT_EQ(reference.vertices, expectedVertices(m.get()));
}

// Address-space limits make allocations fail inside the extraction: every limit gives either null
// or the full surface, never a crash or a half-made mesh. Runs in a child process of its own; the
// sanitizers reserve too much address space for limits to mean anything.
TEST_F(MarchingCubesTest, FailedAllocationsGiveNullOrTheWholeSurface)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "address limits do not work with the address sanitizer";
#else
    // This style runs the test binary anew for the child instead of continuing from a fork, which
    // matters in a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits with 0 only if at least one limit produced null and a later one the whole
    // surface. If no limit ever bites, or none is wide enough, it exits with 7, so the test cannot
    // pass without having tried a failed allocation.
    EXPECT_EXIT(
        {
            MaskPtr m = randomMask(6, 0, 0, 0, 128, 64, 48);
            const Surface reference = extract(m.get()); // also starts the pool's workers
            auto addressSpace = [] {
                long pages = 0;
                // The first field of statm is the total address space in pages, the amount that
                // RLIMIT_AS limits.
                FILE *f = std::fopen("/proc/self/statm", "r");
                if (!f || std::fscanf(f, "%ld", &pages) != 1)
                    std::_Exit(4);
                std::fclose(f);
                return rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE));
            };
            rlimit saved{};
            getrlimit(RLIMIT_AS, &saved);
            int nulls = 0;
            bool made = false;
            for (rlim_t extra = 0; extra < (rlim_t(64) << 20) && !made; extra += rlim_t(64) << 10) {
                rlimit limit = saved;
                // Measured again in every round, because an earlier attempt may have changed how
                // much is mapped. The margin grows in steps of 64 KiB and stays below 64 MiB.
                limit.rlim_cur = addressSpace() + extra;
                setrlimit(RLIMIT_AS, &limit);
                QVector<int> ends;
                IndexedMesh *mesh = marchingCubes(m.get(), ends);
                // Lifted at once, so that the limit applies to the extraction alone and not to the
                // checks after it.
                setrlimit(RLIMIT_AS, &saved);
                if (!mesh) {
                    ++nulls;
                    // A failed extraction must not leave block ends that describe a mesh nobody
                    // has.
                    if (!ends.isEmpty())
                        std::_Exit(5);
                    continue;
                }
                made = true;
                // Compares counts and block ends only, not the positions themselves.
                const bool same = mesh->vertexCount == int(reference.vertices.size()) &&
                                  mesh->triangleCount == int(reference.triangles.size()) &&
                                  ends == reference.blockEnds;
                freeIndexedMesh(mesh);
                if (!same)
                    std::_Exit(6);
            }
            std::_Exit(made && nulls > 0 ? 0 : 7);
        },
        ::testing::ExitedWithCode(0), "");
#endif
}

} // namespace

// The block list of marching cubes lets the neighbour lists be built in parallel: the positions
// agree with the serial build, and do not depend on the worker count.
TEST_F(MarchingCubesTest, SmoothingWithBlocksAgreesWithTheSerialBuildOnAnyWorkerCount)
{
    MaskPtr mask = randomMask(9, 0, 0, 0, 24, 20, 22);
    std::vector<std::vector<float>> withBlocks;
    std::vector<float> serial;
    for (int threads : {1, 2, 8}) {
        // A fatal assertion in here leaves only this lambda, not the test. The size check after
        // the loop catches a round that ended early.
        runWithWorkers(threads, [&] {
            QVector<int> blockEnds;
            std::unique_ptr<IndexedMesh, void (*)(IndexedMesh *)> mesh(marchingCubes(mask.get(), blockEnds), freeIndexedMesh);
            ASSERT_TRUE(mesh);
            ASSERT_FALSE(blockEnds.isEmpty());
            // One round is enough for the serial result: an empty block list selects the serial
            // build, which has no blocks to hand out to workers.
            if (threads == 1) {
                std::unique_ptr<IndexedMesh, void (*)(IndexedMesh *)> plain(marchingCubes(mask.get(), blockEnds), freeIndexedMesh);
                ASSERT_TRUE(plain->smooth(3, {}));
                const float *v = static_cast<const float *>(plain->vertices);
                serial.assign(v, v + 3 * plain->vertexCount);
            }
            ASSERT_TRUE(mesh->smooth(3, blockEnds));
            const float *v = static_cast<const float *>(mesh->vertices);
            withBlocks.emplace_back(v, v + 3 * mesh->vertexCount);
        });
    }
    ASSERT_EQ(withBlocks.size(), 3u);
    // Exact equality between worker counts, whereas the serial build is only matched to within
    // 1e-4, as float sums may round differently when neighbours are added in another order.
    EXPECT_EQ(withBlocks[0], withBlocks[1]);
    EXPECT_EQ(withBlocks[0], withBlocks[2]);
    ASSERT_EQ(serial.size(), withBlocks[0].size());
    for (size_t i = 0; i < serial.size(); ++i)
        ASSERT_NEAR(serial[i], withBlocks[0][i], 1e-4f) << i;
    // A block list that does not fit the triangles falls back to the serial build.
    runWithWorkers(4, [&] {
        QVector<int> blockEnds;
        std::unique_ptr<IndexedMesh, void (*)(IndexedMesh *)> mesh(marchingCubes(mask.get(), blockEnds), freeIndexedMesh);
        // The last end now falls one short of the triangle count. Smoothing must still succeed and
        // match the serial positions exactly, even with four workers.
        blockEnds.last() -= 1;
        ASSERT_TRUE(mesh->smooth(3, blockEnds));
        const float *v = static_cast<const float *>(mesh->vertices);
        EXPECT_EQ(std::vector<float>(v, v + 3 * mesh->vertexCount), serial);
    });
}
