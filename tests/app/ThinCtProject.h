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
