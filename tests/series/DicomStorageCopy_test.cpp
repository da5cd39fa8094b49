/*
 * Copies a small study into a storage directory or packed container and checks the copied bytes,
 * the XML index, the progress signals and the error messages. makeStudy writes the source files
 * and points the objects at them, copyStudyToStorage lays them out beside the index path, and
 * readStorageIndex turns the index back into a study. Expected paths and contents are both derived
 * from the series and image numbers, so a file that lands in the wrong place is noticed. The
 * failing cases also check that no index is left behind.
 */
#include "container/PackedFile.h"
#include "container/PackedFileSystem.h"
#include "dicom/DicomObject.h"
#include "dicom/DicomUtils.h"
#include "dicom/MethodController.h"
#include "series/DicomUtilsSeries.h"
#include "series/Series.h"
#include "series/Study.h"
#include "series/StudyCollection.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

const QString kStudyUid = QStringLiteral("1.2.826.0.1.3680043.9.7001");
const QStringList kSeriesUids = {QStringLiteral("1.2.826.0.1.3680043.9.7001.1"),
                                 QStringLiteral("1.2.826.0.1.3680043.9.7001.2")};

// Numbers are shifted to start at 1, so series 0, image 2 ends in ".1.3", under the UID of its own
// series.
QString sopUid(int series, int image)
{
    return QStringLiteral("1.2.826.0.1.3680043.9.7001.%1.%2").arg(series + 1).arg(image + 1);
}

// Not a real DICOM file: the bytes only have to differ per object, and a copy has to carry them
// over unchanged.
QByteArray contentOf(int series, int image)
{
    return QByteArray("DICM-bytes-of-") + sopUid(series, image).toLatin1();
}

// A short write counts as failure. The file is closed when f goes out of scope, before a caller
// reads it.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as empty, which never equals contentOf, so a copy that was
// not made fails the comparison.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A study of two series with three objects each; files on disk under source, or in a container
// when one is given.
QSharedPointer<Study> makeStudy(const QString &source, PackedFileSystem *container = nullptr,
                                const QString &badSeriesUid = QString())
{
    auto study = QSharedPointer<Study>::create(kStudyUid, nullptr);
    for (int s = 0; s < 2; ++s) {
        // Only the second series takes the bad UID. The first stays valid, so a refusal has to
        // come from checking beyond the first series.
        const QString seriesUid = (s == 1 && !badSeriesUid.isEmpty()) ? badSeriesUid : kSeriesUids[s];
        QSharedPointer<Series> series = Study::findOrCreateSeries(study, seriesUid);
        for (int i = 0; i < 3; ++i) {
            DicomObject *object = series->findOrCreateObject(sopUid(s, i), DicomObjectImage);
            const QString path = source + QStringLiteral("/file%1%2").arg(s).arg(i);
            if (container) {
                std::unique_ptr<PackedFile> out = container->open(path, QIODevice::WriteOnly);
                EXPECT_TRUE(out && out->write(contentOf(s, i)) == contentOf(s, i).size());
                // The entry is closed before the object is pointed at it, so that the copy later
                // opens a finished file.
                out->close();
            } else {
                EXPECT_TRUE(writeFile(path, contentOf(s, i)));
            }
            // A null container makes the path a disk path; otherwise it is a path inside the
            // container.
            object->setSource(container, path);
        }
    }
    return study;
}

// Layout the copy has to produce: one directory per series UID, one file per object UID. It uses
// the regular series UIDs, so it does not apply to a study built with a bad one.
QString destinationOf(const QString &storage, int s, int i)
{
    return storage + "/" + kSeriesUids[s] + "/" + sopUid(s, i) + ".dcm";
}

// A freshly formatted packed file system on a disk file. The file system works through a pointer
// to file, so file is declared first: members are destroyed in reverse order and fs goes while the
// file is still there.
struct Container {
    explicit Container(const QString &path) : file(path)
    {
        EXPECT_TRUE(file.open(QIODevice::ReadWrite));
        fs = std::make_unique<PackedFileSystem>(&file);
        EXPECT_TRUE(fs->format());
    }
    QFile file;
    std::unique_ptr<PackedFileSystem> fs;
};

TEST(StorageCopy, TwoSeriesOnDiskWithIndexAndProgress)
{
    zxtest::TempDir dir;
    QDir().mkpath(dir.filePath("src"));
    const QSharedPointer<Study> study = makeStudy(dir.filePath("src"));
    // Neither project nor DICOM exists yet, so the copy has to create them. The storage is the
    // directory that holds the index.
    const QString indexPath = dir.filePath("project/DICOM/DICOM.xml");
    const QString storage = dir.filePath("project/DICOM");

    MethodController controller;
    // With an offset of 10 the six objects must report steps 10 to 15, while the total stays 2 * 3
    // = 6.
    controller.setStepOffset(10);
    QSignalSpy total(&controller, &MethodController::reportTotalCount);
    QSignalSpy steps(&controller, &MethodController::reportCurrentStep);
    ASSERT_TRUE(DicomUtils::copyStudyToStorage(study, indexPath, nullptr, nullptr, &controller))
        << controller.errorMessage().toStdString();

    ASSERT_EQ(total.count(), 1);
    EXPECT_EQ(total[0][0].toInt(), 6);
    EXPECT_EQ(total[0][1].toString(), "Coping files...");
    ASSERT_EQ(steps.count(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(steps[i][0].toInt(), 10 + i);
    for (int s = 0; s < 2; ++s)
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(readFile(destinationOf(storage, s, i)), contentOf(s, i));
    // The open study keeps its own paths.
    EXPECT_EQ(study->seriesAt(0)->objectAt(0)->filePath(), dir.filePath("src/file00"));

    // The index reads back to the copied layout without opening any DICOM file.
    QFile index(indexPath);
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    StudyCollection collection;
    ASSERT_TRUE(DicomUtils::readStorageIndex(&index, nullptr, storage, &collection, nullptr));
    ASSERT_EQ(collection.count(), 1);
    const QSharedPointer<Study> read = collection.studyAt(0);
    ASSERT_EQ(read->seriesCount(), 2);
    for (int s = 0; s < 2; ++s) {
        const QSharedPointer<Series> series = read->seriesAt(s);
        EXPECT_EQ(series->uid(), kSeriesUids[s]);
        ASSERT_EQ(series->objectCount(), 3);
        // Both sides are cleaned because only the location matters, not how the path is spelled.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(QDir::cleanPath(series->objectAt(i)->filePath()),
                      QDir::cleanPath(destinationOf(storage, s, i)));
    }
}

TEST(StorageCopy, SecondSaveIntoTheSameStorageWorks)
{
    zxtest::TempDir dir;
    QDir().mkpath(dir.filePath("src"));
    const QSharedPointer<Study> study = makeStudy(dir.filePath("src"));
    const QString indexPath = dir.filePath("DICOM/DICOM.xml");
    ASSERT_TRUE(DicomUtils::copyStudyToStorage(study, indexPath, nullptr, nullptr, nullptr));
    // The destination already exists from the first save; the new bytes show that the second one
    // replaces it rather than keeping the old file.
    writeFile(dir.filePath("src/file00"), "changed");
    ASSERT_TRUE(DicomUtils::copyStudyToStorage(study, indexPath, nullptr, nullptr, nullptr));
    EXPECT_EQ(readFile(destinationOf(dir.filePath("DICOM"), 0, 0)), QByteArray("changed"));

    // A study whose files already live in the storage is saved in place.
    QFile index(indexPath);
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    StudyCollection collection;
    ASSERT_TRUE(DicomUtils::readStorageIndex(&index, nullptr, dir.filePath("DICOM"), &collection, nullptr));
    // Closed before the next save, which writes to this same index path.
    index.close();
    // Each object's source and destination are now the same file. Removing the destination before
    // copying would lose the data, so the content is read back afterwards.
    ASSERT_TRUE(DicomUtils::copyStudyToStorage(collection.studyAt(0), indexPath, nullptr, nullptr, nullptr));
    EXPECT_EQ(readFile(destinationOf(dir.filePath("DICOM"), 1, 2)), contentOf(1, 2));
}

TEST(StorageCopy, HostileUidsAreRefusedAndNothingLandsOutside)
{
    // The first three would step out of the series' directory: from store/DICOM, "../../escape"
    // resolves to an entry next to src. The last has 70 characters, more than the 64 that DICOM
    // allows for a UID.
    for (const QString &bad : {QStringLiteral("../../escape"), QStringLiteral(".."),
                               QStringLiteral("1.2/../../x"), QString(70, QLatin1Char('1'))}) {
        zxtest::TempDir dir;
        QDir().mkpath(dir.filePath("src"));
        const QSharedPointer<Study> study = makeStudy(dir.filePath("src"), nullptr, bad);
        MethodController controller;
        EXPECT_FALSE(DicomUtils::copyStudyToStorage(study, dir.filePath("store/DICOM/DICOM.xml"),
                                                    nullptr, nullptr, &controller));
        EXPECT_FALSE(controller.errorMessage().isEmpty());
        EXPECT_FALSE(QFile::exists(dir.filePath("store/DICOM/DICOM.xml")));
        const QStringList top = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        // The listing is sorted by name, and anything besides the source and the storage root
        // would have been created outside the storage.
        EXPECT_EQ(top, (QStringList{"src", "store"})) << bad.toStdString();
        EXPECT_FALSE(QFile::exists(dir.filePath("escape")));
    }
}

TEST(StorageCopy, StopBeforeTheFirstObjectWritesNoIndex)
{
    zxtest::TempDir dir;
    QDir().mkpath(dir.filePath("src"));
    const QSharedPointer<Study> study = makeStudy(dir.filePath("src"));
    MethodController controller;
    // Asked before the copy begins, so the request must still count when the call starts.
    controller.stopMethod();
    EXPECT_FALSE(DicomUtils::copyStudyToStorage(study, dir.filePath("DICOM/DICOM.xml"), nullptr,
                                                nullptr, &controller));
    // A stop returns false with an empty message, which lets a caller tell it from a failed copy.
    EXPECT_TRUE(controller.errorMessage().isEmpty());
    EXPECT_FALSE(QFile::exists(dir.filePath("DICOM/DICOM.xml")));
}

TEST(StorageCopy, ReadOnlySourceGivesAWritableCopy)
{
    zxtest::TempDir dir;
    QDir().mkpath(dir.filePath("src"));
    const QSharedPointer<Study> study = makeStudy(dir.filePath("src"));
    QFile::setPermissions(dir.filePath("src/file00"), QFileDevice::ReadOwner);
    ASSERT_TRUE(DicomUtils::copyStudyToStorage(study, dir.filePath("DICOM/DICOM.xml"), nullptr,
                                               nullptr, nullptr));
    // The owner's write permission must not be taken over from the source as missing, or a later
    // save could not overwrite the copy.
    EXPECT_TRUE(QFileInfo(destinationOf(dir.filePath("DICOM"), 0, 0)).permissions()
                & QFileDevice::WriteOwner);
}

TEST(StorageCopy, BetweenContainersAndIntoAContainer)
{
    zxtest::TempDir dir;
    Container source(dir.filePath("source.drc"));
    ASSERT_TRUE(source.fs->mkpath("old"));
    const QSharedPointer<Study> inContainer = makeStudy("old", source.fs.get());
    Container target(dir.filePath("target.drc"));
    // Source and target are separate file systems, so equal relative paths in the two do not
    // clash.
    ASSERT_TRUE(DicomUtils::copyStudyToStorage(inContainer, "DICOM/DICOM.xml", source.fs.get(),
                                               target.fs.get(), nullptr));
    for (int s = 0; s < 2; ++s)
        for (int i = 0; i < 3; ++i) {
            std::unique_ptr<PackedFile> in =
                target.fs->open(destinationOf("DICOM", s, i), QIODevice::ReadOnly);
            ASSERT_TRUE(in);
            EXPECT_EQ(in->readAll(), contentOf(s, i));
        }
    std::unique_ptr<PackedFile> index = target.fs->open("DICOM/DICOM.xml", QIODevice::ReadOnly);
    ASSERT_TRUE(index);
    StudyCollection collection;
    ASSERT_TRUE(DicomUtils::readStorageIndex(index.get(), target.fs.get(), "DICOM", &collection, nullptr));
    ASSERT_EQ(collection.count(), 1);
    // Paths read from an index inside a container stay relative to that container, here starting
    // with "DICOM".
    EXPECT_EQ(collection.studyAt(0)->seriesAt(1)->objectAt(2)->filePath(), destinationOf("DICOM", 1, 2));

    // Disk files imported into a container.
    QDir().mkpath(dir.filePath("src"));
    Container other(dir.filePath("other.drc"));
    // A null source file system means disk paths, so this goes from disk into the container.
    ASSERT_TRUE(DicomUtils::copyStudyToStorage(makeStudy(dir.filePath("src")), "DICOM/DICOM.xml",
                                               nullptr, other.fs.get(), nullptr));
    std::unique_ptr<PackedFile> imported =
        other.fs->open(destinationOf("DICOM", 0, 1), QIODevice::ReadOnly);
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->readAll(), contentOf(0, 1));
}

TEST(StorageCopy, MissingSourceFilesFailWithBothPaths)
{
    zxtest::TempDir dir;
    Container source(dir.filePath("source.drc"));
    ASSERT_TRUE(source.fs->mkpath("old"));
    const QSharedPointer<Study> study = makeStudy("old", source.fs.get());
    // Removes the second object of the first series, so one copy succeeds before the failure.
    ASSERT_TRUE(source.fs->remove("old/file01"));
    MethodController controller;
    EXPECT_FALSE(DicomUtils::copyStudyToStorage(study, dir.filePath("DICOM/DICOM.xml"),
                                                source.fs.get(), nullptr, &controller));
    EXPECT_EQ(controller.errorMessage().toStdString(),
              ("Failed to copy file: \nold/file01\ninto " + destinationOf(dir.filePath("DICOM"), 0, 1))
                  .toStdString());
    // Files copied before the failure stay, but without an index the incomplete storage does not
    // read as a study.
    EXPECT_TRUE(QFile::exists(destinationOf(dir.filePath("DICOM"), 0, 0)));
    EXPECT_FALSE(QFile::exists(dir.filePath("DICOM/DICOM.xml")));
}

} // namespace
