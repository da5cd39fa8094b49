/*
 * Checks a process-wide settings store through its single instance: where its file lies, how
 * stored values win over defaults, how groups and arrays are laid out, and how keys are escaped.
 * The store tests share that instance and its file, so those that write remove their keys before
 * they end, and the one that opens a second store switches back to the first. The escaping tests
 * need no store and run over tables of texts.
 */
#include "foundation/ApplicationSettings.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QSettings>

namespace {

TEST(ApplicationSettings, LivesInTheIsolatedStoreUnderTheApplicationNames)
{
    ApplicationSettings &settings = ApplicationSettings::instance();
    EXPECT_EQ(&settings, &ApplicationSettings::instance());
    const QString file = settings.fileName();
    EXPECT_TRUE(file.startsWith(zxtest::isolatedConfigPath())) << file.toStdString();
    EXPECT_TRUE(file.endsWith(QStringLiteral("Kelvora/Zentrix.conf"))) << file.toStdString();
}

TEST(ApplicationSettings, ValuesRoundTripThroughTheStoreAndFallBackOnDefaults)
{
    ApplicationSettings &settings = ApplicationSettings::instance();
    const QString key = QStringLiteral("General/Last_project_path");
    // Clears any value left in the store, so that the next check sees a key with neither a value
    // nor a default.
    settings.remove(key);

    EXPECT_FALSE(settings.value(key).isValid());
    settings.setDefaultValue(key, QStringLiteral("/home/default"));
    EXPECT_EQ(settings.value(key).toString(), QStringLiteral("/home/default"));
    // A second default for the same key replaces the first.
    settings.setDefaultValue(key, QStringLiteral("/home/other"));
    EXPECT_EQ(settings.value(key).toString(), QStringLiteral("/home/other"));

    settings.setValue(key, QStringLiteral("/data/projects"));
    EXPECT_EQ(settings.value(key).toString(), QStringLiteral("/data/projects"));
    settings.sync();

    // A separate reader of the same native store sees the written value on disk.
    QSettings reader(QStringLiteral("Kelvora"), QStringLiteral("Zentrix"));
    EXPECT_EQ(reader.value(key).toString(), QStringLiteral("/data/projects"));

    // Removing the stored value uncovers the latest default again, while a key that has neither
    // stays invalid.
    settings.remove(key);
    EXPECT_EQ(settings.value(key).toString(), QStringLiteral("/home/other"));
    EXPECT_FALSE(settings.value(QStringLiteral("General/Last_report_path")).isValid());
}

TEST(ApplicationSettings, GroupsArraysAndReopening)
{
    ApplicationSettings &settings = ApplicationSettings::instance();
    settings.beginGroup(QStringLiteral("Recent"));
    settings.beginWriteArray(QStringLiteral("files"), 2);
    for (int i = 0; i < 2; ++i) {
        settings.setArrayIndex(i);
        settings.setValue(QStringLiteral("path"), QStringLiteral("/p%1").arg(i));
    }
    settings.endArray();
    settings.endGroup();

    settings.beginGroup(QStringLiteral("Recent"));
    // Seen from inside the group, the array is a child group of its own.
    EXPECT_EQ(settings.childGroups(), QStringList{QStringLiteral("files")});
    EXPECT_EQ(settings.beginReadArray(QStringLiteral("files")), 2);
    settings.setArrayIndex(1);
    EXPECT_EQ(settings.value(QStringLiteral("path")).toString(), QStringLiteral("/p1"));
    EXPECT_EQ(settings.childKeys(), QStringList{QStringLiteral("path")});
    settings.endArray();
    settings.endGroup();
    // The array's length is kept under its own key, size, so this one key tells below whether the
    // array is in the open store.
    EXPECT_TRUE(settings.contains(QStringLiteral("Recent/files/size")));

    // Another store under other names keeps its own values; reopening the first finds them again.
    settings.open(QStringLiteral("Kelvora"), QStringLiteral("ZentrixOther"));
    EXPECT_FALSE(settings.contains(QStringLiteral("Recent/files/size")));
    EXPECT_TRUE(settings.fileName().endsWith(QStringLiteral("ZentrixOther.conf")));
    settings.open(QStringLiteral("Kelvora"), QStringLiteral("Zentrix"));
    EXPECT_TRUE(settings.contains(QStringLiteral("Recent/files/size")));
    settings.remove(QStringLiteral("Recent"));
    EXPECT_FALSE(settings.contains(QStringLiteral("Recent/files/size")));
}

TEST(SettingsKeyEscaping, EscapesAndUnescapes)
{
    struct Case {
        const char *text;
        const char *escaped;
    };
    // Slash, percent and backslash become a percent sign and two lowercase hex digits, while
    // spaces and colons stay as they are.
    const Case cases[] = {
        {"plain key", "plain key"},
        {"a/b%c", "a%2fb%25c"},
        {"C:\\dir\\f", "C:%5cdir%5cf"},
        {"%", "%25"},
        {"", ""},
    };
    for (const Case &c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(escapeSettingsKey(text), QString::fromUtf8(c.escaped)) << c.text;
        // The percent sign has to be escaped too, or a text that already holds %2f would come back
        // with a slash in its place.
        EXPECT_EQ(unescapeSettingsKey(escapeSettingsKey(text)), text) << c.text;
    }
}

TEST(SettingsKeyEscaping, UnescapingLeavesMalformedEscapesAlone)
{
    struct Case {
        const char *text;
        const char *unescaped;
    };
    // In "%%25" the first percent is followed by "%2", which is no hex pair, so it stays and the
    // rest decodes to a second percent. Hex digits count in either case.
    const Case cases[] = {
        {"50%", "50%"},    {"%zz1", "%zz1"}, {"%2F", "/"},   {"%2", "%2"},
        {"a%5Cb", "a\\b"}, {"%%25", "%%"},   {"%4", "%4"},   {"x%41", "xA"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(unescapeSettingsKey(QString::fromUtf8(c.text)), QString::fromUtf8(c.unescaped))
            << c.text;
}

} // namespace
