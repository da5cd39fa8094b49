/*
 * Checks the built-in window presets first as plain data and then through the lookup tables built
 * from them. The data tests compare names, modes, flags and chart points with literal
 * expectations. The table tests hand a preset to expectTable or hold it in a Tables object, which
 * builds the float colour, BGRA byte and material tables over one shared stored range and reads
 * them back by stored value. The window in use maps chart densities onto stored values one to one,
 * so an expected row can be worked out from the chart points by hand.
 */
#include "presets/BuiltinPresets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

// Expected values are written as decimal text, so that no binary floating-point literal takes part
// in an exact comparison.
FixedDecimal num(const char *text) { return presetNumber(QString::fromLatin1(text)); }

// The table builders hand out raw pointers that are released with free, so the default deleter of
// unique_ptr, which calls delete, would not match the allocation.
struct FreeDeleter {
    void operator()(void *table) const { std::free(table); }
};

// Tables over stored -20..120 with slope 1, intercept 0 and the window 50 +- 50, so that a
// chart density d lies at stored value d.
constexpr int first = -20;
constexpr int last = 120;
const RescaleSlopeIntercept rescale;
const WindowLevel percentWindow(50.0f, 100.0f, 0.0f);

// Owns the three tables of one preset. Each has 141 entries, one for each stored value from first
// to last, and the accessors turn a stored value into an index by subtracting first: stored 50 is
// entry 70, whose opacity is float 70 * 4 + 3 = 283. The argument v must lie within first..last,
// because the index is used as it is.
struct Tables {
    std::unique_ptr<float, FreeDeleter> colour;
    std::unique_ptr<uint8_t, FreeDeleter> bgra;
    std::unique_ptr<float, FreeDeleter> material;

    explicit Tables(const RenderConfig &config, const WindowLevel &wl = percentWindow)
        : colour(config.createColorLut(first, last, rescale, wl)),
          bgra(config.createBgraLut(first, last, rescale, wl)),
          material(config.createMaterialLut(first, last, rescale, wl))
    {
    }
    float opacity(int v) const { return colour.get()[(v - first) * 4 + 3]; }
    // Returned as int, so that a failed comparison prints a plain number rather than a character.
    int byte(int v, int channel) const { return bgra.get()[(v - first) * 4 + channel]; }
    // The byte order is blue, green, red, alpha, which puts red at channel 2 and blue at channel
    // 0.
    int red(int v) const { return byte(v, 2); }
    int green(int v) const { return byte(v, 1); }
    int blue(int v) const { return byte(v, 0); }
    // Material entries are three floats wide, not four: ambient, diffuse, specular.
    float materialAt(int v, int channel) const { return material.get()[(v - first) * 3 + channel]; }
};

// One row of a table: opacity is a fraction from 0 to 1 as in the float table, while r, g and b
// are bytes from 0 to 255 as in the BGRA table.
struct Expected {
    int stored;
    float opacity;
    int r, g, b;
};

// Builds the tables once and compares the given rows. Failures are reported at the lines in here,
// so each message carries the preset name and the stored value to lead back to the row that
// failed.
void expectTable(const RenderConfig &config, std::initializer_list<Expected> rows)
{
    const Tables t(config);
    // A failed ASSERT leaves only this helper, not the calling test, which then goes on with its
    // next statement.
    ASSERT_TRUE(t.colour && t.bgra && t.material);
    for (const Expected &e : rows) {
        // Opacity comes from float interpolation and needs a tolerance; the colours are whole
        // bytes and must match exactly.
        EXPECT_NEAR(t.opacity(e.stored), e.opacity, 1e-5) << config.name().toStdString() << " @" << e.stored;
        EXPECT_EQ(t.red(e.stored), e.r) << config.name().toStdString() << " @" << e.stored;
        EXPECT_EQ(t.green(e.stored), e.g) << config.name().toStdString() << " @" << e.stored;
        EXPECT_EQ(t.blue(e.stored), e.b) << config.name().toStdString() << " @" << e.stored;
    }
}

} // namespace

TEST(BuiltinPresets, NamesModesAndCommonFields)
{
    struct Row {
        RenderConfig config;
        const char *name;
        int mode;
        const char *chart;
        int shininess;
    };
    const Row rows[] = {
        {createGreyLevelConfig(false), "[WL]Grey level", 0, "Main", 0},
        {createGreyLevelConfig(true), "[WL]Grey level (inverse)", 0, "Main", 0},
        {createGreySigmoidConfig(), "[WL]Grey sigmoid", 0, "Main", 0},
        {createSpectrumConfig(), "[WL]Spectrum", 0, "Main", 0},
        {createSpectrumCubicConfig(), "[WL]Spectrum(cubic)", 0, "Main", 0},
        {createSpectrum2DConfig(), "[WL]Spectrum 2D", 0, "Main", 0},
        {createIntensityIntervalConfig(), "[WL]Intensity interval", 3, "chart", 0},
        {createLowIntensityConfig(), "[WL]Low intensity", 3, "chart", 15},
        {createHighIntensityConfig(), "[WL]High intensity", 3, "chart", 15},
    };
    for (const Row &row : rows) {
        const RenderConfig &c = row.config;
        SCOPED_TRACE(row.name);
        EXPECT_EQ(c.name(), QString::fromLatin1(row.name));
        EXPECT_FALSE(c.isNull());
        EXPECT_EQ(c.origin(), RenderConfig::BuiltIn);
        EXPECT_EQ(c.type(), RenderConfig::Window);
        EXPECT_EQ(c.mode(), row.mode);
        EXPECT_EQ(c.chartNames(), QStringList{QString::fromLatin1(row.chart)});
        // A disabled chart adds nothing to the tables, so a preset whose only chart is off would
        // draw nothing.
        EXPECT_TRUE(c.isChartEnabled(QString::fromLatin1(row.chart)));
        EXPECT_TRUE(c.lights().isEmpty());
        EXPECT_EQ(c.defaultChartCount(), 0);
        EXPECT_EQ(c.shininess(), FixedDecimal(row.shininess, 3));
        // The factories leave the hotkey empty. The copies held by a RenderConfigStore do carry
        // one, such as Shift+F1 for the first preset.
        EXPECT_TRUE(c.defaultHotkey().isEmpty());
        // The std::string operand makes this a comparison of text and not of pointers. Only the
        // Spectrum 2D row may have tags.
        EXPECT_EQ(c.tags().isEmpty(), row.name != std::string("[WL]Spectrum 2D"));
    }
    EXPECT_EQ(createSpectrum2DConfig().tags(), QList<QString>{QStringLiteral("DCE")});
}

TEST(BuiltinPresets, PointValuesAsWritten)
{
    const QVector<ChartPoint> spectrum = createSpectrumConfig().chartPoints("Main");
    const QVector<ChartPoint> cubic = createSpectrumCubicConfig().chartPoints("Main");
    ASSERT_EQ(spectrum.size(), 7);
    ASSERT_EQ(cubic.size(), 7);
    // Point i lies at i * 100 / 6, cut and not rounded to three decimals: 66.6666 is written
    // 66.666.
    const char *densities[] = {"0", "16.666", "33.333", "50", "66.666", "83.333", "100"};
    const char *linear[] = {"0", "0.166", "0.333", "0.5", "0.666", "0.833", "1"};
    // These are the cubes of i / 6, cut the same way: (5 / 6)^3 = 0.5787 becomes 0.578.
    const char *cubed[] = {"0", "0.004", "0.037", "0.125", "0.296", "0.578", "1"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(spectrum[i].density, num(densities[i])) << i;
        EXPECT_EQ(spectrum[i].opacity, num(linear[i])) << i;
        EXPECT_EQ(cubic[i].opacity, num(cubed[i])) << i;
        EXPECT_EQ(spectrum[i].ambient, num("1"));
        EXPECT_EQ(spectrum[i].diffuse, num("0"));
    }
    EXPECT_EQ(spectrum[2].g, num("127"));

    // The sigmoid has one point for each whole density from 0 to 100, so an index is also a
    // density.
    const QVector<ChartPoint> sigmoid = createGreySigmoidConfig().chartPoints("Main");
    ASSERT_EQ(sigmoid.size(), 101);
    // The samples agree with 1 / (1 + exp(-0.12 * (d - 50))) cut to three decimals: d = 25 gives 1
    // / (1 + e^3) = 0.0474, hence 0.047.
    const std::pair<int, const char *> samples[] = {{0, "0.002"},  {10, "0.008"}, {25, "0.047"},
                                                    {50, "0.5"},   {75, "0.952"}, {90, "0.991"},
                                                    {100, "0.997"}};
    for (const auto &[i, opacity] : samples) {
        EXPECT_EQ(sigmoid[i].density, FixedDecimal(i, 3));
        EXPECT_EQ(sigmoid[i].opacity, num(opacity)) << i;
    }

    const QVector<ChartPoint> band = createIntensityIntervalConfig().chartPoints("chart");
    ASSERT_EQ(band.size(), 4);
    // The outer points sit a thousandth outside 0..100, so that the edges themselves are still
    // opaque and the drop to 0 happens before the next whole stored value.
    EXPECT_EQ(band[0].density, num("-0.001"));
    EXPECT_EQ(band[3].density, num("100.001"));
    EXPECT_EQ(band[3].diffuse, num("1"));
    const QVector<ChartPoint> low = createLowIntensityConfig().chartPoints("chart");
    const QVector<ChartPoint> high = createHighIntensityConfig().chartPoints("chart");
    // The two presets reach a thousandth past the centre from opposite sides, so density 50 is
    // opaque in both.
    EXPECT_EQ(low[1].density, num("50.001"));
    EXPECT_EQ(high[0].density, num("49.999"));
    EXPECT_EQ(high[1].ambient, num("0.2"));
    EXPECT_EQ(high[1].specular, num("0.8"));
}

// The ramp is carried by opacity alone, d / 100 or its inverse, while the colour stays white.
// Stored values outside the window take the opacity of the nearest end point.
TEST(BuiltinPresets, GreyRampTables)
{
    expectTable(createGreyLevelConfig(false), {{-20, 0.0f, 255, 255, 255},
                                               {0, 0.0f, 255, 255, 255},
                                               {25, 0.25f, 255, 255, 255},
                                               {50, 0.5f, 255, 255, 255},
                                               {100, 1.0f, 255, 255, 255},
                                               {120, 1.0f, 255, 255, 255}});
    expectTable(createGreyLevelConfig(true), {{-20, 1.0f, 255, 255, 255},
                                              {0, 1.0f, 255, 255, 255},
                                              {25, 0.75f, 255, 255, 255},
                                              {100, 0.0f, 255, 255, 255},
                                              {120, 0.0f, 255, 255, 255}});
    const Tables grey(createGreyLevelConfig());
    // 0.5 * 255 = 127.5, and the byte table drops the fraction.
    EXPECT_EQ(grey.byte(50, 3), 127);
    EXPECT_EQ(grey.materialAt(50, 0), 1.0f);
    EXPECT_EQ(grey.materialAt(50, 1), 0.0f);
}

TEST(BuiltinPresets, SigmoidNeverReachesZeroOrOne)
{
    expectTable(createGreySigmoidConfig(), {{-20, 0.002f, 255, 255, 255},
                                            {0, 0.002f, 255, 255, 255},
                                            {25, 0.047f, 255, 255, 255},
                                            {50, 0.5f, 255, 255, 255},
                                            {90, 0.991f, 255, 255, 255},
                                            {120, 0.997f, 255, 255, 255}});
}

TEST(BuiltinPresets, SpectrumTables)
{
    // Stored 25 lies 8.334 / 16.667 of the way from point 1 (0, 0, 255; 0.166) to point 2
    // (0, 127, 255; 0.333): green 63.50, opacity 0.2495.
    expectTable(createSpectrumConfig(), {{-20, 0.0f, 255, 0, 255},
                                         {0, 0.0f, 255, 0, 255},
                                         {25, 0.249505f, 0, 63, 255},
                                         {50, 0.5f, 0, 255, 0},
                                         {100, 1.0f, 255, 0, 0},
                                         {120, 1.0f, 255, 0, 0}});
    // Stored 75 between point 4 (255, 255, 0; 0.296) and point 5 (255, 127, 0; 0.578): green
    // 255 - 128 x 0.50003 = 190.996, opacity 0.437008.
    expectTable(createSpectrumCubicConfig(), {{0, 0.0f, 255, 0, 255},
                                              {50, 0.125f, 0, 255, 0},
                                              {75, 0.437008f, 255, 190, 0},
                                              {110, 1.0f, 255, 0, 0}});
    // Opaque from point 1 (16.666) on; stored 8 reads 8 / 16.666 = 0.48002 of the way from
    // magenta to blue (red 132.6), stored 17 has just left blue (green 127 x 0.334 / 16.667).
    expectTable(createSpectrum2DConfig(), {{-20, 0.0f, 255, 0, 255},
                                           {0, 0.0f, 255, 0, 255},
                                           {8, 0.480019f, 132, 0, 255},
                                           {17, 1.0f, 0, 2, 255},
                                           {50, 1.0f, 0, 255, 0},
                                           {120, 1.0f, 255, 0, 0}});
}

TEST(BuiltinPresets, IntensityIntervalIsOpaqueGreenInsideTheWindowOnly)
{
    // The colour stays green where the opacity is 0 as well, so only the opacity marks the band.
    expectTable(createIntensityIntervalConfig(), {{-20, 0.0f, 0, 255, 0},
                                                  {-1, 0.0f, 0, 255, 0},
                                                  {0, 1.0f, 0, 255, 0},
                                                  {50, 1.0f, 0, 255, 0},
                                                  {100, 1.0f, 0, 255, 0},
                                                  {101, 0.0f, 0, 255, 0},
                                                  {120, 0.0f, 0, 255, 0}});
    const Tables band(createIntensityIntervalConfig());
    EXPECT_EQ(band.materialAt(50, 0), 0.0f);
    EXPECT_EQ(band.materialAt(50, 1), 1.0f);
    EXPECT_EQ(band.materialAt(50, 2), 0.0f);
}

TEST(BuiltinPresets, LowAndHighIntensitySplitAtTheCentre)
{
    // This window runs from 40 - 200 = -160 to 240, so density d lies at stored -160 + 4 * d.
    // Density 50.001 falls on 40.004 and 49.999 on 39.996, which makes stored 40 opaque in both
    // presets, 41 clear in the low one and 39 clear in the high one.
    const WindowLevel wl(40.0f, 400.0f, 0.0f);
    const Tables low(createLowIntensityConfig(), wl);
    const Tables high(createHighIntensityConfig(), wl);
    for (int v : {-20, 0, 39, 40})
        EXPECT_EQ(low.opacity(v), 1.0f) << v;
    for (int v : {41, 60, 120})
        EXPECT_EQ(low.opacity(v), 0.0f) << v;
    for (int v : {-20, 0, 39})
        EXPECT_EQ(high.opacity(v), 0.0f) << v;
    for (int v : {40, 41, 120})
        EXPECT_EQ(high.opacity(v), 1.0f) << v;
    EXPECT_EQ(low.green(0), 255);
    EXPECT_EQ(low.red(0), 0);
    EXPECT_FLOAT_EQ(high.materialAt(100, 0), 0.2f);
    EXPECT_FLOAT_EQ(high.materialAt(100, 1), 0.8f);
    EXPECT_FLOAT_EQ(high.materialAt(100, 2), 0.8f);
}

TEST(BuiltinPresets, WlGroupTakesEveryWindowPreset)
{
    const RenderConfigGroup wl = createWlGroup();
    EXPECT_EQ(wl.name(), QStringLiteral("WL"));
    EXPECT_EQ(wl.origin(), RenderConfigGroup::BuiltIn);
    EXPECT_EQ(wl.type(), RenderConfig::Window);
    EXPECT_TRUE(wl.requiredTags().isEmpty());
    // Spectrum 2D carries a tag of its own; a group without required tags takes it all the same.
    EXPECT_TRUE(wl.matches(createSpectrum2DConfig()));
    RenderConfig absolute = createGreyLevelConfig();
    // Only the type changes here, so the refusal below can come from nothing else.
    absolute.setType(RenderConfig::Absolute);
    EXPECT_FALSE(wl.matches(absolute));
}
