#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class QSettings;

// The process's one persistent settings store (the toolkit's native format, user scope) with a
// table of per-key defaults that value() falls back on. Meant for the GUI thread.
class ApplicationSettings {
public:
    static ApplicationSettings &instance();

    ~ApplicationSettings();
    ApplicationSettings(const ApplicationSettings &) = delete;
    ApplicationSettings &operator=(const ApplicationSettings &) = delete;

    // Keys go to the store as given; they are not escaped.
    QVariant value(const QString &key) const;
    void setValue(const QString &key, const QVariant &value);
    void setDefaultValue(const QString &key, const QVariant &value);

    // Replaces the store by the one of the given names.
    void open(const QString &organization, const QString &application);

    void beginGroup(const QString &prefix);
    void endGroup();
    int beginReadArray(const QString &prefix);
    void beginWriteArray(const QString &prefix, int size = -1);
    void endArray();
    void setArrayIndex(int i);
    QStringList childGroups() const;
    QStringList childKeys() const;
    bool contains(const QString &key) const;
    void remove(const QString &key);

    // The file or location that backs the store.
    QString fileName() const;
    void sync();

private:
    ApplicationSettings();

    std::unique_ptr<QSettings> m_settings;
    QMap<QString, QVariant> m_defaults;
};

// Makes a text safe as one key level: '%', '/' and '\' become %25, %2f and %5c.
QString escapeSettingsKey(const QString &text);
// Reverses escapeSettingsKey; accepts upper-case digits and leaves malformed escapes as they are.
QString unescapeSettingsKey(const QString &text);
