#pragma once

#include <QMatrix4x4>
#include <QSharedPointer>
#include <QString>

class QXmlStreamReader;
class QXmlStreamWriter;
struct IndexedMesh;

// The mesh of one structure: the file it is stored in, its own placement and the scene's
// visibility of it. data is what a save writes into the file.
class ProjectMesh {
public:
    QString file;
    QMatrix4x4 matrix;
    bool visible = true;
    QSharedPointer<IndexedMesh> data;

    // Reads a "mesh" element; the reader stands on its start and is left on its end.
    bool read(QXmlStreamReader &reader);
    bool write(QXmlStreamWriter &writer) const;
};
