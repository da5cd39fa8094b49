/*
 * Builds the sphere, cylinder, disk and box meshes and checks vertex and index counts, chosen
 * points and normals. Cylinder and disk write into a mesh cache, which the cylinder test reuses
 * across calls to see what is rebuilt.
 */
#include "gl/GLSLShapes.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(GLSLShapes, SphereMeshCountsAndPoles)
{
    std::vector<QVector3D> positions;
    std::vector<unsigned> indices;
    GLSL::buildSphereMesh(20, 10, positions, indices);
    // Nine inner rings of 20 points plus two poles give 182. The two caps have 20 triangles each
    // and the 8 bands 40 each: 360 triangles, 1080 indices.
    EXPECT_EQ(positions.size(), 182u);
    EXPECT_EQ(indices.size(), 1080u);
    EXPECT_EQ(positions.front(), QVector3D(0, 0, 1));
    EXPECT_NEAR(positions.back().z(), -1, 1e-6);
    for (const QVector3D &p : positions)
        EXPECT_NEAR(p.length(), 1, 1e-5);
    for (unsigned i : indices)
        EXPECT_LT(i, positions.size());
}

TEST(GLSLShapes, CylinderRingsAndCaching)
{
    GLSLMeshCache cache;
    GLSL::buildCylinderMesh(cache, 1, 1, 1, 9, 1);
    EXPECT_EQ(cache.positions.size(), 18u);
    EXPECT_EQ(cache.indices.size(), 54u);
    // Rings are stored one after another, so with 9 slices point 9 opens the second ring, at full
    // height.
    EXPECT_EQ(cache.positions[9].z(), 1);

    // A cone frustum: radius per ring from the ring index.
    GLSL::buildCylinderMesh(cache, 2, 0, 4, 10, 5);
    EXPECT_EQ(cache.positions.size(), 60u);
    // Point 10 opens ring 1 of 5: radius 2 + (0 - 2) / 5 = 1.6, height 4 / 5 = 0.8.
    EXPECT_NEAR(QVector2D(cache.positions[10].toVector2D()).length(), 1.6f, 1e-5);
    EXPECT_NEAR(cache.positions[10].z(), 0.8f, 1e-5);
    // Height 0: a flat ring of finite points.
    GLSL::buildCylinderMesh(cache, 1, 3, 0, 10, 5);
    for (const QVector3D &p : cache.positions) {
        EXPECT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()));
        EXPECT_EQ(p.z(), 0);
    }
    EXPECT_NEAR(QVector2D(cache.positions.back().toVector2D()).length(), 3, 1e-5);

    // Only the indices depend on slices and stacks alone.
    const unsigned *before = cache.indices.data();
    GLSL::buildCylinderMesh(cache, 5, 5, 2, 10, 5);
    // Radii and height changed but 10 slices and 5 stacks did not, so the index storage stays in
    // place.
    EXPECT_EQ(cache.indices.data(), before);
    EXPECT_EQ(cache.radius0, 5);

    GLSLMeshCache disk;
    GLSL::buildDiskMesh(disk, 0.5f, 1, 10, 1);
    EXPECT_EQ(disk.positions.size(), 20u);
    EXPECT_EQ(disk.indices.size(), 60u);
    EXPECT_EQ(disk.normals[3], QVector3D(0, 0, 1));
    EXPECT_NEAR(QVector2D(disk.positions[15].toVector2D()).length(), 1, 1e-5);
}

TEST(GLSLShapes, BoxAndSphericalPoints)
{
    std::vector<float> box;
    GLSL::buildBoxMesh(box);
    ASSERT_EQ(box.size(), 24u * 6);
    for (size_t v = 0; v < 24; ++v) {
        const QVector3D p(box[v * 6], box[v * 6 + 1], box[v * 6 + 2]);
        const QVector3D n(box[v * 6 + 3], box[v * 6 + 4], box[v * 6 + 5]);
        // Holds when each normal points outward from a face half a unit from the centre.
        EXPECT_FLOAT_EQ(QVector3D::dotProduct(p, n), 0.5f);
        EXPECT_FLOAT_EQ(std::fabs(p.x()), 0.5f);
    }
    const QVector3D p = GLSL::sphericalPoint(float(M_PI / 2), float(M_PI / 2));
    EXPECT_NEAR(p.y(), 1, 1e-6);
    EXPECT_NEAR(p.x(), 0, 1e-6);
}
