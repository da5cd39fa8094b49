#pragma once

#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace zxtest {

// A fresh folder that lives as long as the object; removed afterwards.
class TempDir {
public:
    TempDir();
    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

// Points every settings store of the test process (QSettings, QStandardPaths) at a private
// temporary folder, so tests never read or write the user's own settings. Called by the test
// mains before the application object exists; the folder is removed at exit.
void isolateSettings();

// The folder that isolateSettings() chose.
QString isolatedConfigPath();

// Runs GoogleTest with a QCoreApplication (or, with gui, a QApplication) created after the flags
// are parsed, so that listing the tests needs no display.
int runAllTests(int &argc, char **argv, bool gui);

} // namespace zxtest
