#include "container/PackedSaveFile.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(int code = errno)
{
    return QString::fromLocal8Bit(strerror(code));
}

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// True when name still names the file open at handle (no one removed or replaced it).
bool namesHandle(const QString &name, int handle)
{
    struct stat open = {};
    struct stat named = {};
    return ::fstat(handle, &open) == 0 && ::lstat(native(name).constData(), &named) == 0
        && open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

} // namespace

PackedSaveFile::PackedSaveFile(const QString &targetPath, QObject *parent)
    : QFile(parent), m_target(targetPath)
{
}

PackedSaveFile::~PackedSaveFile()
{
    discard();
}

int PackedSaveFile::createLocked(const QString &name)
{
    const int handle = ::open(native(name).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (handle < 0)
        return -1;
    // Until the lock is taken another save may take the file for a leftover and remove it; once
    // it is taken and the name is still this file's, no one else will.
    if (::flock(handle, LOCK_EX | LOCK_NB) != 0 || !namesHandle(name, handle)) {
        ::close(handle);
        errno = EEXIST;
        return -1;
    }
    return handle;
}

int PackedSaveFile::removeStaleSaves(const QString &target)
{
    const QFileInfo info(target);
    const QRegularExpression leftover(QStringLiteral("^%1\\.saving-[0-9a-f]{8}$")
                                          .arg(QRegularExpression::escape(info.fileName())));
    const QDir folder = info.absoluteDir();
    int removed = 0;
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!leftover.match(name).hasMatch())
            continue;
        const QString path = folder.filePath(name);
        const int handle = ::open(native(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (handle < 0)
            continue;
        struct stat status = {};
        // A save that still runs holds its lock; a killed one lost it with its process.
        if (::fstat(handle, &status) == 0 && S_ISREG(status.st_mode) && ::flock(handle, LOCK_EX | LOCK_NB) == 0
            && namesHandle(path, handle) && ::unlink(native(path).constData()) == 0)
            ++removed;
        ::close(handle);
    }
    return removed;
}

bool PackedSaveFile::open(OpenMode mode)
{
    if (isOpen() || m_committed) {
        setErrorString(tr("The file is already in use."));
        return false;
    }
    if (!(mode & WriteOnly)) {
        setErrorString(tr("A file to save into must be opened for writing."));
        return false;
    }
    removeStaleSaves(m_target);
    const OpenMode fresh = (mode & ~(Append | Truncate | ExistingOnly | NewOnly)) | ReadWrite;
    int error = 0;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString name = QStringLiteral("%1.saving-%2")
                                 .arg(m_target)
                                 .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        const int handle = createLocked(name);
        if (handle < 0) {
            error = errno;
            if (error == EEXIST)
                continue;
            break;
        }
        struct stat target = {};
        if (::stat(native(m_target).constData(), &target) == 0)
            ::fchmod(handle, target.st_mode & 07777);
        if (!QFile::open(handle, fresh, DontCloseHandle)) {
            error = EIO;
            ::unlink(native(name).constData());
            ::close(handle);
            break;
        }
        m_temporary = name;
        m_handle = handle;
        return true;
    }
    setErrorString(tr("“%1” cannot be created: %2").arg(m_target, systemError(error)));
    return false;
}

void PackedSaveFile::releaseHandle()
{
    if (m_handle >= 0)
        ::close(m_handle);
    m_handle = -1;
    m_temporary.clear();
}

bool PackedSaveFile::commit()
{
    if (!isOpen() || m_committed) {
        setErrorString(tr("There is nothing to save."));
        return false;
    }
    QString reason;
    if (!flush())
        reason = errorString();
    else if (::fsync(m_handle) != 0)
        reason = systemError();
    if (reason.isEmpty()) {
        QFile::close();
        if (error() != NoError)
            reason = errorString();
    }
    if (!reason.isEmpty()) {
        discard();
        setErrorString(tr("“%1” could not be written: %2").arg(m_target, reason));
        return false;
    }
    // The lock is held until the file has its new name, so no other save takes it for a leftover.
    if (::rename(native(m_temporary).constData(), native(m_target).constData()) != 0) {
        reason = systemError();
        discard();
        setErrorString(tr("“%1” could not be replaced: %2").arg(m_target, reason));
        return false;
    }
    releaseHandle();
    m_committed = true;
    setFileName(m_target);
    // The rename itself must survive a power cut too. Not every file system can sync a
    // folder; the file is in place either way.
    const QString folder = QFileInfo(m_target).absolutePath();
    const int dir = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

void PackedSaveFile::discard()
{
    if (m_committed)
        return;
    QFile::close();
    if (!m_temporary.isEmpty())
        ::unlink(native(m_temporary).constData());
    releaseHandle();
}
