#pragma once

#include "presets/RenderConfigManager.h"

#include <QFile>
#include <QLockFile>

// The preset file beside the test executable, which the manager reads. Core and GUI test
// processes of this folder share that folder and may run at once, so each holds a lock while it
// decides what the file holds. Starts with no file; removes it again at the end.
class AppDirPresetFile {
public:
    AppDirPresetFile() : m_lock(RenderConfigManager::presetFilePath() + QStringLiteral(".testlock"))
    {
        m_lock.setStaleLockTime(0);
        m_lock.lock();
        QFile::remove(path());
    }
    ~AppDirPresetFile()
    {
        RenderConfigManager::destroy();
        QFile::remove(path());
    }
    AppDirPresetFile(const AppDirPresetFile &) = delete;
    AppDirPresetFile &operator=(const AppDirPresetFile &) = delete;

    static QString path() { return RenderConfigManager::presetFilePath(); }

    bool write(const QByteArray &content) const
    {
        QFile file(path());
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }

private:
    QLockFile m_lock;
};
