#pragma once

#include <QIODevice>
#include <QMatrix4x4>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>

class PackedFileSystem;
class ProjectRecord;
class ProjectSegmentation;
class QXmlStreamReader;
class QXmlStreamWriter;

// The two levels of "project.xml": one top-level file listing the segmentations, the display
// order, the DICOM index and the markers, and one file per segmentation in its folder. Each
// function works on a container when one is given and on plain files otherwise. Failures that
// an errorText is given for receive a translated reason there.

// A file of the project that a load left out, and why: the rest of the project loads without it.
struct ProjectLeftOut {
    // The file's path inside the project (its folder or its container), or as the project names it.
    QString file;
    QString reason;
};

// "project.xml".
QString projectFileName();

// The container's entry at path, or a file on disk, open in mode; null when it cannot be opened.
// A container path is looked up without its empty and "." components.
std::unique_ptr<QIODevice> openProjectFile(PackedFileSystem *container, const QString &path,
                                           QIODevice::OpenMode mode);
// Opens the file at path read-only as text and hands read an XML reader over it; false when
// the file cannot be opened. What read makes of a damaged file is read's own affair.
bool readProjectXml(PackedFileSystem *container, const QString &path,
                    const std::function<void(QXmlStreamReader &)> &read);
// Closes a device that was written; false with the reason when any byte did not reach its file
// (a container entry remembers its failed writes, a file reports them on its last flush).
bool closeProjectFile(QIODevice *device, QString *errorText = nullptr);

// Reads a top-level file and every segmentation it names (and the DICOM index records when
// readDicomIndex is set); true when the record lists at least one segmentation. Missing and
// damaged files read as far as they go, with no errorText. A file that names anything outside
// the project (a ".." in a path, or on disk a link that resolves outside the project's folder) is
// refused: false, the reason in errorText and the record empty. An absolute path is not read
// either: the segmentation or the DICOM index it names is left out, and listed in leftOut.
bool readProjectFile(PackedFileSystem *container, const QString &path, ProjectRecord &record,
                     bool readDicomIndex, QString *errorText = nullptr,
                     QVector<ProjectLeftOut> *leftOut = nullptr);
// The reason an absolute path of a project is not read.
QString absolutePathReason();
// The text of a project refused because it names a file outside itself.
QString outsideFileText(const QString &file);
// Reads one segmentation file; true when its first structure has a name.
bool readSegmentationProject(PackedFileSystem *container, const QString &path,
                             ProjectSegmentation &segmentation);

// Writes the top-level file at path and every segmentation's file into its folder; false at the
// first file that cannot be made or fully written (the files before it stay).
bool writeProjectFiles(PackedFileSystem *container, const QString &path, const ProjectRecord &record,
                       QString *errorText = nullptr);
// Writes folder + "/project.xml".
bool writeSegmentationProject(PackedFileSystem *container, const QString &folder,
                              const ProjectSegmentation &segmentation, QString *errorText = nullptr);

// A "matrix" element of 4 x 4 "item"s. Reading sets each item it meets; false at a wrong size
// or an item outside the matrix, keeping the items read before.
bool readMatrixElement(QXmlStreamReader &reader, QMatrix4x4 &matrix);
bool writeMatrixElement(QXmlStreamWriter &writer, const QMatrix4x4 &matrix);
