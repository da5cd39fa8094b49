#pragma once

#include <QString>
#include <QVector3D>
#include <QVector>

// Writes a small project that a newcomer (and the program's own end-to-end test) can open: two
// CT series of an ellipsoid phantom whose axes differ between the series, their index
// "DICOM/DICOM.xml", one segmentation of the first series with one structure, the phantom's
// surface as "mesh.ply", and the top-level "project.xml".
class SampleProjectWriter {
public:
    struct Phantom {
        QString seriesUid;
        QString description;
        QString seriesNumber;
        QVector3D semiAxes;  // millimetres, along the patient's x, y and z
    };

    SampleProjectWriter();

    // Slice grid shared by both series: columns x rows pixels of pixelSpacing mm, and slices
    // spaced sliceSpacing mm apart, centred on the patient origin.
    int columns = 128;
    int rows = 128;
    int slices = 72;
    double pixelSpacing = 1.5;
    double sliceSpacing = 2.5;
    // Hounsfield values of the phantom and of the air around it.
    int insideValue = 1000;
    int outsideValue = -1000;

    QString studyUid;
    // Written into every image when not empty.
    QString institutionName;
    QVector<Phantom> phantoms;

    // Writes the project into folder (made when missing). False with a reason in errorText when
    // any file cannot be written; files already written stay.
    bool write(const QString &folder, QString *errorText = nullptr) const;

private:
    bool writeSeries(const QString &folder, const Phantom &phantom, QStringList &files, QString &error) const;
    bool writeIndex(const QString &folder, const QVector<QStringList> &files, QString &error) const;
    bool writeProject(const QString &folder, QString &error) const;
};
