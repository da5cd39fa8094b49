#pragma once

#include "presets/RenderConfigStore.h"

#include <QObject>

// The process-wide owner of the render presets and groups. Every change goes through it and is
// announced by a signal of its own.
class RenderConfigManager : public QObject {
    Q_OBJECT

public:
    ~RenderConfigManager() override;

    // Replaces the current manager by a new one that reads the preset file beside the
    // executable; false when that could not be constructed.
    static bool create();
    static void destroy();
    static RenderConfigManager *instance();
    static void setSavingEnabled(bool enabled);

    static QString presetFilePath();

    // Why the latest preset file was not read, and the values in it that are not numbers;
    // empty when there is nothing to tell.
    QString loadProblems() const;

    const RenderConfig &config(int id) const { return m_store.config(id); }
    QList<int> configIds() const { return m_store.configIds(); }
    QList<RenderConfig> configs() const { return m_store.configList(); }
    int configCount() const { return m_store.configCount(); }
    bool containsConfig(int id) const { return m_store.containsConfig(id); }
    int findConfig(const RenderConfig &config, int flags) const { return m_store.findConfig(config, flags); }
    const RenderConfigGroup &group(int id) const { return m_store.group(id); }
    QList<int> groupIds() const { return m_store.groupIds(); }
    QList<RenderConfigGroup> groups() const { return m_store.groupList(); }
    int findGroup(const RenderConfig &config) const { return m_store.findGroup(config); }
    QStringList chartNames(int id) const { return m_store.config(id).chartNames(); }

    int addConfig(const RenderConfig &config);
    void updateConfig(int id, const RenderConfig &config);
    void notifyConfigUpdated(int id);
    bool removeConfig(int id);
    void renameConfig(int id, const QString &name);
    void setConfigTags(int id, const QList<QString> &tags);
    void setConfigType(int id, int type);
    RenderConfig setConfigMode(int id, int mode);
    void addChart(int id, const QString &chart);
    void removeChart(int id, const QString &chart);
    void renameChart(int id, const QString &previousName, const QString &newName);
    void addGroup(const RenderConfigGroup &group);
    bool removeGroup(int id);
    void renameGroup(int id, const QString &name);
    void setGroupRequiredTags(int id, const QList<QString> &tags);

    bool load(const QString &path);
    bool save(const QString &path);
    // Why the latest save failed; empty after a successful one.
    const QString &saveError() const { return m_store.saveError(); }

signals:
    void renderConfigAdded(int id);
    void renderConfigUpdated(int id);
    void renderConfigRemoved(int id);
    void renderConfigNameChanged(int id);
    void renderConfigTypeChanged(int id);
    void renderConfigTagsChanged(int id);
    void groupAdded(int id);
    void groupRemoved(int id);
    void groupNameChanged(int id);
    void groupRequiredTagsChanged(int id);
    void chartAdded(int id);
    void chartRemoved(int id);
    void chartNameChanged(const QString &previousName, const QString &currentName);

private:
    RenderConfigManager();
    void noteLoadProblems();

    RenderConfigStore m_store;
    QString m_loadProblems;

    static RenderConfigManager *s_instance;
    static bool s_savingEnabled;
};
