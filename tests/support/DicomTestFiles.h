/*
 * Builds small synthetic DICOM datasets from a plan of adjustable values and saves them to disk. A
 * caller takes a default plan or one from ctSlice, changes what its test is about, and passes it
 * to one of the two writers. Both writers fill the dataset with standard content first, apply the
 * plan's overrides next and save last; that order lets a test replace or drop any top-level
 * element, pixel data included. The writers return false when saving fails.
 */
#pragma once

// Small DICOM files written through the toolkit for the tests and benchmarks of the DICOM and
// series code.

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QByteArray>
#include <QPair>
#include <QString>
#include <QVector>

#include <vector>

namespace zxtest {

// The defaults alone describe a complete 8 x 8 CT slice, so a test sets only the fields it cares
// about. Writing two files from an unchanged plan gives them the same instance UID.
struct DicomFilePlan {
    QString studyUid = QStringLiteral("1.2.826.0.1.3680043.2.1125.1");
    QString seriesUid = QStringLiteral("1.2.826.0.1.3680043.2.1125.1.1");
    QString sopUid = QStringLiteral("1.2.826.0.1.3680043.2.1125.1.1.1");
    QString sopClass = QString::fromLatin1(UID_CTImageStorage);
    QString modality = QStringLiteral("CT");
    QByteArray characterSet;                  // (0008,0005); empty: none
    QByteArray patientName = "Doe^Jane";      // in the character set's encoding
    QString studyDescription = QStringLiteral("Chest");
    QString seriesDescription = QStringLiteral("Axial 1mm");
    QString seriesNumber = QStringLiteral("3");
    int rows = 8;
    int columns = 8;
    int instanceNumber = 1;
    double z = 0.0;
    // Extra or replacing text values, and tags to leave out, applied last.
    QVector<QPair<DcmTagKey, QString>> extra;
    QVector<DcmTagKey> omit;
};

// Text goes in as UTF-8 whatever character set the plan names. The temporary byte array lives
// until the call returns, which is long enough because the toolkit copies the string.
inline void putText(DcmItem *item, const DcmTagKey &tag, const QString &text)
{
    item->putAndInsertString(tag, text.toUtf8().constData());
}

// Patient, study, series and image module of a 16-bit greyscale slice with pixel data.
inline void fillSlice(DcmDataset *ds, const DicomFilePlan &filePlan, bool withGeometry = true)
{
    if (!filePlan.characterSet.isEmpty())
        ds->putAndInsertString(DCM_SpecificCharacterSet, filePlan.characterSet.constData());
    putText(ds, DCM_SOPClassUID, filePlan.sopClass);
    putText(ds, DCM_SOPInstanceUID, filePlan.sopUid);
    putText(ds, DCM_StudyInstanceUID, filePlan.studyUid);
    putText(ds, DCM_SeriesInstanceUID, filePlan.seriesUid);
    // Inserted as raw bytes rather than through putText, because the name is already in the
    // encoding of the chosen character set and converting it would spoil it.
    ds->putAndInsertString(DCM_PatientName, filePlan.patientName.constData());
    ds->putAndInsertString(DCM_PatientID, "PID-42");
    ds->putAndInsertString(DCM_PatientSex, "F");
    ds->putAndInsertString(DCM_PatientBirthDate, "19700101");
    ds->putAndInsertString(DCM_StudyDate, "20240315");
    ds->putAndInsertString(DCM_StudyTime, "101500.25");
    putText(ds, DCM_StudyDescription, filePlan.studyDescription);
    ds->putAndInsertString(DCM_InstitutionName, "General Hospital");
    putText(ds, DCM_Modality, filePlan.modality);
    putText(ds, DCM_SeriesDescription, filePlan.seriesDescription);
    putText(ds, DCM_SeriesNumber, filePlan.seriesNumber);
    ds->putAndInsertString(DCM_SeriesDate, "20240315");
    ds->putAndInsertString(DCM_SeriesTime, "102000");
    ds->putAndInsertString(DCM_BodyPartExamined, "CHEST");
    ds->putAndInsertString(DCM_ContentDate, "20240315");
    ds->putAndInsertString(DCM_ContentTime, "102001");
    putText(ds, DCM_InstanceNumber, QString::number(filePlan.instanceNumber));
    ds->putAndInsertUint16(DCM_Rows, Uint16(filePlan.rows));
    ds->putAndInsertUint16(DCM_Columns, Uint16(filePlan.columns));
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds->putAndInsertUint16(DCM_BitsAllocated, 16);
    // Twelve stored bits with high bit 11 match the pixel values below, which stay under 4096;
    // with the rescale values that spans -1024 to 3071.
    ds->putAndInsertUint16(DCM_BitsStored, 12);
    ds->putAndInsertUint16(DCM_HighBit, 11);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    ds->putAndInsertString(DCM_RescaleIntercept, "-1024");
    ds->putAndInsertString(DCM_RescaleSlope, "1");
    // Enhanced objects pass false, since they carry these values in functional group sequences
    // instead. Each doubled backslash is one backslash in the file, DICOM's separator between
    // values.
    if (withGeometry) {
        ds->putAndInsertString(DCM_PixelSpacing, "0.5\\0.5");
        ds->putAndInsertString(DCM_SliceThickness, "1");
        ds->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
        putText(ds, DCM_ImagePositionPatient, QStringLiteral("-2\\-2\\%1").arg(filePlan.z));
        putText(ds, DCM_SliceLocation, QString::number(filePlan.z));
    }
    std::vector<Uint16> pixels(size_t(filePlan.rows) * size_t(filePlan.columns));
    // A repeatable pattern that differs from slice to slice: instance 1 starts 1, 38, 75 and
    // instance 2 starts 2, 39, 76. At 8 x 8 the last value of instance 1 is 63 * 37 + 1 = 2332, so
    // the wrap at 4096 matters only for larger images.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = Uint16((i * 37 + size_t(filePlan.instanceNumber)) % 4096);
    // The count is in 16-bit values, not bytes.
    ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), unsigned(pixels.size()));
}

// Must run after the dataset is filled, or the standard values would overwrite the replacements.
// Omissions come last, so a tag listed in both ends up absent. Only top-level elements are
// deleted; the same tag inside a sequence item stays.
inline void applyOverrides(DcmDataset *ds, const DicomFilePlan &filePlan)
{
    for (const auto &e : filePlan.extra)
        putText(ds, e.first, e.second);
    for (const DcmTagKey &tag : filePlan.omit)
        ds->findAndDeleteElement(tag);
}

inline bool saveDicom(DcmFileFormat &file, const QString &path)
{
    return file.saveFile(path.toLocal8Bit().constData(), EXS_LittleEndianExplicit).good();
}

inline bool writeDicomFile(const QString &path, const DicomFilePlan &filePlan)
{
    DcmFileFormat file;
    fillSlice(file.getDataset(), filePlan);
    applyOverrides(file.getDataset(), filePlan);
    return saveDicom(file, path);
}

// Item number -2 tells DCMTK to append a new item, creating the sequence if necessary, so repeated
// calls build up a list instead of returning the same item. The parent owns the returned item, so
// callers must not delete it.
inline DcmItem *appendItem(DcmItem *parent, const DcmTagKey &sequence)
{
    DcmItem *item = nullptr;
    parent->findOrCreateSequenceItem(sequence, item, -2);
    return item;
}

// An enhanced multi-frame object: spacing, thickness, orientation and rescale in the shared
// groups, one position per frame (frame i at z = -2 i), rescale repeated in every frame.
// numberOfFrames is written as given (empty: left out).
inline bool writeEnhancedFile(const QString &path, DicomFilePlan filePlan, int frameItems,
                              const QString &numberOfFrames)
{
    // The plan was passed by value, so the caller's copy keeps its class. An entry for this tag in
    // the extra values would still win, as overrides are applied later.
    filePlan.sopClass = QString::fromLatin1(UID_EnhancedCTImageStorage);
    DcmFileFormat file;
    DcmDataset *ds = file.getDataset();
    fillSlice(ds, filePlan, false);
    // Kept independent of frameItems, so a test can leave the count out or make it disagree with
    // the number of per-frame items.
    if (!numberOfFrames.isEmpty())
        putText(ds, DCM_NumberOfFrames, numberOfFrames);
    DcmItem *shared = appendItem(ds, DCM_SharedFunctionalGroupsSequence);
    DcmItem *measures = appendItem(shared, DCM_PixelMeasuresSequence);
    measures->putAndInsertString(DCM_PixelSpacing, "0.8\\0.8");
    measures->putAndInsertString(DCM_SliceThickness, "2");
    appendItem(shared, DCM_PlaneOrientationSequence)
        ->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
    for (int i = 0; i < frameItems; ++i) {
        DcmItem *frame = appendItem(ds, DCM_PerFrameFunctionalGroupsSequence);
        // Frame 2, for example, gets the position 0\0\-4, while its stack position number below
        // counts from one and becomes 3.
        putText(appendItem(frame, DCM_PlanePositionSequence), DCM_ImagePositionPatient,
                QStringLiteral("0\\0\\%1").arg(-2.0 * i));
        DcmItem *transform = appendItem(frame, DCM_PixelValueTransformationSequence);
        transform->putAndInsertString(DCM_RescaleIntercept, "-1024");
        transform->putAndInsertString(DCM_RescaleSlope, "1");
        appendItem(frame, DCM_FrameContentSequence)->putAndInsertUint32(DCM_InStackPositionNumber, Uint32(i + 1));
    }
    applyOverrides(ds, filePlan);
    return saveDicom(file, path);
}

// A slice of a CT series: the series' UIDs with the slice's own instance UID and position.
inline DicomFilePlan ctSlice(int index, const QString &seriesUid = QStringLiteral("1.2.826.0.1.3680043.2.1125.1.1"))
{
    DicomFilePlan filePlan;
    filePlan.seriesUid = seriesUid;
    // Index 2 gives a UID ending in .3, instance number 3 and z = -2. The study UID keeps its
    // default, so slices made with different series UIDs still belong to one study.
    filePlan.sopUid = seriesUid + QStringLiteral(".%1").arg(index + 1);
    filePlan.instanceNumber = index + 1;
    filePlan.z = -1.0 * index;
    return filePlan;
}

} // namespace zxtest
