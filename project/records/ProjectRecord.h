#pragma once

#include "project/records/DicomIndexRecords.h"
#include "project/records/ProjectSegmentation.h"
#include "mesh/MeshReaders.h"

#include <QDateTime>
#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QVector3D>
#include <QVector>

class QXmlStreamReader;
class QXmlStreamWriter;
class Study;

// One segmentation as the top-level "project.xml" lists it: where its own file lies (relative
// to the top-level file's folder) and the series it was made from.
class ProjectSegmentationEntry {
public:
    QString path;
    QString seriesUid;
    ProjectSegmentation segmentation;

    bool read(QXmlStreamReader &reader);
};

// A 3-D text marker of the scene.
class ProjectMarker {
public:
    QVector3D position;
    QString text;
    QVector3D normal;

    bool read(QXmlStreamReader &reader);
};

// One place of the scene's model order: the structure number within the first segmentation of
// that series.
class ProjectDisplayOrder {
public:
    QString seriesUid;
    int number = 0;

    bool read(QXmlStreamReader &reader);
};

// A project in memory: what the top-level "project.xml" lists, the segmentations it names, the
// records of its DICOM index and the study built from that index.
class ProjectRecord {
public:
    QString name;
    QDateTime date;
    QList<ProjectSegmentationEntry> segmentations;
    QVector<ProjectDisplayOrder> displayOrder;
    QList<ProjectMarker> markers;
    QString dicomIndexPath;
    QList<DicomIndexPatient> patients;
    // The loaded meshes: one vector per segmentation entry, one mesh per structure.
    QVector<QVector<MeshData>> meshes;
    QSharedPointer<Study> study;

    // Reads the top-level "project" element; the reader stands on its start (or before it)
    // and is left on its end.
    bool read(QXmlStreamReader &reader);
    bool readDicomElement(QXmlStreamReader &reader);
    // The "project" element, dated now; the DICOM index is always named "DICOM/DICOM.xml".
    bool write(QXmlStreamWriter &writer) const;
};
