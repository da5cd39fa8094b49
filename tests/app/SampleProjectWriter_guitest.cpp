/*
 * Writes the sample project, reads its ellipsoid surface back from the PLY file and splits it with
 * a curved sheet as a GL mesh. The volumes then tell whether the cut lost or doubled any part. The
 * uncut mesh must be closed first, since the later comparisons measure against its volume.
 */
#include "app/sample/SampleProjectWriter.h"

#include "mesh/MeshReaders.h"
#include "mesh/gl/GLMesh.h"
#include "tests/gl/GLTestFixture.h"
#include "tests/mesh/gl/GLMeshCutChecks.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

namespace {

class SampleMeshCutTest : public gltest::GLFixture {};

} // namespace

TEST_F(SampleMeshCutTest, TheSampleSurfaceCutsIntoTwoClosedParts)
{
    QTemporaryDir dir;
    SampleProjectWriter writer;
    ASSERT_TRUE(writer.write(dir.path()));
    QFile file(dir.filePath(QStringLiteral("Segmentation/Ellipsoid/mesh.ply")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    MeshData data;
    QString error;
    ASSERT_TRUE(readPlyMesh(&file, &data, &error)) << qPrintable(error);
    GLMesh mesh;
    mesh.setPositions(data.positions.constData(), data.positions.size(), int(sizeof(QVector3D)), 0,
                      data.indices.constData(), data.indices.size(), true);
    bool closed = false;
    const double whole = glmeshchecks::closedVolume(mesh, &closed);
    ASSERT_TRUE(closed);
    // A sheet bent through the middle of the ellipsoid, wider than it.
    const QVector3D axes = writer.phantoms.first().semiAxes;
    // Twice the largest semi-axis is the longest diameter: a semi-axis of 50 gives a span of 100.
    const double span = 2 * std::max({axes.x(), axes.y(), axes.z()});
    GLMesh sheet, inner, outer;
    glmeshchecks::upload(sheet, glmeshchecks::bentSheet(span, 0.13 * axes.z(), 0.1 * axes.z() / (span * span), 23));
    ASSERT_TRUE(mesh.cutByMesh(&sheet, &inner, &outer));
    bool innerClosed = false, outerClosed = false;
    const double vi = glmeshchecks::closedVolume(inner, &innerClosed), vo = glmeshchecks::closedVolume(outer, &outerClosed);
    EXPECT_TRUE(innerClosed);
    EXPECT_TRUE(outerClosed);
    // The lower bounds rule out a cut that leaves one part nearly empty, which the sum alone would
    // accept.
    EXPECT_GT(vi, 0.3 * whole);
    EXPECT_GT(vo, 0.2 * whole);
    EXPECT_NEAR(vi + vo, whole, 1e-4 * whole);
}
