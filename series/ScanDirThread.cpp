/*
 * Runs a breadth-first walk in which each pass lists the folders of one level and collects their
 * subfolders for the next. Settings are copied once at the start, so a change made during a scan
 * has no effect on it. Results, skipped paths and the level count are shared with callers under
 * one mutex, while the cancel flag is atomic and is polled after each entry and before each level.
 * Files are also announced one by one through signalFileAdded.
 */
#include "series/ScanDirThread.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSet>
#include <QStandardPaths>

ScanDirThread::ScanDirThread(QObject *parent) : BaseThread(parent) {}

ScanDirThread::~ScanDirThread()
{
    // Cancel first, then wait: the run uses the mutex and lists of this class, which are gone once
    // this destructor has finished.
    requestCancel();
    wait();
}

void ScanDirThread::setRootFolder(const QString &folder)
{
    QMutexLocker locker(&m_mutex);
    m_rootFolder = folder;
}

void ScanDirThread::setExtension(const QString &extension)
{
    QMutexLocker locker(&m_mutex);
    m_extension = extension;
}

QStringList ScanDirThread::foundFiles() const
{
    QMutexLocker locker(&m_mutex);
    return m_foundFiles;
}

QStringList ScanDirThread::skippedPaths() const
{
    QMutexLocker locker(&m_mutex);
    return m_skippedPaths;
}

float ScanDirThread::progress()
{
    QMutexLocker locker(&m_mutex);
    // The depth of the tree is not known in advance, so the value only approaches 1: two finished
    // levels give 0.5, four give 0.75. The count of -1 marks a completed scan and alone gives 1;
    // zero levels must not reach the division.
    if (m_levelsDone < 0)
        return 1.0f;
    if (m_levelsDone <= 1)
        return 0.0f;
    return 1.0f - 1.0f / float(m_levelsDone);
}

bool ScanDirThread::requestCancel()
{
    // Only sets the flag and returns at once; the run ends later, at its next check.
    m_cancel.store(1);
    return true;
}

void ScanDirThread::run()
{
    QString root;
    QString extension;
    {
        QMutexLocker locker(&m_mutex);
        root = m_rootFolder;
        extension = m_extension;
    }
    if (root.isEmpty())
        root = QStandardPaths::writableLocation(QStandardPaths::DataLocation);

    // Canonical paths of the folders already taken: a link back to an ancestor would otherwise
    // make the walk list the same subtree again and again.
    QSet<QString> visited;
    // Empty when the root does not exist. The walk then records the root as skipped and finishes
    // normally.
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    if (!canonicalRoot.isEmpty())
        visited.insert(canonicalRoot);

    QStringList level{root};
    while (!level.isEmpty() && !m_cancel.load()) {
        QStringList next;
        for (const QString &folder : qAsConst(level)) {
            const QDir dir(folder);
            if (!dir.isReadable()) {
                QMutexLocker locker(&m_mutex);
                m_skippedPaths.append(folder);
                continue;
            }
            const QFileInfoList entries = dir.entryInfoList();
            for (const QFileInfo &entry : entries) {
                const QString name = entry.fileName();
                // The dot entries must not be followed, as they lead back to this folder and its
                // parent.
                if (entry.isHidden() || name == QLatin1String(".") || name == QLatin1String("..")) {
                    // Hidden entries are passed over on purpose.
                } else if (!entry.isReadable()) {
                    QMutexLocker locker(&m_mutex);
                    m_skippedPaths.append(entry.filePath());
                } else if (entry.isDir()) {
                    const QString canonical = entry.canonicalFilePath();
                    // The canonical path decides whether a folder is new, but the path queued is
                    // the one it was reached by, so files below a link are reported with the link
                    // in their path.
                    if (!canonical.isEmpty() && !visited.contains(canonical)) {
                        visited.insert(canonical);
                        next.append(entry.filePath());
                    }
                } else if (entry.completeSuffix().compare(extension, Qt::CaseInsensitive) == 0) {
                    {
                        QMutexLocker locker(&m_mutex);
                        m_foundFiles.append(entry.filePath());
                    }
                    // Emitted after the lock is released: a directly connected slot may call
                    // foundFiles, which would deadlock on this non-recursive mutex.
                    emit signalFileAdded(entry.filePath());
                }
                if (m_cancel.load())
                    return;
            }
        }
        {
            QMutexLocker locker(&m_mutex);
            ++m_levelsDone;
        }
        level = next;
    }
    // A cancelled scan keeps its level count, so its progress does not jump to 1.
    if (!m_cancel.load()) {
        QMutexLocker locker(&m_mutex);
        m_levelsDone = -1;
    }
}
