/*
 * Checks the transform that gives each voxel of a bit mask the position of a nearest set voxel,
 * along with the distance transforms that go with it. Masks are set bit by bit in a Plane and
 * passed on as raw words, and the results are compared with a brute-force search, with rows worked
 * out by hand or with one another. Further tests cover the addressing and sharing of a volume's
 * block, sizes that are refused and runs with different numbers of workers. The fixture creates
 * the thread pool before each test and destroys it afterwards.
 */
#include "mesh/FeatureVolume.h"

#include "foundation/ThreadPool.h"
#include "tests/mesh/MaskFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

using namespace Utils::Multiprocessing;
using namespace maskfixtures;

namespace {

// A bit plane of sx * sy * sz voxels, x fastest.
struct Plane {
    int dims[3];
    std::vector<uint32_t> words;
    // Rounds up to whole words and adds one more: 7 * 9 * 35 = 2205 voxels need 69 words and get
    // 70, so reading one word past the last bit stays inside the buffer.
    Plane(int sx, int sy, int sz) : dims{sx, sy, sz}, words(size_t((int64_t(sx) * sy * sz + 31) / 32 + 1), 0u) {}
    // Rows follow one another without padding, so a row can start in the middle of a word: in a
    // plane 7 wide, (0, 1, 0) is bit 7 of the first word.
    int64_t bit(int x, int y, int z) const { return (int64_t(z) * dims[1] + y) * dims[0] + x; }
    // The upper part of the index picks the word and the low five bits the bit in it: index 37 is
    // bit 5 of word 1.
    void set(int x, int y, int z) { words[size_t(bit(x, y, z) >> 5)] |= 1u << (bit(x, y, z) & 31); }
    bool get(int x, int y, int z) const { return bitSet(words.data(), bit(x, y, z)); }
};

struct Point {
    int x, y, z;
};

std::vector<Point> setVoxels(const Plane &p)
{
    std::vector<Point> out;
    for (int z = 0; z < p.dims[2]; ++z)
        for (int y = 0; y < p.dims[1]; ++y)
            for (int x = 0; x < p.dims[0]; ++x)
                if (p.get(x, y, z))
                    out.push_back({x, y, z});
    return out;
}

int64_t squaredDistance(int x, int y, int z, const Point &s)
{
    // Whole numbers in 64 bits keep the comparison of distances exact, however far apart the
    // voxels are.
    const int64_t dx = x - s.x, dy = y - s.y, dz = z - s.z;
    return dx * dx + dy * dy + dz * dz;
}

// Every voxel's feature is a set voxel at the smallest distance any set voxel has (ties may pick
// any of the nearest); with no set voxel every feature is (-1, -1, -1).
::testing::AssertionResult matchesBruteForce(const Plane &p, const FeatureVolume &f)
{
    if (!f.elements)
        return ::testing::AssertionFailure() << "no elements";
    const std::vector<Point> seeds = setVoxels(p);
    // Wrong voxels are counted rather than reported at the first one, so the message shows how far
    // a failure spreads.
    int64_t wrong = 0;
    for (int z = 0; z < p.dims[2]; ++z)
        for (int y = 0; y < p.dims[1]; ++y)
            for (int x = 0; x < p.dims[0]; ++x) {
                const FeatureElement e = f.at(x, y, z);
                if (seeds.empty()) {
                    wrong += e.x != -1 || e.y != -1 || e.z != -1;
                    continue;
                }
                int64_t best = std::numeric_limits<int64_t>::max();
                for (const Point &s : seeds)
                    best = std::min(best, squaredDistance(x, y, z, s));
                // The range is tested before the bit is read, because a position such as (-1, -1,
                // -1) has no bit in the plane.
                const bool onSeed = e.x >= 0 && e.x < p.dims[0] && e.y >= 0 && e.y < p.dims[1] && e.z >= 0
                                    && e.z < p.dims[2] && p.get(e.x, e.y, e.z);
                wrong += !onSeed || squaredDistance(x, y, z, {e.x, e.y, e.z}) != best;
            }
    if (wrong)
        return ::testing::AssertionFailure() << wrong << " voxels have no nearest feature";
    return ::testing::AssertionSuccess();
}

class FeatureVolumeTest : public ::testing::Test {
protected:
    void SetUp() override { ThreadPoolManager::create(); }
    void TearDown() override { ThreadPoolManager::destroy(); }
};

} // namespace

TEST_F(FeatureVolumeTest, FeaturesAreTheNearestSetVoxels)
{
    struct Case {
        int sx, sy, sz;
        double density;  // < 0: every voxel; 0: none; else the chance of a voxel being set
        // The default of -1 matches no voxel. The last case uses 1000 = (4 * 17 + 8) * 13 + 12,
        // which is voxel (12, 8, 4).
        int single = -1; // one voxel by bit index
    };
    const Case cases[] = {{1, 1, 1, -1}, {1, 1, 1, 0},     {7, 9, 35, 0.02}, {7, 9, 35, 0.3},
                          {40, 5, 70, 0.01}, {40, 5, 70, 0}, {40, 5, 70, -1}, {13, 17, 11, 0, 1000}};
    // The fixed seed repeats the same masks on each run. The generator carries on from case to
    // case, so a random case put in front changes the masks of those behind it.
    std::mt19937 rng(7);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.sx << "x" << c.sy << "x" << c.sz << " density " << c.density);
        Plane p(c.sx, c.sy, c.sz);
        std::uniform_real_distribution<double> u(0, 1);
        for (int z = 0; z < c.sz; ++z)
            for (int y = 0; y < c.sy; ++y)
                for (int x = 0; x < c.sx; ++x)
                    if (c.density < 0 || (c.density > 0 && u(rng) < c.density) || p.bit(x, y, z) == c.single)
                        p.set(x, y, z);
        const FeatureVolume f = computeFeatureTransform(p.dims, p.words.data());
        EXPECT_TRUE(matchesBruteForce(p, f));
    }
}

TEST_F(FeatureVolumeTest, EquidistantPositionsKeepTheLowerSite)
{
    Plane p(6, 1, 1);
    p.set(0, 0, 0);
    p.set(4, 0, 0);
    const FeatureVolume f = computeFeatureTransform(p.dims, p.words.data());
    // Position 2 is two steps from both sites and takes the lower one, 0; position 3 is nearer to
    // 4. The brute-force check accepts either site for a tie, so this rule is pinned down only by
    // rows like this one.
    const int expected[6] = {0, 0, 0, 4, 4, 4};
    for (int x = 0; x < 6; ++x)
        EXPECT_EQ(f.at(x, 0, 0).x, expected[x]) << "position " << x;
}

// Rows longer than the run buffer and lines longer than the site stack of a fixed-size layout,
// and squared distances beyond single precision's exact integers.
TEST_F(FeatureVolumeTest, LongLinesAndLargeDistancesStayExact)
{
    {
        Plane full(10000, 1, 1);
        for (int x = 0; x < 10000; ++x)
            full.set(x, 0, 0);
        const FeatureVolume f = computeFeatureTransform(full.dims, full.words.data());
        ASSERT_TRUE(f.elements);
        // With each voxel set, each one is its own nearest at distance 0.
        for (int x = 0; x < 10000; ++x)
            ASSERT_EQ(f.at(x, 0, 0).x, x);
    }
    {
        Plane alternating(5000, 1, 1);
        for (int x = 0; x < 5000; x += 2)
            alternating.set(x, 0, 0);
        const FeatureVolume f = computeFeatureTransform(alternating.dims, alternating.words.data());
        ASSERT_TRUE(f.elements);
        // Even positions are set. An odd x has a site on both sides at distance 1 and takes the
        // lower, x - 1; 4999 has 4998 as its only neighbour.
        for (int x = 0; x < 5000; ++x)
            ASSERT_EQ(f.at(x, 0, 0).x, x - (x & 1)) << x;
    }
    {
        // Seeds in column 0 only: far along x every squared distance passes 2^24.
        Plane wide(6000, 64, 1);
        std::vector<int> rows;
        std::mt19937 rng(3);
        for (int y = 0; y < 64; ++y)
            if (rng() % 5 == 0) {
                wide.set(0, y, 0);
                rows.push_back(y);
            }
        // Without a seed row the loop below would have nothing to compare with.
        ASSERT_FALSE(rows.empty());
        const FeatureVolume f = computeFeatureTransform(wide.dims, wide.words.data());
        ASSERT_TRUE(f.elements);
        int64_t wrong = 0;
        // All seeds share column 0, so the nearest row is the same for all x of a line. At x =
        // 5000 the squared distance starts at 25000000, where single precision moves in steps of
        // 2, so rows 0 and 1 away would look equally near.
        for (int y = 0; y < 64; ++y) {
            int best = 1 << 30;
            for (int r : rows)
                best = std::min(best, std::abs(r - y));
            for (int x = 0; x < 6000; ++x) {
                const FeatureElement e = f.at(x, y, 0);
                // Only the distance in y is compared, which accepts either row when one above and
                // one below are equally near.
                wrong += e.x != 0 || std::abs(e.y - y) != best;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(FeatureVolumeTest, SizesOutsideTheLimitsGiveNoElements)
{
    std::vector<uint32_t> words(16, 0u);
    // A zero, a negative and an overlong side. A position up to 40000 does not fit the 16-bit
    // coordinates of a feature, and the mask has only 512 bits, so that size has to be refused
    // before the mask is read.
    const int sizes[][3] = {{0, 4, 4}, {4, -1, 4}, {4, 4, 40000}};
    for (const auto &dims : sizes) {
        const FeatureVolume f = computeFeatureTransform(dims, words.data());
        EXPECT_EQ(f.elements, nullptr) << dims[0] << " " << dims[1] << " " << dims[2];
    }
}

TEST_F(FeatureVolumeTest, BrickedOffsetsAddressEveryVoxelOnceInsideTheBlock)
{
    const FeatureVolume v(7, 9, 35, nullptr, 3, 4, 33, 2);
    ASSERT_TRUE(v.elements);
    // The set drops repeats, so a size of 7 * 9 * 35 = 2205 means that no two voxels share an
    // element.
    std::set<int64_t> seen;
    for (int z = 0; z < 35; ++z)
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 7; ++x) {
                const int64_t i = v.indexOf(x, y, z);
                EXPECT_TRUE(i >= 0 && i <= v.lastIndex());
                seen.insert(i);
            }
    EXPECT_EQ(seen.size(), size_t(7 * 9 * 35));
    EXPECT_LT(v.lastIndex(), v.blockElementCount());
    // Positions -1 and -2 in x and 35 and 36 in z repeat the offset of the border voxel, so
    // looking up a neighbour there lands on the border itself.
    for (int m = 1; m <= 2; ++m) {
        EXPECT_EQ(v.offsetsX[-m], v.offsetsX[0]);
        EXPECT_EQ(v.offsetsZ[34 + m], v.offsetsZ[34]);
    }
    // Copies share the block; a move leaves the source empty.
    FeatureVolume copy = v;
    EXPECT_EQ(copy.elements, v.elements);
    FeatureVolume moved = std::move(copy);
    EXPECT_EQ(moved.elements, v.elements);
    EXPECT_EQ(copy.elements, nullptr);
    EXPECT_EQ(copy.offsetsX, nullptr);
    // The offset tables have to move together with the block, or the new owner could not find its
    // voxels.
    EXPECT_EQ(moved.indexOf(6, 8, 34), v.indexOf(6, 8, 34));
}

TEST_F(FeatureVolumeTest, DistanceTransformsEqualTheFeaturesDistances)
{
    Plane p(23, 11, 19);
    std::mt19937 rng(11);
    for (int i = 0; i < 12; ++i)
        p.set(int(rng() % 23), int(rng() % 11), int(rng() % 19));
    const FeatureVolume f = computeFeatureTransform(p.dims, p.words.data());
    const DistanceVolume squared = computeSquaredDistanceTransform(p.dims, p.words.data());
    const DistanceVolume plain = computeDistanceTransform(p.dims, p.words.data());
    DistanceVolume bySlices(23, 11, 19, nullptr, 3, 4, 33, 2);
    ASSERT_TRUE(f.elements && squared.elements && plain.elements && bySlices.elements);
    for (int z = 0; z < 19; ++z)
        for (int y = 0; y < 11; ++y)
            for (int x = 0; x < 23; ++x)
                bySlices.at(x, y, z) = p.get(x, y, z) ? 0.0f : -1.0f;
    // Works in place: the volume goes in with 0 at set voxels and -1 elsewhere, and comes out
    // holding squared distances.
    computeSquaredDistanceTransformBySlices(bySlices);
    for (int z = 0; z < 19; ++z)
        for (int y = 0; y < 11; ++y)
            for (int x = 0; x < 23; ++x) {
                const FeatureElement e = f.at(x, y, z);
                // The largest value possible here is 22 * 22 + 10 * 10 + 18 * 18 = 908, which a
                // float holds exactly, so the squared volumes are compared for equality. Only the
                // root is rounded and gets a tolerance.
                const float expected = float(squaredDistance(x, y, z, {e.x, e.y, e.z}));
                ASSERT_EQ(squared.at(x, y, z), expected);
                ASSERT_EQ(bySlices.at(x, y, z), expected);
                ASSERT_FLOAT_EQ(plain.at(x, y, z), std::sqrt(expected));
            }

    Plane empty(5, 4, 3);
    const DistanceVolume none = computeDistanceTransform(empty.dims, empty.words.data());
    ASSERT_TRUE(none.elements);
    // Without a set voxel the distance is -1. That marker must not go through the square root,
    // which would turn it into NaN.
    EXPECT_EQ(none.at(4, 3, 2), -1.0f);
}

TEST_F(FeatureVolumeTest, WorkerCountsGiveTheSameFeatures)
{
    Plane p(31, 29, 37);
    std::mt19937 rng(5);
    for (int i = 0; i < 60; ++i)
        p.set(int(rng() % 31), int(rng() % 29), int(rng() % 37));
    std::vector<std::vector<int16_t>> results;
    for (int threads : {1, 2, 8}) {
        // Three numbers per voxel in x, y, z order, so equal vectors mean equal features wherever
        // the volume keeps its elements in memory.
        std::vector<int16_t> flat;
        runWithWorkers(threads, [&] {
            const FeatureVolume f = computeFeatureTransform(p.dims, p.words.data());
            for (int z = 0; z < 37; ++z)
                for (int y = 0; y < 29; ++y)
                    for (int x = 0; x < 31; ++x) {
                        const FeatureElement e = f.at(x, y, z);
                        flat.insert(flat.end(), {e.x, e.y, e.z});
                    }
        });
        results.push_back(flat);
    }
    // The features themselves are compared, not their distances, so a tie has to fall to the same
    // voxel however the work is divided.
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0], results[2]);
}
