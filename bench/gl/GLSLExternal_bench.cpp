// One 1024 x 1024 frame of eight overlapping transparent spheres (633,600 triangles), resolved
// per pixel (order-independent transparency) and blended in drawing order (simple mode).
// Run it through compare_vtk_depth_peeling.sh, which renders the same scene with the peer and
// prints the ratio; with ZX_GL_BENCH_IMAGE set, the first resolved frame is saved there.
#include "gl/GLSLExternal.h"
#include "gl/GLSLImmediate.h"
#include "gl/GLSLMaterial.h"
#include "gl/GLSLState.h"
#include "gl/matrix/GLSLMatrixStack.h"

#include <QApplication>
#include <QImage>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int frameSide = 1024;
constexpr int slices = 220;
constexpr int stacks = 181;

// The scene shared with the peer script: unit-sphere meshes of 220 slices and 181 stacks
// (79,200 triangles each) at the corners of a cube, grey with opacity 0.3, unlit, seen in a
// 30 degree perspective from (0, 0, 6).
struct Scene {
    // Both buffer names stay 0 until build() runs; renderFrames deletes them itself, as the struct
    // has no destructor.
    GLuint vertexBuffer = 0;
    GLuint indexBuffer = 0;
    int indexCount = 0;
    std::vector<QVector3D> centres;

    // Needs a current GL context. One mesh is uploaded and drawn eight times, so the buffers hold
    // 39,602 vertices: the top pole at index 0, 180 rings of 220, and the bottom pole at 39,601.
    void build(QOpenGLFunctions *f)
    {
        std::vector<float> vertices;
        auto add = [&](float x, float y, float z) { vertices.insert(vertices.end(), {x, y, z}); };
        add(0, 0, 1);
        // The poles are left out of the rings: i = 0 and i = stacks would each give 220 copies of
        // a single point.
        for (int i = 1; i < stacks; ++i) {
            const double theta = M_PI * i / stacks;
            for (int j = 0; j < slices; ++j) {
                const double phi = 2 * M_PI * j / slices;
                add(float(std::cos(phi) * std::sin(theta)), float(std::sin(phi) * std::sin(theta)),
                    float(std::cos(theta)));
            }
        }
        add(0, 0, -1);
        const unsigned bottom = unsigned(vertices.size() / 3 - 1);
        // Rings count from 1, after the top pole: ring(1, 0) is 1 and ring(2, 0) is 221. The
        // modulo closes the seam, so ring(1, 220) is vertex 1 again and no column is stored twice.
        auto ring = [](int r, int j) { return unsigned(1 + (r - 1) * slices + (j % slices)); };
        std::vector<unsigned> indices;
        // The 179 bands between neighbouring rings take two triangles per cell, 78,760 in all; the
        // two pole fans below add 440 to reach 79,200.
        for (int r = 1; r < stacks - 1; ++r)
            for (int j = 0; j < slices; ++j)
                indices.insert(indices.end(), {ring(r, j), ring(r, j + 1), ring(r + 1, j + 1), ring(r, j),
                                               ring(r + 1, j + 1), ring(r + 1, j)});
        // The fans run through their rings in opposite directions, so that both caps face outwards
        // like the bands.
        for (int j = 0; j < slices; ++j) {
            indices.insert(indices.end(), {bottom, ring(stacks - 1, j), ring(stacks - 1, j + 1)});
            indices.insert(indices.end(), {0u, ring(1, j + 1), ring(1, j)});
        }
        indexCount = int(indices.size());
        f->glGenBuffers(1, &vertexBuffer);
        f->glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
        f->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * 4), vertices.data(), GL_STATIC_DRAW);
        f->glGenBuffers(1, &indexBuffer);
        f->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
        f->glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * 4), indices.data(), GL_STATIC_DRAW);
        f->glBindBuffer(GL_ARRAY_BUFFER, 0);
        f->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        // The three low bits of i choose the signs of x, y and z: i = 5 gives (0.5, -0.5, 0.5).
        for (int i = 0; i < 8; ++i)
            centres.push_back(QVector3D(i & 1 ? 0.5f : -0.5f, i & 2 ? 0.5f : -0.5f, i & 4 ? 0.5f : -0.5f));
    }

    // Runs whenever the renderer emits signalDraw. The spheres are drawn in the transparent pass
    // alone; in any other pass they would be drawn again.
    void draw(QOpenGLFunctions *f) const
    {
        if (GLSL::passKind() != GLSLTransparentPass)
            return;
        // An alpha of 77 out of 255 is the nearest step to an opacity of 0.3.
        const GLSLMaterial material = GLSL::withDiffuse(GLSL::material3D, QColor(128, 128, 128, 77));
        for (const QVector3D &centre : centres) {
            GLSL::pushMatrix(GLSLModelStack);
            QMatrix4x4 m;
            // The matrix scales a vertex first and moves it second, so the centres keep their
            // places. With radius 0.8 and centres 1 apart, neighbouring spheres overlap.
            m.translate(centre);
            m.scale(0.8f);
            GLSL::multMatrix(GLSLModelStack, m);
            f->glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
            GLSL::setAttribute(QStringLiteral("atrVertex"), 3, GL_FLOAT, false, 0, nullptr);
            // The position buffer serves as the normals too, since on a unit sphere about the
            // origin the two are the same vectors.
            GLSL::setAttribute(QStringLiteral("atrNormal"), 3, GL_FLOAT, false, 0, nullptr);
            f->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
            GLSL::drawElements(GL_TRIANGLES, indexCount, GL_UNSIGNED_INT, nullptr, material);
            f->glBindBuffer(GL_ARRAY_BUFFER, 0);
            f->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
            GLSL::clearAttributes();
            GLSL::popMatrix(GLSLModelStack);
        }
    }
};

// Sets up the scene, the renderer and the target, draws one untimed frame, then times the rest.
// GLSL::initialize() must have succeeded before, and the context is made current first because the
// buffers and the framebuffer need it.
void renderFrames(benchmark::State &state, bool simple)
{
    GLSL::makeCurrent();
    QOpenGLFunctions *f = GLSL::functions();
    Scene scene;
    scene.build(f);
    GLSLExternal external(true);
    external.resize(frameSide, frameSide);
    QOpenGLFramebufferObjectFormat format;
    format.setAttachment(QOpenGLFramebufferObject::Depth);
    QOpenGLFramebufferObject target(frameSide, frameSide, format);
    // The lambda holds references to scene and f. Both are declared before external and so outlive
    // it.
    QObject::connect(&external, &GLSLExternal::signalDraw, [&] { scene.draw(f); });

    GLSL::resetMatrixStacks();
    // From the eye at z = 6 the spheres span distances of about 4.7 to 7.3, well inside the clip
    // range of 1 to 20.
    GLSL::matrix(GLSLProjectionStack).perspective(30, 1, 1, 20);
    GLSL::matrix(GLSLViewStack).lookAt(QVector3D(0, 0, 6), QVector3D(0, 0, 0), QVector3D(0, 1, 0));
    auto frame = [&] {
        f->glClearColor(0, 0, 0, 1);
        external.render(simple, &target);
        // GL calls may return before the work is done; without this wait the timing would cover
        // little more than queuing the commands.
        f->glFinish();
    };
    // Keeps first-use costs out of the timing, and leaves a finished picture in the target for the
    // optional save below.
    frame();
    const QByteArray imagePath = qgetenv("ZX_GL_BENCH_IMAGE");
    if (!simple && !imagePath.isEmpty()) {
        // The raw colour channels: the resolved alpha is not the picture's.
        std::vector<unsigned char> rgba(size_t(frameSide) * frameSide * 4);
        target.bind();
        f->glReadPixels(0, 0, frameSide, frameSide, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        QImage image(frameSide, frameSide, QImage::Format_RGB888);
        for (int y = 0; y < frameSide; ++y)
            for (int x = 0; x < frameSide; ++x) {
                // GL reads rows from the bottom up while QImage counts from the top, so image row
                // 0 takes GL row 1023.
                const unsigned char *p = &rgba[(size_t(frameSide - 1 - y) * frameSide + size_t(x)) * 4];
                image.setPixel(x, y, qRgb(p[0], p[1], p[2]));
            }
        image.save(QString::fromLocal8Bit(imagePath));
    }
    for (auto _ : state)
        frame();
    state.counters["triangles"] = double(scene.indexCount / 3 * 8);
    // Deleting buffers needs the context, so this comes before doneCurrent().
    f->glDeleteBuffers(1, &scene.vertexBuffer);
    f->glDeleteBuffers(1, &scene.indexBuffer);
    GLSL::doneCurrent();
}

void BM_TransparentSpheresResolved(benchmark::State &state)
{
    // Checked before renderFrames touches any GL state. The simple mode has no such check and runs
    // at other pipeline levels too.
    if (GLSL::pipelineLevel() != 3) {
        state.SkipWithError("needs the GL 4.3 pipeline");
        return;
    }
    renderFrames(state, false);
}

void BM_TransparentSpheresSimple(benchmark::State &state)
{
    renderFrames(state, true);
}

BENCHMARK(BM_TransparentSpheresResolved)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TransparentSpheresSimple)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // Qt requires this attribute to be set before the application object is constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // Runs before the benchmark library starts, so a GL failure ends the program with 1 and its
    // message rather than with failed benchmarks.
    const GLSLResult result = GLSL::initialize();
    if (result.code != 0) {
        fprintf(stderr, "GL start-up failed: %s\n", qPrintable(result.message));
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    GLSL::shutdown();
    return 0;
}
