#include "project/records/ProjectProperties.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace ProjectProperties {

namespace {

const QString dateTimeKey = QStringLiteral("fileDateTime");
const QString pinKey = QStringLiteral("filePin");

QString valueKey(const QString &group, const QString &name)
{
    return group + QLatin1Char('/') + name;
}

QString &storedSettingsPath()
{
    static QString path;
    return path;
}

// Worked out once, when the application object comes up: a later change of the data location
// (or of the application's name) leaves the projects' properties where they are.
void computeSettingsPath()
{
    storedSettingsPath() =
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/ProjectsProperties.ini");
}

void makeSettingsFolder() { QDir().mkpath(QFileInfo(settingsPath()).absolutePath()); }

} // namespace

Q_COREAPP_STARTUP_FUNCTION(computeSettingsPath)

QString settingsPath()
{
    if (storedSettingsPath().isEmpty())
        computeSettingsPath();
    return storedSettingsPath();
}

QDateTime fileDateTime(const QString &key)
{
    if (key.isEmpty())
        return QDateTime();
    const QSettings settings(settingsPath(), QSettings::IniFormat);
    return settings.value(valueKey(key, dateTimeKey)).toDateTime();
}

bool filePin(const QString &key)
{
    if (key.isEmpty())
        return false;
    const QSettings settings(settingsPath(), QSettings::IniFormat);
    return settings.value(valueKey(key, pinKey), false).toBool();
}

void setFileDateTime(const QString &key, const QDateTime &dateTime)
{
    if (key.isEmpty())
        return;
    makeSettingsFolder();
    QSettings settings(settingsPath(), QSettings::IniFormat);
    settings.setValue(valueKey(key, dateTimeKey), dateTime);
}

void setFilePin(const QString &key, bool pin)
{
    if (key.isEmpty())
        return;
    makeSettingsFolder();
    QSettings settings(settingsPath(), QSettings::IniFormat);
    settings.setValue(valueKey(key, pinKey), pin);
}

void remove(const QString &key)
{
    if (key.isEmpty())
        return;
    QSettings settings(settingsPath(), QSettings::IniFormat);
    settings.remove(key);
}

void move(const QString &from, const QString &to)
{
    if (from.isEmpty() || to.isEmpty() || from == to)
        return;
    QSettings settings(settingsPath(), QSettings::IniFormat);
    for (const QString &name : {dateTimeKey, pinKey}) {
        const QString source = valueKey(from, name);
        if (settings.contains(source))
            settings.setValue(valueKey(to, name), settings.value(source));
    }
    settings.remove(from);
}

} // namespace ProjectProperties
