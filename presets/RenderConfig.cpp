/*
 * Holds and edits a preset as two parallel settings blocks: a current one that the edits and
 * conversions start from, and a default one that resetToDefault copies back. Reading streams a
 * project XML element into either block, with a nested default element switching the target. The
 * conversions leave the preset untouched and return a changed copy. Both blocks share one type, so
 * their densities must be in the same unit.
 */
#include "presets/RenderConfig.h"

#include <QXmlStreamReader>

RenderConfig::RenderConfig()
{
    m_current.clear();
    m_default.clear();
}

QString RenderConfig::defaultChartName() { return tr("Main"); }

const QStringList &RenderConfig::modeNames()
{
    static const QStringList names{QStringLiteral("Unknown"), QStringLiteral("Default"),
                                   QStringLiteral("Fluoroscopy"), QStringLiteral("MPR"),
                                   QStringLiteral("MIP")};
    return names;
}

int RenderConfig::modeFromName(const QString &text, int fallback)
{
    const QStringList &names = modeNames();
    // Starts at 1 so that the text "Unknown" is not matched and yields the fallback like any other
    // unlisted text; "mip" gives 4.
    for (int mode = 1; mode < names.size(); ++mode) {
        if (names[mode].compare(text, Qt::CaseInsensitive) == 0)
            return mode;
    }
    return fallback;
}

bool RenderConfig::hasTag(const QString &tag) const
{
    for (const QString &own : m_tags) {
        if (own.compare(tag, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool RenderConfig::isChartEnabled(const QString &chart) const
{
    const auto it = m_current.charts.constFind(chart);
    return it != m_current.charts.constEnd() && it->enabled;
}

QVector<ChartPoint> RenderConfig::chartPoints(const QString &chart) const
{
    // A missing chart gives an empty list, as value() hands back a default-made chart without
    // inserting it.
    return m_current.charts.value(chart).points;
}

QVector<ChartPoint> &RenderConfig::editChartPoints(const QString &chart)
{
    auto it = m_current.charts.find(chart);
    if (it == m_current.charts.end())
        it = m_current.charts.insert(chart, RenderConfigChart());
    return it->points;
}

QVector<ChartPoint> RenderConfig::defaultChartPoints(const QString &chart) const
{
    return m_default.charts.value(chart).points;
}

bool RenderConfig::equals(const RenderConfig &other, int flags) const
{
    // Tags compare by order and letter case here, so the same tags added in another order make two
    // presets unequal, although hasTag ignores case.
    if (m_null != other.m_null || m_name != other.m_name || m_origin != other.m_origin
        || m_mode != other.m_mode || m_type != other.m_type || m_tags != other.m_tags)
        return false;
    if (!(flags & IgnoreHotkey) && m_defaultHotkey != other.m_defaultHotkey)
        return false;
    return m_current == other.m_current && m_default == other.m_default;
}

void RenderConfig::addTag(const QString &tag)
{
    if (!hasTag(tag))
        m_tags.append(tag);
}

// Unlike hasTag, this needs the exact letter case, and it takes out just the first match.
bool RenderConfig::removeTag(const QString &tag) { return m_tags.removeOne(tag); }

bool RenderConfig::addChart(const RenderConfigChart &chart)
{
    if (m_current.charts.contains(chart.name))
        return false;
    m_current.charts.insert(chart.name, chart);
    return true;
}

void RenderConfig::addDefaultChart(const RenderConfigChart &chart)
{
    m_default.charts.insert(chart.name, chart);
}

void RenderConfig::addChartPoint(const QString &chart, const ChartPoint &point)
{
    // Points for an unknown chart are dropped, so the chart has to be added first. New points go
    // to the end, with no sorting by density.
    const auto it = m_current.charts.find(chart);
    if (it != m_current.charts.end())
        it->points.append(point);
}

void RenderConfig::addDefaultChartPoint(const QString &chart, const ChartPoint &point)
{
    const auto it = m_default.charts.find(chart);
    if (it != m_default.charts.end())
        it->points.append(point);
}

int RenderConfig::removeChart(const QString &chart) { return m_current.charts.remove(chart); }

bool RenderConfig::renameChart(const QString &previousName, const QString &newName)
{
    // Renaming a chart to its own name also fails, since that name is already taken.
    if (newName.isEmpty() || !m_current.charts.contains(previousName)
        || m_current.charts.contains(newName))
        return false;
    // Key and name field change together, as addChart keys a chart by its name.
    RenderConfigChart chart = m_current.charts.take(previousName);
    chart.name = newName;
    m_current.charts.insert(newName, chart);
    return true;
}

void RenderConfig::setChartEnabled(const QString &chart, bool enabled)
{
    const auto it = m_current.charts.find(chart);
    if (it != m_current.charts.end())
        it->enabled = enabled;
}

namespace {

// Turns densities into percent of the window, 0 at its lower edge and 100 at its upper. With
// center 40 and width 400 the bottom is -160, so density 40 becomes 200 * 100 / 400 = 50. The
// width must not be zero.
void reexpressInWindow(RenderConfigSettings &settings, double center, double width)
{
    const double bottom = center - width * 0.5;
    for (RenderConfigChart &chart : settings.charts) {
        for (ChartPoint &point : chart.points)
            point.density = presetNumber((point.density.toDouble() - bottom) * 100.0 / width);
    }
}

} // namespace

RenderConfig RenderConfig::toWindowType(const WindowLevel &windowLevel) const
{
    RenderConfig result = *this;
    // A preset already in window percent is returned unchanged, because a second conversion would
    // treat percents as densities.
    if (m_type == Window || !windowLevel.isValid())
        return result;
    result.m_type = Window;
    reexpressInWindow(result.m_current, windowLevel.center(), windowLevel.width());
    // The default block is converted too, since both share m_type and resetToDefault would
    // otherwise bring absolute densities back into a window preset.
    reexpressInWindow(result.m_default, windowLevel.center(), windowLevel.width());
    return result;
}

RenderConfig RenderConfig::duplicate() const
{
    RenderConfig copy = *this;
    copy.m_origin = Custom;
    copy.m_name = tr("Copy of %1").arg(m_name);
    // The copy's default becomes the state copied from, so resetting it returns to that state, not
    // to the source's own default.
    copy.m_default = m_current;
    copy.m_defaultHotkey.clear();
    return copy;
}

RenderConfig RenderConfig::toThresholdConfig(float threshold) const
{
    RenderConfig result = *this;
    // Just the current charts are replaced; lights, shininess and the default block carry over.
    // The curve comes from this object's merged points, since the result's charts are now gone.
    result.m_current.charts.clear();
    const QVector<ChartPoint> points = mergedPoints();
    if (points.isEmpty())
        return result;

    const FixedDecimal limit = presetNumber(double(threshold));
    const auto level = [&limit](const ChartPoint &point) {
        return FixedDecimal(point.opacity < limit ? 0 : 1, presetDigits);
    };
    RenderConfigChart chart(tr("chart"));
    if (points.size() == 1) {
        ChartPoint point = points.first();
        point.opacity = level(point);
        chart.points.append(point);
    } else {
        for (int i = 1; i < points.size(); ++i) {
            const ChartPoint &prev = points[i - 1];
            const ChartPoint &cur = points[i];
            const FixedDecimal levelPrev = level(prev);
            const FixedDecimal levelCur = level(cur);
            // Segments that stay on one side of the threshold add no points. Different levels also
            // mean different opacities, so the division below has a non-zero divisor.
            if (levelPrev == levelCur)
                continue;
            // Linear interpolation for the density at which the segment meets the threshold. From
            // density 100, opacity 0 to density 200, opacity 1 with threshold 0.5 this is 0.5 *
            // (100 / 1) + 100 = 150.
            const float opacityStep = threshold - prev.opacity;
            const double crossing =
                double(opacityStep)
                    * ((cur.density.toDouble() - prev.density.toDouble())
                       / (cur.opacity.toDouble() - prev.opacity.toDouble()))
                + prev.density.toDouble();
            ChartPoint below = prev;
            below.density = presetNumber(crossing);
            below.opacity = levelPrev;
            ChartPoint above = cur;
            above.density = presetNumber(below.density.toDouble() + 0.001);
            above.opacity = levelCur;
            chart.points.append(below);
            chart.points.append(above);
        }
    }
    result.m_current.charts.insert(chart.name, chart);
    return result;
}

bool RenderConfig::read(QXmlStreamReader &reader)
{
    RenderConfigSettings *block = &m_current;
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.isStartElement()) {
            const QXmlStreamAttributes attributes = reader.attributes();
            const auto text = [&attributes](const char *attribute) {
                return attributes.value(QLatin1String(attribute)).toString();
            };
            const auto number = [&text](const char *attribute) {
                return presetNumber(text(attribute));
            };
            const QStringRef element = reader.name();
            if (element == QLatin1String("config")) {
                m_name = text("name");
                m_type = text("type").compare(QLatin1String("window"), Qt::CaseInsensitive) == 0
                             ? Window
                             : Absolute;
                m_mode = modeFromName(text("mode"), m_mode);
                m_origin =
                    text("origin").compare(QLatin1String("default"), Qt::CaseInsensitive) == 0
                        ? DefaultOrigin
                        : Custom;
                m_defaultHotkey = text("default_hotkey");
            } else if (element == QLatin1String("tag")) {
                m_tags.append(text("value"));
            } else if (element == QLatin1String("chart")) {
                RenderConfigChart chart;
                chart.read(reader);
                // chart.read stops on the chart's end tag, so the readNext below moves on to what
                // follows. A later chart of the same name in one block replaces the earlier.
                block->charts.insert(chart.name, chart);
            } else if (element == QLatin1String("light")) {
                RenderLight light;
                light.name = text("name");
                light.enabled = text("enabled") == QLatin1String("true");
                light.r = number("r");
                light.g = number("g");
                light.b = number("b");
                light.x = number("x");
                light.y = number("y");
                light.z = number("z");
                block->lights.append(light);
            } else if (element == QLatin1String("shiny")) {
                block->shininess = number("value");
            } else if (element == QLatin1String("default")) {
                block = &m_default;
            }
        } else if (reader.isEndElement()) {
            if (reader.name() == QLatin1String("config"))
                break;
            if (reader.name() == QLatin1String("default"))
                block = &m_current;
        }
        reader.readNext();
    }
    m_null = false;
    return true;
}
