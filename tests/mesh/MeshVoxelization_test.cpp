#include "mesh/MeshVoxelization.h"

#include "foundation/Matrix4x4d.h"
#include "mesh/MeshKernel.h"
#include "tests/mesh/MaskFixtures.h"
#include "tests/mesh/MeshFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace maskfixtures;
using namespace meshfixtures;

namespace {

struct MeshDeleter {
    void operator()(TriMesh *m) const { freeMesh(m); }
};
using MeshPtr = std::unique_ptr<TriMesh, MeshDeleter>;

MeshPtr meshWithOctree(const Shape &s, bool octree = true)
{
    MeshPtr m(createMesh(s.vertices.data(), 0, s.vertexCount(), s.triangles.data(), 0, s.triangleCount(), nullptr));
    if (m && octree) {
        EXPECT_TRUE(buildMeshOctree(m.get(), 0));
    }
    return m;
}

std::vector<uint32_t> planeCopy(const MaskVolume *m) { return {m->bits, m->bits + m->wordCount}; }

int64_t setBits(const MaskVolume *m)
{
    int64_t n = 0;
    for (int64_t i = 0; i < m->voxelCount; ++i)
        n += voxelSet(m, i);
    return n;
}

} // namespace

TEST(MeshVoxelizationTest, ABoxSetsTheVoxelsWhoseSamplePointLiesInsideOnceAndAgain)
{
    MaskPtr mask(createMask(1, 6, 1, 6, 1, 6, 56));
    ASSERT_TRUE(mask);
    MeshPtr box = meshWithOctree(cube(3, 2, 2, 2));
    const Matrix4x4d identity;
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(voxelizeMesh(mask.get(), mask->bits, box.get(), identity), 27);
        for (int z = 1; z <= 6; ++z)
            for (int y = 1; y <= 6; ++y)
                for (int x = 1; x <= 6; ++x) {
                    const bool inside = x >= 2 && x <= 4 && y >= 2 && y <= 4 && z >= 2 && z <= 4;
                    ASSERT_EQ(voxelSet(mask.get(), voxelBit(mask.get(), x, y, z)), inside) << x << y << z;
                }
    }
}

TEST(MeshVoxelizationTest, AMeshBeyondTheBoxIsClippedToIt)
{
    MaskPtr mask(createMask(0, 5, 0, 4, 0, 3, 56));
    MeshPtr box = meshWithOctree(cube(20, -7, -7, -7));
    EXPECT_EQ(voxelizeMesh(mask.get(), mask->aux2, box.get(), Matrix4x4d()), 6 * 5 * 4);
    for (int64_t i = 0; i < mask->voxelCount; ++i)
        ASSERT_TRUE(bitSet(mask->aux2, i));
    EXPECT_EQ(setBits(mask.get()), 0); // the main plane was not the target
}

TEST(MeshVoxelizationTest, NoMeshOrNoOctreeWritesNothing)
{
    MaskPtr mask(createMask(0, 7, 0, 7, 0, 7, 56));
    mask->bits[3] = 0x5a5a5a5au;
    const std::vector<uint32_t> before = planeCopy(mask.get());
    MeshPtr plain = meshWithOctree(cube(4, 1, 1, 1), false);
    EXPECT_EQ(voxelizeMesh(mask.get(), mask->bits, nullptr, Matrix4x4d()), -1);
    EXPECT_EQ(voxelizeMesh(mask.get(), mask->bits, plain.get(), Matrix4x4d()), -1);
    EXPECT_EQ(planeCopy(mask.get()), before);
}

TEST(MeshVoxelizationTest, RowsThroughVerticesCountCrossingsByWhereTheBoundaryGoes)
{
    struct Case {
        const char *name;
        QVector<QLineF> list; // ordered as the slicer orders a row's segments
        QVector<std::pair<int, int>> spans;
    };
    const Case cases[] = {
        // The row touches the apex of a peak: no span opens there, the next pair fills.
        {"turning vertex", {QLineF(2, 0, 5, 3), QLineF(5, 3, 8, 0), QLineF(10, 0, 10, 6), QLineF(12, 6, 12, 0)}, {{10, 12}}},
        // The boundary passes on through a vertex on the row: one crossing.
        {"passing vertex", {QLineF(2, 0, 3, 3), QLineF(3, 3, 2, 6), QLineF(8, 0, 8, 6)}, {{3, 8}}},
        // A horizontal edge on the row extends the opening crossing to its far end.
        {"horizontal edge", {QLineF(1, 0, 2, 3), QLineF(2, 3, 4, 3), QLineF(4, 3, 5, 6), QLineF(9, 0, 9, 6)}, {{4, 9}}},
        // An opening without a closing crossing (an open mesh) is dropped.
        {"unclosed", {QLineF(1, 0, 1, 6), QLineF(4, 0, 4, 6), QLineF(7, 0, 7, 6)}, {{1, 4}}},
        // Spans are clipped to the grid's columns.
        {"clipped", {QLineF(-3.5, 0, -3.5, 6), QLineF(30.5, 0, 30.5, 6)}, {{0, 15}}},
    };
    for (const Case &c : cases) {
        const QVector<RowSpan> spans = buildRowSpans(3, c.list, 16);
        QVector<std::pair<int, int>> got;
        for (const RowSpan &s : spans)
            got.append({s.first, s.last});
        EXPECT_EQ(got, c.spans) << c.name;
    }
}

// A convex sphere at an arbitrary offset: a voxel is set exactly when its sample point lies behind
// every face plane (points within 1e-4 of a plane are left out of the comparison).
TEST(MeshVoxelizationTest, AConvexMeshSetsExactlyTheVoxelsBehindAllItsFaces)
{
    std::mt19937 rng(21);
    std::uniform_real_distribution<double> offset(0, 1);
    const double cx = 10 + offset(rng), cy = 9 + offset(rng), cz = 11 + offset(rng);
    const Shape s = uvSphere(7.3, 9, 14, cx, cy, cz);
    MeshPtr sphere = meshWithOctree(s);
    MaskPtr mask(createMask(0, 21, 0, 20, 0, 22, 56));
    const int64_t count = voxelizeMesh(mask.get(), mask->bits, sphere.get(), Matrix4x4d());
    EXPECT_EQ(count, setBits(mask.get()));

    struct Face {
        double n[3], w;
    };
    std::vector<Face> faces;
    for (int t = 0; t < s.triangleCount(); ++t) {
        const double *a = &s.vertices[size_t(3 * s.triangles[3 * t])];
        const double *b = &s.vertices[size_t(3 * s.triangles[3 * t + 1])];
        const double *c = &s.vertices[size_t(3 * s.triangles[3 * t + 2])];
        const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        Face f{{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]}, 0};
        const double l = std::sqrt(f.n[0] * f.n[0] + f.n[1] * f.n[1] + f.n[2] * f.n[2]);
        if (l < 1e-12)
            continue;
        for (double &k : f.n)
            k /= l;
        f.w = f.n[0] * a[0] + f.n[1] * a[1] + f.n[2] * a[2];
        faces.push_back(f);
    }
    int64_t compared = 0, wrong = 0;
    for (int z = 0; z <= 22; ++z)
        for (int y = 0; y <= 20; ++y)
            for (int x = 0; x <= 21; ++x) {
                const double p[3] = {x + 0.001, y + 0.001, z + 0.001};
                double worst = -1e300;
                for (const Face &f : faces)
                    worst = std::max(worst, f.n[0] * p[0] + f.n[1] * p[1] + f.n[2] * p[2] - f.w);
                if (std::fabs(worst) <= 1e-4)
                    continue;
                ++compared;
                wrong += voxelSet(mask.get(), voxelBit(mask.get(), x, y, z)) != (worst < 0);
            }
    EXPECT_GT(compared, 10000);
    EXPECT_GT(count, 1000);
    EXPECT_EQ(wrong, 0);
}

TEST(MeshVoxelizationTest, TheTransformMapsVoxelsIntoMeshCoordinates)
{
    // Voxels of 0.5 units, the box's origin at (10, 10, 10): the cube of side 2 at (10.4, ...)
    // covers voxel samples 1 ... 4 on each axis.
    double values[16] = {0.5, 0, 0, 10, 0, 0.5, 0, 10, 0, 0, 0.5, 10, 0, 0, 0, 1};
    const Matrix4x4d scaled(values);
    MaskPtr mask(createMask(0, 7, 0, 7, 0, 7, 56));
    MeshPtr box = meshWithOctree(cube(2, 10.4, 10.4, 10.4));
    EXPECT_EQ(voxelizeMesh(mask.get(), mask->bits, box.get(), scaled), 64);
    EXPECT_TRUE(voxelSet(mask.get(), voxelBit(mask.get(), 1, 1, 1)));
    EXPECT_TRUE(voxelSet(mask.get(), voxelBit(mask.get(), 4, 4, 4)));
    EXPECT_FALSE(voxelSet(mask.get(), voxelBit(mask.get(), 5, 4, 4)));
}
