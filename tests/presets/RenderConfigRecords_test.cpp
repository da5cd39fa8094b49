/*
 * Checks the value types behind a preset without any manager or file: chart points, lights,
 * RenderConfig, WindowLevel and RescaleSlopeIntercept. A RenderConfig holds its current settings
 * and a block of defaults side by side, and many of the tests are about which of the two a call
 * touches. The helpers build presets from decimal text, so that expected densities and opacities
 * can be compared exactly.
 */
#include "presets/BuiltinPresets.h"
#include "presets/RenderConfig.h"

#include <QBuffer>
#include <QDataStream>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Takes text so that a value such as 50.001 does not go through binary rounding first, and so that
// "NaN" can be given too.
FixedDecimal num(const char *text) { return presetNumber(QString::fromLatin1(text)); }

// The colour and lighting parts keep their default of zero.
ChartPoint pointAt(const char *density, const char *opacity = "1")
{
    ChartPoint point;
    point.density = num(density);
    point.opacity = num(opacity);
    return point;
}

// Puts the same chart into the current settings and into the defaults, so that a test can change
// one and compare it with the other. The type stays Absolute, which toWindowType needs to have
// something to convert.
RenderConfig absolutePreset(std::initializer_list<const char *> densities)
{
    RenderConfig config;
    config.setNull(false);
    config.setName(QStringLiteral("abs"));
    RenderConfigChart chart(QStringLiteral("c"));
    for (const char *density : densities)
        chart.points.append(pointAt(density));
    config.addChart(chart);
    config.addDefaultChart(chart);
    return config;
}

} // namespace

TEST(RenderConfigRecords, DefaultsOfTheValueTypes)
{
    const ChartPoint point;
    // Opacity is the exception among the numbers: it starts at 1, the others at 0.
    EXPECT_EQ(point.opacity, FixedDecimal(1, 3));
    for (const FixedDecimal &zero :
         {point.density, point.r, point.g, point.b, point.ambient, point.diffuse, point.specular})
        EXPECT_EQ(zero, FixedDecimal(0, 3));

    const RenderLight light;
    EXPECT_FALSE(light.enabled);
    EXPECT_TRUE(light.name.isEmpty());

    const RenderConfig config;
    // A fresh preset is null until setNull(false) is called, as absolutePreset does.
    EXPECT_TRUE(config.isNull());
    EXPECT_EQ(config.origin(), RenderConfig::Custom);
    EXPECT_EQ(config.mode(), 0);
    EXPECT_EQ(config.type(), RenderConfig::Absolute);
    EXPECT_EQ(config.chartCount(), 0);
    EXPECT_EQ(config.defaultChartCount(), 0);
    EXPECT_EQ(config.shininess(), FixedDecimal(0, 3));
    EXPECT_TRUE(config.defaultHotkey().isEmpty());
}

TEST(RenderConfigRecords, PointWithSpecialValueEqualsNothing)
{
    ChartPoint point;
    EXPECT_EQ(point, ChartPoint());
    point.r = num("NaN");
    // Compares the object with itself, so a shortcut in the operator for identical objects would
    // fail here.
    EXPECT_FALSE(point == point);
}

TEST(RenderConfigRecords, ChartsAddReplaceRemoveAndRename)
{
    RenderConfig config;
    RenderConfigChart first(QStringLiteral("a"));
    first.points.append(pointAt("1"));
    EXPECT_TRUE(config.addChart(first));

    RenderConfigChart other(QStringLiteral("a"));
    other.points.append(pointAt("2"));
    other.points.append(pointAt("3"));
    // addChart refuses a name in use and keeps the old chart, so there is still one point and not
    // two.
    EXPECT_FALSE(config.addChart(other));
    EXPECT_EQ(config.chartPoints(QStringLiteral("a")).size(), 1);

    config.addDefaultChart(first);
    // addDefaultChart, in contrast, replaces: the two points of the second chart win.
    config.addDefaultChart(other);
    EXPECT_EQ(config.defaultChartPoints(QStringLiteral("a")).size(), 2);

    config.addChartPoint(QStringLiteral("a"), pointAt("5"));
    // Adding a point to an unknown chart is ignored and does not create it; the known chart grows
    // from one point to two.
    config.addChartPoint(QStringLiteral("missing"), pointAt("5"));
    EXPECT_EQ(config.chartPoints(QStringLiteral("a")).size(), 2);
    EXPECT_FALSE(config.hasChart(QStringLiteral("missing")));
    EXPECT_TRUE(config.chartPoints(QStringLiteral("missing")).isEmpty());
    EXPECT_FALSE(config.isChartEnabled(QStringLiteral("missing")));

    EXPECT_FALSE(config.renameChart(QStringLiteral("a"), QString()));
    EXPECT_FALSE(config.renameChart(QStringLiteral("missing"), QStringLiteral("b")));
    // Disabled before the rename, to show that the state moves along with the chart instead of
    // falling back to enabled.
    config.setChartEnabled(QStringLiteral("a"), false);
    EXPECT_TRUE(config.renameChart(QStringLiteral("a"), QStringLiteral("b")));
    EXPECT_EQ(config.chartNames(), QStringList{QStringLiteral("b")});
    EXPECT_FALSE(config.isChartEnabled(QStringLiteral("b")));
    EXPECT_EQ(config.chartPoints(QStringLiteral("b")).size(), 2);
    // The name is kept twice, as the key and inside the chart, and a rename has to change both.
    EXPECT_EQ(config.currentSettings().charts.value(QStringLiteral("b")).name, QStringLiteral("b"));

    config.addChart(RenderConfigChart(QStringLiteral("c")));
    // Renaming onto an existing chart is refused, since it would lose one of the two.
    EXPECT_FALSE(config.renameChart(QStringLiteral("b"), QStringLiteral("c")));

    // editChartPoints creates a missing chart, enabled, and returns its points for writing;
    // compare addChartPoint above, which ignores the unknown name.
    config.editChartPoints(QStringLiteral("new")).append(pointAt("7"));
    EXPECT_TRUE(config.isChartEnabled(QStringLiteral("new")));
    EXPECT_EQ(config.chartPoints(QStringLiteral("new")).size(), 1);

    // The result is the number of charts removed, so a repeated call gives 0.
    EXPECT_EQ(config.removeChart(QStringLiteral("b")), 1);
    EXPECT_EQ(config.removeChart(QStringLiteral("b")), 0);
}

TEST(RenderConfigRecords, TagsCompareWithoutCaseOnAddButExactlyOnRemove)
{
    RenderConfig config;
    config.addTag(QStringLiteral("DCE"));
    // Differs from the stored tag in case only, so it is dropped and the first spelling stays.
    config.addTag(QStringLiteral("dce"));
    EXPECT_EQ(config.tags(), QList<QString>{QStringLiteral("DCE")});
    EXPECT_TRUE(config.hasTag(QStringLiteral("dCe")));
    EXPECT_FALSE(config.removeTag(QStringLiteral("dce")));
    EXPECT_TRUE(config.removeTag(QStringLiteral("DCE")));
    EXPECT_TRUE(config.tags().isEmpty());
}

TEST(RenderConfigRecords, EqualsCanIgnoreTheHotkey)
{
    RenderConfig a = createGreyLevelConfig();
    RenderConfig b = a;
    b.setDefaultHotkey(QStringLiteral("Shift+F1"));
    EXPECT_FALSE(a.equals(b));
    EXPECT_TRUE(a.equals(b, RenderConfig::IgnoreHotkey));

    // The flag must not hide other differences: one additional light makes the presets unequal
    // even when hotkeys are ignored.
    b.lights().append(RenderLight());
    EXPECT_FALSE(a.equals(b, RenderConfig::IgnoreHotkey));

    RenderConfig c = a;
    c.setTags({QStringLiteral("x")});
    EXPECT_FALSE(a.equals(c));
}

TEST(RenderConfigRecords, CopiesAreIndependent)
{
    const RenderConfig original = createGreyLevelConfig();
    RenderConfig copy = original;
    // Writes through the returned reference into the copy's points. The original's first point
    // must keep its opacity of 0.
    copy.editChartPoints(RenderConfig::defaultChartName())[0].opacity = num("0.5");
    copy.lights().append(RenderLight());
    EXPECT_EQ(original.chartPoints(RenderConfig::defaultChartName())[0].opacity, num("0"));
    EXPECT_TRUE(original.lights().isEmpty());
}

TEST(RenderConfigRecords, ResetToDefaultCopiesTheDefaultBlock)
{
    RenderConfig config = absolutePreset({"1", "2"});
    config.setDefaultShininess(num("12.5"));
    // Removes the chart from the current settings only. The default block still has its two
    // points, and resetToDefault brings them back together with the shininess.
    config.removeChart(QStringLiteral("c"));
    config.resetToDefault();
    EXPECT_EQ(config.chartPoints(QStringLiteral("c")).size(), 2);
    EXPECT_EQ(config.shininess(), num("12.5"));
}

TEST(RenderConfigRecords, ToWindowTypeReexpressesDensitiesInPercentOfTheWindow)
{
    // Window 100 +- 200: bottom 0, top 400.
    const RenderConfig config = absolutePreset({"0", "400", "100", "-1"});
    // With centre 200 and width 400 the window starts at 0, so a density d becomes (d - 0) / 400 *
    // 100: 100 gives 25, and -1 gives -0.25. Values outside the window are not clamped.
    const RenderConfig window = config.toWindowType(WindowLevel(200, 400, 0));
    EXPECT_EQ(window.type(), RenderConfig::Window);
    // The current and the default points must both be converted; otherwise a later reset would
    // bring absolute densities into a window preset.
    for (const QVector<ChartPoint> &points :
         {window.chartPoints(QStringLiteral("c")), window.defaultChartPoints(QStringLiteral("c"))}) {
        ASSERT_EQ(points.size(), 4);
        EXPECT_EQ(points[0].density, num("0"));
        EXPECT_EQ(points[1].density, num("100"));
        EXPECT_EQ(points[2].density, num("25"));
        EXPECT_EQ(points[3].density, num("-0.25"));
    }

    // A width of 0 would mean a division by zero, so the preset comes back unchanged.
    const RenderConfig unchanged = config.toWindowType(WindowLevel(200, 0, 0));
    EXPECT_TRUE(unchanged.equals(config));
    // A preset that is already of type Window is returned as it is; converting its percentages
    // again would distort them.
    const RenderConfig windowAgain = window.toWindowType(WindowLevel(0, 10, 0));
    EXPECT_TRUE(windowAgain.equals(window));
}

TEST(RenderConfigRecords, DuplicateIsACustomCopyWithoutHotkey)
{
    RenderConfig grey = createGreyLevelConfig();
    grey.setDefaultHotkey(QStringLiteral("Shift+F1"));
    const RenderConfig copy = grey.duplicate();
    EXPECT_EQ(copy.name(), QStringLiteral("Copy of [WL]Grey level"));
    EXPECT_EQ(copy.origin(), RenderConfig::Custom);
    EXPECT_TRUE(copy.defaultHotkey().isEmpty());
    // The copy's defaults come from the current settings of the source, so resetting the copy
    // leads back to the state that was duplicated.
    EXPECT_EQ(copy.defaultSettings(), grey.currentSettings());
    EXPECT_EQ(copy.type(), grey.type());
}

TEST(RenderConfigRecords, ThresholdConfigIsAStepAtTheCrossing)
{
    // The opacity of the grey level preset reaches 0.5 at density 50. The result is a jump from 0
    // at 50 to 1 at 50.001, one step in the third decimal place.
    const RenderConfig step = createGreyLevelConfig().toThresholdConfig(0.5f);
    ASSERT_EQ(step.chartNames(), QStringList{QStringLiteral("chart")});
    const QVector<ChartPoint> points = step.chartPoints(QStringLiteral("chart"));
    ASSERT_EQ(points.size(), 2);
    EXPECT_EQ(points[0].density, num("50"));
    EXPECT_EQ(points[0].opacity, num("0"));
    EXPECT_EQ(points[1].density, num("50.001"));
    EXPECT_EQ(points[1].opacity, num("1"));

    // A single point has no segment in which the threshold could be crossed. Its opacity of 0.3
    // lies below 0.5, so it becomes 0.
    RenderConfig single = absolutePreset({"10"});
    single.editChartPoints(QStringLiteral("c"))[0].opacity = num("0.3");
    const QVector<ChartPoint> one = single.toThresholdConfig(0.5f).chartPoints(QStringLiteral("chart"));
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one[0].opacity, num("0"));

    // Without a chart there is nothing to convert, and no empty chart is added either.
    const RenderConfig empty = RenderConfig().toThresholdConfig(0.5f);
    EXPECT_EQ(empty.chartCount(), 0);
}

TEST(WindowLevelRecord, ValidityAndEquality)
{
    const WindowLevel a(40.0f, 400.0f, 1.5f);
    EXPECT_TRUE(a.isValid());
    EXPECT_DOUBLE_EQ(a.center(), 40.0);
    EXPECT_DOUBLE_EQ(a.width(), 400.0);
    EXPECT_DOUBLE_EQ(a.gradientThreshold(), 1.5);
    EXPECT_TRUE(a == WindowLevel(40.0f, 400.0f, 1.5f));
    EXPECT_TRUE(a != WindowLevel(40.0f, 400.0f, 1.0f));

    const WindowLevel zero(40.0f, 0.0f, 0.0f);
    EXPECT_FALSE(zero.isValid());
    // A level that is not valid equals nothing, not even itself, much like NaN. Code that detects
    // changes by comparing will therefore see a change each time.
    EXPECT_FALSE(zero == zero);
    EXPECT_TRUE(zero != zero);
    EXPECT_FALSE(WindowLevel().isValid());
    EXPECT_FALSE(WindowLevel(0.0f, -5.0f, 0.0f).isValid());
    EXPECT_FALSE(WindowLevel(0.0f, std::numeric_limits<float>::infinity(), 0.0f).isValid());

    WindowLevel changed;
    // The least positive width in three decimals is still valid.
    changed.setWidth(num("0.001"));
    EXPECT_TRUE(changed.isValid());
}

TEST(WindowLevelRecord, ValuesFromFloatsAreTruncated)
{
    // Digits beyond the third are cut towards zero: -0.0625 becomes -0.062, where rounding down
    // would give -0.063, and 1.2345 becomes 1.234 and not 1.235.
    const WindowLevel wl(-0.0625f, 1.2345f, 0.0f);
    EXPECT_EQ(wl.centerValue(), num("-0.062"));
    EXPECT_EQ(wl.widthValue(), num("1.234"));
}

TEST(RescaleRecord, SlopeZeroMeansNoRescale)
{
    // A slope of 0 is replaced by 1, since toStoredValue divides by it: (0 + 1024) / 1 = 1024. The
    // intercept is kept.
    const RescaleSlopeIntercept rescale(0.0, -1024.0);
    EXPECT_DOUBLE_EQ(rescale.slope(), 1.0);
    EXPECT_DOUBLE_EQ(rescale.intercept(), -1024.0);
    EXPECT_DOUBLE_EQ(rescale.toStoredValue(0.0), 1024.0);
    EXPECT_DOUBLE_EQ(rescale.toRealValue(1024.0), 0.0);

    // Real is stored * 0.5 + 10, so 20 maps to 20 in both directions.
    const RescaleSlopeIntercept half(0.5, 10.0);
    EXPECT_DOUBLE_EQ(half.toStoredValue(20.0), 20.0);
    EXPECT_DOUBLE_EQ(half.toRealValue(20.0), 20.0);
    // A distance is scaled but not shifted: 3 / 0.5 = 6, without the intercept.
    EXPECT_DOUBLE_EQ(half.toStoredDistance(3.0), 6.0);
    EXPECT_DOUBLE_EQ(half.toRealDistance(6.0), 3.0);
}

TEST(RescaleRecord, FromARecordHoldingInterceptThenSlope)
{
    // The intercept comes first here, the reverse of the constructor that takes two numbers, so
    // swapped fields would show in the cases below.
    struct StoredPair {
        float intercept;
        float slope;
    };
    const struct {
        StoredPair stored;
        double slope, intercept;
    } cases[] = {
        {{-1024.0f, 1.0f}, 1.0, -1024.0},
        {{10.0f, 0.5f}, 0.5, 10.0},
        {{-1024.0f, 0.0f}, 1.0, -1024.0}, // no slope stored: no rescale of the values' scale
        {{0.0f, -2.0f}, -2.0, 0.0},
    };
    for (const auto &c : cases) {
        const RescaleSlopeIntercept rescale(c.stored);
        EXPECT_DOUBLE_EQ(rescale.slope(), c.slope) << c.stored.intercept << " " << c.stored.slope;
        EXPECT_DOUBLE_EQ(rescale.intercept(), c.intercept) << c.stored.intercept << " " << c.stored.slope;
        // Checks that the two values also work together: the second case gives 0.5 * 100 + 10 =
        // 60, and the third, with its slope taken as 1, gives -924.
        EXPECT_DOUBLE_EQ(rescale.toRealValue(100.0), c.slope * 100.0 + c.intercept);
    }
}

TEST(RescaleRecord, IdentityTolerance)
{
    EXPECT_TRUE(RescaleSlopeIntercept().isIdentity());
    // Deviations of 0.0000005 still count as identity, while 0.00001 in the slope does not.
    EXPECT_TRUE(RescaleSlopeIntercept(1.0000005, 0.0000005).isIdentity());
    EXPECT_FALSE(RescaleSlopeIntercept(1.00001, 0.0).isIdentity());
    EXPECT_FALSE(RescaleSlopeIntercept(1.0, -1024.0).isIdentity());
}

TEST(RescaleRecord, StreamsSlopeThenIntercept)
{
    QByteArray bytes;
    {
        // The inner scope ends the writing stream before the bytes are read.
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << RescaleSlopeIntercept(2.5, -1024.0);
    }
    QDataStream check(bytes);
    float slope = 0.0f;
    float intercept = 0.0f;
    // Reads the raw numbers first. A writer and a reader that both swapped the order would pass
    // the round trip below, but not this check.
    check >> slope >> intercept;
    EXPECT_FLOAT_EQ(slope, 2.5f);
    EXPECT_FLOAT_EQ(intercept, -1024.0f);

    QDataStream in(bytes);
    RescaleSlopeIntercept read;
    in >> read;
    EXPECT_DOUBLE_EQ(read.slope(), 2.5);
    EXPECT_DOUBLE_EQ(read.intercept(), -1024.0);
}
