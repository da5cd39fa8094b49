#pragma once

// Scenes of real models for the model list's tests: boxes entered through the scene's own
// project path, with the shared GL context the models' geometry needs.

#include "project/records/ProjectStructure.h"
#include "gl/GLSLState.h"
#include "tests/support/GLStateFixture.h"
#include "mesh/MeshReaders.h"
#include "tests/support/MeshTestShapes.h"
#include "scene/Model3D.h"
#include "scene/Scene.h"

#include <gtest/gtest.h>

#include <QPair>

namespace apptest {

using zxtest::boxMesh;

// Starts the GL state once per test process and keeps the share context current for the test.
class SceneFixture : public zxtest::GLStateFixture {
protected:
    void SetUp() override
    {
        GLStateFixture::SetUp();
        if (HasFatalFailure())
            return;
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

};

} // namespace apptest
