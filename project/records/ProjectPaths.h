#pragma once

#include <QString>
#include <QStringList>

class ProjectRecord;

// Paths of a project: the ones read from its files are joined to the project's folder or
// container, and must stay inside it; the ones written come from names the user or a series
// gave and are made into folder names that cannot climb out or collide.
namespace ProjectPaths {

// False when the path has a ".." component (with "/" or "\" as separator). Empty components
// ("//") and "." are harmless: an empty UID and a segmentation file opened on its own give them.
bool isContained(const QString &path);

// True when the path is absolute on any system a project may come from: a leading "/" or "\",
// or a drive letter ("C:"). Paths a project names are relative to its folder or container; an
// absolute one was written for another machine. Inside a container a leading separator names
// only the container's root (its paths drop empty components), so there only a drive letter
// counts.
bool isAbsolute(const QString &path, bool inContainer = false);

// The folder every file of a project on disk must resolve into: the folder of the project file,
// its links resolved. Empty when that folder does not exist.
QString canonicalFolderOf(const QString &projectFile);

// True when the file exists and, its links and those of the folders on its way followed, lies
// outside canonicalFolder. Nothing is opened to find out. A file that does not exist leads
// nowhere: opening it fails anyway.
bool leadsOutside(const QString &canonicalFolder, const QString &path);

// The parts joined with "/", empty and "." components dropped: the form a container looks up.
// A leading "/" of the first part is dropped too, so the result is relative to the container.
QString joinContainerPath(const QStringList &parts);

// The folder part of a path as QFileInfo::path gives it ("." for a bare file name).
QString folderOf(const QString &path);

// A single folder name made from name: separators and control characters become "_", a name
// of only dots or blanks becomes fallback, and long names are cut (file systems limit a name
// to 255 bytes).
QString safeFolderName(const QString &name, const QString &fallback);

// Gives every segmentation of the record its own folder "segmentation/<name>/project.xml" and
// every structure a folder unique within its segmentation, both from safeFolderName, so two
// structures never share a mesh file and nothing is written outside the project.
void assignSaveFolders(ProjectRecord &record);

// The first path of the record (segmentation files, the DICOM index, structure folders and mesh
// files) that would leave the project, or an empty string when all stay inside.
QString firstEscapingPath(const ProjectRecord &record);

} // namespace ProjectPaths
