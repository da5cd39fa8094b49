#pragma once

// Small volume series of real DICOM files for the volume model and loader tests and benchmarks:
// slices of one orientation written through DCMTK (uncompressed or JPEG-LS) from a pattern
// function, entered into a series and read the way the series loader reads them.

#include "dicom/DicomDecoderRegistration.h"
#include "foundation/CacheManager.h"
#include "tests/support/PixelTestFiles.h"
#include "tests/support/SeriesTestFiles.h"
#include "tests/support/TestSupport.h"

#include <QString>
#include <QVector>

#include <functional>
#include <vector>

namespace zxtest {

struct VolumeSeriesSpec {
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

// The process-wide cache of the test process with the decoded-frame type, made once and kept
// for the whole run (as the application keeps its one cache).
inline bool ensureFrameCache()
{
    if (!CacheManager::instance() && !CacheManager::create())
        return false;
    registerDicomDecoders();
    return DicomObject::pixelDataCacheType() != 0 || DicomObject::initPixelDataCache();
}

// Slice i's file for the spec, in dir.
inline bool writeVolumeSlice(const QString &path, const VolumeSeriesSpec &spec, int i)
{
    registerPixelTestEncoders();
    const QSize size = spec.sliceSize ? spec.sliceSize(i) : QSize(spec.columns, spec.rows);
    const QPointF shift = spec.offset ? spec.offset(i) : QPointF();
    const QPair<double, double> rescale = spec.rescale ? spec.rescale(i) : qMakePair(1.0, -1024.0);
    DicomFileSpec fileSpec;
    fileSpec.seriesUid = spec.seriesUid;
    fileSpec.sopUid = spec.seriesUid + QStringLiteral(".%1").arg(i + 1);
    fileSpec.modality = spec.modality;
    fileSpec.instanceNumber = i + 1;
    fileSpec.rows = size.height();
    fileSpec.columns = size.width();
    DcmFileFormat file;
    DcmDataset *ds = file.getDataset();
    fillSlice(ds, fileSpec);
    const QByteArray spacing = QByteArray::number(spec.pixelSpacing, 'g', 17);
    ds->putAndInsertString(DCM_PixelSpacing, (spacing + '\\' + spacing).constData());
    putText(ds, DCM_ImagePositionPatient, QStringLiteral("%1\\%2\\%3")
                                              .arg(shift.x(), 0, 'g', 17)
                                              .arg(shift.y(), 0, 'g', 17)
                                              .arg(spec.positions.value(i), 0, 'g', 17));
    putText(ds, DCM_RescaleSlope, QString::number(rescale.first, 'g', 17));
    putText(ds, DCM_RescaleIntercept, QString::number(rescale.second, 'g', 17));
    ds->putAndInsertUint16(DCM_BitsAllocated, Uint16(spec.bitsAllocated));
    ds->putAndInsertUint16(DCM_BitsStored, Uint16(spec.bitsAllocated));
    ds->putAndInsertUint16(DCM_HighBit, Uint16(spec.bitsAllocated - 1));
    ds->putAndInsertUint16(DCM_PixelRepresentation, Uint16(spec.pixelRepresentation));
    const size_t count = size_t(size.width()) * size_t(size.height());
    if (spec.bitsAllocated == 8) {
        std::vector<Uint8> pixels(count);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                pixels[size_t(y) * size_t(size.width()) + size_t(x)] = Uint8(spec.value(x, y, i));
        ds->putAndInsertUint8Array(DCM_PixelData, pixels.data(), unsigned(count));
    } else {
        std::vector<Uint16> pixels(count);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                pixels[size_t(y) * size_t(size.width()) + size_t(x)] = Uint16(spec.value(x, y, i));
        ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), unsigned(count));
    }
    if (spec.transferSyntax != EXS_LittleEndianExplicit) {
        std::unique_ptr<DcmRepresentationParameter> parameter = encoderParameter(spec.transferSyntax, PixelTestFileOptions());
        if (ds->chooseRepresentation(spec.transferSyntax, parameter.get()).bad()
            || !ds->canWriteXfer(spec.transferSyntax))
            return false;
        return file.saveFile(path.toLocal8Bit().constData(), spec.transferSyntax).good();
    }
    return saveDicom(file, path);
}

// Writes every slice of the spec into dir and enters the files into the series, unread.
inline bool writeVolumeSeries(const TempDir &dir, TestSeries &series, const VolumeSeriesSpec &spec)
{
    for (int i = 0; i < spec.positions.size(); ++i) {
        const QString path = dir.filePath(QStringLiteral("v%1.dcm").arg(i));
        if (!writeVolumeSlice(path, spec, i) || !series.addFile(path))
            return false;
    }
    return true;
}

// Writes, reads every header and builds the volume stacks (frame group 2).
inline bool readVolumeSeries(const TempDir &dir, TestSeries &series, const VolumeSeriesSpec &spec)
{
    return writeVolumeSeries(dir, series, spec) && series.readAll() && series.series->buildFrameGroup(2);
}

} // namespace zxtest
