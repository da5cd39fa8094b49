/*
 * Forwards settings reads, writes, groups and arrays to one owned QSettings object and answers a
 * missing key from a table of defaults held in memory. The defaults are not written to the store
 * and they outlast open(), which swaps only the QSettings. Group and array nesting lives in that
 * QSettings, so each begin call needs its matching end before the next open(). Two free functions
 * turn arbitrary text into one key level and back.
 */
#include "foundation/ApplicationSettings.h"

#include <QSettings>
#include <QVector>

#include <algorithm>

namespace {

const QString organizationName = QStringLiteral("Kelvora");
const QString applicationName = QStringLiteral("Zentrix");

// The characters that cannot stand inside one key level, in replacement order.
const QVector<QChar> settingsKeyEscapeCharacters = {QLatin1Char('%'), QLatin1Char('/'),
                                                    QLatin1Char('\\')};

bool needsEscape(QChar c) { return settingsKeyEscapeCharacters.contains(c); }

// Gives -1 for anything but a hex digit, which lets the decoder tell a malformed escape from a
// real one.
int hexDigit(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

} // namespace

ApplicationSettings &ApplicationSettings::instance()
{
    static ApplicationSettings settings;
    return settings;
}

ApplicationSettings::ApplicationSettings()
    : m_settings(std::make_unique<QSettings>(organizationName, applicationName))
{
}

ApplicationSettings::~ApplicationSettings() = default;

QVariant ApplicationSettings::value(const QString &key) const
{
    // The store resolves the key inside the current group, while the defaults table is searched
    // with the key exactly as passed.
    return m_settings->value(key, m_defaults.value(key));
}

void ApplicationSettings::setValue(const QString &key, const QVariant &value)
{
    m_settings->setValue(key, value);
}

void ApplicationSettings::setDefaultValue(const QString &key, const QVariant &value)
{
    m_defaults.insert(key, value);
}

void ApplicationSettings::open(const QString &organization, const QString &application)
{
    // The new store is built before the old one is destroyed, and QSettings writes its pending
    // changes out on destruction.
    m_settings = std::make_unique<QSettings>(organization, application);
}

void ApplicationSettings::beginGroup(const QString &prefix) { m_settings->beginGroup(prefix); }
void ApplicationSettings::endGroup() { m_settings->endGroup(); }
int ApplicationSettings::beginReadArray(const QString &prefix)
{
    return m_settings->beginReadArray(prefix);
}
void ApplicationSettings::beginWriteArray(const QString &prefix, int size)
{
    m_settings->beginWriteArray(prefix, size);
}
void ApplicationSettings::endArray() { m_settings->endArray(); }
void ApplicationSettings::setArrayIndex(int i) { m_settings->setArrayIndex(i); }
QStringList ApplicationSettings::childGroups() const { return m_settings->childGroups(); }
QStringList ApplicationSettings::childKeys() const { return m_settings->childKeys(); }
bool ApplicationSettings::contains(const QString &key) const { return m_settings->contains(key); }
void ApplicationSettings::remove(const QString &key) { m_settings->remove(key); }
QString ApplicationSettings::fileName() const { return m_settings->fileName(); }
void ApplicationSettings::sync() { m_settings->sync(); }

QString escapeSettingsKey(const QString &text)
{
    if (std::none_of(text.begin(), text.end(), needsEscape))
        return text;
    QString result;
    result.reserve(text.size() + 8);
    // One pass over the input, so the '%' of an escape just written is not escaped again.
    for (const QChar c : text) {
        if (needsEscape(c))
            result += QStringLiteral("%%1").arg(int(c.toLatin1()), 2, 16, QLatin1Char('0'));
        else
            result += c;
    }
    return result;
}

QString unescapeSettingsKey(const QString &text)
{
    if (!text.contains(QLatin1Char('%')))
        return text;
    QString result;
    result.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // An escape needs two characters after the '%': in "a%2" the test is 1 + 2 < 3, which
        // fails, and the text stays.
        if (c == QLatin1Char('%') && i + 2 < text.size()) {
            const int high = hexDigit(text.at(i + 1));
            const int low = hexDigit(text.at(i + 2));
            if (high >= 0 && low >= 0) {
                // For "%2f" this is 2 * 16 + 15 = 47, the '/'. Decoded characters are not scanned
                // again, so "%252f" gives "%2f".
                result += QChar(ushort(high * 16 + low));
                i += 2;
                continue;
            }
        }
        result += c;
    }
    return result;
}
