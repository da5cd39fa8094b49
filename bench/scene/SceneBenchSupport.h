#pragma once

// What the scene benchmarks share: the application with the GL state around the benchmarks, and
// a UV sphere of radius 50.

#include "gl/GLSLState.h"
#include "mesh/MeshReaders.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <functional>

namespace scenebench {

// Starts the application and the GL state, runs body (which runs the benchmarks and answers the
// exit code), then shuts the state down. Needs an X display.
inline int runWithGL(int argc, char **argv, const std::function<int()> &body)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const GLSLResult started = GLSL::initialize();
    if (started.code != 0) {
        std::fprintf(stderr, "GL start-up failed: %s\n", qPrintable(started.message));
        return 1;
    }
    const int code = body();
    GLSL::shutdown();
    return code;
}

// A UV sphere of radius 50 with one vertex at each pole: 2 segments (rings - 1) triangles.
inline MeshData uvSphere(int rings, int segments)
{
    MeshData mesh;
    const double pi = 3.14159265358979323846;
    mesh.positions.append(QVector3D(0, 0, 50));
    for (int r = 1; r < rings; ++r) {
        const double theta = pi * r / rings;
        for (int s = 0; s < segments; ++s) {
            const double phi = 2 * pi * s / segments;
            mesh.positions.append(QVector3D(float(50 * std::sin(theta) * std::cos(phi)),
                                            float(50 * std::sin(theta) * std::sin(phi)), float(50 * std::cos(theta))));
        }
    }
    mesh.positions.append(QVector3D(0, 0, -50));
    const auto at = [segments](int ring, int s) { return unsigned(1 + (ring - 1) * segments + s % segments); };
    const unsigned south = unsigned(mesh.positions.size() - 1);
    for (int s = 0; s < segments; ++s)
        mesh.indices << 0 << at(1, s) << at(1, s + 1);
    for (int r = 1; r < rings - 1; ++r) {
        for (int s = 0; s < segments; ++s) {
            mesh.indices << at(r, s) << at(r + 1, s) << at(r + 1, s + 1);
            mesh.indices << at(r, s) << at(r + 1, s + 1) << at(r, s + 1);
        }
    }
    for (int s = 0; s < segments; ++s)
        mesh.indices << south << at(rings - 1, s + 1) << at(rings - 1, s);
    return mesh;
}

} // namespace scenebench
