/*
 * Reads and writes the XML files of a project, as entries of a packed container or, when the
 * container is null, as files on disk. Reading loads the top-level record, checks the paths it
 * names, and only then follows them to the segmentation files and, on request, the DICOM index.
 * Writing checks the paths first, then writes the top-level file and one file per segmentation in
 * that segmentation's folder. Both directions open their devices through openProjectFile(), and
 * writing ends in closeProjectFile(), where late write errors surface.
 */
#include "project/records/ProjectFiles.h"

#include "container/PackedFile.h"
#include "container/PackedFileSystem.h"
#include "project/records/DicomIndexRecords.h"
#include "project/records/ProjectPaths.h"
#include "project/records/ProjectRecord.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

// Free functions have no tr() of their own; translations are looked up under this context name, so
// changing it would detach them.
QString tr(const char *text)
{
    return QCoreApplication::translate("ProjectFiles", text);
}

// Returns false in every case, so a caller can report and leave in one statement; a null errorText
// just drops the message.
bool fail(QString *errorText, const QString &text)
{
    if (errorText)
        *errorText = text;
    return false;
}

// A path named by the file at filePath: inside a container as it stands, on disk relative to
// the file's folder.
QString resolve(PackedFileSystem *container, const QString &filePath, const QString &path)
{
    if (container)
        return ProjectPaths::joinContainerPath({path});
    // For the file "/data/p/project.xml", the path "seg/project.xml" gives
    // "/data/p/seg/project.xml".
    return QFileInfo(filePath).path() + QLatin1Char('/') + path;
}

void startDocument(QXmlStreamWriter &writer)
{
    // These settings come before writeStartDocument(), which already writes the XML declaration
    // with its encoding.
    writer.setCodec("UTF-8");
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(2);
    writer.writeStartDocument();
}

// Success needs both a writer without errors and a clean close, since buffered data may fail only
// when it is flushed.
bool finishDocument(QXmlStreamWriter &writer, QIODevice *device, const QString &path, QString *errorText)
{
    writer.writeEndDocument();
    QString reason;
    const bool streamed = !writer.hasError();
    // Taken before closing, because close() can reset the device's error text.
    if (!streamed)
        reason = device->errorString();
    // The device is closed even after a failed write; passing null then keeps the first reason
    // from being replaced.
    const bool closed = closeProjectFile(device, streamed ? &reason : nullptr);
    if (streamed && closed)
        return true;
    return fail(errorText, tr("Unable to write %1: %2").arg(path, reason));
}

// Writes one XML document at path, its content from the record's own write().
template <typename Record>
bool writeProjectXml(PackedFileSystem *container, const QString &path, const Record &record, QString *errorText)
{
    std::unique_ptr<QIODevice> device = openProjectFile(container, path, QIODevice::WriteOnly | QIODevice::Text);
    if (!device)
        return fail(errorText, tr("Unable to create %1").arg(path));
    QXmlStreamWriter writer(device.get());
    startDocument(writer);
    record.write(writer);
    return finishDocument(writer, device.get(), path, errorText);
}

} // namespace

QString projectFileName()
{
    return QStringLiteral("project.xml");
}

// Gives the caller an owned device; callers check only for null. A container path that joins to an
// empty entry name opens nothing.
std::unique_ptr<QIODevice> openProjectFile(PackedFileSystem *container, const QString &path,
                                           QIODevice::OpenMode mode)
{
    if (container) {
        const QString entry = ProjectPaths::joinContainerPath({path});
        if (entry.isEmpty())
            return nullptr;
        return container->open(entry, mode);
    }
    auto file = std::make_unique<QFile>(path);
    if (!file->open(mode))
        return nullptr;
    return file;
}

// True means that the file was opened and handed to read, not that its XML was well formed; the
// callback has to pass on anything it finds wrong.
bool readProjectXml(PackedFileSystem *container, const QString &path,
                    const std::function<void(QXmlStreamReader &)> &read)
{
    std::unique_ptr<QIODevice> device = openProjectFile(container, path, QIODevice::ReadOnly | QIODevice::Text);
    if (!device)
        return false;
    {
        // The inner scope ends the reader before the device it reads from is closed.
        QXmlStreamReader reader(device.get());
        read(reader);
    }
    device->close();
    return true;
}

bool closeProjectFile(QIODevice *device, QString *errorText)
{
    if (!device)
        return fail(errorText, tr("The file is not open."));
    // Asked before closing, since a closed device no longer counts as writable and write errors
    // would then be ignored.
    const bool writing = device->isWritable();
    if (auto *entry = dynamic_cast<PackedFile *>(device)) {
        entry->close();
        if (writing && entry->writeFailed())
            return fail(errorText, entry->errorString());
        return true;
    }
    if (auto *file = qobject_cast<QFileDevice *>(device)) {
        // Forces buffered data out while a failure can still be seen; a file opened for reading
        // has nothing to flush.
        const bool flushed = !writing || file->flush();
        // Saved because close() resets the error text; the check after it also catches an error
        // raised by closing itself.
        const QString reason = file->errorString();
        file->close();
        if (!flushed || (writing && file->error() != QFileDevice::NoError))
            return fail(errorText, flushed ? file->errorString() : reason);
        return true;
    }
    device->close();
    return true;
}

// True only when the file opened and its first structure has a name. The old structures are
// dropped first, so a failed read leaves the list empty, not stale.
bool readSegmentationProject(PackedFileSystem *container, const QString &path,
                             ProjectSegmentation &segmentation)
{
    segmentation.structures.clear();
    if (!readProjectXml(container, path, [&segmentation](QXmlStreamReader &reader) { segmentation.read(reader); }))
        return false;
    return !segmentation.structures.isEmpty() && !segmentation.structures.first().second.name.isEmpty();
}

QString absolutePathReason()
{
    return tr("The path is absolute; a project reads only files inside its own folder.");
}

QString outsideFileText(const QString &file)
{
    return tr("The project names a file outside its folder: %1").arg(file);
}

bool readProjectFile(PackedFileSystem *container, const QString &path, ProjectRecord &record,
                     bool readDicomIndex, QString *errorText, QVector<ProjectLeftOut> *leftOut)
{
    // Empties these lists so that a record used before does not mix an earlier project with this
    // one.
    record.patients.clear();
    record.segmentations.clear();
    record.displayOrder.clear();
    if (!readProjectXml(container, path, [&record](QXmlStreamReader &reader) { record.read(reader); }))
        return false;

    // Nothing of a project that names files outside itself is read or kept.
    const auto refuse = [&record, errorText](QString escaping) {
        // The argument is taken by value because callers pass strings held in the record, such as
        // record.dicomIndexPath; a reference would be emptied or dangling by the time the message
        // is built.
        record.segmentations.clear();
        record.displayOrder.clear();
        record.markers.clear();
        record.patients.clear();
        record.dicomIndexPath.clear();
        return fail(errorText, outsideFileText(escaping));
    };
    if (!ProjectPaths::isContained(record.dicomIndexPath))
        return refuse(record.dicomIndexPath);
    // Checks every entry before the first segmentation file is opened, so one bad path stops the
    // project before anything it names is read.
    for (const ProjectSegmentationEntry &entry : record.segmentations) {
        if (!ProjectPaths::isContained(entry.path))
            return refuse(entry.path);
    }
    const auto leaveOut = [leftOut](const QString &file, const QString &reason) {
        if (leftOut)
            leftOut->append({file, reason});
    };
    // An absolute index path is reported and dropped, but does not refuse the project; the cleared
    // path makes the index step at the end skip it.
    if (ProjectPaths::isAbsolute(record.dicomIndexPath, container != nullptr)) {
        leaveOut(record.dicomIndexPath, absolutePathReason());
        record.dicomIndexPath.clear();
    }

    // On disk a link may lead anywhere: a file is read only when it resolves into the folder.
    const QString folder = container ? QString() : ProjectPaths::canonicalFolderOf(path);
    const auto leadsOutside = [container, &folder](const QString &file) {
        return !container && ProjectPaths::leadsOutside(folder, file);
    };
    for (ProjectSegmentationEntry &entry : record.segmentations) {
        if (ProjectPaths::isAbsolute(entry.path, container != nullptr)) {
            // The entry stays in the list with its file unread, so it still counts in the final
            // test for segmentations.
            leaveOut(entry.path, absolutePathReason());
            continue;
        }
        const QString file = resolve(container, path, entry.path);
        if (leadsOutside(file))
            return refuse(file);
        // A segmentation that cannot be read does not fail the project: its entry stays, with no
        // structures if the file did not open.
        readSegmentationProject(container, file, entry.segmentation);
    }
    // Repeated here because the segmentation files have now added their content to the record,
    // which the checks above could not see.
    const QString escaping = ProjectPaths::firstEscapingPath(record);
    if (!escaping.isEmpty())
        return refuse(escaping);

    // The bool parameter hides the free function of the same name, hence the :: on the call below.
    if (readDicomIndex && !record.dicomIndexPath.isEmpty()) {
        const QString index = resolve(container, path, record.dicomIndexPath);
        if (leadsOutside(index))
            return refuse(index);
        ::readDicomIndex(container, index, record.patients);
    }
    // A project with an index but no segmentation entry gives false, without an error text.
    return !record.segmentations.isEmpty();
}

bool writeSegmentationProject(PackedFileSystem *container, const QString &folder,
                              const ProjectSegmentation &segmentation, QString *errorText)
{
    return writeProjectXml(container, folder + QLatin1Char('/') + projectFileName(), segmentation, errorText);
}

bool writeProjectFiles(PackedFileSystem *container, const QString &path, const ProjectRecord &record,
                       QString *errorText)
{
    // Checked before the first write, so a refused record leaves existing files untouched. Later
    // failures stop the save at once, but files written up to then stay.
    const QString escaping = ProjectPaths::firstEscapingPath(record);
    if (!escaping.isEmpty())
        return fail(errorText, tr("The project names a file outside its folder: %1").arg(escaping));
    if (!writeProjectXml(container, path, record, errorText))
        return false;

    // Brought to a normal form so that different spellings of one file compare equal. With the
    // project at "/p/project.xml", a segmentation folder of "." gives "/p/./project.xml", which
    // cleans to the same path and is refused.
    const QString topLevel = container ? ProjectPaths::joinContainerPath({path})
                                       : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString base = QFileInfo(path).path();
    for (const ProjectSegmentationEntry &entry : record.segmentations) {
        const QString folder = ProjectPaths::folderOf(entry.path);
        QString target;
        if (container) {
            target = ProjectPaths::joinContainerPath({folder});
            if (!target.isEmpty() && !container->mkpath(target))
                return fail(errorText, tr("Unable to create the folder %1").arg(folder));
            if (ProjectPaths::joinContainerPath({target, projectFileName()}) == topLevel)
                return fail(errorText, tr("A segmentation would replace the project file: %1").arg(entry.path));
        } else {
            // mkpath() also succeeds when the folder already exists, so saving over an earlier
            // project works.
            if (!QDir(base).mkpath(folder))
                return fail(errorText, tr("Unable to create the folder %1").arg(base + QLatin1Char('/') + folder));
            target = base + QLatin1Char('/') + folder;
            if (QDir::cleanPath(QFileInfo(target + QLatin1Char('/') + projectFileName()).absoluteFilePath())
                == topLevel)
                return fail(errorText, tr("A segmentation would replace the project file: %1").arg(entry.path));
        }
        if (!writeSegmentationProject(container, target, entry.segmentation, errorText))
            return false;
    }
    return true;
}

// Fills the matrix from its "item" elements and stops on the end of "matrix". Cells without an
// item keep the caller's values, and a false result may leave some cells already changed.
bool readMatrixElement(QXmlStreamReader &reader, QMatrix4x4 &matrix)
{
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.isStartElement()) {
            const QXmlStreamAttributes attributes = reader.attributes();
            const auto integer = [&attributes](const char *name, bool *ok) {
                return attributes.value(QLatin1String(name)).toInt(ok);
            };
            if (reader.name() == QLatin1String("matrix")) {
                bool rowsOk = false;
                bool columnsOk = false;
                const int rows = integer("row_count", &rowsOk);
                const int columns = integer("column_count", &columnsOk);
                // Only 4 by 4 passes: rows must be 4 and columns must equal rows. A missing or
                // non-numeric count fails too.
                if (!rowsOk || !columnsOk || rows != 4 || columns != rows)
                    return false;
            } else if (reader.name() == QLatin1String("item")) {
                bool rowOk = false;
                bool columnOk = false;
                const int row = integer("row", &rowOk);
                const int column = integer("column", &columnOk);
                // Has to precede the access below, as QMatrix4x4 checks its indexes only by
                // assertion.
                if (!rowOk || !columnOk || row < 0 || row > 3 || column < 0 || column > 3)
                    return false;
                bool ok = false;
                const float value = attributes.value(QLatin1String("value")).toFloat(&ok);
                // A value that is not a number becomes 0 and does not fail the read, unlike a bad
                // index.
                matrix(row, column) = ok ? value : 0.0f;
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1String("matrix")) {
            return true;
        }
        reader.readNext();
    }
    return true;
}

// Writes all 16 cells, zeros included, so that reading them back replaces the whole matrix.
bool writeMatrixElement(QXmlStreamWriter &writer, const QMatrix4x4 &matrix)
{
    writer.writeStartElement(QStringLiteral("matrix"));
    writer.writeAttribute(QStringLiteral("row_count"), QStringLiteral("4"));
    writer.writeAttribute(QStringLiteral("column_count"), QStringLiteral("4"));
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            writer.writeStartElement(QStringLiteral("item"));
            writer.writeAttribute(QStringLiteral("row"), QString::number(row));
            writer.writeAttribute(QStringLiteral("column"), QString::number(column));
            // Six significant digits are kept, so a round trip is not exact: 0.12345678 is written
            // as 0.123457.
            writer.writeAttribute(QStringLiteral("value"), QString::number(matrix(row, column), 'g', 6));
            writer.writeEndElement();
        }
    }
    writer.writeEndElement();
    return true;
}
