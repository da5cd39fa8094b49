/*
 * Holds the one shared RenderConfigStore behind a static instance and turns edits into Qt signals:
 * a method changes the store first and emits afterwards, so a slot that reads back sees the new
 * state. create() must have succeeded before instance() is of use, and destroy() makes it null
 * again. Loading joins the store's error and warnings into one text, while saving can be switched
 * off for the whole process.
 */
#include "presets/RenderConfigManager.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>

#include <exception>

RenderConfigManager *RenderConfigManager::s_instance = nullptr;
bool RenderConfigManager::s_savingEnabled = true;

QString RenderConfigManager::presetFilePath()
{
    return QCoreApplication::applicationDirPath() + QDir::separator()
           + QStringLiteral("vt_config.xml");
}

RenderConfigManager::RenderConfigManager()
{
    // The result is not checked: a missing or unreadable file still leaves the built-in presets in
    // the store.
    m_store.load(presetFilePath());
    noteLoadProblems();
}

void RenderConfigManager::noteLoadProblems()
{
    QStringList problems;
    // A file that does not exist sets no error, so a load() that returns false while
    // loadProblems() is empty means missing, not unreadable.
    if (!m_store.loadError().isEmpty())
        problems.append(m_store.loadError());
    problems.append(m_store.loadWarnings());
    m_loadProblems = problems.join(QLatin1Char('\n'));
    if (!m_loadProblems.isEmpty())
        qWarning().noquote() << m_loadProblems;
}

RenderConfigManager::~RenderConfigManager() = default;

bool RenderConfigManager::create()
{
    // The old manager goes first, and its signal connections with it; receivers have to connect
    // again to the new one. If construction then throws, no manager remains.
    destroy();
    try {
        s_instance = new RenderConfigManager;
    } catch (const std::exception &error) {
        qWarning() << "Render config manager construction failed:" << error.what();
        s_instance = nullptr;
        return false;
    }
    return true;
}

void RenderConfigManager::destroy()
{
    delete s_instance;
    s_instance = nullptr;
}

RenderConfigManager *RenderConfigManager::instance() { return s_instance; }

void RenderConfigManager::setSavingEnabled(bool enabled) { s_savingEnabled = enabled; }

QString RenderConfigManager::loadProblems() const { return m_loadProblems; }

int RenderConfigManager::addConfig(const RenderConfig &config)
{
    const int id = m_store.addConfig(config);
    emit renderConfigAdded(id);
    return id;
}

void RenderConfigManager::updateConfig(int id, const RenderConfig &config)
{
    m_store.updateConfig(id, config);
    emit renderConfigUpdated(id);
}

// Announces a change without touching the store, for edits such as setConfigMode() that emit
// nothing themselves.
void RenderConfigManager::notifyConfigUpdated(int id) { emit renderConfigUpdated(id); }

bool RenderConfigManager::removeConfig(int id)
{
    if (!m_store.removeConfig(id))
        return false;
    emit renderConfigRemoved(id);
    return true;
}

void RenderConfigManager::renameConfig(int id, const QString &name)
{
    if (RenderConfig *config = m_store.editConfig(id))
        config->setName(name);
    emit renderConfigNameChanged(id);
}

void RenderConfigManager::setConfigTags(int id, const QList<QString> &tags)
{
    if (RenderConfig *config = m_store.editConfig(id))
        config->setTags(tags);
    emit renderConfigTagsChanged(id);
}

void RenderConfigManager::setConfigType(int id, int type)
{
    if (RenderConfig *config = m_store.editConfig(id))
        config->setType(type);
    emit renderConfigTypeChanged(id);
}

RenderConfig RenderConfigManager::setConfigMode(int id, int mode)
{
    // An unknown id changes nothing, and the caller gets a copy of the store's null config.
    if (RenderConfig *config = m_store.editConfig(id))
        config->setMode(mode);
    return m_store.config(id);
}

void RenderConfigManager::addChart(int id, const QString &chart)
{
    RenderConfig *config = m_store.editConfig(id);
    // The signal follows only when the config exists and its own addChart() returned true.
    if (config && config->addChart(RenderConfigChart(chart)))
        emit chartAdded(id);
}

void RenderConfigManager::removeChart(int id, const QString &chart)
{
    if (RenderConfig *config = m_store.editConfig(id))
        config->removeChart(chart);
    emit chartRemoved(id);
}

void RenderConfigManager::renameChart(int id, const QString &previousName, const QString &newName)
{
    RenderConfig *config = m_store.editConfig(id);
    if (config && config->renameChart(previousName, newName))
        emit chartNameChanged(previousName, newName);
}

void RenderConfigManager::addGroup(const RenderConfigGroup &group)
{
    emit groupAdded(m_store.addGroup(group));
}

bool RenderConfigManager::removeGroup(int id)
{
    if (!m_store.removeGroup(id))
        return false;
    emit groupRemoved(id);
    return true;
}

void RenderConfigManager::renameGroup(int id, const QString &name)
{
    if (RenderConfigGroup *group = m_store.editGroup(id))
        group->setName(name);
    emit groupNameChanged(id);
}

void RenderConfigManager::setGroupRequiredTags(int id, const QList<QString> &tags)
{
    if (RenderConfigGroup *group = m_store.editGroup(id))
        group->setRequiredTags(tags);
    emit groupRequiredTagsChanged(id);
}

bool RenderConfigManager::load(const QString &path)
{
    const bool loaded = m_store.load(path);
    // Runs after a failed load too, so the text of the load before is replaced in both cases.
    noteLoadProblems();
    return loaded;
}

bool RenderConfigManager::save(const QString &path)
{
    // With saving disabled the call reports success, so callers do not take the skipped write for
    // an error; saveError() keeps its former text.
    if (!s_savingEnabled)
        return true;
    const bool saved = m_store.save(path);
    if (!saved)
        qWarning().noquote() << m_store.saveError();
    return saved;
}
