/*
 * Checks the XML index that lists a storage folder's DICOM objects, mostly by writing a collection
 * of studies and reading the bytes back into a second one. The helpers build the records, pass
 * them through in-memory buffers and wrap hand-made image elements for the reader's failure cases.
 * Paths are stored relative to a root folder, so writing and reading need matching roots to arrive
 * at the same paths. The later tests cover stopping, failing devices and a packed container that
 * holds both the index and the file it names.
 */
#include "container/PackedFileSystem.h"
#include "dicom/DicomObject.h"
#include "dicom/DicomUtils.h"
#include "dicom/MethodController.h"
#include "series/DicomUtilsSeries.h"
#include "series/Series.h"
#include "series/Study.h"
#include "series/StudyCollection.h"
#include "tests/support/DicomTestFiles.h"
#include "tests/support/TestSupport.h"

#include <dcmtk/dcmdata/dcfilefo.h>

#include <QBuffer>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

const QString folder = QStringLiteral("/p/DICOM");

// Two studies; the first has a CT series of three images and a described-less SR series.
void fillCollection(StudyCollection &collection)
{
    auto study = QSharedPointer<Study>::create(QStringLiteral("1.2.10"), &collection);
    study->setPatientName(QStringLiteral("Doe^Jane"));
    study->setPatientId(QStringLiteral("PID-42"));
    study->setPatientSex(QStringLiteral("F"));
    study->setPatientBirthDate(QStringLiteral("19700101"));
    study->setStudyDate(QStringLiteral("20240315"));
    study->setStudyTime(QStringLiteral("101500.25"));
    // The ampersand and angle brackets have to be escaped in XML, so comparing this text after a
    // round trip tests the escaping in both directions.
    study->setStudyDescription(QStringLiteral("Chest & <abdomen>"));
    auto ct = QSharedPointer<Series>::create(QStringLiteral("1.2.10.1"), study);
    ct->setDescription(QStringLiteral("Axial"));
    ct->setSeriesDate(QStringLiteral("20240315"));
    ct->setSeriesTime(QStringLiteral("102000"));
    ct->setModality(QStringLiteral("CT"));
    for (int i = 0; i < 3; ++i) {
        const QString uid = QStringLiteral("1.2.10.1.%1").arg(i + 1);
        DicomObject *o = ct->findOrCreateObject(uid, DicomObjectImage);
        o->setSource(nullptr, folder + QStringLiteral("/1.2.10.1/") + uid + QStringLiteral(".dcm"));
        o->setSopClassUid(QStringLiteral("1.2.840.10008.5.1.4.1.1.2"));
        o->setTransferSyntax(QStringLiteral("1.2.840.10008.1.2.1"));
        o->setImageDate(QStringLiteral("20240315"));
        o->setImageTime(QStringLiteral("1020%1").arg(i, 2, 10, QLatin1Char('0')));
        o->setImageNumber(QString::number(i + 1));
    }
    Study::addSeries(study, ct);
    auto sr = QSharedPointer<Series>::create(QStringLiteral("1.2.10.2"), study);
    // This series gets no description and its report no image number. The round trip test depends
    // on both gaps, so filling them in here would break its last checks.
    sr->setModality(QStringLiteral("SR"));
    DicomObject *report = sr->findOrCreateObject(QStringLiteral("1.2.10.2.1"), DicomObjectReportOrRt);
    report->setSource(nullptr, folder + QStringLiteral("/1.2.10.2/1.2.10.2.1.dcm"));
    report->setSopClassUid(QStringLiteral("1.2.840.10008.5.1.4.1.1.88.11"));
    Study::addSeries(study, sr);
    collection.addStudy(study);

    // No patient data is set here. The index has one patient block, filled from the first study,
    // so after reading this study carries Doe^Jane too.
    auto second = QSharedPointer<Study>::create(QStringLiteral("1.2.20"), &collection);
    second->setStudyDescription(QStringLiteral("Head"));
    auto mr = QSharedPointer<Series>::create(QStringLiteral("1.2.20.1"), second);
    mr->setModality(QStringLiteral("MR"));
    mr->findOrCreateObject(QStringLiteral("1.2.20.1.1"), DicomObjectImage)
        ->setSource(nullptr, folder + QStringLiteral("/1.2.20.1/1.2.20.1.1.dcm"));
    Study::addSeries(second, mr);
    collection.addStudy(second);
}

// Paths come out relative to folder. A failed write is recorded with EXPECT_TRUE, because the
// ASSERT macros cannot be used in a function that returns a value; the caller then goes on with
// whatever was written.
QByteArray written(StudyCollection &collection)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QString error;
    EXPECT_TRUE(DicomUtils::writeStorageIndex(&buffer, folder, &collection, &error)) << error.toStdString();
    return buffer.data();
}

// Passes the reader's result on without judging it, so that tests can expect failure as well.
// Without a container the objects get a null source and plain file paths.
bool readBack(const QByteArray &xml, StudyCollection &collection, MethodController *controller = nullptr,
              PackedFileSystem *container = nullptr, const QString &root = folder)
{
    QBuffer buffer;
    // The data has to be set before opening, since QBuffer ignores setData while it is open.
    buffer.setData(xml);
    buffer.open(QIODevice::ReadOnly);
    return DicomUtils::readStorageIndex(&buffer, container, root, &collection, controller);
}

// Builds an index of one patient, study and series around the given image elements. A single arg
// call fills %1 and %2 in one pass, so a percent sign in the inserted XML is not taken for a
// placeholder.
QByteArray indexWithImages(const QString &imagesXml, const QString &modality = QStringLiteral("CT"))
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DicomInfo><PatientInfo>"
                          "<FullName>A</FullName><Study UID=\"1\"><Series UID=\"2\"><Modality>%1</Modality>%2"
                          "</Series></Study></PatientInfo></DicomInfo>")
        .arg(modality, imagesXml)
        .toUtf8();
}

} // namespace

TEST(StorageIndex, WrittenAndReadBackToTheSameRecords)
{
    StudyCollection original;
    fillCollection(original);
    const QByteArray xml = written(original);
    EXPECT_TRUE(xml.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_TRUE(xml.contains("\n  <PatientInfo>\n"));
    EXPECT_TRUE(xml.contains("<Path>/1.2.10.1/1.2.10.1.2.dcm</Path>"));

    StudyCollection read;
    MethodController controller;
    QSignalSpy total(&controller, &MethodController::reportTotalCount);
    QSignalSpy steps(&controller, &MethodController::reportCurrentStep);
    // The offset moves the reported steps but not the total: with five images the last step is 100
    // + 5 = 105, while the total stays 5.
    controller.setStepOffset(100);
    ASSERT_TRUE(readBack(xml, read, &controller));
    ASSERT_EQ(total.count(), 1);
    EXPECT_EQ(total.at(0).at(0).toInt(), 5);
    ASSERT_EQ(steps.count(), 5);
    EXPECT_EQ(steps.last().at(0).toInt(), 105);

    ASSERT_EQ(read.count(), 2);
    for (int s = 0; s < 2; ++s) {
        const QSharedPointer<Study> a = original.studyAt(s);
        const QSharedPointer<Study> b = read.studyAt(s);
        EXPECT_EQ(b->uid(), a->uid());
        EXPECT_EQ(b->studyDate(), a->studyDate());
        EXPECT_EQ(b->studyTime(), a->studyTime());
        EXPECT_EQ(b->studyDescription(), a->studyDescription());
        EXPECT_EQ(b->patientName(), original.studyAt(0)->patientName()); // one patient block
        EXPECT_EQ(b->patientBirthDate(), QStringLiteral("19700101"));
        EXPECT_EQ(b->institutionName(), QString());
        ASSERT_EQ(b->seriesCount(), a->seriesCount());
        for (int r = 0; r < a->seriesCount(); ++r) {
            const QSharedPointer<Series> x = a->seriesAt(r);
            const QSharedPointer<Series> y = b->seriesAt(r);
            EXPECT_EQ(y->uid(), x->uid());
            EXPECT_EQ(y->description(), x->description());
            EXPECT_EQ(y->seriesDate(), x->seriesDate());
            EXPECT_EQ(y->seriesTime(), x->seriesTime());
            EXPECT_EQ(y->modality(), x->modality());
            EXPECT_EQ(y->sourceKind(), 2);
            EXPECT_EQ(y->bodyPart(), QString());
            EXPECT_EQ(y->study(), b);
            ASSERT_EQ(y->objectCount(), x->objectCount());
            for (int o = 0; o < x->objectCount(); ++o) {
                const DicomObject *p = x->objectAt(o);
                const DicomObject *q = y->objectAt(o);
                EXPECT_EQ(q->sopInstanceUid(), p->sopInstanceUid());
                EXPECT_EQ(q->filePath(), p->filePath());
                EXPECT_EQ(q->sopClassUid(), p->sopClassUid());
                EXPECT_EQ(q->transferSyntax(), p->transferSyntax());
                EXPECT_EQ(q->imageDate(), p->imageDate());
                EXPECT_EQ(q->imageTime(), p->imageTime());
                EXPECT_EQ(q->objectKind(), p->objectKind());
                EXPECT_EQ(q->source(), nullptr);
                // Tags and image details come from the DICOM file, not from the index, and none of
                // the files named here is opened while the index is read.
                EXPECT_FALSE(q->hasTags());
                EXPECT_FALSE(q->isImageInfoLoaded());
            }
        }
    }
    // Never set: written as "No Data" and read back as that text.
    EXPECT_EQ(read.studyAt(0)->seriesAt(1)->description(), QStringLiteral("No Data"));
    // The study's modality is that of its last series.
    EXPECT_EQ(read.studyAt(0)->modality(), QStringLiteral("SR"));
    // Written without an image number: its position in the series.
    EXPECT_EQ(read.studyAt(0)->seriesAt(1)->objectAt(0)->imageNumber(), QStringLiteral("1"));
}

// Hand-written XML brings in what fillCollection does not have: repeated UIDs, a region and a path
// without a leading slash. The root differs from folder, which shows that the reader takes the
// prefix from its argument.
TEST(StorageIndex, ReaderRules)
{
    // Kinds by SOP class or, without one, by the series' modality; image numbers by position;
    // repeated UIDs update one object; first-descendant texts.
    const QByteArray xml =
        "<?xml version=\"1.0\"?><DicomInfo><PatientInfo><FullName>N</FullName>"
        "<Study UID=\"s\"><Series UID=\"a\"><Description>Series text</Description><Modality>ECG</Modality>"
        "<Region>HEART</Region>"
        "<Image UID=\"w\"><Path>/a/w.dcm</Path></Image>"
        "<Image UID=\"x\"><Path>/a/x.dcm</Path><SopClassUID>1.2.840.10008.5.1.4.1.1.2</SopClassUID></Image>"
        "<Image UID=\"y\"><Path>a/y.dcm</Path><ImageDate>1</ImageDate></Image>"
        "<Image UID=\"y\"><Path>/a/y2.dcm</Path><ImageDate>2</ImageDate></Image>"
        "</Series><Series UID=\"a\"><Modality>CT</Modality></Series>"
        "</Study><Study UID=\"s\"><Series UID=\"b\"><Modality>CT</Modality>"
        "<Image UID=\"z\"><Path>/b/z.dcm</Path></Image></Series></Study></PatientInfo></DicomInfo>";
    StudyCollection collection;
    ASSERT_TRUE(readBack(xml, collection, nullptr, nullptr, QStringLiteral("/q/DICOM")));
    ASSERT_EQ(collection.count(), 2); // the same study UID twice gives two studies
    const QSharedPointer<Study> study = collection.studyAt(0);
    // The study element has no description of its own. The lookup takes the first matching
    // descendant, so the text of series a ends up on the study.
    EXPECT_EQ(study->studyDescription(), QStringLiteral("Series text"));
    ASSERT_EQ(study->seriesCount(), 1); // the repeated series UID is not added
    const QSharedPointer<Series> series = study->seriesAt(0);
    EXPECT_EQ(series->bodyPart(), QStringLiteral("HEART"));
    EXPECT_EQ(study->bodyPart(), QString()); // the last series read (not added) had no region
    ASSERT_EQ(series->objectCount(), 3);
    // w names no SOP class, so the modality ECG decides and gives a waveform.
    EXPECT_EQ(series->objectByUid(QStringLiteral("w"))->objectKind(), int(DicomObjectWaveform));
    // x stands in the same ECG series, but its CT image class takes precedence over the modality.
    EXPECT_EQ(series->objectByUid(QStringLiteral("x"))->objectKind(), int(DicomObjectImage));
    EXPECT_EQ(series->objectByUid(QStringLiteral("x"))->imageNumber(), QStringLiteral("2"));
    const DicomObject *y = series->objectByUid(QStringLiteral("y"));
    // The later y element overwrites path and date. Its path /a/y2.dcm is joined to the root with
    // a single slash.
    EXPECT_EQ(y->filePath(), QStringLiteral("/q/DICOM/a/y2.dcm"));
    EXPECT_EQ(y->imageDate(), QStringLiteral("2"));
    // Numbers count image elements, not objects: the second y is the fourth element, so the number
    // is 4 in a series of three objects.
    EXPECT_EQ(y->imageNumber(), QStringLiteral("4"));
    EXPECT_EQ(collection.studyAt(1)->seriesAt(0)->objectAt(0)->objectKind(), int(DicomObjectImage));
}

TEST(StorageIndex, HostileOrBrokenIndexAddsNothing)
{
    // /a/../../x.dcm goes down one folder and up two, so it ends above the root, and //etc/passwd
    // is still absolute after one slash is taken off. In the second entry the refused path follows
    // an acceptable image, yet that first image must not be kept either. Cutting at 120 bytes ends
    // the text inside the Modality start tag, before any image. The last entry passes its length
    // because the leading zero byte would otherwise end the string.
    struct Case {
        const char *name;
        QByteArray xml;
    } cases[] = {
        {"climbs out", indexWithImages(QStringLiteral("<Image UID=\"i\"><Path>/../../etc/passwd</Path></Image>"))},
        {"climbs out later", indexWithImages(QStringLiteral("<Image UID=\"i\"><Path>/a/b.dcm</Path></Image>"
                                                            "<Image UID=\"j\"><Path>/a/../../x.dcm</Path></Image>"))},
        {"absolute", indexWithImages(QStringLiteral("<Image UID=\"i\"><Path>//etc/passwd</Path></Image>"))},
        {"windows separators", indexWithImages(QStringLiteral("<Image UID=\"i\"><Path>\\..\\x.dcm</Path></Image>"))},
        {"drive", indexWithImages(QStringLiteral("<Image UID=\"i\"><Path>C:/x.dcm</Path></Image>"))},
        {"empty path", indexWithImages(QStringLiteral("<Image UID=\"i\"><Path></Path></Image>"))},
        {"no path", indexWithImages(QStringLiteral("<Image UID=\"i\"></Image>"))},
        {"truncated", indexWithImages(QStringLiteral("<Image UID=\"i\"><Path>/a/b.dcm</Path></Image>")).left(120)},
        {"not xml", QByteArray("\x00\x01garbage", 9)},
    };
    for (const Case &c : cases) {
        StudyCollection collection;
        MethodController controller;
        EXPECT_FALSE(readBack(c.xml, collection, &controller)) << c.name;
        EXPECT_EQ(collection.count(), 0) << c.name;
        EXPECT_FALSE(controller.errorMessage().isEmpty()) << c.name;
    }
    StudyCollection collection;
    EXPECT_FALSE(DicomUtils::readStorageIndex(nullptr, nullptr, folder, &collection, nullptr));
}

TEST(StorageIndex, StopKeepsTheStudiesAlreadyRead)
{
    StudyCollection original;
    fillCollection(original);
    const QByteArray xml = written(original);
    StudyCollection read;
    MethodController controller;
    // The first study has four images; stop when the fifth is about to be read.
    QObject::connect(&controller, &MethodController::reportCurrentStep, [&](int step) {
        // The first study has three CT images and one report, so step 4 is its last object. The
        // lambda is connected without a context object and so runs directly inside the emitting
        // call; the stop request is in place before the reader goes on.
        if (step == 4)
            controller.stopMethod();
    });
    // A stopped read reports failure although the completed study stays in the collection, so
    // false does not mean that nothing was added.
    EXPECT_FALSE(readBack(xml, read, &controller));
    ASSERT_EQ(read.count(), 1);
    EXPECT_EQ(read.studyAt(0)->uid(), QStringLiteral("1.2.10"));
}

TEST(StorageIndex, WriteErrorsAreReported)
{
    StudyCollection collection;
    fillCollection(collection);
    // On Linux /dev/full can be opened for writing but refuses the data with a disk-full error, so
    // the failure has to be noticed after a successful open.
    QFile full(QStringLiteral("/dev/full"));
    ASSERT_TRUE(full.open(QIODevice::WriteOnly));
    QString error;
    EXPECT_FALSE(DicomUtils::writeStorageIndex(&full, folder, &collection, &error));
    EXPECT_FALSE(error.isEmpty());

    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);
    EXPECT_FALSE(DicomUtils::writeStorageIndex(&readOnly, folder, &collection, &error));

    // A file outside the storage folder cannot be named relative to it.
    collection.studyAt(1)->seriesAt(0)->objectAt(0)->setFilePath(QStringLiteral("/elsewhere/x.dcm"));
    // This buffer accepts writes, which leaves the path as the reason for the failure; the message
    // has to name the file concerned.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_FALSE(DicomUtils::writeStorageIndex(&buffer, folder, &collection, &error));
    EXPECT_TRUE(error.contains(QLatin1String("/elsewhere/x.dcm")));
}

TEST(StorageIndex, ProjectContainerRoundTrip)
{
    zxtest::TempDir dir;
    const QString dicomPath = dir.filePath(QStringLiteral("slice.dcm"));
    const zxtest::DicomFilePlan filePlan = zxtest::ctSlice(0);
    ASSERT_TRUE(zxtest::writeDicomFile(dicomPath, filePlan));

    // The container works on this file through a pointer, so the file is declared first and
    // outlives it.
    QFile containerFile(dir.filePath(QStringLiteral("project.drc")));
    ASSERT_TRUE(containerFile.open(QIODevice::ReadWrite));
    PackedFileSystem container(&containerFile);
    ASSERT_TRUE(container.format()) << container.errorString().toStdString();
    const QString entry = QStringLiteral("DICOM/%1/%2.dcm").arg(filePlan.seriesUid, filePlan.sopUid);
    ASSERT_TRUE(container.mkpath(QStringLiteral("DICOM/") + filePlan.seriesUid));
    ASSERT_TRUE(container.importFile(entry, dicomPath)) << container.errorString().toStdString();

    StudyCollection collection;
    auto study = QSharedPointer<Study>::create(filePlan.studyUid, &collection);
    auto series = QSharedPointer<Series>::create(filePlan.seriesUid, study);
    series->findOrCreateObject(filePlan.sopUid, DicomObjectImage)->setSource(&container, entry);
    Study::addSeries(study, series);
    collection.addStudy(study);
    {
        // The block destroys the written file before the index is opened for reading. writeFailed
        // is asked after close, so that an error while closing counts as well.
        std::unique_ptr<PackedFile> index = container.open(QStringLiteral("DICOM/DICOM.xml"), QIODevice::WriteOnly);
        ASSERT_TRUE(index);
        ASSERT_TRUE(DicomUtils::writeStorageIndex(index.get(), QStringLiteral("DICOM"), &collection));
        index->close();
        ASSERT_FALSE(index->writeFailed());
    }

    StudyCollection read;
    std::unique_ptr<PackedFile> index = container.open(QStringLiteral("DICOM/DICOM.xml"), QIODevice::ReadOnly);
    ASSERT_TRUE(index);
    ASSERT_TRUE(DicomUtils::readStorageIndex(index.get(), &container, QStringLiteral("DICOM"), &read, nullptr));
    const QSharedPointer<Series> readSeries = read.studyAt(0)->seriesAt(0);
    DicomObject *object = readSeries->objectAt(0);
    EXPECT_EQ(object->source(), &container);
    EXPECT_EQ(object->filePath(), entry);

    // The object's file is read from inside the container.
    DcmFileFormat file;
    QString error;
    ASSERT_TRUE(DicomUtils::readObjectFile(object, file, true, readSeries.data(), &error)) << error.toStdString();
    EXPECT_EQ(object->imageInfo().size(), QSize(8, 8));
    // The study made above has no patient ID. The value comes from the DICOM file: readObjectFile
    // passes it up through the series it was given to the study.
    EXPECT_EQ(read.studyAt(0)->patientId(), QStringLiteral("PID-42"));

    object->setFilePath(QStringLiteral("DICOM/missing.dcm"));
    DcmFileFormat missing;
    EXPECT_TRUE(DicomUtils::readFileFormat(missing, &container, object->filePath(), EXS_Unknown).bad());
}
