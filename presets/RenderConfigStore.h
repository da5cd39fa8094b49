#pragma once

#include "presets/RenderConfig.h"
#include "presets/RenderConfigGroup.h"

#include <QCoreApplication>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class QDomElement;
class QXmlStreamWriter;

// Returned for a preset or group id that the store does not hold.
extern const RenderConfig nullRenderConfig;
extern const RenderConfigGroup nullRenderConfigGroup;

// Every render preset and preset group of the run under running ids that are never given twice.
class RenderConfigStore {
    Q_DECLARE_TR_FUNCTIONS(RenderConfigStore)

public:
    // Limits that keep a hostile preset file from exhausting memory or the stack; a file beyond
    // them is not read at all.
    static constexpr qint64 maxFileSize = 16 * 1024 * 1024;
    static constexpr int maxElementDepth = 64;
    static constexpr int maxElementCount = 250000;

    RenderConfigStore() = default;

    int addConfig(const RenderConfig &config);
    int addGroup(const RenderConfigGroup &group);
    const RenderConfig &config(int id) const;
    const RenderConfigGroup &group(int id) const;
    // Write access for the manager; null for an id that is not held.
    RenderConfig *editConfig(int id);
    RenderConfigGroup *editGroup(int id);
    bool containsConfig(int id) const { return m_configs.contains(id); }
    bool updateConfig(int id, const RenderConfig &config);
    bool removeConfig(int id) { return m_configs.remove(id) > 0; }
    bool removeGroup(int id) { return m_groups.remove(id) > 0; }
    void clearConfigs() { m_configs.clear(); }
    QList<int> configIds() const { return m_configs.keys(); }
    QList<int> groupIds() const { return m_groups.keys(); }
    QList<RenderConfig> configList() const { return m_configs.values(); }
    QList<RenderConfigGroup> groupList() const { return m_groups.values(); }
    int configCount() const { return m_configs.size(); }
    int findConfig(const RenderConfig &config, int flags) const;
    int findGroup(const RenderConfig &config) const;

    // Replaces the presets by the built-in ones and those of the preset file. True when the file
    // was read; otherwise only the built-in presets are added, and loadError() says why (it stays
    // empty when the file simply does not exist).
    bool load(const QString &path);
    const QString &loadError() const { return m_loadError; }
    // Values of a file that was read which are not numbers (they are kept as NaN).
    const QStringList &loadWarnings() const { return m_loadWarnings; }

    // Writes the non-built-in presets and groups. The previous file is kept with ".bak"
    // appended, and the file is replaced only once the new content is complete. A file that
    // exists but could not be read is never overwritten. False, with saveError(), on failure.
    bool save(const QString &path);
    const QString &saveError() const { return m_saveError; }

    void readConfig(const QDomElement &element, RenderConfig &config);
    void readConfigContent(const QDomElement &element, RenderConfig &config, bool defaultBlock);
    void readChartPoint(const QDomElement &element, ChartPoint &point);

private:
    void addBuiltins();
    bool readFile(const QString &path);
    FixedDecimal readNumber(const QDomElement &element, const QString &attribute,
                            const QString &fallback);
    void writeConfig(QXmlStreamWriter &writer, const RenderConfig &config) const;

    QMap<int, RenderConfig> m_configs;
    QMap<int, RenderConfigGroup> m_groups;
    int m_nextConfigId = 0;
    int m_nextGroupId = 0;
    QString m_loadError;
    QStringList m_loadWarnings;
    QString m_unreadablePath;
    QString m_saveError;
};
