/*
 * Checks the cutting of an indexed triangle mesh by a plane, from single triangles up to a whole
 * sphere. make builds a mesh and its octree from a fixture shape, and the tests pass both to the
 * plane queries. Small meshes pin down the borderline cases, such as a touched corner or a side
 * lying in the plane, and the sphere checks the summed length of the segments.
 */
#include "mesh/MeshContour.h"
#include "mesh/MeshKernel.h"
#include "tests/mesh/MeshFixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct Deleter {
    void operator()(IndexedMesh *m) const { freeIndexedMesh(m); }
    void operator()(MeshOctree *o) const { freeOctree(o); }
};

// Members are destroyed in reverse order, so the octree goes before the mesh it was built from.
struct Indexed {
    std::unique_ptr<IndexedMesh, Deleter> mesh;
    std::unique_ptr<MeshOctree, Deleter> octree;
};

Indexed make(const meshfixtures::Shape &s)
{
    const std::vector<float> f = s.floatVertices();
    // The arrays come from malloc and are handed to the mesh; nothing here frees them. Asking for
    // at least one element avoids malloc(0), which may return null.
    auto *v = static_cast<float *>(std::malloc(std::max<size_t>(f.size(), 1) * sizeof(float)));
    auto *t = static_cast<int *>(std::malloc(std::max<size_t>(s.triangles.size(), 1) * sizeof(int)));
    std::memcpy(v, f.data(), f.size() * sizeof(float));
    std::memcpy(t, s.triangles.data(), s.triangles.size() * sizeof(int));
    Indexed out;
    out.mesh.reset(createIndexedMesh(0, 0, v, s.vertexCount(), t, s.triangleCount(), nullptr));
    out.octree.reset(buildIndexedMeshOctree(out.mesh.get(), 0));
    return out;
}

} // namespace

TEST(MeshContour, TrianglePlaneCases)
{
    // One triangle (0,0,0) (2,0,0) (0,2,0) and a second sharing its side 1-2 below it.
    meshfixtures::Shape s{{0, 0, 0, 2, 0, 0, 0, 2, 0, 2, 2, -1}, {0, 1, 2, 2, 1, 3}};
    Indexed m = make(s);
    struct Case {
        const char *name;
        double plane[4];
        int segments;
    } cases[] = {
        {"through a corner and across the opposite side", {1, -1, 0, 0}, 2},
        {"touching one corner only", {1, 1, 0, 0}, 0},
        {"triangle 0 in the plane", {0, 0, 1, 0}, 1},  // only triangle 1 reports its side 1-2
        {"missing both", {0, 0, 1, 5}, 0},
    };
    for (const Case &c : cases) {
        // The stale entry must not survive: when segments are found there has to be exactly one
        // tag per segment, made from the 4 passed in.
        QVector<QPair<int, int>> tags{{9, 9}};
        const QVector<ContourSegment> segments =
            intersectIndexedMeshWithPlane(m.mesh.get(), m.octree.get(), c.plane, &tags, 4);
        EXPECT_EQ(segments.size(), c.segments) << c.name;
        if (c.segments > 0) {
            EXPECT_EQ(tags.size(), segments.size()) << c.name;
            for (const auto &t : tags)
                EXPECT_EQ(t, qMakePair(4, 4));
        }
    }
    double params[2];
    const double diagonal[4] = {1, -1, 0, 0};
    // The plane x = y meets triangle 0 at the start of side 0, parameter 0, and halfway along side
    // 1, from (2,0,0) to (0,2,0), at (1,1,0).
    EXPECT_EQ(intersectIndexedTriangleWithPlane(m.mesh.get(), 0, diagonal, params), qMakePair(0, 1));
    EXPECT_EQ(params[0], 0.0);
    EXPECT_EQ(params[1], 0.5);
    const double z0[4] = {0, 0, 1, 0};
    EXPECT_EQ(intersectIndexedTriangleWithPlane(m.mesh.get(), 0, z0, params).first, -1);
    EXPECT_EQ(intersectIndexedTriangleWithPlane(m.mesh.get(), 1, z0, params), qMakePair(0, 1));
    // A side in the plane is reported once by each triangle beside it.
    meshfixtures::Shape tent{{0, 0, 0, 0, 2, 0, 1, 1, 1, -1, 1, 1}, {0, 1, 2, 1, 0, 3}};
    Indexed t = make(tent);
    const double x0[4] = {1, 0, 0, 0};
    EXPECT_EQ(intersectIndexedMeshWithPlane(t.mesh.get(), t.octree.get(), x0, nullptr, 0).size(), 2);
    EXPECT_TRUE(findIndexedTrianglesOnPlane(nullptr, t.octree.get(), x0).isEmpty());
    EXPECT_TRUE(findIndexedTrianglesOnPlane(t.mesh.get(), nullptr, x0).isEmpty());
}

TEST(MeshContour, PlaneThroughASphereCentreMeasuresItsCircumference)
{
    const double r = 20;
    // No ring or meridian lies in the planes (a side in the plane counts once per triangle).
    Indexed m = make(meshfixtures::uvSphere(r, 91, 180, 3, -4, 5));
    const double c = std::cos(0.1), s = std::sin(0.1);
    // A plane is a normal and an offset d with n.p = d. Each d is the normal times the centre (3,
    // -4, 5), so each plane passes through the centre.
    for (const auto &plane : {std::array<double, 4>{0, 0, 1, 5}, std::array<double, 4>{c, s, 0, c * 3 - s * 4},
                              std::array<double, 4>{0.6, 0.8, 0, 0.6 * 3 - 0.8 * 4}}) {
        const QVector<ContourSegment> segments =
            intersectIndexedMeshWithPlane(m.mesh.get(), m.octree.get(), plane.data(), nullptr, 0);
        double total = 0;
        for (const ContourSegment &s : segments)
            total += std::sqrt(std::pow(s.end[0] - s.start[0], 2) + std::pow(s.end[1] - s.start[1], 2) +
                               std::pow(s.end[2] - s.start[2], 2));
        // The section is a polygon inside the circle of length 125.7, so it comes out a little
        // short; one percent allows for that.
        EXPECT_NEAR(total, 2 * std::acos(-1.0) * r, 0.01 * 2 * std::acos(-1.0) * r);
    }
}
