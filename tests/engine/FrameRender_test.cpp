#include "EngineTestSupport.h"

#include "engine/RayCastFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

struct FrameScene {
    VolumePtr volume;
    WorkerPoolPtr pool;
    ScenePtr scene;
    int w, h;
    std::vector<uint32_t> image;

    FrameScene(VolumePtr v, int width, int height, int threads = 4)
        : volume(std::move(v)), pool(makeStartedPool(threads)), scene(sceneCreate(nullptr)), w(width), h(height)
    {
        sceneSetWorkerPool(scene.get(), pool.get());
        EXPECT_EQ(sceneSetLayerVolume(scene.get(), 0, volume.get(), nullptr), EngineOk);
        image.assign(size_t(w) * h, 0);
        EXPECT_EQ(sceneSetOutputImage(scene.get(), image.data(), w, h, 4 * w), EngineOk);
    }
    uint8_t byteAt(int x, int y, int k) const { return uint8_t(image[size_t(y) * w + x] >> (8 * k)); }
    // Opacity a and ambient colour of every value v of the volume.
    template <typename F> void transfer(F f)
    {
        for (int v = volume->minimum; v <= volume->maximum; ++v) {
            float a, r, g, b;
            f(v, a, r, g, b);
            sceneSetMaskOpacity(scene.get(), 0, 0, v, a);
            sceneSetMaskMaterial(scene.get(), 0, 0, MaterialAmbient, v, r, g, b);
        }
    }
};

// A soft ellipsoid off the volume's centre: smooth in every direction, so that an image rendered
// at another resolution and resampled differs from the full frame only a little, and lopsided,
// so that a shifted or flipped image shows.
VolumePtr softEllipsoid(int n)
{
    std::vector<uint16_t> values(size_t(n) * n * n);
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const double dx = (x - 0.42 * n) / (0.3 * n), dy = (y - 0.55 * n) / (0.22 * n),
                             dz = (z - 0.5 * n) / (0.35 * n);
                const double r2 = dx * dx + dy * dy + dz * dz;
                values[(size_t(z) * n + y) * n + x] = uint16_t(r2 < 1 ? 200 * (1 - r2) : 0);
            }
    return makeVolume(n, n, n, values, 0, 200);
}

struct Moments {
    double alpha = 0, x = 0, y = 0;
};

Moments alphaMoments(const FrameScene &f)
{
    Moments m;
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x) {
            const double a = f.byteAt(x, y, 3);
            m.alpha += a;
            m.x += a * (x + 0.5);
            m.y += a * (y + 0.5);
        }
    m.x /= m.alpha;
    m.y /= m.alpha;
    return m;
}

} // namespace

// While the user drags, the volume view renders at a reduced (or raised) scale and resamples the
// image onto the output: the object stays where the full frame has it, at its size and colour.
TEST(FrameRender, FramesAtOtherRenderScalesMatchTheFullFrame)
{
    FrameScene f(softEllipsoid(40), 96, 80);
    f.transfer([](int v, float &a, float &r, float &g, float &b) {
        a = v / 400.0f;
        r = 1;
        g = v / 200.0f;
        b = 0.5f;
    });
    ASSERT_EQ(sceneSetProjection(f.scene.get(), ProjectionOrthographic, -0.6, 0.6, -0.5, 0.5, -2, 2), EngineOk);
    ASSERT_EQ(sceneRotateModelView(f.scene.get(), AxisY, 25), EngineOk);
    ASSERT_EQ(sceneRender(f.scene.get()), EngineOk);
    const std::vector<uint32_t> full = f.image;
    const Moments reference = alphaMoments(f);
    ASSERT_GT(reference.alpha, 255.0 * 200);

    struct Case {
        double scale;
        double meanDifference; // per channel, in bytes
    } cases[] = {{0.5, 1.5}, {0.3, 3.0}, {2.0, 0.75}};
    for (const Case &c : cases) {
        SCOPED_TRACE("scale " + std::to_string(c.scale));
        ASSERT_EQ(sceneSetRenderScale(f.scene.get(), c.scale), EngineOk);
        std::fill(f.image.begin(), f.image.end(), 0x12345678u);
        ASSERT_EQ(sceneRender(f.scene.get()), EngineOk);
        const Moments m = alphaMoments(f);
        EXPECT_NEAR(m.x, reference.x, 0.1);
        EXPECT_NEAR(m.y, reference.y, 0.1);
        EXPECT_NEAR(m.alpha / reference.alpha, 1.0, 0.02);
        double sum = 0;
        for (size_t i = 0; i < full.size(); ++i)
            for (int k = 0; k < 4; ++k) {
                const int a = int(full[i] >> (8 * k) & 0xff), b = int(f.image[i] >> (8 * k) & 0xff);
                sum += std::abs(a - b);
                if (k < 3) {
                    ASSERT_LE(b, int(f.image[i] >> 24)) << "premultiplied colour above its alpha at " << i;
                }
            }
        EXPECT_LT(sum / (4.0 * full.size()), c.meanDifference);
        // The corners lie outside the object: nothing there, whatever the output held.
        EXPECT_EQ(f.image.front(), 0u);
        EXPECT_EQ(f.image.back(), 0u);
    }
    ASSERT_EQ(sceneSetRenderScale(f.scene.get(), 1), EngineOk);
    ASSERT_EQ(sceneRender(f.scene.get()), EngineOk);
    EXPECT_EQ(f.image, full) << "back at scale 1 the frame is the full frame again";
}

namespace {

// Curve points: position, then the direction that rows follow, then the ray direction.
std::vector<float> curvePoints(const std::vector<std::array<float, 3>> &positions)
{
    std::vector<float> points;
    for (const auto &p : positions)
        points.insert(points.end(), {p[0], p[1], p[2], 0, 1, 0, 0, 0, 1});
    return points;
}

} // namespace

// A straight curve through the middle of the volume along x, its rows along y and its rays along
// z, shows the volume as the plain view along z does, pixel for pixel.
TEST(FrameRender, AStraightCurveShowsWhatThePlainViewShows)
{
    for (int maximum : {0, 1}) {
        SCOPED_TRACE(maximum ? "maximum projection" : "compositing");
        FrameScene f(makeRandomVolume(21, 21, 21, 7), 40, 36);
        f.transfer([](int v, float &a, float &r, float &g, float &b) {
            a = v / 800.0f;
            r = v / 200.0f;
            g = 1 - v / 200.0f;
            b = 0.3f;
        });
        // Pixels one 32nd of a model unit apart, so that every position is exact in both modes.
        ASSERT_EQ(sceneSetProjection(f.scene.get(), ProjectionOrthographic, -0.625, 0.625, -0.5625, 0.5625, -2, 2),
                  EngineOk);
        if (maximum) {
            ASSERT_EQ(sceneSetOption(f.scene.get(), OptionMaximum), EngineOk);
        }
        ASSERT_EQ(sceneRender(f.scene.get()), EngineOk);
        const std::vector<uint32_t> plain = f.image;
        const std::vector<float> points = curvePoints({{0, 10, 10}, {20, 10, 10}});
        ASSERT_EQ(sceneSetCurve(f.scene.get(), 0, points.data(), 2), EngineOk);
        ASSERT_EQ(sceneSetOption(f.scene.get(), OptionCurved), EngineOk);
        std::fill(f.image.begin(), f.image.end(), 0u);
        ASSERT_EQ(sceneRender(f.scene.get()), EngineOk);
        int drawn = 0;
        for (int y = 0; y < f.h; ++y)
            for (int x = 0; x < f.w; ++x) {
                ASSERT_EQ(f.image[size_t(y) * f.w + x], plain[size_t(y) * f.w + x]) << x << " " << y;
                drawn += plain[size_t(y) * f.w + x] != 0;
            }
        EXPECT_GT(drawn, f.w * f.h / 2);
    }
}

// A bent curve: each column's rays leave the curve at its arc length, rows step along the row
// direction. A volume that is constant along the rays and linear across them makes each maximum
// projection pixel the value at its point on the curve's surface.
TEST(FrameRender, ABentCurveSamplesEachColumnAtItsArcLength)
{
    const int n = 21;
    std::vector<uint16_t> values(size_t(n) * n * n);
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                values[(size_t(z) * n + y) * n + x] = uint16_t(3 * x + 5 * y + 10);
    FrameScene f(makeVolume(n, n, n, values, 0, 200), 40, 36);
    f.transfer([](int v, float &a, float &r, float &g, float &b) {
        a = 1;
        r = (v + 1) / 255.0f; // red shows the stored value
        g = b = 0;
    });
    ASSERT_EQ(sceneSetProjection(f.scene.get(), ProjectionOrthographic, -0.625, 0.625, -0.5625, 0.5625, -2, 2),
              EngineOk);
    ASSERT_EQ(sceneSetOption(f.scene.get(), OptionMaximum), EngineOk);
    // A V in the plane z = 10: down from (2, 3) to (10, 9), up again to (18, 3); 10 + 10 long.
    const std::vector<float> points = curvePoints({{2, 3, 10}, {10, 9, 10}, {18, 3, 10}});
    ASSERT_EQ(sceneSetCurve(f.scene.get(), 0, points.data(), 3), EngineOk);
    ASSERT_EQ(sceneSetOption(f.scene.get(), OptionCurved), EngineOk);
    ASSERT_EQ(sceneRender(f.scene.get()), EngineOk);
    // Column i at eye x = -0.609375 + i / 32 lies at arc length 10 + 20 eye x (the middle of the
    // path at the centre, 20 voxels per model unit); row j is 20 eye y further along y.
    const double length = 20;
    int checked = 0, empty = 0;
    for (int i = 0; i < f.w; ++i) {
        const double ex = -0.609375 + i / 32.0, s = length / 2 + (n - 1) * ex;
        for (int j = 0; j < f.h; ++j) {
            const uint32_t pixel = f.image[size_t(j) * f.w + i];
            if (s < 0 || s > length) {
                EXPECT_EQ(pixel, 0u) << "column " << i << " lies beyond the curve's ends";
                empty += 1;
                continue;
            }
            const double ey = -0.546875 + j / 32.0;
            const double k = s < 10 ? s / 10 : (s - 10) / 10;
            const double px = s < 10 ? 2 + 8 * k : 10 + 8 * k;
            const double py = (s < 10 ? 3 + 6 * k : 9 - 6 * k) + (n - 1) * ey;
            if (py < 0 || py > n - 1)
                continue;
            const double expected = 3 * px + 5 * py + 10 + 1;
            EXPECT_NEAR(int(pixel >> 16 & 0xff), expected, 1.0) << "column " << i << " row " << j;
            checked += 1;
        }
    }
    EXPECT_GT(checked, 400);
    EXPECT_GT(empty, 0);
}

// One pass of one layer, asked for on its own, draws what that layer's pass of a frame draws;
// device types outside the family and layers that do not exist draw nothing.
TEST(FrameRender, ALayerPassOnItsOwnDrawsTheFramesPass)
{
    FrameScene f(softEllipsoid(24), 40, 30);
    f.transfer([](int v, float &a, float &r, float &g, float &b) {
        a = v / 300.0f;
        r = g = 1;
        b = v / 200.0f;
    });
    ASSERT_EQ(sceneSetProjection(f.scene.get(), ProjectionOrthographic, -0.6, 0.6, -0.5, 0.5, -2, 2), EngineOk);
    ASSERT_EQ(sceneRender(f.scene.get()), EngineOk); // brings the tables up to date
    const std::vector<uint32_t> frame = f.image;
    std::fill(f.image.begin(), f.image.end(), 0u);
    f.scene->renderMode = sceneGetLayerRenderMode(f.scene.get(), 0, RenderShaded);
    ASSERT_EQ(sceneRenderLayerPass(f.scene.get(), 0, DeviceCpu, nullptr), EngineOk);
    EXPECT_EQ(f.image, frame);
    const int rect[4] = {5, 6, 20, 12};
    std::fill(f.image.begin(), f.image.end(), 0u);
    ASSERT_EQ(sceneRenderLayerPass(f.scene.get(), 0, DeviceCpu, rect), EngineOk);
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x) {
            const bool inside = x >= 5 && x <= 20 && y >= 6 && y <= 12;
            ASSERT_EQ(f.image[size_t(y) * f.w + x], inside ? frame[size_t(y) * f.w + x] : 0u) << x << " " << y;
        }
    struct Case {
        int layer, type;
        EngineStatus status;
    } cases[] = {{0, DeviceOpenCl, EngineNotSupported}, {0, 1204, EngineInvalidArgument}, {0, 0, EngineInvalidArgument},
                 {1, DeviceCpu, EngineNothingToDo}, {-1, DeviceCpu, EngineNothingToDo}};
    for (const Case &c : cases)
        EXPECT_EQ(sceneRenderLayerPass(f.scene.get(), c.layer, c.type, nullptr), c.status) << c.layer << " " << c.type;
    EXPECT_EQ(sceneRenderLayerPass(nullptr, 0, DeviceCpu, nullptr), EngineInvalidArgument);
}

// The ray set-up by projection type: the orthographic one for type 1, the perspective one for
// type 2 and for any other; the layer set-up the frames use accepts only the two types.
TEST(FrameRender, RaySetUpFollowsTheProjectionType)
{
    FrameScene f(softEllipsoid(12), 32, 24, 1);
    struct Case {
        int type;
        bool perspective;
    } cases[] = {{ProjectionOrthographic, false}, {ProjectionPerspective, true}, {3, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        if (c.perspective)
            ASSERT_EQ(sceneSetProjection(f.scene.get(), ProjectionPerspective, -0.3, 0.35, -0.3, 0.3, 1.5, 9), EngineOk);
        else
            ASSERT_EQ(sceneSetProjection(f.scene.get(), ProjectionOrthographic, -0.6, 0.7, -0.5, 0.5, -2, 2), EngineOk);
        f.scene->projectionType = c.type;
        RayCastFrame chosen{}, direct{};
        ASSERT_EQ(sceneSetupRays(f.scene.get(), 0, 0.5, 0.25, &chosen), EngineOk);
        ASSERT_EQ((c.perspective ? sceneSetupRaysPerspective : sceneSetupRaysOrtho)(f.scene.get(), 0, 0.5, 0.25, &direct),
                  EngineOk);
        EXPECT_EQ(chosen.projectionType, c.perspective ? ProjectionPerspective : ProjectionOrthographic);
        EXPECT_EQ(chosen.dx, direct.dx);
        EXPECT_EQ(chosen.dy, direct.dy);
        EXPECT_EQ(chosen.x0, direct.x0);
        EXPECT_EQ(chosen.y0, direct.y0);
        EXPECT_EQ(chosen.nearDistance, direct.nearDistance);
        Matrix4x4d view;
        ASSERT_EQ(sceneGetLayerViewMatrix(f.scene.get(), 0, &view), EngineOk);
        const Matrix4x4d product = view * chosen.eyeToVoxel;
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(product(r, k), r == k ? 1 : 0, 1e-12);
        RayCastFrame layerFrame{};
        EXPECT_EQ(sceneSetupLayerRays(f.scene.get(), 0, 0.5, 0.25, &layerFrame),
                  c.type == 3 ? EngineNothingToDo : EngineOk);
    }
    // A perspective set-up of a projection with no usable near plane is refused.
    ASSERT_EQ(sceneSetProjection(f.scene.get(), ProjectionOrthographic, -0.6, 0.7, -0.5, 0.5, -2, 2), EngineOk);
    f.scene->projectionType = 3;
    RayCastFrame frame{};
    EXPECT_EQ(sceneSetupRays(f.scene.get(), 0, 1, 0.5, &frame), EngineSingularMatrix);
}
