// Writes the seed corpus of every fuzz harness into the folder given on the command line, one
// sub-folder per harness, from the project's own writers and the test fixtures' files.
#include "fuzz/PixelDecodeInput.h"

#include "container/PackedFile.h"
#include "container/PackedFileSystem.h"
#include "project/records/ProjectFiles.h"
#include "project/records/ProjectPaths.h"
#include "project/records/ProjectRecord.h"
#include "project/records/StructureMeshWriter.h"
#include "dicom/DicomObject.h"
#include "dicom/DicomUtils.h"
#include "mesh/MaskVolume.h"
#include "mesh/MeshKernel.h"
#include "mesh/VoxelList.h"
#include "presets/RenderConfigStore.h"
#include "series/DicomUtilsSeries.h"
#include "series/Series.h"
#include "series/Study.h"
#include "series/StudyCollection.h"

#include "tests/mesh/PlyTestFiles.h"
#include "tests/support/DicomTestFiles.h"
#include "tests/support/PixelTestFiles.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

// Set once by main before any writer runs; keep puts the harness folder and the file name behind
// it.
QString g_out;
// Counts seeds that could not be made, so that one failure does not stop the writers after it;
// main turns a count above 0 into exit code 1.
int g_failures = 0;

// The result of mkpath is not looked at, because a missing folder makes the open fail and that is
// counted. A short write counts as a failure too. Truncating lets a second run into the same
// folder replace the seeds of the first.
void keep(const QString &target, const QString &name, const QByteArray &bytes)
{
    QDir().mkpath(g_out + QLatin1Char('/') + target);
    QFile file(g_out + QLatin1Char('/') + target + QLatin1Char('/') + name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write seed %s/%s\n", qPrintable(target), qPrintable(name));
        ++g_failures;
    }
}

// The result is empty both for a file that cannot be opened and for one without content.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One row of the table in writeDicomSeeds. Where bitsStored is smaller than bitsAllocated, the
// difference goes into the pixel_decode header, such as 16 - 12 = 4.
struct SeedSyntax {
    size_t index;  // into zxfuzz::pixelSyntaxes
    int samples;
    int bitsAllocated;
    int bitsStored;
};

// The pixel bytes (native) or the fragments of the single frame of a written file.
QByteArray pixelBody(const QString &path)
{
    // This object owns the element and its bytes, so the pixel data has to be copied into a
    // QByteArray before the function returns.
    DcmFileFormat file;
    if (file.loadFile(path.toLocal8Bit().constData()).bad())
        return QByteArray();
    DcmElement *element = nullptr;
    if (file.getDataset()->findAndGetElement(DCM_PixelData, element).bad())
        return QByteArray();
    // The lookup gives the general element type. The library keeps Pixel Data as DcmPixelData,
    // which is needed to reach both the encapsulated sequence and the native bytes.
    auto *pixels = static_cast<DcmPixelData *>(element);
    E_TransferSyntax xfer = EXS_Unknown;
    // A sequence means compressed data. Its code streams are joined in order with no lengths or
    // separators between them, and the offset table and item headers of the file are not rebuilt.
    if (DcmPixelSequence *sequence = zxtest::currentPixelSequence(pixels, xfer)) {
        QByteArray body;
        for (const auto &code : zxtest::frameCodeStreams(sequence))
            body.append(reinterpret_cast<const char *>(code.data()), int(code.size()));
        return body;
    }
    // Without a sequence the pixels are native, and the element's length is the size of the frame:
    // 16 x 12 grey samples of 16 bits make 16 * 12 * 2 = 384 bytes.
    Uint8 *bytes = nullptr;
    if (pixels->getUint8Array(bytes).bad() || !bytes)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(bytes), int(pixels->getLength()));
}

// Each row of the table gives two seeds from one temporary file: the whole file for dicom_file,
// and a header followed by the bare pixel bytes for pixel_decode. The fixture slice.dcm stays in
// the work folder, where writeContainerSeed imports it later.
void writeDicomSeeds(const QString &work)
{
    size_t count = 0;
    const E_TransferSyntax *syntaxes = zxfuzz::pixelSyntaxes(count);
    // Rows with 3 samples are all 8-bit. Syntaxes 0 and 1 come back in the last two rows with
    // 32-bit samples.
    const SeedSyntax seeds[] = {
        {0, 1, 16, 12}, {1, 1, 16, 16}, {2, 1, 8, 8},  {2, 3, 8, 8},  {3, 1, 16, 12}, {4, 1, 16, 16},
        {4, 3, 8, 8},   {5, 1, 16, 12}, {6, 1, 16, 16}, {6, 3, 8, 8}, {7, 1, 16, 16}, {8, 1, 16, 16},
        {8, 3, 8, 8},   {9, 1, 16, 16}, {9, 3, 8, 8},  {10, 1, 16, 12}, {0, 1, 32, 32}, {1, 1, 32, 32},
    };
    // Goes up only after both seeds of a row are handed to keep, so a row whose file cannot be
    // written leaves no gap in the numbering; the next row takes its number.
    int n = 0;
    for (const SeedSyntax &s : seeds) {
        // The size 16 x 12 and the sample layout are repeated in the header below, and the two
        // have to stay in step or the header would describe another image.
        const zxtest::PixelTestImage image =
            zxtest::makePixelTestImage(16, 12, 1, s.samples, s.bitsAllocated, s.bitsStored, false);
        const QString path = work + QStringLiteral("/seed%1.dcm").arg(n);
        zxtest::PixelTestFileOptions options;
        // EXS_JPEG2000 is the one syntax that turns the lossless flag off; the lossless-only form
        // of JPEG 2000 has a constant of its own.
        options.j2k.lossless = syntaxes[s.index] != EXS_JPEG2000;
        if (!zxtest::writePixelTestFile(path, image, syntaxes[s.index], options)) {
            std::fprintf(stderr, "cannot write the seed file of syntax %zu\n", s.index);
            ++g_failures;
            continue;
        }
        keep(QStringLiteral("dicom_file"), QStringLiteral("pixels-%1.dcm").arg(n), readAll(path));
        // The allocated width is passed as a code, 0, 1 or 2 for 8, 16 or 32 bits, and the stored
        // width as the number of unused bits. A 16-bit sample with 12 bits stored therefore gives
        // 1 and 4.
        const std::vector<uint8_t> header = zxfuzz::makePixelHeader(
            s.index, 16, 12, s.bitsAllocated == 8 ? 0 : s.bitsAllocated == 16 ? 1 : 2,
            s.bitsAllocated - s.bitsStored, false, s.samples == 3, s.samples == 3 ? 2 : 0, 1, 1, true);
        QByteArray input(reinterpret_cast<const char *>(header.data()), int(header.size()));
        input.append(pixelBody(path));
        keep(QStringLiteral("pixel_decode"), QStringLiteral("frame-%1").arg(n), input);
        ++n;
    }
    // Files of the series fixtures: plain slices, a UTF-8 name, an enhanced multi-frame file.
    zxtest::DicomFilePlan slice = zxtest::ctSlice(0);
    if (zxtest::writeDicomFile(work + QStringLiteral("/slice.dcm"), slice))
        keep(QStringLiteral("dicom_file"), QStringLiteral("slice.dcm"), readAll(work + QStringLiteral("/slice.dcm")));
    // The plan is reused once slice.dcm is written. ISO_IR 192 declares UTF-8, so it has to change
    // together with the name. The name's bytes are written as escapes, which keeps them
    // independent of the encoding of this source.
    slice.characterSet = "ISO_IR 192";
    slice.patientName = QString::fromUtf8("M\xc3\xbcller^J\xc3\xb6rg").toUtf8();
    if (zxtest::writeDicomFile(work + QStringLiteral("/utf8.dcm"), slice))
        keep(QStringLiteral("dicom_file"), QStringLiteral("utf8.dcm"), readAll(work + QStringLiteral("/utf8.dcm")));
    if (zxtest::writeEnhancedFile(work + QStringLiteral("/enhanced.dcm"), zxtest::ctSlice(1), 3, QStringLiteral("3")))
        keep(QStringLiteral("dicom_file"), QStringLiteral("enhanced.dcm"), readAll(work + QStringLiteral("/enhanced.dcm")));
}

// Needs slice.dcm from writeDicomSeeds, which is imported as the one image of the project. The
// steps are chained through ok, so the first that fails skips those after it and the error text is
// printed once.
void writeContainerSeed(const QString &work)
{
    const QString path = work + QStringLiteral("/project.drc");
    {
        // The inner block ends the file system first and the file after it, so that what they
        // buffer is on disk before readAll opens the same path.
        QFile file(path);
        if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate))
            return;
        PackedFileSystem fs(&file);
        bool ok = fs.format() && fs.mkpath(QStringLiteral("DICOM/1.2.3"))
                  && fs.importFile(QStringLiteral("DICOM/1.2.3/4.5.6.dcm"), work + QStringLiteral("/slice.dcm"));
        if (ok) {
            std::unique_ptr<PackedFile> entry = fs.open(QStringLiteral("project.xml"), QIODevice::WriteOnly);
            ok = entry && entry->write("<project version=\"1\"/>\n") > 0;
            // The entry is closed even when its write failed, and in each case before the flush
            // below.
            if (entry)
                entry->close();
        }
        ok = ok && fs.flush();
        if (!ok) {
            std::fprintf(stderr, "cannot write the container seed: %s\n", qPrintable(fs.errorString()));
            ++g_failures;
            return;
        }
    }
    keep(QStringLiteral("project_container"), QStringLiteral("project.drc"), readAll(path));
}

QByteArray g_presetFile;  // the preset seed, whose first preset goes into a segmentation seed
QByteArray g_indexFile;   // the storage index seed, also a project's DICOM index

void writePresetSeed(const QString &work)
{
    RenderConfigStore store;
    store.load(work + QStringLiteral("/none.xml"));
    // The list is taken before the loop adds to the store, so the loop runs over the presets
    // present at the start and not over its own additions. Each pass works on a copy, which leaves
    // the listed preset's origin as it was.
    const QList<RenderConfig> builtins = store.configList();
    // Copies of the built-in presets as the user's own, with every kind of chart and light.
    for (RenderConfig config : builtins) {
        config.setOrigin(RenderConfig::Custom);
        store.addConfig(config);
    }
    const QString path = work + QStringLiteral("/vt_config.xml");
    if (!store.save(path)) {
        std::fprintf(stderr, "cannot write the preset seed: %s\n", qPrintable(store.saveError()));
        ++g_failures;
        return;
    }
    // Reached only after a successful save. Otherwise the bytes stay empty, and writeProjectSeeds
    // finds no preset to insert.
    g_presetFile = readAll(path);
    keep(QStringLiteral("preset_file"), QStringLiteral("vt_config.xml"), g_presetFile);
}

// Builds one study with one series of two images in memory and writes its index. No image files
// are created for it. The bytes are also kept in g_indexFile, so this has to run before
// writeProjectSeeds.
void writeIndexSeed()
{
    StudyCollection collection;
    QSharedPointer<Study> study = collection.findOrCreateStudy(QStringLiteral("1.2.826.0.1.3680043.2.1125.1"));
    auto series = QSharedPointer<Series>::create(QStringLiteral("1.2.826.0.1.3680043.2.1125.1.1"), study.toWeakRef());
    for (int i = 1; i <= 2; ++i) {
        const QString uid = QStringLiteral("1.2.826.0.1.3680043.2.1125.1.1.%1").arg(i);
        if (DicomObject *object = series->findOrCreateObject(uid, DicomObjectImage)) {
            // The path lies below the root that writeStorageIndex gets further down, and the
            // storage index harness reads with that same root.
            object->setSource(nullptr, QStringLiteral("/project/DICOM/%1/%2.dcm").arg(series->uid(), uid));
            object->setSopClassUid(QString::fromLatin1(UID_CTImageStorage));
            object->setTransferSyntax(QString::fromLatin1(UID_LittleEndianExplicitTransferSyntax));
            object->setImageNumber(QString::number(i));
        }
    }
    Study::addSeries(study, series);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    DicomUtils::writeStorageIndex(&out, QStringLiteral("/project/DICOM"), &collection);
    g_indexFile = out.data();
    keep(QStringLiteral("storage_index"), QStringLiteral("DICOM.xml"), g_indexFile);
    keep(QStringLiteral("dicom_index"), QStringLiteral("DICOM.xml"), g_indexFile);
}

// Structure meshes as a save writes them: binary with and without colours, a quad-free cube, an
// empty one, and the text form (which the reader refuses, but its header words are useful).
void writeMeshSeeds()
{
    // Corners 0 to 3 go round the side at z = 0 and 4 to 7 round the side at z = 1 in the same
    // order, so corner i + 4 lies above corner i. Each two triangles of the face list fill one
    // side.
    const float cube[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
    const int faces[] = {0, 1, 2, 0, 2, 3, 4, 6, 5, 4, 7, 6, 0, 4, 5, 0, 5, 1,
                         1, 5, 6, 1, 6, 2, 2, 6, 7, 2, 7, 3, 3, 7, 4, 3, 4, 0};
    QVector<quint32> colours;
    // One opaque colour per corner, with each channel kept inside its byte. The last corner, i =
    // 7, gets 210, 60 and 49, which is 0xffd23c31.
    for (int i = 0; i < 8; ++i)
        colours.append(0xff000000u | quint32(i * 30) << 16 | quint32(200 - i * 20) << 8 | quint32(7 * i));
    struct MeshSeed {
        const char *name;
        int vertices;
        int triangles;
        bool colour;
        bool binary;
    };
    // The counts take the front part of the shared arrays. The single triangle uses corners 0, 1
    // and 2 and so stays inside its three vertices; a larger triangle count there would refer to
    // corners that are not written.
    const MeshSeed seeds[] = {{"cube.ply", 8, 12, false, true}, {"cube-colour.ply", 8, 12, true, true},
                              {"triangle.ply", 3, 1, true, true}, {"empty.ply", 0, 0, false, true},
                              {"cube-text.ply", 8, 12, true, false}};
    for (const MeshSeed &seed : seeds) {
        StructureMeshWriter writer(cube, seed.vertices, faces, seed.triangles);
        // The colours are cut to the vertex count, so that there is one for each vertex: 3 of the
        // 8 for the triangle.
        if (seed.colour)
            writer.setColors(colours.mid(0, seed.vertices));
        writer.setBinary(seed.binary);
        Matrix4x4d matrix;
        // Row 0, column 3 is the shift along x, so the matrix in the file holds a value with a
        // fraction.
        matrix(0, 3) = 10.5;
        writer.setMatrix(matrix);
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        if (writer.write(&out) != StructureMeshWriter::Written) {
            std::fprintf(stderr, "cannot write the mesh seed %s: %s\n", seed.name, qPrintable(writer.errorString()));
            ++g_failures;
            continue;
        }
        keep(QStringLiteral("ply_mesh"), QString::fromLatin1(seed.name), out.data());
    }

    // Polygon files as other tools write them: larger faces, extra face and vertex properties,
    // elements besides the mesh and the sized type names.
    const plytest::Polygons polygons = plytest::mixedFaces();
    struct PolygonSeed {
        const char *name;
        plytest::PlyLayout layout;
    };
    // Every entry starts from the default layout and changes only the fields set below; the first
    // keeps the defaults. All five are filled with the same polygons, so the files differ by
    // layout alone.
    std::vector<PolygonSeed> polygonSeeds(5);
    polygonSeeds[0].name = "polygons.ply";
    polygonSeeds[1].name = "face-properties.ply";
    polygonSeeds[1].layout.faceType = polygonSeeds[1].layout.faceColours = polygonSeeds[1].layout.texcoords = true;
    polygonSeeds[2].name = "scanner.ply";
    polygonSeeds[2].layout.cameraBefore = polygonSeeds[2].layout.rangeGrid = polygonSeeds[2].layout.normals = true;
    polygonSeeds[3].name = "sized-types.ply";
    polygonSeeds[3].layout.coordinateType = "float64";
    polygonSeeds[3].layout.countType = "uint8";
    polygonSeeds[3].layout.indexType = "uint32";
    polygonSeeds[4].name = "vertex-lists.ply";
    polygonSeeds[4].layout.vertexList = polygonSeeds[4].layout.cameraAfter = true;
    polygonSeeds[4].layout.indexType = "ushort";
    for (const PolygonSeed &seed : polygonSeeds)
        keep(QStringLiteral("ply_mesh"), QString::fromLatin1(seed.name), plytest::plyFile(polygons, seed.layout));

    // The orientation figure's kind of file: comments, normals and texture lines it skips, faces
    // of plain indices, and faces as exporters write them (corners with texture and normal
    // numbers, relative corners, quads and larger).
    keep(QStringLiteral("obj_mesh"), QStringLiteral("figure.obj"),
         "# figure\nmtllib figure.mtl\no body\nv 0.0 0.0 0.0\nv 1.0 0.0 0.0\nv 1.0 1.0 0.0\nv 0.0 1.0 0.5\n"
         "vn 0 0 1\nvt 0.5 0.5\ns off\nf 1 2 3\nf 1 3 4\n\ng legs\nv -1.5e2 2 3\nf 5 1 2\n");
    // Lines end in CR LF here. The second face leaves the texture number empty, as in 1//1, and
    // the third has no normal number, as in 2/1.
    keep(QStringLiteral("obj_mesh"), QStringLiteral("slashes.obj"),
         "v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nv 1 1 0\r\nvt 0 0\r\nvn 0 0 1\r\nf 1/1/1 2/1/1 3/1/1\r\n"
         "f 1//1 3//1 4//1\r\nf 2/1 4/1 3/1\r\n");
    // Negative corners count back from the vertices read so far. With five vertices, -4 -3 -1 -2
    // means 2, 3, 5 and 4; after the sixth vertex, -1 -2 -3 means 6, 5 and 4.
    keep(QStringLiteral("obj_mesh"), QStringLiteral("polygons.obj"),
         "o export\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0.5 1.5 0\nusemtl skin\nf 1 2 3 4\nf -4 -3 -1 -2\n"
         "v 2 2 2\nf 1/1/1 2/2/2 3/3/3 5/5/5 4/4/4\nf -1 -2 -3\n");
}

// The mesh kernel's files as its writers make them: a closed cube through both mesh writers (with
// and without a deleted triangle) and a small mask as voxel lists of scale 1 and 3.
void writeKernelSeeds(const QString &work)
{
    // Corner numbers follow the coordinates as 4x + 2y + z, so corner 6 is (1, 1, 0). This order
    // differs from the cube in writeMeshSeeds, and the two face lists cannot be swapped.
    const double cube[] = {0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 1, 0, 0, 1, 0, 1, 1, 1, 0, 1, 1, 1};
    const int faces[] = {0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3, 0, 4, 5, 0, 5, 1,
                         2, 3, 7, 2, 7, 6, 0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5};
    TriMesh *mesh = createMeshFlags(cube, 0, 8, faces, 0, 12, nullptr, MeshLinkFlag | MeshEdgesFlag);
    if (!mesh) {
        ++g_failures;
        return;
    }
    // Saves the mesh in the state it has at the time of the call, so the order of the calls
    // decides what a file holds. The file goes through the work folder because the kernel's
    // writers take a path and not a device.
    const auto written = [&](bool (*save)(const TriMesh *, const char *), const char *target, const char *name) {
        const QString path = work + QLatin1Char('/') + QLatin1String(name);
        if (!save(mesh, QFile::encodeName(path).constData())) {
            std::fprintf(stderr, "cannot write the kernel seed %s\n", name);
            ++g_failures;
            return;
        }
        keep(QLatin1String(target), QLatin1String(name), readAll(path));
    };
    written(saveTriMeshObj, "tri_mesh_obj", "cube.obj");
    written(saveTriMeshPly, "tri_mesh_ply", "cube.ply");
    // The intact cube has to be saved before this, since the same mesh is changed in place.
    // Counted from 0, triangle 4 is the one with corners 0, 4 and 5.
    const int removed = 4;
    setTrianglesDeleted(mesh, &removed, 1, 1);
    written(saveTriMeshObj, "tri_mesh_obj", "cube-deleted.obj");
    written(saveTriMeshPly, "tri_mesh_ply", "cube-deleted.ply");
    freeMesh(mesh);
    // Written by hand to mix corners with and without normal numbers. The last face names vertex 2
    // twice and so has no area.
    keep(QStringLiteral("tri_mesh_obj"), QStringLiteral("normals.obj"),
         "# tetrahedron\n\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nvn 0 0 1\nf 1//1 3//1 2//1\nf 1 2 4\nf 1 4 3\nf 2 3 4\n"
         "f 2 2 3\n");

    MaskVolume *mask = createMask(-2, 5, 0, 3, 7, 9, 0);
    if (!mask) {
        ++g_failures;
        return;
    }
    // The mask packs 32 voxels into a word: bit 40 is bit 8 of word 1. The chosen bits include
    // both sides of a word boundary, 31 and 32, and the top bit of the third word, 95.
    for (int64_t bit : {0, 5, 31, 32, 40, 95})
        mask->bits[bit >> 5] |= 1u << (bit & 31);
    // Binary and text lists go into the same folder, because the voxel list harness gives each
    // input to both readers.
    const struct {
        int (*save)(const MaskVolume *, const char *, int);
        const char *name;
        int scale;
    } lists[] = {{saveVoxelList, "mask.voxels", 1}, {saveVoxelList, "mask-3.voxels", 3},
                 {saveVoxelListText, "mask.txt", 1}, {saveVoxelListText, "mask-3.txt", 3}};
    for (const auto &list : lists) {
        const QString path = work + QLatin1Char('/') + QLatin1String(list.name);
        if (!list.save(mask, QFile::encodeName(path).constData(), list.scale)) {
            std::fprintf(stderr, "cannot write the kernel seed %s\n", list.name);
            ++g_failures;
            continue;
        }
        keep(QStringLiteral("voxel_list"), QLatin1String(list.name), readAll(path));
    }
    freeMask(mask);
}

// Both levels of "project.xml" as a save writes them into a container, with the DICOM index;
// one input holds the three files separated by NUL bytes.
void writeProjectSeeds(const QString &work)
{
    ProjectRecord record;
    record.name = QStringLiteral("Liver");
    ProjectSegmentationEntry entry;
    entry.seriesUid = QStringLiteral("1.2.3");
    entry.segmentation.name = QStringLiteral("1.2.3");
    entry.segmentation.matrix.translate(1.5f, -2.0f, 3.0f);
    for (const char *name : {"Liver", "Vessels"}) {
        ProjectStructure structure;
        structure.name = QString::fromLatin1(name);
        structure.color = QColor(200, 30, 40);
        structure.alpha = 128;
        structure.mesh.matrix.scale(2.0f);
        // Each structure is stored under its name in lower case, so "Liver" is paired with
        // "liver".
        entry.segmentation.structures.append({structure.name.toLower(), structure});
    }
    record.segmentations.append(entry);
    record.displayOrder = {{QStringLiteral("1.2.3"), 1}, {QStringLiteral("1.2.3"), 0}};
    ProjectMarker marker;
    marker.position = QVector3D(1, 2, 3);
    marker.text = QStringLiteral("Stenosis");
    marker.normal = QVector3D(0, 0, 1);
    record.markers.append(marker);
    // Has to come before the write: the segmentation's path is not set by hand above, and it is
    // used below to find the entry again.
    ProjectPaths::assignSaveFolders(record);

    const QString path = work + QStringLiteral("/seed-project.drc");
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate)) {
        ++g_failures;
        return;
    }
    PackedFileSystem fs(&file);
    QString error;
    if (!fs.format() || !writeProjectFiles(&fs, projectFileName(), record, &error)) {
        std::fprintf(stderr, "cannot write the project seed: %s\n", qPrintable(error));
        ++g_failures;
        return;
    }
    // Reads an entry back through the file system that wrote it, without reopening the container.
    // A missing entry gives an empty array, which the check below counts as a failure.
    const auto entryBytes = [&fs](const QString &name) {
        std::unique_ptr<PackedFile> in = fs.open(name, QIODevice::ReadOnly);
        return in ? in->readAll() : QByteArray();
    };
    const QByteArray top = entryBytes(projectFileName());
    const QByteArray segmentation = entryBytes(record.segmentations.first().path);
    // The input carries no file names, so the harness has to put the second part at a fixed path.
    // A change in how save folders are assigned is reported here and does not silently give a seed
    // that no longer fits.
    if (top.isEmpty() || segmentation.isEmpty() || record.segmentations.first().path != QStringLiteral("segmentation/1.2.3/project.xml")) {
        std::fprintf(stderr, "the project seed was not written where the harness puts it\n");
        ++g_failures;
        return;
    }
    const auto join = [](const QByteArray &a, const QByteArray &b, const QByteArray &c) {
        // The separator is added as a char, which appends a real zero byte; an empty string
        // literal would append nothing.
        return a + '\0' + b + '\0' + c;
    };
    keep(QStringLiteral("project_file"), QStringLiteral("project"), join(top, segmentation, g_indexFile));
    // The segmentation with a rendering preset and a window as other savers add them.
    const int from = g_presetFile.indexOf("<config ");
    const int to = g_presetFile.indexOf("</config>", from);
    QByteArray withPreset = segmentation;
    if (from >= 0 && to > from) {
        // The 9 is the length of "</config>". With from = 100 and to = 250 the cut is 159 bytes
        // long and ends right behind the tag.
        const QByteArray preset = g_presetFile.mid(from, to + 9 - from)
                                  + "\n<wl center=\"40\" width=\"400\" gradient_threshold=\"0\"/>\n";
        // The preset goes in front of the first matrix element. When no preset was found, the
        // segmentation is kept unchanged under the second name.
        withPreset.insert(withPreset.indexOf("<matrix"), preset);
    }
    keep(QStringLiteral("project_file"), QStringLiteral("project-preset"), join(top, withPreset, g_indexFile));
}

} // namespace

// The order of the calls matters: the container needs slice.dcm from the DICOM seeds, and the
// project seeds need the preset and index bytes held in the globals. Exit code 2 means wrong
// usage, 1 a failure and 0 that none was counted.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
        return 2;
    }
    g_out = QString::fromLocal8Bit(argv[1]);
    // Holds the intermediate files and is removed with its content when main returns, so whatever
    // should last has to go through keep.
    QTemporaryDir work;
    if (!work.isValid())
        return 1;
    writeDicomSeeds(work.path());
    writeContainerSeed(work.path());
    writePresetSeed(work.path());
    writeIndexSeed();
    writeMeshSeeds();
    writeKernelSeeds(work.path());
    writeProjectSeeds(work.path());
    return g_failures == 0 ? 0 : 1;
}
