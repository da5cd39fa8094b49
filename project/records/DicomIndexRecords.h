#pragma once

#include <QDate>
#include <QList>
#include <QString>
#include <QTime>

class PackedFileSystem;
class QXmlStreamReader;

// The records of a project's DICOM index as the project reads them: patients with their studies,
// series and images, in file order. Each reader starts on its element's start and returns on its
// end; a text field takes the text whose innermost open element has the field's name.

class DicomIndexImage {
public:
    QString uid;
    QString path;
    QString sopClassUid;
    QString transferSyntax;
    QDate imageDate;
    QTime imageTime;
    int imageNumber = 0;

    bool read(QXmlStreamReader &reader);
};

class DicomIndexSeries {
public:
    QString uid;
    QString description;
    QDate date;
    QTime time;
    QString modality;
    QList<DicomIndexImage> images;

    bool read(QXmlStreamReader &reader);
};

class DicomIndexStudy {
public:
    QString uid;
    QDate date;
    QTime time;
    QString description;
    QList<DicomIndexSeries> series;

    bool read(QXmlStreamReader &reader);
};

class DicomIndexPatient {
public:
    QString fullName;
    QString patientId;
    QString sex;
    QDate birthday;
    QList<DicomIndexStudy> studies;

    bool read(QXmlStreamReader &reader);
};

// "yyyyMMdd"; any other form gives a null date.
QDate parseIndexDate(const QString &text);
// "HHmmss.zzz000"; any other form gives a null time.
QTime parseIndexTime(const QString &text);

// Appends the patients of the document to patients, up to the end of "DicomInfo".
bool readDicomIndexRoot(QList<DicomIndexPatient> &patients, QXmlStreamReader &reader);
// Opens path (a container entry, or a file without container) and reads it; false only when it
// cannot be opened.
bool readDicomIndex(PackedFileSystem *container, const QString &path, QList<DicomIndexPatient> &patients);
