#pragma once

#include "foundation/BaseThread.h"

#include <QMutex>
#include <QStringList>

#include <atomic>

// Walks a folder tree level by level on its own thread and reports every file whose complete
// suffix is the extension ("drc" unless set). Each folder is listed once, however many links
// lead to it; entries that cannot be read are kept as skipped paths.
class ScanDirThread : public BaseThread {
    Q_OBJECT
public:
    explicit ScanDirThread(QObject *parent = nullptr);
    // Cancels a running scan and waits for it.
    ~ScanDirThread() override;

    void setRootFolder(const QString &folder);
    void setExtension(const QString &extension);
    // Copies taken under the lock: the scan may still be appending.
    QStringList foundFiles() const;
    QStringList skippedPaths() const;

    float progress() override;
    bool requestCancel() override;

signals:
    void signalFileAdded(QString filePath);

protected:
    void run() override;

private:
    QString m_rootFolder;
    QString m_extension = QStringLiteral("drc");
    QStringList m_foundFiles;
    QStringList m_skippedPaths;
    std::atomic<int> m_cancel{0};
    int m_levelsDone = 0;
    mutable QMutex m_mutex;
};
