#include "project/records/ProjectPaths.h"

#include "project/records/ProjectRecord.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

namespace ProjectPaths {

namespace {

// Keeps a name below the usual 255-byte limit of one file name also in UTF-8, with room for a
// number that makes it unique.
constexpr int MaxNameLength = 80;

QString uniqueName(const QString &name, QSet<QString> &taken)
{
    QString candidate = name;
    for (int n = 2; taken.contains(candidate); ++n)
        candidate = QStringLiteral("%1_%2").arg(name).arg(n);
    taken.insert(candidate);
    return candidate;
}

} // namespace

bool isContained(const QString &path)
{
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    const QStringList parts = path.split(separators);
    for (const QString &part : parts) {
        if (part == QLatin1String(".."))
            return false;
    }
    return true;
}

bool isAbsolute(const QString &path, bool inContainer)
{
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    if (drive.match(path).hasMatch())
        return true;
    return !inContainer && (path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\')));
}

QString canonicalFolderOf(const QString &projectFile)
{
    return QFileInfo(QFileInfo(projectFile).absolutePath()).canonicalFilePath();
}

bool leadsOutside(const QString &canonicalFolder, const QString &path)
{
    const QFileInfo file(path);
    if (!file.exists())
        return false;
    const QString resolved = file.canonicalFilePath();
    if (resolved.isEmpty() || canonicalFolder.isEmpty())
        return true;
    if (resolved == canonicalFolder)
        return false;
    const QString prefix = canonicalFolder.endsWith(QLatin1Char('/')) ? canonicalFolder
                                                                       : canonicalFolder + QLatin1Char('/');
    return !resolved.startsWith(prefix);
}

QString joinContainerPath(const QStringList &parts)
{
    QStringList kept;
    for (const QString &part : parts) {
        for (const QString &component : part.split(QLatin1Char('/'))) {
            if (component.isEmpty() || component == QLatin1String("."))
                continue;
            kept.append(component);
        }
    }
    return kept.join(QLatin1Char('/'));
}

QString folderOf(const QString &path)
{
    return QFileInfo(path).path();
}

QString safeFolderName(const QString &name, const QString &fallback)
{
    QString result;
    result.reserve(name.size());
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f)
            result.append(QLatin1Char('_'));
        else
            result.append(c);
    }
    if (result.size() > MaxNameLength) {
        result.truncate(MaxNameLength);
        // Never leave half of a surrogate pair.
        if (result.at(result.size() - 1).isHighSurrogate())
            result.chop(1);
    }
    bool onlyDotsOrBlanks = true;
    for (const QChar c : result) {
        if (c != QLatin1Char('.') && !c.isSpace()) {
            onlyDotsOrBlanks = false;
            break;
        }
    }
    return onlyDotsOrBlanks ? fallback : result;
}

void assignSaveFolders(ProjectRecord &record)
{
    QSet<QString> segmentationFolders;
    for (ProjectSegmentationEntry &entry : record.segmentations) {
        const QString folder =
            uniqueName(safeFolderName(entry.seriesUid, QStringLiteral("series")), segmentationFolders);
        entry.path = QStringLiteral("segmentation/%1/project.xml").arg(folder);
        QSet<QString> structureFolders;
        for (ProjectStructureEntry &structure : entry.segmentation.structures) {
            structure.first = uniqueName(safeFolderName(structure.first, QStringLiteral("structure")),
                                         structureFolders);
            structure.second.mesh.file = QStringLiteral("mesh.ply");
        }
    }
}

QString firstEscapingPath(const ProjectRecord &record)
{
    if (!isContained(record.dicomIndexPath))
        return record.dicomIndexPath;
    for (const ProjectSegmentationEntry &entry : record.segmentations) {
        if (!isContained(entry.path))
            return entry.path;
        for (const ProjectStructureEntry &structure : entry.segmentation.structures) {
            if (!isContained(structure.first))
                return structure.first;
            if (!isContained(structure.second.mesh.file))
                return structure.second.mesh.file;
        }
    }
    return QString();
}

} // namespace ProjectPaths
