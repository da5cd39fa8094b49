#pragma once

#include "project/records/ProjectMesh.h"

#include <QColor>
#include <QString>

class QXmlStreamReader;
class QXmlStreamWriter;

// One segmented structure of a segmentation. An invalid colour means the mesh file's colour.
class ProjectStructure {
public:
    ProjectMesh mesh;
    QString name;
    bool visible = true;
    int alpha = 255;
    QColor color;

    // Reads a "structure" element, only its direct children; the reader stands on its start
    // and is left on its end.
    bool read(QXmlStreamReader &reader);
    bool write(QXmlStreamWriter &writer) const;
};
