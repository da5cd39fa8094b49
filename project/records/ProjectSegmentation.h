#pragma once

#include "project/records/ProjectStructure.h"
#include "presets/RenderConfig.h"
#include "presets/WindowLevel.h"

#include <QDateTime>
#include <QList>
#include <QMatrix4x4>
#include <QPair>
#include <QString>

class QXmlStreamReader;
class QXmlStreamWriter;

// A structure as a segmentation lists it: its folder (relative to the segmentation's folder,
// the mesh file lies in it) and the structure.
using ProjectStructureEntry = QPair<QString, ProjectStructure>;

// The content of a segmentation's own "project.xml". Its meshes are placed by matrix times each
// mesh's own matrix.
class ProjectSegmentation {
public:
    QString name;
    QDateTime date;
    QList<ProjectStructureEntry> structures;
    QMatrix4x4 matrix;
    RenderConfig config;
    WindowLevel windowLevel;

    // Reads the "project" element of a segmentation file; the reader stands on its start (or
    // before it) and is left on its end.
    bool read(QXmlStreamReader &reader);
    // One "segmentation" element with its "structure".
    bool readStructureEntry(QXmlStreamReader &reader);
    // The "project" element, dated now.
    bool write(QXmlStreamWriter &writer) const;
    bool writeStructureEntry(QXmlStreamWriter &writer, const ProjectStructureEntry &entry) const;
};
