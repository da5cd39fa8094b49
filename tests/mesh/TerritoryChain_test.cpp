// The chain that derives a vessel branch's territory inside an organ: voxelise the organ and the
// two parts of the vessel tree, take the feature transform of the vessel voxels inside the organ,
// keep the organ voxels nearest the branch, and mesh and smooth them.

#include "foundation/Matrix4x4d.h"
#include "foundation/ThreadPool.h"
#include "mesh/FeatureVolume.h"
#include "mesh/MarchingCubes.h"
#include "mesh/MaskVolume.h"
#include "mesh/MeshKernel.h"
#include "mesh/MeshVoxelization.h"
#include "tests/mesh/MaskFixtures.h"
#include "tests/mesh/MeshFixtures.h"

#include <gtest/gtest.h>

#include <QVector>

#include <cmath>
#include <map>
#include <memory>

using namespace Utils::Multiprocessing;
using namespace maskfixtures;
using namespace meshfixtures;

namespace {

// One deleter with an overload for each mesh type, so that a unique_ptr to either calls the free
// function that belongs to it.
struct MeshDeleter {
    void operator()(TriMesh *m) const { freeMesh(m); }
    void operator()(IndexedMesh *m) const { freeIndexedMesh(m); }
};

// A failed build is recorded with EXPECT and not ASSERT, since ASSERT cannot be used in a function
// that returns a value.
std::unique_ptr<TriMesh, MeshDeleter> meshWithOctree(const Shape &s)
{
    std::unique_ptr<TriMesh, MeshDeleter> m(
        createMesh(s.vertices.data(), 0, s.vertexCount(), s.triangles.data(), 0, s.triangleCount(), nullptr));
    EXPECT_TRUE(m && buildMeshOctree(m.get(), 0));
    return m;
}

} // namespace

TEST(TerritoryChainTest, TheBranchTerritoryOfASphereIsAClosedHalf)
{
    ThreadPoolManager::create();
    const double c = 40, r = 30;
    auto organ = meshWithOctree(uvSphere(r, 60, 120, c, c, c));
    // The two vessels lie mirrored about the plane x = 40, at x = 25 and x = 55, and reach only 4
    // from their centres, so both are inside the organ. The nearest vessel changes at that plane,
    // which gives the branch half of the sphere.
    auto rest = meshWithOctree(uvSphere(4, 12, 24, c - 15, c, c));
    auto branch = meshWithOctree(uvSphere(4, 12, 24, c + 15, c, c));
    // Gives lo = 9 and hi = 71, one unit beyond the sphere's extent of 10 to 70 on each side.
    const int lo = int(std::floor(c - r)) - 1, hi = int(std::ceil(c + r)) + 1;
    MaskPtr mask(createMask(lo, hi, lo, hi, lo, hi, 56));
    ASSERT_TRUE(mask);
    const Matrix4x4d identity;
    ASSERT_GT(voxelizeMesh(mask.get(), mask->bits, organ.get(), identity), 0);
    ASSERT_GT(voxelizeMesh(mask.get(), mask->aux2, rest.get(), identity), 0);
    ASSERT_GT(voxelizeMesh(mask.get(), mask->aux1, branch.get(), identity), 0);

    std::vector<uint32_t> vessels(size_t(mask->wordCount));
    // Vessel voxels outside the organ are masked out a word at a time, so that no organ voxel can
    // be given a feature out there.
    for (int64_t w = 0; w < mask->wordCount; ++w)
        vessels[size_t(w)] = (mask->aux1[w] | mask->aux2[w]) & mask->bits[w];
    const int dims[3] = {mask->sizeX, mask->sizeY, mask->sizeZ};
    const FeatureVolume features = computeFeatureTransform(dims, vessels.data());
    ASSERT_TRUE(features.elements);

    std::vector<uint32_t> territory(size_t(mask->wordCount), 0u);
    int64_t organVoxels = 0, territoryVoxels = 0;
    for (int z = 0; z < dims[2]; ++z)
        for (int y = 0; y < dims[1]; ++y)
            for (int x = 0; x < dims[0]; ++x) {
                // x runs fastest, then y, then z. The bit of voxel i is bit i & 31 of word i >> 5,
                // so voxel 70 is bit 6 of word 2.
                const int64_t i = (int64_t(z) * dims[1] + y) * dims[0] + x;
                if (!bitSet(mask->bits, i))
                    continue;
                ++organVoxels;
                const FeatureElement f = features.at(x, y, z);
                const int64_t fi = (int64_t(f.z) * dims[1] + f.y) * dims[0] + f.x;
                // The bit at fi is read only when f.x is not negative. The branch's plane alone
                // decides the side, as the two vessels do not overlap.
                if (f.x >= 0 && bitSet(mask->aux1, fi)) {
                    territory[size_t(i >> 5)] |= 1u << (i & 31);
                    ++territoryVoxels;
                }
            }
    EXPECT_NEAR(double(territoryVoxels) / double(organVoxels), 0.5, 0.05);

    // The mesher is handed the whole mask, so the territory takes the organ's place in bits; the
    // organ's voxels are gone from here on.
    std::copy(territory.begin(), territory.end(), mask->bits);
    QVector<int> blockEnds;
    std::unique_ptr<IndexedMesh, MeshDeleter> surface(marchingCubes(mask.get(), blockEnds));
    ASSERT_TRUE(surface);
    ASSERT_TRUE(surface->smooth(3, blockEnds));

    // Closed: every edge is shared by exactly two triangles. Its volume is the territory's.
    std::map<std::pair<int, int>, int> edges;
    const float *v = static_cast<const float *>(surface->vertices);
    double volume = 0;
    for (int t = 0; t < surface->triangleCount; ++t) {
        const int *k = surface->triangles + 3 * t;
        // The smaller index comes first in the key, so both directions of an edge raise the same
        // count.
        for (int j = 0; j < 3; ++j)
            ++edges[{std::min(k[j], k[(j + 1) % 3]), std::max(k[j], k[(j + 1) % 3])}];
        const float *a = v + 3 * k[0], *b = v + 3 * k[1], *d = v + 3 * k[2];
        // Signed volume of the tetrahedron between the origin and the triangle, a . (b x d) / 6.
        // Over a closed surface the signed parts add up to the enclosed volume even with the
        // origin outside, as here.
        volume += (a[0] * (double(b[1]) * d[2] - double(b[2]) * d[1]) - a[1] * (double(b[0]) * d[2] - double(b[2]) * d[0])
                   + a[2] * (double(b[0]) * d[1] - double(b[1]) * d[0])) / 6.0;
    }
    for (const auto &e : edges)
        ASSERT_EQ(e.second, 2);
    // Half a sphere is 2/3 pi r^3, about 56549 for r = 30. The fabs above the ratio makes the
    // check independent of the winding.
    const double half = 2.0 / 3.0 * std::acos(-1.0) * r * r * r;
    EXPECT_NEAR(std::fabs(volume) / half, 1.0, 0.05);
    ThreadPoolManager::destroy();
}
