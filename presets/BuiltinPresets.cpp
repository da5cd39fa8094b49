/*
 * Builds the built-in window presets in code, each as a RenderConfig with a single chart of
 * density points. Every preset starts in windowPreset, and the shared helpers greyRamp, spectrum
 * and intensityBand add the chart for most of them. The create functions supply names and numbers,
 * and the 2D spectrum edits a finished spectrum. Names are translated at the moment of the call,
 * so a translator has to be installed before the presets are created.
 */
#include "presets/BuiltinPresets.h"

#include <QCoreApplication>

#include <cmath>

namespace {

// The decimal text is handed on as written, so a value such as 50.001 is not turned into a double
// here first.
FixedDecimal number(const char *text) { return presetNumber(QString::fromLatin1(text)); }

// Sets what all presets here share: not null, built-in origin and window type. Charts are left to
// the caller.
RenderConfig windowPreset(const QString &name, int mode)
{
    RenderConfig config;
    config.setNull(false);
    config.setName(name);
    config.setOrigin(RenderConfig::BuiltIn);
    config.setType(RenderConfig::Window);
    config.setMode(mode);
    return config;
}

void setColour(ChartPoint &point, int r, int g, int b)
{
    point.r = FixedDecimal(r, presetDigits);
    point.g = FixedDecimal(g, presetDigits);
    point.b = FixedDecimal(b, presetDigits);
}

void setLighting(ChartPoint &point, const char *ambient, const char *diffuse, const char *specular)
{
    point.ambient = number(ambient);
    point.diffuse = number(diffuse);
    point.specular = number(specular);
}

// Both ends are white, so the ramp lies in the opacity alone. opacityAtBottom must be 0 or 1, as
// the top gets 1 minus it: 0 rises from 0 to 1, and 1 falls from 1 to 0.
RenderConfig greyRamp(const QString &name, int opacityAtBottom)
{
    RenderConfig config = windowPreset(name, 0);
    RenderConfigChart chart(RenderConfig::defaultChartName());
    ChartPoint point;
    for (int density : {0, 100}) {
        point.density = FixedDecimal(density, presetDigits);
        point.opacity = FixedDecimal(density == 0 ? opacityAtBottom : 1 - opacityAtBottom, presetDigits);
        setColour(point, 255, 255, 255);
        point.ambient = FixedDecimal(1, presetDigits);
        chart.points.append(point);
    }
    config.addChart(chart);
    return config;
}

// Spreads seven colours evenly over densities 0 to 100, from magenta to red. The loop limit and
// the divisor 6 both depend on the table having seven rows.
RenderConfig spectrum(const QString &name, bool cubic)
{
    static const int colours[7][3] = {{255, 0, 255}, {0, 0, 255},   {0, 127, 255}, {0, 255, 0},
                                      {255, 255, 0}, {255, 127, 0}, {255, 0, 0}};
    RenderConfig config = windowPreset(name, 0);
    RenderConfigChart chart(RenderConfig::defaultChartName());
    ChartPoint point;
    for (int i = 0; i <= 6; ++i) {
        const double fraction = i / 6.0;
        point.density = presetNumber(fraction * 100.0);
        // At the middle point the fraction is 0.5, so the opacity is 0.5 in the linear form and
        // 0.125 in the cubic one, which keeps low densities fainter.
        point.opacity = presetNumber(cubic ? std::pow(fraction, 3.0) : fraction);
        setColour(point, colours[i][0], colours[i][1], colours[i][2]);
        point.ambient = FixedDecimal(1, presetDigits);
        chart.points.append(point);
    }
    config.addChart(chart);
    return config;
}

// The density is text so that steps of a thousandth can be written exactly; the opacity is a whole
// number, 0 or 1 in the bands below.
struct BandPoint {
    const char *density;
    int opacity;
};

// Gives every point the same green and the same lighting, so only opacity varies along the band. A
// sharp edge is made of two points 0.001 apart, since the chart holds points and not steps.
RenderConfig intensityBand(const QString &name, std::initializer_list<BandPoint> band,
                           const char *ambient, const char *diffuse, const char *specular,
                           int shininess)
{
    RenderConfig config = windowPreset(name, 3);
    RenderConfigChart chart(QCoreApplication::translate("RenderConfig", "chart"));
    ChartPoint point;
    // One point object is reused; each round overwrites the fields it sets, and append stores a
    // copy.
    for (const BandPoint &entry : band) {
        point.density = number(entry.density);
        point.opacity = FixedDecimal(entry.opacity, presetDigits);
        setColour(point, 0, 255, 0);
        setLighting(point, ambient, diffuse, specular);
        chart.points.append(point);
    }
    config.addChart(chart);
    config.setShininess(FixedDecimal(shininess, presetDigits));
    return config;
}

} // namespace

RenderConfig createGreyLevelConfig(bool inverse)
{
    return inverse ? greyRamp(QCoreApplication::translate("RenderConfig", "[WL]Grey level (inverse)"), 1) : greyRamp(QCoreApplication::translate("RenderConfig", "[WL]Grey level"), 0);
}

RenderConfig createGreySigmoidConfig()
{
    RenderConfig config = windowPreset(QCoreApplication::translate("RenderConfig", "[WL]Grey sigmoid"), 0);
    RenderConfigChart chart(RenderConfig::defaultChartName());
    ChartPoint point;
    for (int i = 0; i <= 100; ++i) {
        point.density = FixedDecimal(i, presetDigits);
        // Maps 0..100 to an exponent from -6 to 6. Density 0 gives about 0.0025, 50 gives 0.5 and
        // 100 gives about 0.9975, so the curve comes close to 0 and 1 without reaching them.
        point.opacity = presetNumber(1.0 / (std::exp(-((i * 12.0) / 100.0 - 6.0)) + 1.0));
        setColour(point, 255, 255, 255);
        point.ambient = FixedDecimal(1, presetDigits);
        chart.points.append(point);
    }
    config.addChart(chart);
    return config;
}

RenderConfig createSpectrumConfig() { return spectrum(QCoreApplication::translate("RenderConfig", "[WL]Spectrum"), false); }

RenderConfig createSpectrumCubicConfig() { return spectrum(QCoreApplication::translate("RenderConfig", "[WL]Spectrum(cubic)"), true); }

// Starts from the linear spectrum, so changes to its colours or densities show up here too.
RenderConfig createSpectrum2DConfig()
{
    RenderConfig config = createSpectrumConfig();
    config.setName(QCoreApplication::translate("RenderConfig", "[WL]Spectrum 2D"));
    config.addTag(QStringLiteral("DCE"));
    const QStringList charts = config.chartNames();
    // This is a reference into the config, so the loop changes the preset itself. The first chart
    // name exists because spectrum adds one chart.
    QVector<ChartPoint> &points = config.editChartPoints(charts.first());
    // Starting at 1 leaves the lowest point at opacity 0. Opacity therefore rises only up to the
    // second point, near density 16.7, and stays at 1 from there.
    for (int i = 1; i < points.size(); ++i)
        points[i].opacity = FixedDecimal(1, presetDigits);
    return config;
}

// Opaque from 0 to 100 inclusive, with the drop to 0 placed just outside both limits.
RenderConfig createIntensityIntervalConfig()
{
    return intensityBand(QCoreApplication::translate("RenderConfig", "[WL]Intensity interval"),
                         {{"-0.001", 0}, {"0", 1}, {"100", 1}, {"100.001", 0}}, "0", "1", "0", 0);
}

// Density 50 itself still belongs to the opaque side; the drop follows at 50.001.
RenderConfig createLowIntensityConfig()
{
    return intensityBand(QCoreApplication::translate("RenderConfig", "[WL]Low intensity"), {{"50", 1}, {"50.001", 0}}, "0.2", "0.8", "0.8",
                         15);
}

// Mirrors the low band: 50 is opaque here as well, so the two presets share that density.
RenderConfig createHighIntensityConfig()
{
    return intensityBand(QCoreApplication::translate("RenderConfig", "[WL]High intensity"), {{"49.999", 0}, {"50", 1}}, "0.2", "0.8", "0.8",
                         15);
}

// The group has the same Window type that windowPreset gives the presets.
RenderConfigGroup createWlGroup()
{
    RenderConfigGroup group(QCoreApplication::translate("RenderConfigGroup", "WL"), {});
    group.setOrigin(RenderConfigGroup::BuiltIn);
    group.setType(RenderConfig::Window);
    return group;
}
