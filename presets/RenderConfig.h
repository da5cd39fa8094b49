#pragma once

#include "presets/RenderConfigSettings.h"
#include "presets/RescaleSlopeIntercept.h"
#include "presets/WindowLevel.h"

#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstddef>
#include <cstdint>

class QXmlStreamReader;

// Why a lookup-table builder handed back no table.
enum class LutStatus {
    Ok,
    EmptyRange,   // last < first: there is nothing to fill
    OutOfMemory,  // the table could not be allocated (or its size does not fit in memory)
};

// One render preset: transfer-function charts, lights and shininess in a current and a default
// settings block, with the mode and type that tell the views how to read it.
class RenderConfig {
    Q_DECLARE_TR_FUNCTIONS(RenderConfig)

public:
    enum Origin { BuiltIn = 0, DefaultOrigin = 1, Custom = 2 };
    enum Type { Absolute = 0, Window = 1 };
    enum LutFormat { ColorFloat = 0, Rgba8 = 1, Bgra8 = 2, MaterialFloat = 3, OpacityFloat = 4 };
    enum EqualsFlag { IgnoreHotkey = 1 };

    RenderConfig();

    static QString defaultChartName();
    // The mode texts of the preset file, by mode index ("Unknown", "Default", "Fluoroscopy",
    // "MPR", "MIP").
    static const QStringList &modeNames();
    // The index 1 to 4 whose text equals the given one, case-insensitively; else fallback.
    static int modeFromName(const QString &text, int fallback);

    bool isNull() const { return m_null; }
    const QString &name() const { return m_name; }
    int origin() const { return m_origin; }
    int mode() const { return m_mode; }
    int type() const { return m_type; }
    const QList<QString> &tags() const { return m_tags; }
    bool hasTag(const QString &tag) const;
    const QString &defaultHotkey() const { return m_defaultHotkey; }

    QStringList chartNames() const { return m_current.charts.keys(); }
    QStringList defaultChartNames() const { return m_default.charts.keys(); }
    int chartCount() const { return m_current.charts.size(); }
    int defaultChartCount() const { return m_default.charts.size(); }
    bool hasChart(const QString &chart) const { return m_current.charts.contains(chart); }
    bool hasDefaultChart(const QString &chart) const { return m_default.charts.contains(chart); }
    bool isChartEnabled(const QString &chart) const;
    QVector<ChartPoint> chartPoints(const QString &chart) const;
    // Write access; a missing chart is first created empty and enabled under that name.
    QVector<ChartPoint> &editChartPoints(const QString &chart);
    QVector<ChartPoint> defaultChartPoints(const QString &chart) const;
    const QVector<RenderLight> &lights() const { return m_current.lights; }
    QVector<RenderLight> &lights() { return m_current.lights; }
    const QVector<RenderLight> &defaultLights() const { return m_default.lights; }
    QVector<RenderLight> &defaultLights() { return m_default.lights; }
    const FixedDecimal &shininess() const { return m_current.shininess; }
    const FixedDecimal &defaultShininess() const { return m_default.shininess; }
    const RenderConfigSettings &currentSettings() const { return m_current; }
    const RenderConfigSettings &defaultSettings() const { return m_default; }
    RenderConfigSettings &currentSettings() { return m_current; }
    RenderConfigSettings &defaultSettings() { return m_default; }

    // Compares field by field; IgnoreHotkey in flags leaves the hot keys out.
    bool equals(const RenderConfig &other, int flags = 0) const;

    void setNull(bool null) { m_null = null; }
    void setName(const QString &name) { m_name = name; }
    void setOrigin(int origin) { m_origin = origin; }
    void setMode(int mode) { m_mode = mode; }
    void setType(int type) { m_type = type; }
    void setTags(const QList<QString> &tags) { m_tags = tags; }
    void setDefaultHotkey(const QString &hotkey) { m_defaultHotkey = hotkey; }
    void addTag(const QString &tag);
    bool removeTag(const QString &tag);
    bool addChart(const RenderConfigChart &chart);
    void addDefaultChart(const RenderConfigChart &chart);
    void addChartPoint(const QString &chart, const ChartPoint &point);
    void addDefaultChartPoint(const QString &chart, const ChartPoint &point);
    int removeChart(const QString &chart);
    bool renameChart(const QString &previousName, const QString &newName);
    void setChartEnabled(const QString &chart, bool enabled);
    void setShininess(const FixedDecimal &shininess) { m_current.shininess = shininess; }
    void setDefaultShininess(const FixedDecimal &shininess) { m_default.shininess = shininess; }
    void resetToDefault() { m_current = m_default; }

    // A window-type copy whose densities are percent of the given window.
    RenderConfig toWindowType(const WindowLevel &windowLevel) const;
    // A copy for the user to edit, named "Copy of ..." with origin custom.
    RenderConfig duplicate() const;
    // A copy whose curve is a step: opaque where the opacity reaches the threshold.
    RenderConfig toThresholdConfig(float threshold) const;

    // Reads a project "config" element; the reader stands on its start tag.
    bool read(QXmlStreamReader &reader);

    // Lookup tables over the stored values first to last.
    double densityToStored(const ChartPoint &point, const RescaleSlopeIntercept &rescale,
                           const WindowLevel &windowLevel) const;
    QVector<ChartPoint> mergedPoints() const;
    // Fills last - first + 1 entries of the format; false (nothing written) for a null
    // destination, an unknown format or last < first.
    bool fillLut(void *destination, int format, int first, int last,
                 const RescaleSlopeIntercept &rescale, const WindowLevel &windowLevel) const;
    static std::size_t lutEntrySize(int format);

    // The builders allocate with malloc; the caller releases the table with free. They return
    // null for an empty range or when the table cannot be allocated, and say which in status.
    [[nodiscard]] float *createColorLut(int first, int last, const RescaleSlopeIntercept &rescale,
                                        const WindowLevel &windowLevel,
                                        LutStatus *status = nullptr) const;
    [[nodiscard]] uint8_t *createRgbaLut(int first, int last, const RescaleSlopeIntercept &rescale,
                                         const WindowLevel &windowLevel,
                                         LutStatus *status = nullptr) const;
    [[nodiscard]] uint8_t *createBgraLut(int first, int last, const RescaleSlopeIntercept &rescale,
                                         const WindowLevel &windowLevel,
                                         LutStatus *status = nullptr) const;
    [[nodiscard]] float *createMaterialLut(int first, int last, const RescaleSlopeIntercept &rescale,
                                           const WindowLevel &windowLevel,
                                           LutStatus *status = nullptr) const;
    [[nodiscard]] float *createOpacityLut(int first, int last, const RescaleSlopeIntercept &rescale,
                                          const WindowLevel &windowLevel,
                                          LutStatus *status = nullptr) const;

private:
    void *createLut(int format, int first, int last, const RescaleSlopeIntercept &rescale,
                    const WindowLevel &windowLevel, LutStatus *status) const;

    bool m_null = true;
    QString m_name;
    int m_origin = Custom;
    int m_mode = 0;
    int m_type = Absolute;
    QList<QString> m_tags;
    QString m_defaultHotkey;
    RenderConfigSettings m_current;
    RenderConfigSettings m_default;
};
