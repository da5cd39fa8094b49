/*
 * Checks Image2D::transform, which resamples a source into a target through an affine map and
 * records the covered pixels as one span per row. Maps with positive scale and translation take a
 * separable path, turns and mirrors a per-pixel path, and the tests hold both to the same rules:
 * exact values at whole pixels, the type's minimum as fill where the source doesn't reach, and
 * flat images staying flat. Further tests demand identical bytes for different thread counts, for
 * simultaneous calls and for plain and AVX2 kernels. Target and source must share a pixel type, so
 * targets are mostly built from their source.
 */
#include "image2d/Image2D.h"
#include "image2d/ResampleFilter.h"

#include <gtest/gtest.h>

#include <QThreadPool>
#include <QTransform>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// The vector must hold at least w x h elements of exactly the type named by the second argument;
// nothing here compares T with it.
template <typename T>
Image2D makeImage(int w, int h, ImagePixelType type, const std::vector<T> &values)
{
    return Image2D(QSize(w, h), type, 1.0f, 0.0f, values.data());
}

Image2D uniform(int w, int h, ImagePixelType type, float value)
{
    Image2D image(QSize(w, h), type, 1.0f, 0.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < image.channelCount(); ++c)
                image.setPixelValue(x, y, c, value);
    return image;
}

std::vector<float> row(const Image2D &image, int y, int channel = 0)
{
    std::vector<float> r;
    for (int x = 0; x < image.width(); ++x)
        r.push_back(image.pixelValue(x, y, channel));
    return r;
}

// Holds when the region covers exactly these rows and each has the same span. Both ends of a span
// are inclusive, so RowSpan{0, 4} is five pixels.
bool sameSpans(const Image2D &image, int first, int last, RowSpan span)
{
    if (image.regionFirstRow() != first || image.regionLastRow() != last
        || image.regionSpans().size() != last - first + 1)
        return false;
    for (const RowSpan &s : image.regionSpans())
        if (!(s == span))
            return false;
    return true;
}

// Restores the global pool's thread count after a test changed it.
struct GlobalPoolCount {
    // The count is read when the object is created, so it has to be declared before the test
    // changes the pool. The destructor also runs when a failed ASSERT leaves the test early.
    int saved = QThreadPool::globalInstance()->maxThreadCount();
    ~GlobalPoolCount() { QThreadPool::globalInstance()->setMaxThreadCount(saved); }
};

} // namespace

// Filter kind 1 smooths even when nothing moves: a spike of 100 becomes 89 with 5 on each side. An
// identity transform is therefore no copy.
TEST(Image2DTransform, IdentityCubicSmoothsASpike)
{
    for (ImagePixelType type : {ImagePixelUInt8, ImagePixelInt16, ImagePixelUInt16, ImagePixelInt32,
                                ImagePixelUInt32}) {
        SCOPED_TRACE(int(type));
        Image2D source(QSize(5, 1), type, 1.0f, 0.0f);
        source.setPixelValue(2, 0, 0, 100);
        Image2D target(QSize(5, 1), source);
        ASSERT_TRUE(target.transform(source, QTransform(), 1));
        EXPECT_EQ(row(target, 0), (std::vector<float>{0, 5, 89, 5, 0}));
        EXPECT_TRUE(sameSpans(target, 0, 0, RowSpan{0, 4}));
    }
    // The same through the per-pixel path: a mirror that maps pixel x to pixel 4 - x.
    Image2D source = makeImage<uint16_t>(5, 1, ImagePixelUInt16, {0, 0, 100, 0, 0});
    Image2D target(QSize(5, 1), source);
    ASSERT_TRUE(target.transform(source, QTransform(-1, 0, 0, 1, 4, 0), 1));
    EXPECT_EQ(row(target, 0), (std::vector<float>{0, 5, 89, 5, 0}));
}

// A refused call returns false before touching anything: pixels and region stay as they were. This
// differs from a map that misses the target, which also returns false but does write the fill.
TEST(Image2DTransform, RefusesMismatchedImagesAndLeavesTheTarget)
{
    const Image2D source = uniform(4, 4, ImagePixelUInt16, 7);
    Image2D target = uniform(4, 4, ImagePixelInt16, 3);
    target.setRegion(QRectF(1, 1, 1, 1));
    EXPECT_FALSE(target.transform(source, QTransform(), 1));
    EXPECT_EQ(target.pixelValue(0, 0), 3.0f);
    EXPECT_EQ(target.regionFirstRow(), 1);

    Image2D same = uniform(4, 4, ImagePixelUInt16, 3);
    EXPECT_FALSE(same.transform(Image2D(), QTransform(), 1));
    // The 0.001 in the third column makes the map projective, and only affine maps are accepted.
    EXPECT_FALSE(same.transform(source, QTransform(1, 0, 0.001, 0, 1, 0, 0, 0, 1), 1)); // projective
    EXPECT_EQ(same.pixelValue(2, 2), 3.0f);
    Image2D empty;
    EXPECT_FALSE(empty.transform(source, QTransform(), 1));
}

TEST(Image2DTransform, ScalingCoversTheWholeTarget)
{
    const Image2D source = uniform(4, 4, ImagePixelUInt8, 50);
    Image2D target(QSize(8, 8), source);
    ASSERT_TRUE(target.transform(source, QTransform::fromScale(2, 2), 1));
    EXPECT_TRUE(sameSpans(target, 0, 7, RowSpan{0, 7}));
    // Renormalised weights keep a flat image flat, edges included.
    for (int y = 0; y < 8; ++y)
        EXPECT_EQ(row(target, y), std::vector<float>(8, 50));

    // Shrinking by 2 also covers its target, and a flat image stays flat.
    const Image2D big = uniform(16, 16, ImagePixelInt16, -300);
    Image2D small(QSize(8, 8), big);
    ASSERT_TRUE(small.transform(big, QTransform::fromScale(0.5, 0.5), 0));
    EXPECT_TRUE(sameSpans(small, 0, 7, RowSpan{0, 7}));
    for (int y = 0; y < 8; ++y)
        EXPECT_EQ(row(small, y), std::vector<float>(8, -300));
}

TEST(Image2DTransform, TranslationLeavesTheFillOutsideTheCoveredColumns)
{
    const Image2D source = uniform(6, 3, ImagePixelInt16, 1000);
    Image2D target(QSize(6, 3), source);
    ASSERT_TRUE(target.transform(source, QTransform::fromTranslate(2.5, 0), 1));
    // Target column 2 maps to source position -0.5, still within half a pixel of the first column,
    // and counts as covered. Column 1 maps to -1.5 and keeps the fill, the lowest 16-bit value.
    EXPECT_TRUE(sameSpans(target, 0, 2, RowSpan{2, 5}));
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(target.pixelValue(0, y), -32768.0f);
        EXPECT_EQ(target.pixelValue(1, y), -32768.0f);
        // At column 2 part of the kernel lies outside the source, yet the value remains 1000
        // because the weights are scaled to sum to one.
        for (int x = 2; x < 6; ++x)
            EXPECT_EQ(target.pixelValue(x, y), 1000.0f);
    }
}

TEST(Image2DTransform, AReusedTargetGetsTheFillWhereverTheSourceDoesNotReach)
{
    // Scaled and moved (the separable path), mirrored (the general path), and missing the target
    // (nothing covered): a target that held other pixels ends as a fresh one, of every type.
    const QTransform maps[] = {QTransform::fromScale(1.5, 0.75) * QTransform::fromTranslate(7.25, 4.5),
                               QTransform::fromScale(-1, 1) * QTransform::fromTranslate(20, 3),
                               QTransform::fromTranslate(500, 0)};
    for (ImagePixelType type : {ImagePixelInt8, ImagePixelUInt16, ImagePixelInt32, ImagePixelRgb}) {
        const Image2D source = uniform(16, 12, type, 77);
        const Image2D junk = uniform(40, 30, type, 55);
        for (const QTransform &m : maps) {
            SCOPED_TRACE(testing::Message() << type << " " << m.m11() << " " << m.m31());
            Image2D fresh(QSize(40, 30), source);
            Image2D reused = junk;
            const bool a = fresh.transform(source, m, 1);
            // The return values are compared with each other, since the last map covers nothing
            // and the other two do.
            EXPECT_EQ(reused.transform(source, m, 1), a);
            ASSERT_EQ(reused.byteCount(), fresh.byteCount());
            EXPECT_EQ(0, memcmp(reused.constBits(), fresh.constBits(), size_t(fresh.byteCount())));
            EXPECT_EQ(reused.regionSpans(), fresh.regionSpans());
            EXPECT_EQ(junk.pixelValue(0, 0), 55.0f); // the shared copy kept its pixels
        }
    }
}

TEST(Image2DTransform, QuarterTurnAndMirrorResampleExactlyAtWholePixels)
{
    // 5 x 4 image with distinct values; turning it a quarter lands every target pixel on a
    // source pixel, where the linear kernel reproduces the value.
    std::vector<int16_t> values;
    // Distinct values from -300 to 403, so a pixel taken from the wrong place can't match by
    // chance, and both signs are tried.
    for (int i = 0; i < 20; ++i)
        values.push_back(int16_t(i * 37 - 300));
    const Image2D source = makeImage<int16_t>(5, 4, ImagePixelInt16, values);

    // (x, y) -> (3 - y, x): a quarter turn into a 4 x 5 target.
    const QTransform turn(0, 1, -1, 0, 3, 0);
    Image2D turned(QSize(4, 5), source);
    ASSERT_TRUE(turned.transform(source, turn, 0));
    EXPECT_EQ(turned.regionFirstRow(), 0);
    EXPECT_EQ(turned.regionLastRow(), 4);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(turned.pixelValue(x, y), source.pixelValue(y, 3 - x)) << x << "," << y;

    const QTransform mirror(-1, 0, 0, 1, 4, 0);
    Image2D mirrored(QSize(5, 4), source);
    ASSERT_TRUE(mirrored.transform(source, mirror, 0));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(mirrored.pixelValue(x, y), source.pixelValue(4 - x, y)) << x << "," << y;

    // RGB: each channel with the same weights.
    Image2D rgb(QSize(5, 4), ImagePixelRgb, 1.0f, 0.0f);
    for (int i = 0; i < 20; ++i)
        for (int c = 0; c < 3; ++c)
            rgb.setPixelValue(i % 5, i / 5, c, float(i * 10 + c));
    Image2D rgbTurned(QSize(4, 5), rgb);
    ASSERT_TRUE(rgbTurned.transform(rgb, turn, 0));
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(rgbTurned.pixelValue(x, y, c), rgb.pixelValue(y, 3 - x, c));
}

TEST(Image2DTransform, BothPathsAgreeAwayFromTheEdges)
{
    // A half turn lands on whole pixels, where the per-pixel path weighs with the table's phase 0
    // and the separable identity with the same kernel values: inside the image both must agree.
    const int w = 12, h = 10;
    std::vector<uint16_t> values;
    for (int i = 0; i < w * h; ++i)
        values.push_back(uint16_t(1000 + (i * 7919) % 59000));
    const Image2D source = makeImage<uint16_t>(w, h, ImagePixelUInt16, values);
    Image2D separable(source.size(), source), general(source.size(), source);
    ASSERT_TRUE(separable.transform(source, QTransform(), 1));
    ASSERT_TRUE(general.transform(source, QTransform(-1, 0, 0, -1, w - 1, h - 1), 1));
    EXPECT_TRUE(sameSpans(general, 0, h - 1, RowSpan{0, w - 1}));
    // The outermost rows and columns are left out because the cubic kernel reaches one pixel past
    // the image there. Source pixel (x, y) is looked up at its turned place in the general result.
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x)
            EXPECT_EQ(general.pixelValue(w - 1 - x, h - 1 - y), separable.pixelValue(x, y)) << x << "," << y;
}

TEST(Image2DTransform, UnknownKindOnTheGeneralPathKeepsTheFill)
{
    const Image2D source = uniform(6, 6, ImagePixelInt16, 500);
    Image2D target(QSize(12, 12), source);
    QTransform m;
    m.translate(6, 6).rotate(30).translate(-3, -3);
    // The call still reports success and sets a region, since the map does cover the target;
    // success says nothing about the filter having produced values.
    ASSERT_TRUE(target.transform(source, m, 5));
    ASSERT_TRUE(target.hasRegion());
    for (int y = 0; y < 12; ++y)
        EXPECT_EQ(row(target, y), std::vector<float>(12, -32768));

    // On the separable path no source row is taken either: the fill stays, nothing is divided.
    Image2D scaled(QSize(12, 12), source);
    EXPECT_TRUE(scaled.transform(source, QTransform::fromScale(2, 2), 5));
    for (int y = 0; y < 12; ++y)
        EXPECT_EQ(row(scaled, y), std::vector<float>(12, -32768));
}

// Each map ends the same way: false, the target filled with the type's minimum, and spans that are
// empty. Callers can't take false to mean that the old pixels survived.
TEST(Image2DTransform, MapsThatMissTheTargetDrawNothing)
{
    const Image2D source = uniform(4, 4, ImagePixelInt8, 5);
    struct Case {
        const char *name;
        QTransform m;
    };
    QTransform rotatedAway;
    rotatedAway.translate(-100, -100).rotate(45);
    const Case cases[] = {
        {"translated away", QTransform::fromTranslate(0, 50)},
        {"rotated away", rotatedAway},
        {"shrunk to nothing", QTransform::fromScale(0.01, 0.01)},
        {"singular", QTransform(0, 0, 0, 0, 0, 0)},
        {"not finite", QTransform(qInf(), 0, 0, 1, 0, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Image2D target(QSize(4, 4), source);
        EXPECT_FALSE(target.transform(source, c.m, 1));
        for (int y = 0; y < 4; ++y)
            EXPECT_EQ(row(target, y), std::vector<float>(4, -128));
        // An empty span is written with its last column before its first, so a loop from first to
        // last does no steps.
        for (const RowSpan &s : target.regionSpans())
            EXPECT_LT(s.last, s.first);
    }
}

TEST(Image2DTransform, HighValuesDoNotWrapOnEitherPath)
{
    // 65535 x the positive cubic weights leaves the 32-bit range; the sums must not wrap.
    struct Case {
        ImagePixelType type;
        float value;
    };
    QTransform rotation;
    rotation.translate(16, 16).rotate(33).scale(1.7, 1.7).translate(-8, -8);
    for (const Case c : {Case{ImagePixelUInt16, 65535}, Case{ImagePixelUInt32, 1048575},
                         Case{ImagePixelInt32, -524288}}) {
        SCOPED_TRACE(int(c.type));
        const Image2D source = uniform(16, 16, c.type, c.value);
        // The plain scaling takes the separable path and the rotation the per-pixel one.
        for (const QTransform &m : {QTransform::fromScale(2.3, 1.9), rotation}) {
            Image2D target(QSize(32, 32), source);
            ASSERT_TRUE(target.transform(source, m, 1));
            int covered = 0;
            for (int k = 0; k < target.regionSpans().size(); ++k) {
                const int y = target.regionFirstRow() + k;
                for (int x = target.regionSpans()[k].first; x <= target.regionSpans()[k].last; ++x, ++covered)
                    ASSERT_NEAR(target.pixelValue(x, y), c.value, std::fabs(c.value) * 2e-4)
                        << x << "," << y;
            }
            // Keeps the test from passing with an empty region, where the loop above would check
            // nothing.
            EXPECT_GT(covered, 200);
        }
    }
}

TEST(Image2DTransform, ResultDoesNotDependOnTheGlobalPoolsThreadCount)
{
    // Must precede the first change of the count, so that the original number is the one restored.
    GlobalPoolCount restore;
    std::vector<uint16_t> values(64 * 48);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = uint16_t((i * 7919) % 65536);
    const Image2D source = makeImage<uint16_t>(64, 48, ImagePixelUInt16, values);
    // Large enough for more jobs than the machine has cores.
    const QTransform m = QTransform::fromScale(19.6, 21.1) * QTransform::fromTranslate(-3.25, 1.5);

    QThreadPool::globalInstance()->setMaxThreadCount(1);
    Image2D reference(QSize(1200, 1000), source);
    ASSERT_TRUE(reference.transform(source, m, 1));

    // More jobs than the machine has cores, a count of zero, and the default: all must finish
    // with the same pixels.
    for (int count : {0, 2, 3, 64, QThread::idealThreadCount()}) {
        SCOPED_TRACE(count);
        QThreadPool::globalInstance()->setMaxThreadCount(count);
        Image2D target(QSize(1200, 1000), source);
        ASSERT_TRUE(target.transform(source, m, 1));
        ASSERT_EQ(target.byteCount(), reference.byteCount());
        EXPECT_EQ(0, memcmp(target.constBits(), reference.constBits(), size_t(target.byteCount())));
        EXPECT_EQ(target.regionSpans(), reference.regionSpans());
    }
}

// All threads read the same source while each writes to a target of its own. Even and odd threads
// use different maps, so a buffer shared between calls would mix two unlike results.
TEST(Image2DTransform, TransformsOnSeveralThreadsAtOnce)
{
    std::vector<int16_t> values(40 * 30);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = int16_t((i * 104729) % 4000 - 2000);
    const Image2D source = makeImage<int16_t>(40, 30, ImagePixelInt16, values);
    QTransform turn;
    turn.translate(160, 160).rotate(20).scale(6, 6).translate(-20, -15);
    // Large enough for the axis-aligned one to be split into jobs.
    const QTransform transforms[2] = {QTransform::fromScale(8, 10.5), turn};
    Image2D references[2] = {Image2D(QSize(320, 320), source), Image2D(QSize(320, 320), source)};
    for (int k = 0; k < 2; ++k)
        ASSERT_TRUE(references[k].transform(source, transforms[k], 1));

    std::vector<std::thread> threads;
    // Each thread writes only its own element, so no lock is needed. The starting -1 would remain
    // if a thread never got to its result.
    std::vector<int> mismatches(8, -1);
    for (int t = 0; t < 8; ++t) {
        // The index is captured by value, because the loop goes on changing it while the thread
        // runs.
        threads.emplace_back([&, t] {
            int bad = 0;
            for (int round = 0; round < 10; ++round) {
                Image2D target(QSize(320, 320), source);
                target.transform(source, transforms[t % 2], 1);
                bad += memcmp(target.constBits(), references[t % 2].constBits(),
                              size_t(target.byteCount())) != 0;
            }
            mismatches[size_t(t)] = bad;
        });
    }
    // The results may be read only once all threads have ended.
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

TEST(Image2DTransform, OversizedIntermediateIsRefused)
{
    // 40000 covered columns x 20000 needed source rows x 4 bytes: more than one buffer holds.
    const Image2D source(QSize(4, 20000), ImagePixelUInt32, 1.0f, 0.0f);
    Image2D target(QSize(40000, 1), source);
    // That is 3.2 billion bytes, above the signed 32-bit limit of 2147483647, although source and
    // target are small. The vertical scale squeezes all 20000 rows into one, so all of them are
    // needed.
    EXPECT_FALSE(target.transform(source, QTransform::fromScale(10000, 1.0 / 20000), 1));
    EXPECT_FALSE(target.hasRegion());
}

TEST(Image2DTransform, SourceMayBeTheTargetItself)
{
    Image2D image = makeImage<uint8_t>(5, 1, ImagePixelUInt8, {0, 0, 100, 0, 0});
    // Each output pixel needs its neighbours' original values. Written straight over the source,
    // pixel 3 would be computed from 89 instead of 100.
    ASSERT_TRUE(image.transform(image, QTransform(), 1));
    EXPECT_EQ(row(image, 0), (std::vector<float>{0, 5, 89, 5, 0}));
}

// The predicate accepts the identity and any positive scaling with a shift. A mirror, a quarter
// turn or a shear needs the per-pixel path.
TEST(Image2DTransform, PathChoice)
{
    EXPECT_TRUE(isPositiveScaleTranslation(QTransform()));
    EXPECT_TRUE(isPositiveScaleTranslation(QTransform::fromScale(2, 0.5) * QTransform::fromTranslate(3, -1)));
    EXPECT_FALSE(isPositiveScaleTranslation(QTransform::fromScale(-1, 1)));
    EXPECT_FALSE(isPositiveScaleTranslation(QTransform().rotate(90)));
    EXPECT_FALSE(isPositiveScaleTranslation(QTransform().shear(0.1, 0)));
}

namespace {

// Restores the vector kernels after a test switched them off.
struct VectorKernels {
    // Always switches on instead of restoring a remembered state, so it suits tests that start
    // from the vector kernels.
    ~VectorKernels() { image2dSetAvx2(true); }
};

// Bytes of a type's full range, crowded at both ends so that the kernels' clamping is met often.
Image2D noisyImage(const QSize &size, ImagePixelType type, uint32_t seed)
{
    Image2D image(size, type, 1.0f, 0.0f);
    char *bits = image.bits();
    // The size of one channel, not of one pixel: an RGB image is filled byte by byte, so its
    // channels vary independently.
    const int bytes = bytesPerPixel(type) / (type == ImagePixelRgb ? 3 : 1);
    const int n = image.byteCount() / bytes;
    for (int i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const uint32_t r = seed >> 8;
        // A quarter at the lowest pattern, a quarter at the highest, the rest anywhere.
        const uint32_t top = bytes == 4 ? 0x7fffffffu : (1u << (8 * bytes)) - 1u;
        uint32_t v = (r & 3) == 0 ? 0u : ((r & 3) == 1 ? top : (r >> 2) & top);
        if (type == ImagePixelInt8 || type == ImagePixelInt16)
            v ^= 1u << (8 * bytes - 1); // both ends of the signed range
        std::memcpy(bits + int64_t(i) * bytes, &v, size_t(bytes));
    }
    return image;
}

} // namespace

TEST(Image2DTransform, VectorKernelsGiveThePlainKernelsBytes)
{
    // Declared before any switching, so the vector kernels are active again however the test ends.
    VectorKernels restore;
    image2dSetAvx2(true);
    if (!image2dUsesAvx2())
        GTEST_SKIP() << "no AVX2 on this processor";
    GlobalPoolCount keep;
    // With a fixed pool size, both kernels run under the same threading and only the switch
    // differs between the two results.
    QThreadPool::globalInstance()->setMaxThreadCount(3);
    const ImagePixelType types[] = {ImagePixelInt8,  ImagePixelUInt8, ImagePixelInt16, ImagePixelUInt16,
                                    ImagePixelInt32, ImagePixelRgb};
    struct Case {
        const char *name;
        QTransform m;
    };
    const Case cases[] = {
        {"identity", QTransform()},
        {"whole-pixel shift", QTransform::fromTranslate(1, -2)},
        {"sub-pixel shift", QTransform::fromTranslate(0.3, -0.7)},
        {"enlarged", QTransform::fromScale(1.7, 2.3) * QTransform::fromTranslate(-3.25, 1.5)},
        {"reduced", QTransform::fromScale(0.45, 0.6) * QTransform::fromTranslate(2, 0.5)},
        {"strongly reduced", QTransform::fromScale(0.13, 0.21)},
        {"partly outside", QTransform::fromTranslate(-9.5, 6.25)},
        // Turns and mirrors take the per-pixel path whichever kernels are chosen.
        {"turned", QTransform().translate(8, 4).rotate(33).scale(1.2, 1.2).translate(-6, -5)},
        {"mirrored", QTransform::fromScale(-1, 1) * QTransform::fromTranslate(20, 0.5)},
    };
    // Widths short of, at and past whole blocks of eight; the target larger and smaller than the source.
    const QSize sizes[][2] = {{QSize(13, 11), QSize(17, 9)}, {QSize(64, 40), QSize(61, 37)},
                              {QSize(7, 5), QSize(8, 8)}, {QSize(100, 3), QSize(45, 20)}};
    uint32_t seed = 7;
    for (const ImagePixelType type : types)
        for (const Case &c : cases)
            for (const auto &size : sizes)
                for (const int kind : {int(ResampleCubic), int(ResampleTriangle)}) {
                    // A new seed for each combination gives each its own noise, while repeated
                    // runs get the same sequence.
                    const Image2D source = noisyImage(size[0], type, ++seed);
                    Image2D plain(size[1], source), vector(size[1], source);
                    image2dSetAvx2(false);
                    const bool plainDrawn = plain.transform(source, c.m, kind);
                    image2dSetAvx2(true);
                    // Some small targets may not be covered at all, so the requirement is an equal
                    // return value and not success.
                    EXPECT_EQ(vector.transform(source, c.m, kind), plainDrawn);
                    ASSERT_EQ(vector.byteCount(), plain.byteCount());
                    // The whole buffer is compared, fill included, so a vector kernel that writes
                    // beyond its span is caught as well as one that rounds differently.
                    EXPECT_EQ(std::memcmp(vector.constBits(), plain.constBits(), size_t(plain.byteCount())), 0)
                        << "type " << type << ", " << c.name << ", " << size[0].width() << " x "
                        << size[0].height() << " to " << size[1].width() << " x " << size[1].height()
                        << ", filter " << kind;
                    EXPECT_EQ(vector.regionSpans(), plain.regionSpans());
                }
}
