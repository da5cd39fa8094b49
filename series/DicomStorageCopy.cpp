// Copying a study's DICOM files into a project's storage (a folder on disk or a container) and
// writing the storage index beside them. Works on a clone, so the open study keeps its paths.
#include "container/PackedFile.h"
#include "container/PackedFileSystem.h"
#include "dicom/DicomObject.h"
#include "dicom/DicomUtils.h"
#include "dicom/MethodController.h"
#include "series/DicomUtilsSeries.h"
#include "series/Series.h"
#include "series/Study.h"
#include "series/StudyCollection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <memory>

namespace {

// At most 1 MiB (1048576 bytes) is held in memory at a time, whatever the size of the file being
// copied.
constexpr qint64 kChunk = 1 << 20;

// Folder and file names of the storage come from UIDs read from files: only a real UID (digit
// groups separated by dots, at most 64 characters) may become a path component.
bool isValidUid(const QString &uid)
{
    // Neither a slash nor a lone ".." can match, so the result stays a single path component.
    // "1.2.840" passes, while "1..2" and ".1" fail because each dot needs digits on both sides.
    static const QRegularExpression pattern(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
    return !uid.isEmpty() && uid.size() <= 64 && pattern.match(uid).hasMatch();
}

// True when path, cleaned, lies below folder.
bool isInside(const QString &folder, const QString &path)
{
    // Both sides are cleaned first, so ".." segments are resolved as text before the comparison.
    const QString base = QDir::cleanPath(folder);
    const QString cleaned = QDir::cleanPath(path);
    // The added slash keeps siblings apart: for the folder "/p/DICOM", the path "/p/DICOM2/x" does
    // not match. The size test demands something after that slash.
    return cleaned.startsWith(base + QLatin1Char('/')) && cleaned.size() > base.size() + 1;
}

// Streams source to destination; false on a read error or a short write.
bool copyDevice(QIODevice &source, QIODevice &destination)
{
    QByteArray buffer;
    while (!source.atEnd()) {
        buffer = source.read(kChunk);
        // An empty read before the end of the source means an error. It has to end the loop here,
        // since a source that never reaches its end would otherwise keep it running.
        if (buffer.isEmpty())
            return source.atEnd();
        if (destination.write(buffer) != buffer.size())
            return false;
    }
    return true;
}

bool sameDiskFile(const QString &a, const QString &b)
{
    // The canonical path resolves symbolic links and is empty for a file that does not exist. The
    // empty check therefore keeps two missing files from counting as the same one.
    const QString ca = QFileInfo(a).canonicalFilePath();
    return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

// A disk file copied through a save file, so that a destination already present (a second save)
// is replaced only once the new copy is complete.
bool copyToDiskFile(QIODevice &source, const QString &destination)
{
    // Data goes to a temporary file, which takes the destination's name only in commit(). Every
    // earlier return leaves an existing destination as it was.
    QSaveFile out(destination);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    if (!copyDevice(source, out)) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

// A null file system stands for the disk, which gives four routes: container to container,
// container to disk, disk to container and disk to disk. Source and destination being the same
// file is success without copying, as happens when a project is saved again in place.
bool copyObjectFile(const QString &sourcePath, const QString &destination,
                    PackedFileSystem *source, PackedFileSystem *target)
{
    if (source) {
        // This test must come before the removal below, which would otherwise delete the very
        // entry that is to be read.
        if (source == target && QDir::cleanPath(sourcePath) == QDir::cleanPath(destination))
            return true; // already in place
        std::unique_ptr<PackedFile> in = source->open(sourcePath, QIODevice::ReadOnly);
        if (!in)
            return false;
        if (target) {
            // An entry already at the destination is removed first, so the new content does not
            // meet an old one.
            if (target->exists(destination) && !target->remove(destination))
                return false;
            std::unique_ptr<PackedFile> out = target->open(destination, QIODevice::WriteOnly);
            if (!out)
                return false;
            const bool copied = copyDevice(*in, *out);
            // The entry is closed before its failure flag is read, so that an error arising only
            // while closing can still count.
            out->close();
            return copied && !out->writeFailed();
        }
        return copyToDiskFile(*in, destination);
    }
    if (target) {
        if (target->exists(destination) && !target->remove(destination))
            return false;
        return target->importFile(destination, sourcePath);
    }
    if (sameDiskFile(sourcePath, destination))
        return true;
    QFile in(sourcePath);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    return copyToDiskFile(in, destination);
}

} // namespace

bool DicomUtils::clearFileAttributes(const QString &path)
{
    // A copy of a read-only file must become an ordinary file that the owner can replace.
    QFile file(path);
    if (!file.exists())
        return false;
    // The rights are added to those already present, so group and other permissions stay as they
    // were.
    return file.setPermissions(file.permissions() | QFileDevice::ReadOwner
                               | QFileDevice::WriteOwner | QFileDevice::ReadUser
                               | QFileDevice::WriteUser);
}

// The steps run in a fixed order: clone, copy each object and point the clone at its copy, then
// write the index from the clone. Since the index comes last, it is written only after every copy
// has succeeded, and it finds the new paths in the clone's objects.
bool DicomUtils::copyStudyToStorage(const QSharedPointer<Study> &study, const QString &indexPath,
                                    PackedFileSystem *source, PackedFileSystem *target,
                                    MethodController *controller)
{
    auto fail = [controller](const QString &text) {
        if (controller)
            controller->setErrorMessage(text);
        return false;
    };
    if (!study)
        return false;

    // A container path is used as it stands, while a disk path is resolved against the current
    // directory. Every destination starts with this exact string, which writeStorageIndex later
    // cuts off to get relative paths.
    const QString storageFolder =
        target ? QFileInfo(indexPath).path() : QFileInfo(indexPath).absolutePath();
    auto collection = std::make_unique<StudyCollection>();
    const QSharedPointer<Study> clone = study->clone(study->uid(), collection.get(), true);

    // The objects are counted in a separate pass so that the progress total is known before the
    // first file is copied.
    int total = 0;
    for (int s = 0; s < clone->seriesCount(); ++s)
        if (const QSharedPointer<Series> series = clone->seriesAt(s))
            total += series->objectCount();
    if (controller)
        controller->setTotalCount(total, tr("Coping files..."));

    int copied = 0;
    for (int s = 0; s < clone->seriesCount(); ++s) {
        const QSharedPointer<Series> series = clone->seriesAt(s);
        if (!series)
            continue;
        // The UID is checked before it is joined into a path. One invalid UID ends the whole copy
        // instead of skipping the series.
        if (!isValidUid(series->uid()))
            return fail(tr("Invalid series instance UID: %1").arg(series->uid()));
        const QString seriesFolder = storageFolder + QLatin1Char('/') + series->uid();
        if (!isInside(storageFolder, seriesFolder))
            return fail(tr("Failed to create storage folder: ") + seriesFolder);
        const bool made = target ? target->mkpath(seriesFolder) : QDir().mkpath(seriesFolder);
        if (!made)
            return fail(tr("Failed to create storage folder: ") + seriesFolder);

        for (int o = 0; o < series->objectCount(); ++o) {
            // A stop requested by the user returns false without setting an error message, unlike
            // the failures around it.
            if (controller && controller->isStopped())
                return false;
            DicomObject *object = series->objectAt(o);
            if (!object)
                continue;
            const QString sopUid = object->sopInstanceUid();
            if (!isValidUid(sopUid))
                return fail(tr("Invalid SOP instance UID: %1").arg(sopUid));
            const QString destination = seriesFolder + QLatin1Char('/') + sopUid
                                        + QStringLiteral(".dcm");
            const QString sourcePath = object->filePath();
            // The location test comes first, and the short circuit means nothing is copied when it
            // fails.
            if (!isInside(seriesFolder, destination)
                || !copyObjectFile(sourcePath, destination, source, target))
                return fail(tr("Failed to copy file: \n") + sourcePath + tr("\ninto ")
                            + destination);
            if (!target)
                clearFileAttributes(destination);
            // The path changes only after a successful copy, and only in the clone. Without this
            // step writeStorageIndex would meet the old path and refuse it as lying outside the
            // storage folder.
            object->setFilePath(destination);
            if (controller)
                controller->setCurrentStep(copied);
            ++copied;
        }
    }
    collection->addStudy(clone);
    // A study without series still gets its (empty) index.
    if (!(target ? target->mkpath(storageFolder) : QDir().mkpath(storageFolder)))
        return fail(tr("Failed to create storage folder: ") + storageFolder);

    std::unique_ptr<QIODevice> device;
    if (target) {
        device = target->open(indexPath, QIODevice::WriteOnly);
    } else {
        // On disk the index also goes through a save file, so a previous index survives until the
        // new one is committed.
        auto file = std::make_unique<QSaveFile>(QFileInfo(indexPath).absoluteFilePath());
        if (file->open(QIODevice::WriteOnly))
            device = std::move(file);
    }
    if (!device)
        return fail(tr("Failed to open device for writing"));

    QString errorText;
    bool written = writeStorageIndex(device.get(), storageFolder, collection.get(), &errorText);
    // The cast succeeds only for the disk case. After a failed write the short circuit skips
    // commit(), and destroying the save file then discards the temporary data.
    if (auto *saveFile = qobject_cast<QSaveFile *>(device.get())) {
        written = written && saveFile->commit();
        // A reason already given by writeStorageIndex is more precise and is kept; the save file's
        // own error is used only when there is none.
        if (!written && errorText.isEmpty())
            errorText = tr("The DICOM index could not be written: %1").arg(saveFile->errorString());
    } else {
        device->close();
        // The static cast holds because a device that is not a save file can only have come from
        // target->open().
        auto *entry = static_cast<PackedFile *>(device.get());
        if (written && entry->writeFailed()) {
            written = false;
            errorText = tr("The DICOM index could not be written: %1").arg(entry->errorString());
        }
    }
    if (!written)
        return fail(errorText);
    return true;
}
