#pragma once

// Series of real DICOM files for the series tests and benchmarks: a study with one series whose
// objects are entered from files the way the storage index enters them (UID, image number and
// path known, nothing read yet).

#include "dicom/DicomObject.h"
#include "dicom/DicomUtils.h"
#include "series/DicomUtilsSeries.h"
#include "series/Series.h"
#include "series/Study.h"
#include "tests/support/DicomTestFiles.h"

#include <dcmtk/dcmdata/dcfilefo.h>

#include <QSharedPointer>
#include <QString>

#include <vector>

namespace zxtest {

struct TestSeries {
    QSharedPointer<Study> study;
    QSharedPointer<Series> series;

    explicit TestSeries(const QString &seriesUid = QStringLiteral("1.2.826.0.1.3680043.2.1125.1.1"),
                        const QString &studyUid = QStringLiteral("1.2.826.0.1.3680043.2.1125.1"))
        : study(QSharedPointer<Study>::create(studyUid, nullptr))
    {
        series = Study::findOrCreateSeries(study, seriesUid);
    }

    // Enters the file's object unread; null when the file has no identity.
    DicomObject *addFile(const QString &path)
    {
        DcmFileFormat file;
        if (file.loadFile(path.toLocal8Bit().constData()).bad())
            return nullptr;
        std::unique_ptr<DicomObject> object = DicomUtils::objectFromFileFormat(file);
        if (!object)
            return nullptr;
        object->setSource(nullptr, path);
        return series->addObject(std::move(object));
    }

    // Enters an object for a path that need not hold a readable file.
    DicomObject *addPath(const QString &path, const QString &sopUid, const QString &imageNumber)
    {
        DicomObject *object = series->findOrCreateObject(sopUid, DicomObjectImage);
        object->setSource(nullptr, path);
        object->setImageNumber(imageNumber);
        return object;
    }

    bool readAll()
    {
        for (int i = 0; i < series->objectCount(); ++i) {
            DcmFileFormat file;
            if (!DicomUtils::readObjectFile(series->objectAt(i), file, true, series.data()))
                return false;
        }
        return true;
    }
};

// A 16-bit slice (MONOCHROME2 unless extra says otherwise) with the given stored values, row by
// row; rows x columns must match the value count.
inline bool writeSliceWithValues(const QString &path, DicomFilePlan filePlan, const std::vector<Uint16> &values)
{
    DcmFileFormat file;
    fillSlice(file.getDataset(), filePlan);
    file.getDataset()->putAndInsertUint16Array(DCM_PixelData, values.data(), unsigned(values.size()));
    applyOverrides(file.getDataset(), filePlan);
    return saveDicom(file, path);
}

// A multi-frame slice of frames x rows x columns 16-bit values, frame f's value i being
// (f * rows * columns + i) * 13 (mod 65536).
inline bool writeMultiFrameSlice(const QString &path, DicomFilePlan filePlan, int frames)
{
    DcmFileFormat file;
    fillSlice(file.getDataset(), filePlan);
    std::vector<Uint16> values(size_t(frames) * size_t(filePlan.rows) * size_t(filePlan.columns));
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = Uint16(i * 13);
    file.getDataset()->putAndInsertUint16Array(DCM_PixelData, values.data(), unsigned(values.size()));
    file.getDataset()->putAndInsertString(DCM_NumberOfFrames, QByteArray::number(frames).constData());
    applyOverrides(file.getDataset(), filePlan);
    return saveDicom(file, path);
}

} // namespace zxtest
