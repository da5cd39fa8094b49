// The per-project properties store in the application's data folder.

#include "project/records/ProjectProperties.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

// Exercises a store that keeps a date and a pin for each project path in one INI file. Values are
// set, read back, moved to another path and removed, and the last test checks that the file keeps
// its place when the application's name changes. The file on disk is state shared by both tests,
// so each deletes it at the end, and the first also starts by deleting it.
TEST(ProjectProperties, ValuesPerProjectMovedAndRemoved)
{
    // The test mode of the standard paths keeps the file away from the user's own data.
    QFile::remove(ProjectProperties::settingsPath());
    EXPECT_TRUE(ProjectProperties::settingsPath().endsWith("/ProjectsProperties.ini"));
    const QString a = QStringLiteral("/home/user/a.drc");
    const QString b = QStringLiteral("/home/user/b.drc");
    // A project without stored values reads as an invalid date and an unset pin.
    EXPECT_FALSE(ProjectProperties::fileDateTime(a).isValid());
    EXPECT_FALSE(ProjectProperties::filePin(a));

    const QDateTime when(QDate(2024, 5, 6), QTime(7, 8, 9));
    ProjectProperties::setFileDateTime(a, when);
    ProjectProperties::setFilePin(a, true);
    // This stored false matters later: moving c onto b must replace it with c's true.
    ProjectProperties::setFilePin(b, false);
    EXPECT_TRUE(QFileInfo::exists(ProjectProperties::settingsPath()));
    EXPECT_EQ(ProjectProperties::fileDateTime(a), when);
    EXPECT_TRUE(ProjectProperties::filePin(a));
    {
        // A separate QSettings object pins down the key layout: the project path is the group and
        // "filePin" the key within it.
        const QSettings raw(ProjectProperties::settingsPath(), QSettings::IniFormat);
        EXPECT_EQ(raw.value(a + "/filePin").toBool(), true);
    }

    const QString c = QStringLiteral("/home/user/c.drc");
    ProjectProperties::move(a, c);
    EXPECT_FALSE(ProjectProperties::fileDateTime(a).isValid());
    EXPECT_FALSE(ProjectProperties::filePin(a));
    EXPECT_EQ(ProjectProperties::fileDateTime(c), when);
    EXPECT_TRUE(ProjectProperties::filePin(c));
    // Moving keeps only what the old group had.
    ProjectProperties::setFileDateTime(b, when);
    ProjectProperties::move(c, b);
    EXPECT_TRUE(ProjectProperties::filePin(b));

    ProjectProperties::remove(b);
    EXPECT_FALSE(ProjectProperties::filePin(b));
    EXPECT_FALSE(ProjectProperties::fileDateTime(b).isValid());

    // An empty key names no project and never clears the others.
    ProjectProperties::setFilePin(a, true);
    // QSettings takes the removal of an empty key as clearing the whole current group, so an empty
    // path passed straight through would also wipe a's pin.
    ProjectProperties::remove(QString());
    ProjectProperties::setFilePin(QString(), true);
    EXPECT_TRUE(ProjectProperties::filePin(a));
    EXPECT_FALSE(ProjectProperties::filePin(QString()));
    QFile::remove(ProjectProperties::settingsPath());
}

TEST(ProjectProperties, TheFileStaysWhereItWasAtStartUp)
{
    const QString path = ProjectProperties::settingsPath();
    const QString location = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    EXPECT_EQ(path, location + QStringLiteral("/ProjectsProperties.ini"));

    // The data location follows the application's name; the properties file does not.
    const QString name = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(name + QStringLiteral("-renamed"));
    const QString moved = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    EXPECT_NE(moved, location);
    EXPECT_EQ(ProjectProperties::settingsPath(), path);
    // Writing while the changed name is in force shows that the stored values follow the fixed
    // path too, not just the string returned.
    ProjectProperties::setFilePin(QStringLiteral("/home/user/a.drc"), true);
    // The name belongs to the whole process, so it is put back before anything else runs.
    QCoreApplication::setApplicationName(name);
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_FALSE(QFileInfo::exists(moved + QStringLiteral("/ProjectsProperties.ini")));
    QFile::remove(path);
}

} // namespace
