// A project opened from its "*.drc" container: the top-level "project.xml", the "project.xml"
// of a segmentation and the DICOM index come from the input (in this order, separated by NUL
// bytes, which XML cannot hold), are written into a fresh container by the container code and
// read back through readProjectFile with the index. Every file the record makes the program
// open afterwards (segmentation files, mesh files, the index) must lie inside the project.
#include "fuzz/FuzzSupport.h"

#include "container/PackedFile.h"
#include "container/PackedFileSystem.h"
#include "project/records/ProjectFiles.h"
#include "project/records/ProjectPaths.h"
#include "project/records/ProjectRecord.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>

#include <cstdio>

namespace {

const QString segmentationPath = QStringLiteral("segmentation/1.2.3/project.xml");
const QString indexPath = QStringLiteral("DICOM/DICOM.xml");

void put(PackedFileSystem &fs, const QString &path, const QByteArray &bytes)
{
    std::unique_ptr<PackedFile> entry = fs.open(path, QIODevice::WriteOnly | QIODevice::Truncate);
    if (!entry || (!bytes.isEmpty() && entry->write(bytes) != bytes.size()))
        std::abort();
    entry->close();
}

// A path the record names, joined to a project folder as the program joins it on disk, must
// stay in that folder; the container's form must not climb either.
void checkInside(const QString &what, const QStringList &parts)
{
    const QString base = QStringLiteral("/project");
    const QString onDisk = QDir::cleanPath(base + QLatin1Char('/') + parts.join(QLatin1Char('/')));
    const QString entry = ProjectPaths::joinContainerPath(parts);
    const QString inContainer = QDir::cleanPath(base + QLatin1Char('/') + entry);
    for (const QString &joined : {onDisk, inContainer}) {
        if (joined != base && !joined.startsWith(base + QLatin1Char('/'))) {
            std::fprintf(stderr, "the %s \"%s\" leaves the project: %s\n", qPrintable(what),
                         qPrintable(parts.join(QLatin1Char('|'))), qPrintable(joined));
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    QList<QByteArray> parts = input.split('\0');
    while (parts.size() < 3)
        parts.append(QByteArray());

    QFile file(zxfuzz::scratch().filePath(QStringLiteral("project.drc")));
    if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate))
        std::abort();
    PackedFileSystem fs(&file);
    if (!fs.format() || !fs.mkpath(QStringLiteral("segmentation/1.2.3")) || !fs.mkpath(QStringLiteral("DICOM")))
        std::abort();
    put(fs, projectFileName(), parts[0]);
    put(fs, segmentationPath, parts[1]);
    put(fs, indexPath, parts[2]);

    ProjectRecord record;
    QString error;
    const bool read = readProjectFile(&fs, projectFileName(), record, true, &error);
    if (!read && !error.isEmpty()) {
        if (!record.segmentations.isEmpty() || !record.displayOrder.isEmpty() || !record.markers.isEmpty()
            || !record.patients.isEmpty() || !record.dicomIndexPath.isEmpty()) {
            std::fprintf(stderr, "a refused project keeps records\n");
            std::abort();
        }
        return 0;
    }
    if (read != !record.segmentations.isEmpty()) {
        std::fprintf(stderr, "the answer does not match the segmentations read\n");
        std::abort();
    }
    checkInside("DICOM index", {record.dicomIndexPath});
    for (const ProjectSegmentationEntry &entry : record.segmentations) {
        checkInside("segmentation file", {entry.path});
        const QString folder = ProjectPaths::folderOf(entry.path);
        for (const ProjectStructureEntry &structure : entry.segmentation.structures) {
            checkInside("structure folder", {folder, structure.first});
            checkInside("mesh file", {folder, structure.first, structure.second.mesh.file});
        }
    }
    return 0;
}
