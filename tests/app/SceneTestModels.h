#pragma once

// Scenes of real models for the model list's tests: boxes entered through the scene's own
// project path, with the shared GL context the models' geometry needs.

#include "app/project/records/ProjectStructure.h"
#include "gl/GLSLState.h"
#include "mesh/MeshReaders.h"
#include "scene/Model3D.h"
#include "scene/Scene.h"

#include <gtest/gtest.h>

#include <QPair>

namespace apptest {

// An axis-aligned box from lo to hi, twelve outward-facing triangles.
inline MeshData boxMesh(const QVector3D &lo, const QVector3D &hi)
{
    MeshData mesh;
    for (int i = 0; i < 8; ++i)
        mesh.positions.append(QVector3D(i & 1 ? hi.x() : lo.x(), i & 2 ? hi.y() : lo.y(), i & 4 ? hi.z() : lo.z()));
    const unsigned faces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                   {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    for (const auto &f : faces)
        mesh.indices << f[0] << f[1] << f[2];
    return mesh;
}

// Starts the GL state once per test process and keeps the share context current for the test.
class SceneFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_result = GLSL::initialize(); }
    static void TearDownTestSuite() { GLSL::shutdown(); }
    void SetUp() override
    {
        ASSERT_EQ(s_result.code, 0) << qPrintable(s_result.message);
        GLSL::makeCurrent();
    }
    void TearDown() override { GLSL::doneCurrent(); }

    // Adds a 10 mm cube (or the given box) named name with the colour and visibility; its id.
    int addModel(Scene &scene, const QString &name, const QColor &color = QColor(200, 100, 50),
                 bool visible = true, const QVector3D &lo = {0, 0, 0}, const QVector3D &hi = {10, 10, 10})
    {
        ProjectStructure structure;
        structure.name = name;
        structure.color = color;
        structure.alpha = color.alpha();
        structure.mesh.visible = visible;
        scene.addModel(boxMesh(lo, hi), qMakePair(name.toLower(), structure), QStringLiteral("1.2.3"), QMatrix4x4());
        return scene.modelId(scene.count() - 1);
    }

    static QVector<int> ids(const Scene &scene)
    {
        QVector<int> out;
        for (int i = 0; i < scene.count(); ++i)
            out << scene.modelId(i);
        return out;
    }

    static QColor colorOf(const Scene &scene, int id)
    {
        return scene.model(scene.indexOf(id))->material().diffuse;
    }

    static inline GLSLResult s_result;
};

} // namespace apptest
