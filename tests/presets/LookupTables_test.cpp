/*
 * Checks how chart points become lookup tables, both through the create functions, which allocate
 * a table, and through fillLut, which writes into a buffer of the caller. The first tests fix the
 * way from a stored value through slope, intercept and window to a chart density. Later ones cover
 * the byte formats, the merging of several charts into one curve, the neighbour search and
 * interpolation behind it, and the answers to empty or bad input. Most of the small curves use an
 * invalid window, so that a density can be read directly as a stored value.
 */
#include "presets/BuiltinPresets.h"
#include "presets/RenderConfig.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace {

// Text can also express NaN, which some of the curves below need as a chart value.
FixedDecimal num(const char *text) { return presetNumber(QString::fromLatin1(text)); }

// Tables from the create functions belong to the caller and are released with free.
struct FreeDeleter {
    void operator()(void *table) const { std::free(table); }
};
template <typename T>
using Table = std::unique_ptr<T, FreeDeleter>;

// Sets density, opacity and colour only; ambient, diffuse and specular keep the defaults of
// ChartPoint, so this helper suits tests that do not look at material values.
ChartPoint point(const char *density, const char *opacity, int r, int g, int b)
{
    ChartPoint p;
    p.density = num(density);
    p.opacity = num(opacity);
    p.r = FixedDecimal(r, 3);
    p.g = FixedDecimal(g, 3);
    p.b = FixedDecimal(b, 3);
    return p;
}

// Wraps the points in one chart without sorting them or removing duplicates, so a test can pass
// them in any order. The type is not set here; the tests get absolute densities by passing
// WindowLevel(), which is not a valid window.
RenderConfig absoluteConfig(const QVector<ChartPoint> &points, const QString &chart = "c")
{
    RenderConfig config;
    config.setNull(false);
    RenderConfigChart c(chart);
    c.points = points;
    config.addChart(c);
    return config;
}

const RescaleSlopeIntercept noRescale;

} // namespace

TEST(LookupTables, GreyLevelOverACtWindow)
{
    const RenderConfig grey = createGreyLevelConfig();
    // Real values are stored - 1024, so the window -160..240 covers stored 864..1264 with its
    // centre at 1064. Stored 964 is real -60, a quarter of the way in.
    const RescaleSlopeIntercept ct(1.0, -1024.0);
    const WindowLevel wl(40.0f, 400.0f, 0.0f);

    // Starts with a value other than the expected one, so that Ok must have been written by the
    // call.
    LutStatus status = LutStatus::EmptyRange;
    Table<float> opacity(grey.createOpacityLut(0, 4095, ct, wl, &status));
    ASSERT_TRUE(opacity);
    EXPECT_EQ(status, LutStatus::Ok);
    // 864 is the lower edge itself and still gives exactly 0; 1264 below is the upper edge and
    // already gives exactly 1.
    for (int v : {0, 500, 863, 864})
        EXPECT_EQ(opacity.get()[v], 0.0f) << v;
    EXPECT_FLOAT_EQ(opacity.get()[1064], 0.5f);
    EXPECT_NEAR(opacity.get()[964], 0.25f, 1e-6);
    for (int v : {1264, 1265, 3000, 4095})
        EXPECT_EQ(opacity.get()[v], 1.0f) << v;

    Table<float> colour(grey.createColorLut(0, 4095, ct, wl));
    ASSERT_TRUE(colour);
    for (int v : {0, 864, 1064, 1264, 4095}) {
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_EQ(colour.get()[v * 4 + channel], 1.0f);
    }
    EXPECT_FLOAT_EQ(colour.get()[1064 * 4 + 3], 0.5f);

    Table<uint8_t> rgba(grey.createRgbaLut(0, 4095, ct, wl));
    ASSERT_TRUE(rgba);
    EXPECT_EQ(rgba.get()[1064 * 4 + 3], 127) << "0.5 truncates to 127";
    EXPECT_EQ(rgba.get()[4095 * 4 + 3], 255);
    EXPECT_EQ(rgba.get()[0 * 4 + 3], 0);

    Table<float> material(grey.createMaterialLut(0, 4095, ct, wl));
    ASSERT_TRUE(material);
    EXPECT_EQ(material.get()[1064 * 3 + 0], 1.0f);
    EXPECT_EQ(material.get()[1064 * 3 + 1], 0.0f);
    EXPECT_EQ(material.get()[1064 * 3 + 2], 0.0f);
}

TEST(LookupTables, SmallerSlopeSpansMoreStoredValues)
{
    const RenderConfig grey = createGreyLevelConfig();
    // With slope 0.5 a real value r is stored as (r + 1024) * 2, so the same window now covers
    // 1728..2528, that is 800 stored steps instead of 400.
    const RescaleSlopeIntercept half(0.5, -1024.0);
    Table<float> opacity(grey.createOpacityLut(0, 4095, half, WindowLevel(40.0f, 400.0f, 0.0f)));
    ASSERT_TRUE(opacity);
    EXPECT_EQ(opacity.get()[1728], 0.0f);
    EXPECT_FLOAT_EQ(opacity.get()[2128], 0.5f);
    EXPECT_EQ(opacity.get()[2528], 1.0f);
    // Stored 2527 is real 239.5, which gives 0.99875; rounding to whole real values first could
    // turn this into 1.
    EXPECT_LT(opacity.get()[2527], 1.0f);
}

TEST(LookupTables, EntriesStartAtTheFirstStoredValue)
{
    const RenderConfig grey = createGreyLevelConfig();
    // Entry i belongs to stored value first + i. Entry 100 is therefore stored 0, the centre of
    // the window -50..50, and entry 200 is stored 100, beyond its upper edge.
    Table<float> opacity(grey.createOpacityLut(-100, 100, noRescale, WindowLevel(0.0f, 100.0f, 0.0f)));
    ASSERT_TRUE(opacity);
    EXPECT_EQ(opacity.get()[0], 0.0f);
    EXPECT_FLOAT_EQ(opacity.get()[100], 0.5f);
    EXPECT_EQ(opacity.get()[200], 1.0f);
}

TEST(LookupTables, InvalidWindowReadsDensitiesAsAbsolute)
{
    // The grey ramp's densities 0 and 100 taken as real values.
    Table<float> opacity(
        createGreyLevelConfig().createOpacityLut(0, 200, noRescale, WindowLevel()));
    ASSERT_TRUE(opacity);
    EXPECT_FLOAT_EQ(opacity.get()[50], 0.5f);
    EXPECT_EQ(opacity.get()[150], 1.0f);
}

TEST(LookupTables, ByteOrderOfTheByteFormats)
{
    // Pure red tells the two byte orders apart, since red and blue change places between them.
    const RenderConfig red = absoluteConfig({point("0", "0.5", 255, 0, 0)});
    uint8_t bgra[4 * 3];
    ASSERT_TRUE(red.fillLut(bgra, RenderConfig::Bgra8, 0, 2, noRescale, WindowLevel()));
    // Entry 1 is read instead of entry 0, which also checks the step of four bytes between
    // entries.
    EXPECT_EQ(bgra[4], 0);
    EXPECT_EQ(bgra[5], 0);
    EXPECT_EQ(bgra[6], 255);
    EXPECT_EQ(bgra[7], 127);

    uint8_t rgba[4];
    // Both ends of the range are included, so 0..0 is one entry of four bytes.
    ASSERT_TRUE(red.fillLut(rgba, RenderConfig::Rgba8, 0, 0, noRescale, WindowLevel()));
    EXPECT_EQ(rgba[0], 255);
    EXPECT_EQ(rgba[2], 0);
    EXPECT_EQ(rgba[3], 127);
}

TEST(LookupTables, OneMergedPointGivesItsValuesEverywhere)
{
    // With a single point there is nothing to interpolate, and its values hold below, at and above
    // its density.
    const RenderConfig single = absoluteConfig({point("50", "0.25", 10, 20, 30)});
    float colour[4 * 101];
    ASSERT_TRUE(single.fillLut(colour, RenderConfig::ColorFloat, 0, 100, noRescale, WindowLevel()));
    for (int v : {0, 50, 100}) {
        EXPECT_FLOAT_EQ(colour[v * 4 + 0], 10.0f / 255.0f);
        EXPECT_FLOAT_EQ(colour[v * 4 + 1], 20.0f / 255.0f);
        EXPECT_FLOAT_EQ(colour[v * 4 + 2], 30.0f / 255.0f);
        EXPECT_FLOAT_EQ(colour[v * 4 + 3], 0.25f);
    }
}

TEST(LookupTables, ByteChannelsSaturateInsteadOfWrapping)
{
    // Out-of-range chart values as a hand-written preset file may hold them.
    const RenderConfig config = absoluteConfig({point("0", "1.2", 300, -5, 255)});
    uint8_t rgba[4 * 2];
    ASSERT_TRUE(config.fillLut(rgba, RenderConfig::Rgba8, 0, 1, noRescale, WindowLevel()));
    EXPECT_EQ(rgba[0], 255);
    EXPECT_EQ(rgba[1], 0);
    EXPECT_EQ(rgba[2], 255);
    EXPECT_EQ(rgba[3], 255) << "opacity 1.2 must not wrap to 50";

    // Stored 0 and 5 depend on the NaN point at density 0. C++ leaves the conversion of NaN to an
    // integer undefined, so the byte formats need a fixed result. Stored 11 lies past the point at
    // 9 and sees only its opacity 1.
    const RenderConfig unreadable = absoluteConfig({point("0", "NaN", 0, 0, 0), point("9", "1", 0, 0, 0)});
    uint8_t bgra[4 * 12];
    ASSERT_TRUE(unreadable.fillLut(bgra, RenderConfig::Bgra8, 0, 11, noRescale, WindowLevel()));
    for (int v : {0, 5})
        EXPECT_EQ(bgra[v * 4 + 3], 0) << "a NaN opacity gives 0";
    EXPECT_EQ(bgra[11 * 4 + 3], 255);
}

TEST(LookupTables, DisabledChartsContributeNothing)
{
    RenderConfig config = absoluteConfig({point("0", "1", 255, 255, 255)});
    config.setChartEnabled("c", false);
    uint8_t rgba[4 * 8];
    // The pattern makes sure that the zeros checked below were written by fillLut and were not
    // there before.
    std::fill(std::begin(rgba), std::end(rgba), uint8_t(0xAB));
    ASSERT_TRUE(config.fillLut(rgba, RenderConfig::Rgba8, 0, 7, noRescale, WindowLevel()));
    for (uint8_t byte : rgba)
        EXPECT_EQ(byte, 0);

    RenderConfigChart other("d");
    other.points = {point("0", "0.5", 0, 0, 255)};
    config.addChart(other);
    // Only the enabled chart "d" reaches the merged list, so its point keeps opacity 0.5 instead
    // of being blended with the one from "c".
    const QVector<ChartPoint> merged = config.mergedPoints();
    ASSERT_EQ(merged.size(), 1);
    EXPECT_EQ(merged[0].opacity, num("0.5"));
}

TEST(LookupTables, ChartsMergeInNameOrder)
{
    const ChartPoint redish = point("0", "0.2", 100, 0, 0);
    const ChartPoint greenish = point("0", "0.4", 0, 100, 0);
    RenderConfig config = absoluteConfig({redish}, "a");
    RenderConfigChart second("b");
    second.points = {greenish};
    config.addChart(second);

    // "a" goes in unchanged; "a" blended into "b" is inserted last and wins at density 0.
    QVector<ChartPoint> merged = config.mergedPoints();
    ASSERT_EQ(merged.size(), 1);
    EXPECT_EQ(merged[0].opacity, num("0.6"));
    EXPECT_EQ(merged[0].r, num("20"));
    EXPECT_EQ(merged[0].g, num("80"));

    // The new name sorts after "b", which reverses the merge order. The opacities still add up to
    // 0.6, but the colours come out differently: the merge is not symmetric, so renaming a chart
    // can change the picture.
    ASSERT_TRUE(config.renameChart("a", "c"));
    merged = config.mergedPoints();
    ASSERT_EQ(merged.size(), 1);
    EXPECT_EQ(merged[0].opacity, num("0.6"));
    EXPECT_EQ(merged[0].r, num("8"));
    EXPECT_EQ(merged[0].g, num("100"));
}

TEST(LookupTables, MergedPointsAscendWithOnePointPerDensity)
{
    // Density 30 is given twice and out of order; the later point, with opacity 0.5, replaces the
    // earlier one.
    const RenderConfig config = absoluteConfig(
        {point("30", "1", 0, 0, 0), point("10", "1", 0, 0, 0), point("30", "0.5", 1, 0, 0)});
    const QVector<ChartPoint> merged = config.mergedPoints();
    ASSERT_EQ(merged.size(), 2);
    EXPECT_EQ(merged[0].density, num("10"));
    EXPECT_EQ(merged[1].density, num("30"));
    EXPECT_EQ(merged[1].opacity, num("0.5"));
}

TEST(LookupTables, NeighboursAndInterpolation)
{
    const QVector<ChartPoint> list = {point("0", "0", 0, 0, 0), point("10", "1", 200, 0, 0)};
    struct Case {
        const char *density;
        int lower;
        int upper;
    };
    // An index of -1 means no neighbour on that side. A density equal to the first point counts as
    // lying before the curve, and one equal to the last point as lying behind it.
    for (const Case &c : {Case{"-5", -1, 0}, Case{"0", -1, 0}, Case{"5", 0, 1}, Case{"10", 1, -1},
                          Case{"12", 1, -1}}) {
        const ChartNeighbours n = findChartNeighbours(list, point(c.density, "1", 0, 0, 0));
        EXPECT_EQ(n.lower, c.lower) << c.density;
        EXPECT_EQ(n.upper, c.upper) << c.density;
    }
    EXPECT_EQ(findChartNeighbours({}, point("1", "1", 0, 0, 0)).lower, -1);
    // NaN is neither below nor above a point, so the search finds no upper neighbour.
    EXPECT_EQ(findChartNeighbours(list, point("NaN", "1", 0, 0, 0)).upper, -1);

    // Inside: q = 0.5 on the line, colour of the curve 100 weighted by q, plus the point's own.
    const ChartPoint inside = interpolateChartPoint(list, point("5", "0.5", 10, 0, 0));
    EXPECT_EQ(inside.density, num("5"));
    EXPECT_EQ(inside.opacity, num("1"));
    EXPECT_EQ(inside.r, num("60"));

    // Beyond the last point that point is both ends and its opacity both weights.
    const QVector<ChartPoint> last = {point("0", "0.5", 100, 0, 0)};
    // Red is 100 * 0.5 + 100 * 0.5 = 100 and opacity 0.5 + 0.2 = 0.7.
    const ChartPoint beyond = interpolateChartPoint(last, point("10", "0.2", 0, 0, 0));
    EXPECT_EQ(beyond.r, num("100"));
    EXPECT_EQ(beyond.opacity, num("0.7"));

    const ChartPoint alone = point("3", "0.3", 1, 2, 3);
    EXPECT_EQ(interpolateChartPoint({}, alone), alone);

    // Sums above the limits are held at 1 and 255.
    const QVector<ChartPoint> bright = {point("0", "0.9", 250, 0, 0)};
    // The opacities add up to 1.7 before the limit applies.
    const ChartPoint limited = interpolateChartPoint(bright, point("0", "0.8", 250, 0, 0));
    EXPECT_EQ(limited.opacity, num("1"));
    EXPECT_EQ(limited.r, num("255"));
}

TEST(LookupTables, EmptyCurveGivesZeroTable)
{
    float opacity[16];
    std::fill(std::begin(opacity), std::end(opacity), 7.0f);
    // A curve without points is no error: the call succeeds and must overwrite the 7.0 in each
    // entry.
    ASSERT_TRUE(RenderConfig().fillLut(opacity, RenderConfig::OpacityFloat, 0, 15, noRescale,
                                       WindowLevel(0.0f, 10.0f, 0.0f)));
    for (float value : opacity)
        EXPECT_EQ(value, 0.0f);
}

TEST(LookupTables, EmptyRangeAndBadArguments)
{
    const RenderConfig grey = createGreyLevelConfig();
    LutStatus status = LutStatus::Ok;
    // A range whose last value lies below its first gives no table, and the status tells this
    // apart from a failed allocation.
    EXPECT_EQ(grey.createBgraLut(10, 9, noRescale, WindowLevel(), &status), nullptr);
    EXPECT_EQ(status, LutStatus::EmptyRange);

    float entry[4];
    // In turn: no buffer, an unknown format number, and a reversed range.
    EXPECT_FALSE(grey.fillLut(nullptr, RenderConfig::OpacityFloat, 0, 0, noRescale, WindowLevel()));
    EXPECT_FALSE(grey.fillLut(entry, 9, 0, 0, noRescale, WindowLevel()));
    EXPECT_FALSE(grey.fillLut(entry, RenderConfig::OpacityFloat, 1, 0, noRescale, WindowLevel()));
}

#if !defined(__SANITIZE_ADDRESS__)
namespace {

// In a process limited to 1 GiB of address space, a table over the whole int range (64 GiB)
// cannot be allocated: the builder must say so instead of filling a null table.
void buildTooLargeTableAndExit()
{
    // The limit holds for the whole process, and lowering the hard limit cannot be undone without
    // privileges, so this function must run in a process of its own.
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = rlim_t(1) << 30;
    setrlimit(RLIMIT_AS, &limit);
    LutStatus status = LutStatus::Ok;
    // The range has 2^32 entries of four floats, 16 bytes each. That count does not fit an int, so
    // INT_MAX - INT_MIN + 1 has to be computed in a wider type.
    float *table = createGreyLevelConfig().createColorLut(INT_MIN, INT_MAX, noRescale,
                                                          WindowLevel(), &status);
    // Exit code 0 needs both the null table and the right status. The process ends here in either
    // case, so the table is not released.
    std::exit(table == nullptr && status == LutStatus::OutOfMemory ? 0 : 1);
}

} // namespace

// EXPECT_EXIT runs its statement in a child process, which keeps the address limit away from the
// other tests. GoogleTest runs suites whose names end in DeathTest before the others.
TEST(LookupTablesDeathTest, FailedAllocationIsReported)
{
    EXPECT_EXIT(buildTooLargeTableAndExit(), ::testing::ExitedWithCode(0), "");
}
#endif
