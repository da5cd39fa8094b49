#include "container/PackedSaveFile.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

QString systemError()
{
    return QString::fromLocal8Bit(strerror(errno));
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
    const OpenMode fresh = (mode & ~(Append | Truncate | ExistingOnly)) | ReadWrite | NewOnly;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString name = QStringLiteral("%1.saving-%2")
                                 .arg(m_target)
                                 .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        setFileName(name);
        if (QFile::open(fresh)) {
            const QFileInfo target(m_target);
            if (target.exists())
                setPermissions(target.permissions());
            return true;
        }
        if (QFileInfo::exists(name))
            continue;
        break;
    }
    const QString reason = errorString();
    setFileName(QString());
    setErrorString(tr("“%1” cannot be created: %2").arg(m_target, reason));
    return false;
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
    else if (::fsync(handle()) != 0)
        reason = systemError();
    if (!reason.isEmpty()) {
        discard();
        setErrorString(tr("“%1” could not be written: %2").arg(m_target, reason));
        return false;
    }
    const QString written = fileName();
    QFile::close();
    if (error() != NoError) {
        reason = errorString();
        discard();
        setErrorString(tr("“%1” could not be written: %2").arg(m_target, reason));
        return false;
    }
    if (::rename(QFile::encodeName(written).constData(), QFile::encodeName(m_target).constData()) != 0) {
        reason = systemError();
        discard();
        setErrorString(tr("“%1” could not be replaced: %2").arg(m_target, reason));
        return false;
    }
    m_committed = true;
    setFileName(m_target);
    // The rename itself must survive a power cut too. Not every file system can sync a
    // folder; the file is in place either way.
    const QString folder = QFileInfo(m_target).absolutePath();
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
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
    if (!fileName().isEmpty() && fileName() != m_target)
        QFile::remove();
    setFileName(QString());
}
