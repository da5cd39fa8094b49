#pragma once

// Small volume series of real DICOM files for the volume model and loader tests and benchmarks:
// slices of one orientation written through DCMTK (uncompressed or JPEG-LS) from a pattern
// function, entered into a series and read the way the series loader reads them.

#include "dicom/DicomDecoderRegistration.h"
#include "foundation/CacheManager.h"
#include "tests/support/FrameCache.h"
#include "tests/support/PixelTestFiles.h"
#include "tests/support/SeriesTestFiles.h"
#include "tests/support/TestSupport.h"

#include <QString>
#include <QVector>

#include <functional>
#include <vector>

namespace zxtest {

struct VolumeSeriesPlan {
    QString seriesUid = QStringLiteral("1.2.826.0.1.3680043.2.1125.7.1");
    QString modality = QStringLiteral("CT");
    int rows = 8;
    int columns = 8;
    int bitsAllocated = 16;
    int pixelRepresentation = 0;
    double pixelSpacing = 1.0;
    // Position along the normal of each slice, in the order the files are entered.
    QVector<double> positions;
    // In-plane shift (x, y) of a slice's position, by slice index; none for most.
    std::function<QPointF(int slice)> offset;
    // Rescale of a slice; slope 1, intercept -1024 by default.
    std::function<QPair<double, double>(int slice)> rescale;
    // Stored value at (x, y) of a slice.
    std::function<int(int x, int y, int slice)> value = [](int x, int y, int slice) {
        return (x + 3 * y + 7 * slice) % 4096;
    };
    // Size of a slice; rows x columns unless given.
    std::function<QSize(int slice)> sliceSize;
    E_TransferSyntax transferSyntax = EXS_LittleEndianExplicit;
};

// Slice i's file for the plan, in dir.
inline bool writeVolumeSlice(const QString &path, const VolumeSeriesPlan &plan, int i)
{
    registerPixelTestEncoders();
    const QSize size = plan.sliceSize ? plan.sliceSize(i) : QSize(plan.columns, plan.rows);
    const QPointF shift = plan.offset ? plan.offset(i) : QPointF();
    const QPair<double, double> rescale = plan.rescale ? plan.rescale(i) : qMakePair(1.0, -1024.0);
    DicomFilePlan filePlan;
    filePlan.seriesUid = plan.seriesUid;
    filePlan.sopUid = plan.seriesUid + QStringLiteral(".%1").arg(i + 1);
    filePlan.modality = plan.modality;
    filePlan.instanceNumber = i + 1;
    filePlan.rows = size.height();
    filePlan.columns = size.width();
    DcmFileFormat file;
    DcmDataset *ds = file.getDataset();
    fillSlice(ds, filePlan);
    const QByteArray spacing = QByteArray::number(plan.pixelSpacing, 'g', 17);
    ds->putAndInsertString(DCM_PixelSpacing, (spacing + '\\' + spacing).constData());
    putText(ds, DCM_ImagePositionPatient, QStringLiteral("%1\\%2\\%3")
                                              .arg(shift.x(), 0, 'g', 17)
                                              .arg(shift.y(), 0, 'g', 17)
                                              .arg(plan.positions.value(i), 0, 'g', 17));
    putText(ds, DCM_RescaleSlope, QString::number(rescale.first, 'g', 17));
    putText(ds, DCM_RescaleIntercept, QString::number(rescale.second, 'g', 17));
    ds->putAndInsertUint16(DCM_BitsAllocated, Uint16(plan.bitsAllocated));
    ds->putAndInsertUint16(DCM_BitsStored, Uint16(plan.bitsAllocated));
    ds->putAndInsertUint16(DCM_HighBit, Uint16(plan.bitsAllocated - 1));
    ds->putAndInsertUint16(DCM_PixelRepresentation, Uint16(plan.pixelRepresentation));
    const size_t count = size_t(size.width()) * size_t(size.height());
    if (plan.bitsAllocated == 8) {
        std::vector<Uint8> pixels(count);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                pixels[size_t(y) * size_t(size.width()) + size_t(x)] = Uint8(plan.value(x, y, i));
        ds->putAndInsertUint8Array(DCM_PixelData, pixels.data(), unsigned(count));
    } else {
        std::vector<Uint16> pixels(count);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                pixels[size_t(y) * size_t(size.width()) + size_t(x)] = Uint16(plan.value(x, y, i));
        ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), unsigned(count));
    }
    if (plan.transferSyntax != EXS_LittleEndianExplicit) {
        std::unique_ptr<DcmRepresentationParameter> parameter = encoderParameter(plan.transferSyntax, PixelTestFileOptions());
        if (ds->chooseRepresentation(plan.transferSyntax, parameter.get()).bad()
            || !ds->canWriteXfer(plan.transferSyntax))
            return false;
        return file.saveFile(path.toLocal8Bit().constData(), plan.transferSyntax).good();
    }
    return saveDicom(file, path);
}

// Writes every slice of the plan into dir and enters the files into the series, unread.
inline bool writeVolumeSeries(const TempDir &dir, TestSeries &series, const VolumeSeriesPlan &plan)
{
    for (int i = 0; i < plan.positions.size(); ++i) {
        const QString path = dir.filePath(QStringLiteral("v%1.dcm").arg(i));
        if (!writeVolumeSlice(path, plan, i) || !series.addFile(path))
            return false;
    }
    return true;
}

// Writes, reads every header and builds the volume stacks (frame group 2).
inline bool readVolumeSeries(const TempDir &dir, TestSeries &series, const VolumeSeriesPlan &plan)
{
    return writeVolumeSeries(dir, series, plan) && series.readAll() && series.series->buildFrameGroup(2);
}

} // namespace zxtest
