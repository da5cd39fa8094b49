/*
 * Runs a test program against throwaway settings: runAllTests() lets GoogleTest take its flags,
 * redirects the settings to one temporary folder, then keeps a Qt application alive on the stack
 * while the tests run. A run that only lists tests returns before the redirect and the
 * application.
 */
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstdlib>

namespace zxtest {

namespace {
QTemporaryDir *configDir()
{
    // Made on the first call and shared by later ones, so isolatedConfigPath() names the same
    // folder the settings use.
    static QTemporaryDir dir(QDir::tempPath() + "/zentrix-test-config-XXXXXX");
    return &dir;
}
} // namespace

TempDir::TempDir() : m_dir(QDir::tempPath() + "/zentrix-test-XXXXXX") {}

void isolateSettings()
{
    const QByteArray path = configDir()->path().toLocal8Bit();
    qputenv("XDG_CONFIG_HOME", path);
    qputenv("XDG_DATA_HOME", path + "/data");
    qputenv("XDG_CACHE_HOME", path + "/cache");
    QStandardPaths::setTestModeEnabled(true);
    // setPath() does not affect QSettings objects that already exist, so this has to come before
    // any are created.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, configDir()->path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, configDir()->path());
}

QString isolatedConfigPath() { return configDir()->path(); }

int runAllTests(int &argc, char **argv, bool gui)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    isolateSettings();
    if (gui) {
        QApplication app(argc, argv);
        return RUN_ALL_TESTS();
    }
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

} // namespace zxtest
