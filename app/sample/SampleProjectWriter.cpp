/*
 * Writes a synthetic project folder: a CT series for each ellipsoid phantom, a storage index of
 * those series, and a segmentation project whose mesh is the surface of the first phantom. write()
 * collects the file paths from writeSeries(), passes them to writeIndex(), which reads the files
 * back, and finishes with writeProject(). The series UIDs tie images, index and project together.
 * The first failure ends the run with its text, and files written by then stay in the folder.
 */
#include "app/sample/SampleProjectWriter.h"

#include "project/records/ProjectFiles.h"
#include "project/records/ProjectRecord.h"
#include "project/records/StructureMeshWriter.h"
#include "dicom/DicomObject.h"
#include "dicom/DicomUtils.h"
#include "series/DicomUtilsSeries.h"
#include "series/Series.h"
#include "series/Study.h"
#include "series/StudyCollection.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Both series carry this UID, which in DICOM places them in one coordinate system.
const char *const frameOfReferenceUid = "1.2.826.0.1.3680043.2.1125.90.1";
const QColor meshColor(208, 90, 70);
// Pixels are stored as value minus intercept: -1000 is stored as 24, and a reader gets it back as
// 24 * 1 - 1024.
const int rescaleIntercept = -1024;

QString tr(const char *text)
{
    return QCoreApplication::translate("SampleProjectWriter", text);
}

void putText(DcmDataset *ds, const DcmTagKey &tag, const QString &text)
{
    // DCMTK copies the string, so the temporary byte array may go at the end of the line.
    // Characters outside Latin-1 are lost in the conversion.
    ds->putAndInsertString(tag, text.toLatin1().constData());
}

QString decimal(double value)
{
    // The decimal separator is a point whatever the locale, as DICOM decimal strings need, and
    // four places keep these short lengths within their limit of 16 characters.
    return QString::number(value, 'f', 4);
}

} // namespace

SampleProjectWriter::SampleProjectWriter()
    : studyUid(QStringLiteral("1.2.826.0.1.3680043.2.1125.90.2"))
{
    // Both phantoms reach a little past the first and last slices (88.75 mm from the middle), so
    // that each series' first image, its thumbnail, shows a section of its phantom.
    phantoms.append({QStringLiteral("1.2.826.0.1.3680043.2.1125.90.2.1"), QStringLiteral("Phantom A"),
                     QStringLiteral("1"), QVector3D(70.0f, 45.0f, 95.0f)});
    // At 88.75 mm from the middle, a half-axis of 92 mm leaves a section scaled by sqrt(1 - (88.75
    // / 92)^2), about 0.263, so its half-axes are about 10.5 and 19.8 mm.
    phantoms.append({QStringLiteral("1.2.826.0.1.3680043.2.1125.90.2.2"), QStringLiteral("Phantom B"),
                     QStringLiteral("2"), QVector3D(40.0f, 75.0f, 92.0f)});
}

bool SampleProjectWriter::write(const QString &folder, QString *errorText) const
{
    QString error;
    // Copies the text out if the caller wants it and answers false, so that a failing step can end
    // with "return fail()".
    const auto fail = [&]() {
        if (errorText)
            *errorText = error;
        return false;
    };
    if (!QDir().mkpath(folder)) {
        error = tr("Cannot create the folder %1").arg(folder);
        return fail();
    }
    // One list per phantom, in the order of phantoms; writeIndex() pairs the two by position.
    QVector<QStringList> files;
    for (const Phantom &phantom : phantoms) {
        QStringList seriesFiles;
        if (!writeSeries(folder, phantom, seriesFiles, error))
            return fail();
        files.append(seriesFiles);
    }
    // The index is written first, and its failure skips the project.
    if (!writeIndex(folder, files, error) || !writeProject(folder, error))
        return fail();
    return true;
}

bool SampleProjectWriter::writeSeries(const QString &folder, const Phantom &phantom, QStringList &files,
                                      QString &error) const
{
    const QString seriesFolder = QDir(folder).filePath(QStringLiteral("DICOM/") + phantom.seriesUid);
    if (!QDir().mkpath(seriesFolder)) {
        error = tr("Cannot create the folder %1").arg(seriesFolder);
        return false;
    }
    // The grid is centred on the origin, and these are the centres of the first pixel and slice:
    // five columns 2 mm apart would start at -4 and end at 4.
    const double x0 = -0.5 * (columns - 1) * pixelSpacing;
    const double y0 = -0.5 * (rows - 1) * pixelSpacing;
    const double z0 = -0.5 * (slices - 1) * sliceSpacing;
    const QVector3D axes = phantom.semiAxes;
    const double smallest = std::min({axes.x(), axes.y(), axes.z()});
    // One buffer serves the whole series, row after row; it can be overwritten for the next slice
    // because DCMTK copies the pixels when they are inserted.
    std::vector<Uint16> pixels(size_t(columns) * size_t(rows));
    for (int slice = 0; slice < slices; ++slice) {
        const double z = z0 + slice * sliceSpacing;
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) {
                const double x = x0 + c * pixelSpacing;
                const double y = y0 + r * pixelSpacing;
                // This is 0 at the centre, 1 on the surface and more than 1 outside.
                const double q = std::sqrt(x * x / (axes.x() * axes.x()) + y * y / (axes.y() * axes.y())
                                           + z * z / (axes.z() * axes.z()));
                // About one pixel of partial volume at the surface keeps the edges smooth.
                const double inside = qBound(0.0, 0.5 + (1.0 - q) * smallest / pixelSpacing, 1.0);
                // On the surface the fraction is 0.5, which gives the mean of the two values;
                // further in or out it is clamped to 1 or 0, which gives insideValue or
                // outsideValue.
                const double value = outsideValue + inside * (insideValue - outsideValue);
                pixels[size_t(r) * size_t(columns) + size_t(c)] = Uint16(std::lround(value - rescaleIntercept));
            }
        }

        DcmFileFormat file;
        DcmDataset *ds = file.getDataset();
        // The slice number, counted from 1, makes the UID unique within the series; it also names
        // the file and matches the instance number.
        const QString sopUid = phantom.seriesUid + QLatin1Char('.') + QString::number(slice + 1);
        ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
        putText(ds, DCM_SOPInstanceUID, sopUid);
        putText(ds, DCM_StudyInstanceUID, studyUid);
        putText(ds, DCM_SeriesInstanceUID, phantom.seriesUid);
        ds->putAndInsertString(DCM_FrameOfReferenceUID, frameOfReferenceUid);
        ds->putAndInsertString(DCM_PatientName, "Phantom^Ellipsoid");
        ds->putAndInsertString(DCM_PatientID, "SAMPLE-1");
        ds->putAndInsertString(DCM_PatientSex, "O");
        ds->putAndInsertString(DCM_PatientBirthDate, "20000101");
        if (!institutionName.isEmpty())
            putText(ds, DCM_InstitutionName, institutionName);
        ds->putAndInsertString(DCM_StudyDate, "20260101");
        ds->putAndInsertString(DCM_StudyTime, "120000");
        ds->putAndInsertString(DCM_StudyDescription, "Sample phantom");
        ds->putAndInsertString(DCM_Modality, "CT");
        putText(ds, DCM_SeriesDescription, phantom.description);
        putText(ds, DCM_SeriesNumber, phantom.seriesNumber);
        ds->putAndInsertString(DCM_SeriesDate, "20260101");
        ds->putAndInsertString(DCM_SeriesTime, "120000");
        ds->putAndInsertString(DCM_ContentDate, "20260101");
        ds->putAndInsertString(DCM_ContentTime, "120000");
        putText(ds, DCM_InstanceNumber, QString::number(slice + 1));
        // Rows run along +x and columns along +y, so the slice normal is +z, the direction in
        // which z grows from file to file.
        ds->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
        putText(ds, DCM_ImagePositionPatient,
                decimal(x0) + QLatin1Char('\\') + decimal(y0) + QLatin1Char('\\') + decimal(z));
        putText(ds, DCM_PixelSpacing, decimal(pixelSpacing) + QLatin1Char('\\') + decimal(pixelSpacing));
        putText(ds, DCM_SliceThickness, decimal(sliceSpacing));
        putText(ds, DCM_SliceLocation, decimal(z));
        ds->putAndInsertString(DCM_RescaleSlope, "1");
        putText(ds, DCM_RescaleIntercept, QString::number(rescaleIntercept));
        // Centre 200 and width 2400 show values from about -1000 to 1400.
        ds->putAndInsertString(DCM_WindowCenter, "200");
        ds->putAndInsertString(DCM_WindowWidth, "2400");
        ds->putAndInsertUint16(DCM_Rows, Uint16(rows));
        ds->putAndInsertUint16(DCM_Columns, Uint16(columns));
        ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
        ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
        ds->putAndInsertUint16(DCM_BitsAllocated, 16);
        // Twelve unsigned bits hold 0 to 4095, which the intercept turns into -1024 to 3071;
        // insideValue and outsideValue must stay in that range.
        ds->putAndInsertUint16(DCM_BitsStored, 12);
        ds->putAndInsertUint16(DCM_HighBit, 11);
        ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
        ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), unsigned(pixels.size()));

        const QString path = seriesFolder + QLatin1Char('/') + sopUid + QStringLiteral(".dcm");
        const OFCondition saved = file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit);
        if (saved.bad()) {
            error = tr("Cannot write %1: %2").arg(path, QString::fromLatin1(saved.text()));
            return false;
        }
        // A path is listed once its file is saved, since writeIndex() opens what is listed.
        files.append(path);
    }
    return true;
}

bool SampleProjectWriter::writeIndex(const QString &folder, const QVector<QStringList> &files,
                                     QString &error) const
{
    // The index is built from the files as read back, not from the values in memory, so a file
    // that cannot be read stops the run here.
    StudyCollection collection;
    const QSharedPointer<Study> study = collection.findOrCreateStudy(studyUid);
    for (int s = 0; s < phantoms.size(); ++s) {
        const QSharedPointer<Series> series = Study::findOrCreateSeries(study, phantoms.at(s).seriesUid);
        for (const QString &path : files.at(s)) {
            DcmFileFormat file;
            if (file.loadFile(QFile::encodeName(path).constData()).bad()) {
                error = tr("Cannot read %1 back").arg(path);
                return false;
            }
            std::unique_ptr<DicomObject> made = DicomUtils::objectFromFileFormat(file);
            if (!made) {
                error = tr("Cannot read %1 back").arg(path);
                return false;
            }
            made->setSource(nullptr, path);
            // The object is moved into the call, so the code goes on with the pointer that comes
            // back; a null one ends the run.
            DicomObject *object = series->addObject(std::move(made));
            if (!object || !DicomUtils::readObjectFile(object, file, true, series.data(), &error))
                return false;
        }
        // The study takes its attributes from the series' tags, so this waits until the objects
        // have been read.
        study->readAttributes(series->tags());
    }

    const QString storageFolder = QDir(folder).filePath(QStringLiteral("DICOM"));
    // QSaveFile replaces the target on commit(), so an early return leaves a previous index as it
    // was.
    QSaveFile index(storageFolder + QStringLiteral("/DICOM.xml"));
    if (!index.open(QIODevice::WriteOnly)) {
        error = tr("Cannot write %1: %2").arg(index.fileName(), index.errorString());
        return false;
    }
    if (!DicomUtils::writeStorageIndex(&index, storageFolder, &collection, &error))
        return false;
    if (!index.commit()) {
        error = tr("Cannot write %1: %2").arg(index.fileName(), index.errorString());
        return false;
    }
    return true;
}

bool SampleProjectWriter::writeProject(const QString &folder, QString &error) const
{
    // The surface of the first phantom as a latitude-longitude ellipsoid, outward-facing.
    const QVector3D axes = phantoms.first().semiAxes;
    // These give 1 + 31 * 64 + 1 = 1986 vertices and 64 + 30 * 128 + 64 = 3968 triangles.
    const int segments = 64;
    const int rings = 32;
    std::vector<float> positions;
    std::vector<int> triangles;
    // Each pole is one vertex, so that the surface is closed.
    for (int ring = 0; ring <= rings; ++ring) {
        // The angle runs from the +z pole at 0 to the -z pole at pi.
        const double theta = M_PI * ring / rings;
        const int count = ring == 0 || ring == rings ? 1 : segments;
        for (int segment = 0; segment < count; ++segment) {
            const double phi = 2.0 * M_PI * segment / segments;
            positions.push_back(float(axes.x() * std::sin(theta) * std::cos(phi)));
            positions.push_back(float(axes.y() * std::sin(theta) * std::sin(phi)));
            positions.push_back(float(axes.z() * std::cos(theta)));
        }
    }
    // Gives the position of a vertex in the order the loop above stored them: the first pole is 0,
    // ring 1 starts at 1 and ring 2 at 65. The remainder closes the ring, so segment 64 of ring 2
    // is 65 again. The last pole is 1 + 31 * 64 = 1985.
    const auto vertex = [segments, rings](int ring, int segment) {
        if (ring == 0)
            return 0;
        if (ring == rings)
            return 1 + (rings - 1) * segments;
        return 1 + (ring - 1) * segments + segment % segments;
    };
    for (int ring = 0; ring < rings; ++ring) {
        for (int segment = 0; segment < segments; ++segment) {
            // The corners a, b, c, d go round one patch, counter-clockwise seen from outside, and
            // both triangles keep that order so that they face outward.
            const int a = vertex(ring, segment), b = vertex(ring + 1, segment);
            const int c = vertex(ring + 1, segment + 1), d = vertex(ring, segment + 1);
            // In the first band a and d are the same pole, and in the last band b and c are, so
            // the triangle that would have no area is left out there.
            if (ring > 0)
                triangles.insert(triangles.end(), {a, b, d});
            if (ring < rings - 1)
                triangles.insert(triangles.end(), {d, b, c});
        }
    }

    const QString structureFolder = QStringLiteral("Segmentation/Ellipsoid");
    if (!QDir(folder).mkpath(structureFolder)) {
        error = tr("Cannot create the folder %1").arg(QDir(folder).filePath(structureFolder));
        return false;
    }
    QSaveFile meshFile(QDir(folder).filePath(structureFolder + QStringLiteral("/mesh.ply")));
    if (!meshFile.open(QIODevice::WriteOnly)) {
        error = tr("Cannot write %1: %2").arg(meshFile.fileName(), meshFile.errorString());
        return false;
    }
    const int vertexCount = int(positions.size() / 3);
    // The writer is given bare pointers, so both vectors must stay alive and unchanged until
    // write() has returned.
    StructureMeshWriter writer(positions.data(), vertexCount, triangles.data(), int(triangles.size() / 3));
    // One colour per vertex, so the count must equal vertexCount.
    writer.setColors(QVector<quint32>(vertexCount, meshColor.rgba()));
    // commit() is reached after a complete write; otherwise the mesh file does not appear under
    // its final name.
    if (writer.write(&meshFile) != StructureMeshWriter::Written || !meshFile.commit()) {
        // The writer's own text comes first; if it is empty, the failure is taken from the file.
        error = tr("Cannot write %1: %2")
                    .arg(meshFile.fileName(), writer.errorString().isEmpty() ? meshFile.errorString()
                                                                             : writer.errorString());
        return false;
    }

    ProjectStructure structure;
    structure.name = QStringLiteral("Ellipsoid");
    structure.color = meshColor;
    structure.alpha = 255;
    // The structure's name and this file name repeat the folder and file written above, so they
    // have to be changed together.
    structure.mesh.file = QStringLiteral("mesh.ply");
    ProjectSegmentationEntry entry;
    entry.path = QStringLiteral("Segmentation/project.xml");
    // The mesh uses the first phantom's half-axes around the same origin as its images, so the
    // segmentation must name that series for the two to coincide.
    entry.seriesUid = phantoms.first().seriesUid;
    entry.segmentation.name = QStringLiteral("Phantom");
    entry.segmentation.structures.append(qMakePair(QStringLiteral("Ellipsoid"), structure));
    ProjectRecord record;
    record.name = QStringLiteral("Sample phantom");
    record.segmentations.append(entry);
    record.displayOrder.append(ProjectDisplayOrder{entry.seriesUid, 0});
    return writeProjectFiles(nullptr, QDir(folder).filePath(projectFileName()), record, &error);
}
