// The project's reading of its DICOM index: fields by the innermost open element, dates and
// times in their one form, and patients, studies, series and images kept apart in file order.

#include "container/PackedFileSystem.h"
#include "project/records/DicomIndexRecords.h"
#include "project/records/ProjectFiles.h"

#include "tests/support/TestSupport.h"

#include <QFile>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace {

// Expects the root reader to report success even for XML that breaks off, since the broken
// document below goes through here as well. A failed expectation does not stop the helper, so the
// caller still gets whatever was read.
QList<DicomIndexPatient> readIndex(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    QList<DicomIndexPatient> patients;
    EXPECT_TRUE(readDicomIndexRoot(patients, reader));
    return patients;
}

// Besides complete records this holds the odd ones: an element inside a Description, an image
// number that is no number, a time without a fraction, an image with nothing but a UID, and a
// dashed birthday. Study, series and image carry different dates, so a value stored at the wrong
// level shows up.
const QByteArray twoPatients = R"(<?xml version="1.0" encoding="UTF-8"?>
<DicomInfo>
  <PatientInfo>
    <FullName>Doe^Jane</FullName>
    <PID>PID-1</PID>
    <Sex>F</Sex>
    <Birthday>19700102</Birthday>
    <Study UID="1.1">
      <Date>20240315</Date>
      <Time>101112.345000</Time>
      <Description>Chest</Description>
      <Series UID="1.1.1">
        <Description>Axial<Note>ignored</Note></Description>
        <Date>20240316</Date>
        <Time>090000.000000</Time>
        <Modality>CT</Modality>
        <Image UID="1.1.1.1">
          <Path>/1.1.1/1.1.1.1.dcm</Path>
          <SopClassUID>1.2.840.10008.5.1.4.1.1.2</SopClassUID>
          <TransferSyntax>1.2.840.10008.1.2.1</TransferSyntax>
          <ImageDate>20240317</ImageDate>
          <ImageTime>235959.999000</ImageTime>
          <ImageNumber>12</ImageNumber>
        </Image>
        <Image UID="1.1.1.2"><ImageNumber>x</ImageNumber><ImageTime>101112</ImageTime></Image>
        <Image UID="1.1.1.3"/>
      </Series>
      <Series UID="1.1.2"><Extra><Description>nested</Description>after</Extra></Series>
    </Study>
  </PatientInfo>
  <PatientInfo>
    <FullName>Roe^Richard</FullName>
    <Birthday>1970-01-02</Birthday>
    <Study UID="2.1"><Series UID="2.1.1"/></Study>
    <Study UID="2.2"/>
  </PatientInfo>
</DicomInfo>
)";

TEST(DicomIndexRecords, FieldsOfEveryLevel)
{
    const QList<DicomIndexPatient> patients = readIndex(twoPatients);
    ASSERT_EQ(patients.size(), 2);
    const DicomIndexPatient &jane = patients[0];
    EXPECT_EQ(jane.fullName, "Doe^Jane");
    EXPECT_EQ(jane.patientId, "PID-1");
    EXPECT_EQ(jane.sex, "F");
    EXPECT_EQ(jane.birthday, QDate(1970, 1, 2));
    ASSERT_EQ(jane.studies.size(), 1);
    const DicomIndexStudy &study = jane.studies[0];
    EXPECT_EQ(study.uid, "1.1");
    EXPECT_EQ(study.date, QDate(2024, 3, 15));
    // The six digits after the point are a fraction of a second: 345000 becomes 345 milliseconds.
    EXPECT_EQ(study.time, QTime(10, 11, 12, 345));
    EXPECT_EQ(study.description, "Chest");
    ASSERT_EQ(study.series.size(), 2);
    const DicomIndexSeries &series = study.series[0];
    EXPECT_EQ(series.uid, "1.1.1");
    // The text of the inner Note belongs to Note, an unknown field, and so is not added to the
    // description.
    EXPECT_EQ(series.description, "Axial");
    EXPECT_EQ(series.date, QDate(2024, 3, 16));
    EXPECT_EQ(series.time, QTime(9, 0, 0, 0));
    EXPECT_EQ(series.modality, "CT");
    ASSERT_EQ(series.images.size(), 3);
    const DicomIndexImage &image = series.images[0];
    EXPECT_EQ(image.uid, "1.1.1.1");
    EXPECT_EQ(image.path, "/1.1.1/1.1.1.1.dcm");
    EXPECT_EQ(image.sopClassUid, "1.2.840.10008.5.1.4.1.1.2");
    EXPECT_EQ(image.transferSyntax, "1.2.840.10008.1.2.1");
    EXPECT_EQ(image.imageDate, QDate(2024, 3, 17));
    EXPECT_EQ(image.imageTime, QTime(23, 59, 59, 999));
    EXPECT_EQ(image.imageNumber, 12);
    // A number that cannot be parsed gives 0, the same as the missing one of the third image.
    EXPECT_EQ(series.images[1].imageNumber, 0);
    EXPECT_TRUE(series.images[1].imageTime.isNull());
    EXPECT_EQ(series.images[2].uid, "1.1.1.3");
    EXPECT_EQ(series.images[2].imageNumber, 0);
    // The innermost open element decides: a nested "Description" counts, the text after it not.
    EXPECT_EQ(study.series[1].description, "nested");

    const DicomIndexPatient &richard = patients[1];
    EXPECT_EQ(richard.fullName, "Roe^Richard");
    // A birthday in the wrong form leaves a null date and does not cost the patient its other
    // fields.
    EXPECT_TRUE(richard.birthday.isNull());
    ASSERT_EQ(richard.studies.size(), 2);
    EXPECT_EQ(richard.studies[0].uid, "2.1");
    EXPECT_EQ(richard.studies[0].series.size(), 1);
    EXPECT_EQ(richard.studies[1].uid, "2.2");
}

TEST(DicomIndexRecords, DatesAndTimesHaveOneForm)
{
    // Eight digits without separators are the one accepted form, and the day must exist: 29
    // February passes for 2024, a leap year, and fails for 2023.
    const struct {
        const char *text;
        QDate date;
    } dates[] = {{"20240229", QDate(2024, 2, 29)}, {"2024-02-29", QDate()}, {"20230229", QDate()}, {"", QDate()}};
    for (const auto &c : dates)
        EXPECT_EQ(parseIndexDate(c.text), c.date) << c.text;
    // The fraction must have six digits. 345000 passes, while 345678 is refused because its last
    // three digits do not fit into milliseconds. Midnight must come back as a valid time, which is
    // not the same as the null time that stands for a refused text.
    const struct {
        const char *text;
        QTime time;
    } times[] = {{"101112.345000", QTime(10, 11, 12, 345)}, {"000000.000000", QTime(0, 0, 0, 0)},
                 {"101112", QTime()}, {"101112.345", QTime()}, {"101112.345678", QTime()}, {"251112.345000", QTime()}};
    for (const auto &c : times)
        EXPECT_EQ(parseIndexTime(c.text), c.time) << c.text;
}

TEST(DicomIndexRecords, BrokenDocumentsKeepWhatCameBefore)
{
    // The end tag Pa does not match Path and stops the parser. The text "p" was read before that,
    // so the image keeps its path, and the patient, study and series still open at that point are
    // kept too.
    QList<DicomIndexPatient> patients =
        readIndex("<DicomInfo><PatientInfo><FullName>A</FullName><Study UID='1'><Series UID='2'><Image UID='3'>"
                  "<Path>p</Pa></Image>");
    ASSERT_EQ(patients.size(), 1);
    EXPECT_EQ(patients[0].fullName, "A");
    ASSERT_EQ(patients[0].studies.size(), 1);
    ASSERT_EQ(patients[0].studies[0].series.size(), 1);
    ASSERT_EQ(patients[0].studies[0].series[0].images.size(), 1);
    EXPECT_EQ(patients[0].studies[0].series[0].images[0].path, "p");

    // Records nested where they do not belong and deep unknown elements change nothing else.
    QByteArray deep = "<DicomInfo><PatientInfo><FullName>B</FullName>";
    // The PID lies 2000 unknown elements below the patient and still counts, because a field is
    // chosen by the innermost element's name and goes to the record that is open, however deep it
    // lies.
    for (int i = 0; i < 2000; ++i)
        deep += "<x>";
    deep += "<PID>inner</PID>";
    for (int i = 0; i < 2000; ++i)
        deep += "</x>";
    // No series is open here, so the image has no owner and is dropped; no study is made up to
    // hold it.
    deep += "<Image UID='stray'/></PatientInfo></DicomInfo>";
    patients = readIndex(deep);
    ASSERT_EQ(patients.size(), 1);
    EXPECT_EQ(patients[0].patientId, "inner");
    EXPECT_TRUE(patients[0].studies.isEmpty());
}

TEST(DicomIndexRecords, ReadsFromAContainerOrAFile)
{
    zxtest::TempDir dir;
    QFile index(dir.filePath("DICOM.xml"));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write(twoPatients);
    index.close();
    QList<DicomIndexPatient> patients;
    // Without a container the path is taken as a file on disk.
    EXPECT_TRUE(readDicomIndex(nullptr, index.fileName(), patients));
    EXPECT_EQ(patients.size(), 2);
    // A missing file gives false and leaves the list as it was, so the two patients read before
    // are still there.
    EXPECT_FALSE(readDicomIndex(nullptr, dir.filePath("missing.xml"), patients));
    EXPECT_EQ(patients.size(), 2);

    QFile file(dir.filePath("c.drc"));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // The container works on the open file through a plain pointer, so the file is declared first
    // and outlives it. It is formatted before folders and files go in.
    PackedFileSystem fs(&file);
    ASSERT_TRUE(fs.format());
    ASSERT_TRUE(fs.mkpath("DICOM"));
    ASSERT_TRUE(fs.importFile("DICOM/DICOM.xml", index.fileName()));
    // The list is emptied so that the two patients expected below can come from the container
    // alone.
    patients.clear();
    EXPECT_TRUE(readDicomIndex(&fs, "DICOM/DICOM.xml", patients));
    ASSERT_EQ(patients.size(), 2);
    EXPECT_EQ(patients[0].studies[0].series[0].images[0].imageNumber, 12);
}

} // namespace
