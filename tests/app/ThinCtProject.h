#pragma once

// Projects the window and process tests open as a user's own would be: a CT study of a few
// thick slices whose project holds no structure, and the sample on a small grid.

#include "app/sample/SampleProjectWriter.h"
#include "project/records/ProjectFiles.h"
#include "project/records/ProjectRecord.h"

#include <QString>
#include <QVector3D>

namespace apptest {

// The sample's two series on a grid small enough to keep the runs short.
inline void useSmallGrid(SampleProjectWriter &writer)
{
    writer.columns = writer.rows = 96;
    writer.pixelSpacing = 2.0;
    writer.slices = 48;
    writer.sliceSpacing = 4.0;
}

// Another patient's study for a project opened after the sample: another grid, study and
// phantom shape, in one series ("Other 1"); studyUid tells it apart from other such studies.
inline void useOtherStudy(SampleProjectWriter &writer, const QString &studyUid)
{
    writer.columns = writer.rows = 80;
    writer.pixelSpacing = 2.5;
    writer.slices = 40;
    writer.sliceSpacing = 4.0;
    writer.studyUid = studyUid;
    writer.phantoms = {{studyUid + QStringLiteral(".1"), QStringLiteral("Other 1"), QStringLiteral("1"),
                        QVector3D(30.0f, 75.0f, 50.0f)}};
}

// Writes into folder a study of another phantom in five 5 mm slices, with its index and a
// "project.xml" without segmentations; writer keeps the series' description.
inline bool writeThinCtProject(const QString &folder, SampleProjectWriter &writer, QString *error = nullptr)
{
    writer.columns = writer.rows = 128;
    writer.pixelSpacing = 1.6;
    writer.slices = 5;
    writer.sliceSpacing = 5.0;
    writer.studyUid = QStringLiteral("1.2.826.0.1.3680043.2.1125.97.1");
    writer.phantoms = {{writer.studyUid + QStringLiteral(".1"), QStringLiteral("CT"), QStringLiteral("1"),
                        QVector3D(80.0f, 60.0f, 40.0f)}};
    if (!writer.write(folder, error))
        return false;
    ProjectRecord record;
    record.name = QStringLiteral("CT");
    return writeProjectFiles(nullptr, folder + QStringLiteral("/project.xml"), record, error);
}

} // namespace apptest
