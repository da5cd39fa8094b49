/*
 * Writes sample projects into temporary folders and checks them through the project reader, the
 * mesh reader and DCMTK. One test follows the record from the project file to the DICOM index and
 * the mesh, another measures each phantom in its stored slices, and the last makes the target
 * folder impossible to create. Expected sizes, UIDs and pixel values come from the writer's own
 * fields, so changed defaults carry over into the checks.
 */
#include "app/sample/SampleProjectWriter.h"

#include "project/records/ProjectFiles.h"
#include "project/records/ProjectRecord.h"
#include "mesh/MeshReaders.h"

#include <gtest/gtest.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// Stored values of one slice, read back through the toolkit.
std::vector<Uint16> slicePixels(const QString &path, int &rows, int &columns)
{
    DcmFileFormat file;
    // On failure the result is empty and rows and columns may be left as they were, so callers
    // compare the size before using them.
    if (file.loadFile(QFile::encodeName(path).constData()).bad())
        return {};
    Uint16 r = 0, c = 0;
    file.getDataset()->findAndGetUint16(DCM_Rows, r);
    file.getDataset()->findAndGetUint16(DCM_Columns, c);
    rows = r;
    columns = c;
    const Uint16 *data = nullptr;
    unsigned long count = 0;
    if (file.getDataset()->findAndGetUint16Array(DCM_PixelData, data, &count).bad())
        return {};
    // The array belongs to the dataset inside file, which is destroyed on return, so the values
    // are copied out.
    return std::vector<Uint16>(data, data + count);
}

// Width in pixels of the phantom along the middle row and column of the slice.
QPair<int, int> phantomExtent(const std::vector<Uint16> &pixels, int rows, int columns)
{
    // Stored values carry an offset of 1024, so the threshold stands for an original value of 0:
    // the phantom must lie above it and its surroundings at or below. With 96 rows and columns,
    // the middle row starts at index 48 * 96 = 4608.
    int across = 0, down = 0;
    for (int c = 0; c < columns; ++c)
        across += pixels[size_t(rows / 2) * size_t(columns) + size_t(c)] > 1024 ? 1 : 0;
    for (int r = 0; r < rows; ++r)
        down += pixels[size_t(r) * size_t(columns) + size_t(columns / 2)] > 1024 ? 1 : 0;
    return qMakePair(across, down);
}

} // namespace

TEST(SampleProjectWriter, WritesAProjectWithTwoIndexedSeriesAndOneMesh)
{
    QTemporaryDir dir;
    SampleProjectWriter writer;
    QString error;
    ASSERT_TRUE(writer.write(dir.filePath(QStringLiteral("sample")), &error)) << error.toStdString();
    const QString folder = dir.filePath(QStringLiteral("sample"));

    ProjectRecord record;
    ASSERT_TRUE(readProjectFile(nullptr, folder + QStringLiteral("/project.xml"), record, true, &error));
    ASSERT_EQ(record.segmentations.size(), 1);
    const ProjectSegmentationEntry &entry = record.segmentations.first();
    EXPECT_EQ(entry.seriesUid, writer.phantoms.first().seriesUid);
    ASSERT_EQ(entry.segmentation.structures.size(), 1);
    const ProjectStructure &structure = entry.segmentation.structures.first().second;
    EXPECT_EQ(structure.name, QStringLiteral("Ellipsoid"));
    EXPECT_TRUE(structure.visible);
    ASSERT_EQ(record.displayOrder.size(), 1);
    EXPECT_EQ(record.displayOrder.first().seriesUid, entry.seriesUid);
    EXPECT_EQ(record.dicomIndexPath, QStringLiteral("DICOM/DICOM.xml"));

    // The index lists both series with every slice, by paths inside the project.
    ASSERT_EQ(record.patients.size(), 1);
    ASSERT_EQ(record.patients.first().studies.size(), 1);
    const DicomIndexStudy &study = record.patients.first().studies.first();
    ASSERT_EQ(study.series.size(), 2);
    for (int s = 0; s < 2; ++s) {
        EXPECT_EQ(study.series.at(s).uid, writer.phantoms.at(s).seriesUid);
        EXPECT_EQ(study.series.at(s).modality, QStringLiteral("CT"));
        ASSERT_EQ(study.series.at(s).images.size(), writer.slices);
        // The index path is appended straight after DICOM, so it has to begin with its own slash.
        EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/DICOM") + study.series.at(s).images.first().path))
            << study.series.at(s).images.first().path.toStdString();
    }

    // The mesh file holds the first phantom's surface in the structure's colour.
    const QString meshPath = folder + QStringLiteral("/Segmentation/")
                             + entry.segmentation.structures.first().first + QStringLiteral("/mesh.ply");
    QFile meshFile(meshPath);
    ASSERT_TRUE(meshFile.open(QIODevice::ReadOnly)) << meshPath.toStdString();
    MeshData mesh;
    ASSERT_TRUE(readPlyMesh(&meshFile, &mesh));
    ASSERT_FALSE(mesh.positions.isEmpty());
    EXPECT_EQ(mesh.indices.size() % 3, 0);
    EXPECT_EQ(mesh.colour.rgb(), structure.color.rgb());
    // Starting far below any coordinate lets the first vertex replace all three values. For a
    // surface centred on the origin the largest coordinates equal the semi-axes, give or take the
    // half unit allowed for vertices that miss the exact tips.
    QVector3D high(-1e9f, -1e9f, -1e9f);
    for (const QVector3D &p : mesh.positions)
        high = QVector3D(qMax(high.x(), p.x()), qMax(high.y(), p.y()), qMax(high.z(), p.z()));
    const QVector3D axes = writer.phantoms.first().semiAxes;
    EXPECT_NEAR(high.x(), axes.x(), 0.5);
    EXPECT_NEAR(high.y(), axes.y(), 0.5);
    EXPECT_NEAR(high.z(), axes.z(), 0.5);
}

TEST(SampleProjectWriter, EachSeriesShowsItsOwnEllipsoid)
{
    QTemporaryDir dir;
    SampleProjectWriter writer;
    ASSERT_TRUE(writer.write(dir.path()));
    for (const SampleProjectWriter::Phantom &phantom : writer.phantoms) {
        // The middle slice: the phantom's widest section, air at the corners.
        const QString path = dir.filePath(QStringLiteral("DICOM/%1/%1.%2.dcm").arg(phantom.seriesUid).arg(writer.slices / 2));
        int rows = 0, columns = 0;
        const std::vector<Uint16> pixels = slicePixels(path, rows, columns);
        ASSERT_EQ(pixels.size(), size_t(writer.rows) * size_t(writer.columns)) << path.toStdString();
        // An outside value of -1000 would be stored as 24, since the offset lifts it into the
        // unsigned range.
        EXPECT_EQ(pixels.front(), Uint16(writer.outsideValue + 1024));
        EXPECT_EQ(pixels[size_t(rows / 2) * size_t(columns) + size_t(columns / 2)], Uint16(writer.insideValue + 1024));
        const QPair<int, int> extent = phantomExtent(pixels, rows, columns);
        // Pixel count times spacing is compared with the full diameter, with one pixel of slack
        // per edge. At spacing 2 and a semi-axis of 30, counts from 28 to 32 pass.
        EXPECT_NEAR(extent.first * writer.pixelSpacing, 2 * phantom.semiAxes.x(), 2 * writer.pixelSpacing);
        EXPECT_NEAR(extent.second * writer.pixelSpacing, 2 * phantom.semiAxes.y(), 2 * writer.pixelSpacing);

        // The first slice, the series' thumbnail, shows a section of the phantom too.
        const QString first = dir.filePath(QStringLiteral("DICOM/%1/%1.1.dcm").arg(phantom.seriesUid));
        const std::vector<Uint16> firstPixels = slicePixels(first, rows, columns);
        ASSERT_EQ(firstPixels.size(), pixels.size());
        const QPair<int, int> section = phantomExtent(firstPixels, rows, columns);
        // Integer division: 96 columns give 9, so at least 10 bright pixels are needed.
        EXPECT_GT(section.first, columns / 10) << first.toStdString();
        EXPECT_GT(section.second, rows / 10) << first.toStdString();
    }
}

TEST(SampleProjectWriter, AFolderThatCannotBeMadeFailsWithAReason)
{
    QTemporaryDir dir;
    // An ordinary file sits where a parent folder would be needed, so no folder can be created
    // beneath it, whatever the user's permissions.
    QFile blocker(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QString error;
    EXPECT_FALSE(SampleProjectWriter().write(dir.filePath(QStringLiteral("file/inside")), &error));
    EXPECT_FALSE(error.isEmpty());
}
