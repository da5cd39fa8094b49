/*
 * Checks the text lines that DicomInfoTemplate and its image, tomography, MR and US kinds build
 * from a set of DICOM tags. Settings such as hidden tags, window level or image number go in
 * through setters first, and headerLines, imageLines or windowLines is called after that. Whole
 * QStringLists are compared, so the order of lines and the absence of a line count as much as the
 * wording. The case tables also fix the fallbacks between tags and the rounding of numbers.
 */
#include "dicom/DicomInfoTemplate.h"
#include "dicom/ImageDicomInfoTemplate.h"

#include <gtest/gtest.h>

#include <dcmtk/dcmdata/dcdeftag.h>

#include <memory>

namespace {

using Tags = std::vector<std::pair<DcmTagKey, QVariant>>;

DicomTagsPointer makeTags(const Tags &tags)
{
    DicomTagsPointer h = DicomTagsPointer::create();
    for (const auto &t : tags)
        h->setTag(t.first, t.second);
    return h;
}

// Packs each tag with DicomInfoTemplate::tagKey, because setHiddenTags takes a set of numbers and
// not DcmTagKey objects.
QSet<quint32> hide(std::initializer_list<DcmTagKey> tags)
{
    QSet<quint32> keys;
    for (const DcmTagKey &t : tags)
        keys.insert(DicomInfoTemplate::tagKey(t));
    return keys;
}

TEST(DicomInfoTemplate, FactoryPicksTheKindByExactModality)
{
    struct Case {
        const char *modality;
        const char *className;
    };
    // The match is exact and case-sensitive: "ct" falls back to the base template while "CT" gets
    // the tomography one. SC, CR and OT share the general image template.
    const Case cases[] = {
        {"VOLUME", "DicomInfoTemplate"},  {"", "DicomInfoTemplate"},
        {"ct", "DicomInfoTemplate"},      {"CT", "TomographyImageDicomInfoTemplate"},
        {"MR", "MRImageDicomInfoTemplate"}, {"US", "USImageDicomInfoTemplate"},
        {"SC", "ImageDicomInfoTemplate"}, {"CR", "ImageDicomInfoTemplate"},
        {"OT", "ImageDicomInfoTemplate"},
    };
    for (const Case &c : cases) {
        // The factory returns a raw pointer that the caller has to delete, hence the unique_ptr.
        std::unique_ptr<DicomInfoTemplate> t(DicomInfoTemplate::create(c.modality));
        EXPECT_STREQ(t->metaObject()->className(), c.className) << c.modality;
    }
    // The group sits in the upper 16 bits and the element in the lower: (0008,0080) gives 8 *
    // 65536 + 128 = 524416.
    EXPECT_EQ(DicomInfoTemplate::tagKey(DCM_InstitutionName), 524416u);
}

TEST(DicomInfoTemplate, WindowLine)
{
    DicomInfoTemplate t;
    EXPECT_TRUE(t.windowLines({}).isEmpty());
    t.setWindowLevel(400, 40);
    EXPECT_EQ(t.windowLines({}), QStringList{"W/L: 400 / 40"});
    t.setWindowLevel(350, -1000);
    EXPECT_EQ(t.windowLines({}), QStringList{"W/L: 350 / -1000"});
    // The width must be positive for a line to appear. Zero or a negative width removes the line
    // shown before, whereas a negative centre such as -1000 is valid.
    t.setWindowLevel(0, 40);
    EXPECT_TRUE(t.windowLines({}).isEmpty());
    t.setWindowLevel(-5, 40);
    EXPECT_TRUE(t.windowLines({}).isEmpty());
}

TEST(DicomInfoTemplate, HeaderLines)
{
    const QVariant id("123"), name("DOE^JOHN");
    struct Case {
        Tags tags;
        QSet<quint32> hidden;
        QStringList expected;
    };
    // ID and name share one line, with each '^' turned into a space. The series date wins over the
    // study date, which steps in when the series date is absent or hidden. Times lose their
    // fraction: 101530.250 becomes 10:15:30.
    const Case cases[] = {
        {{{DCM_PatientID, id}, {DCM_PatientName, name}}, {}, {"ID: 123 DOE JOHN"}},
        {{{DCM_PatientID, id}, {DCM_PatientName, name}}, hide({DCM_PatientName}), {"ID: 123"}},
        {{{DCM_PatientName, name}}, {}, {"DOE JOHN"}},
        {{{DCM_Modality, "CT"}, {DCM_SeriesDate, "20190105"}, {DCM_StudyDate, "20190104"}},
         {},
         {"CT 2019-01-05"}},
        {{{DCM_Modality, "CT"}, {DCM_StudyDate, "20190104"}}, {}, {"CT 2019-01-04"}},
        {{{DCM_Modality, "CT"}, {DCM_SeriesDate, "20190105"}, {DCM_StudyDate, "20190104"}},
         hide({DCM_SeriesDate}),
         {"CT 2019-01-04"}},
        {{{DCM_Modality, "CT"}}, {}, {"CT"}},
        {{{DCM_Modality, "CT"}, {DCM_SeriesDate, "20190105"}}, hide({DCM_Modality}), {"2019-01-05"}},
        // A shown but empty series date gives no date; the study date is not tried.
        {{{DCM_Modality, "CT"}, {DCM_SeriesDate, ""}, {DCM_StudyDate, "20190104"}}, {}, {"CT"}},
        {{{DCM_PatientBirthDate, "19700203"},
          {DCM_InstitutionName, "General Hospital"},
          {DCM_SeriesTime, "101530.250"}},
         {},
         {"1970-02-03", "General Hospital", "10:15:30"}},
        {{{DCM_PatientBirthDate, "19700203"}, {DCM_InstitutionName, "General Hospital"}},
         hide({DCM_PatientBirthDate, DCM_InstitutionName}),
         {}},
        {{}, {}, {}},
    };
    for (const Case &c : cases) {
        DicomInfoTemplate t;
        t.setHiddenTags(c.hidden);
        EXPECT_EQ(t.headerLines(makeTags(c.tags)), c.expected) << c.expected.join('|').toStdString();
    }
}

TEST(DicomInfoTemplate, ImageLinesOfEachKind)
{
    // Pixel spacing lists the row spacing first, so the width is 512 columns * 0.7 = 358.4 mm and
    // the height 256 rows * 0.5 = 128 mm. Rows and columns differ on purpose, so that swapping
    // them would show.
    const Tags image = {{DCM_StudyDescription, "Chest"},
                        {DCM_SeriesDescription, "Axial 1mm"},
                        {DCM_Rows, 256},
                        {DCM_Columns, 512},
                        {DCM_PixelSpacing, "0.5\\0.7"},
                        {DCM_SliceLocation, "-12.346"},
                        {DCM_SliceThickness, "1.25"}};
    struct Case {
        const char *modality;
        Tags tags;
        QSet<quint32> hidden;
        QStringList expected;
    };
    // A single spacing value serves both directions: 512 * 0.8 = 409.6 and 256 * 0.8 = 204.8.
    // Without rows there is neither a size nor a field of view. Location is rounded to two
    // decimals and thickness printed with four. US leaves out the field of view even when spacing
    // is present.
    const Case cases[] = {
        {"VOLUME", image, {}, {"Chest", "Axial 1mm"}},
        {"VOLUME", image, hide({DCM_StudyDescription}), {"Axial 1mm"}},
        {"SC", image, {}, {"Chest", "Axial 1mm", "Image size: 512x256", "FOV: 358.4x128 mm"}},
        {"SC", {{DCM_Rows, 256}, {DCM_Columns, 512}, {DCM_PixelSpacing, "0.8"}}, {},
         {"Image size: 512x256", "FOV: 409.6x204.8 mm"}},
        {"SC", {{DCM_Columns, 512}, {DCM_PixelSpacing, "0.8"}}, {}, {}},
        {"SC", image, hide({DCM_PixelSpacing}), {"Chest", "Axial 1mm", "Image size: 512x256"}},
        {"CT", image, {},
         {"Chest", "Axial 1mm", "Image size: 512x256", "FOV: 358.4x128 mm", "Location: -12.35 mm",
          "Thickness: 1.2500"}},
        {"MR", image, hide({DCM_PixelSpacing, DCM_SliceThickness}),
         {"Chest", "Axial 1mm", "Image size: 512x256", "Location: -12.35 mm"}},
        {"US", image, {}, {"Chest", "Axial 1mm", "Image size: 512x256"}},
    };
    for (const Case &c : cases) {
        std::unique_ptr<DicomInfoTemplate> t(DicomInfoTemplate::create(c.modality));
        t->setHiddenTags(c.hidden);
        EXPECT_EQ(t->imageLines(makeTags(c.tags)), c.expected)
            << c.modality << ": " << t->imageLines(makeTags(c.tags)).join('|').toStdString();
    }
}

TEST(DicomInfoTemplate, ImageNumber)
{
    struct Case {
        int number, count;
        QStringList expected;
    };
    // A count of 0 drops the "/total" part, and a number of -1 suppresses the line even though a
    // count is given.
    const Case cases[] = {{5, 0, {"Image No.: 5"}}, {5, 20, {"Image No.: 5/20"}}, {-1, 20, {}}};
    for (const Case &c : cases) {
        ImageDicomInfoTemplate t;
        t.setImageNumber(c.number, c.count);
        EXPECT_EQ(t.imageLines(makeTags({})), c.expected);
    }
}

TEST(DicomInfoTemplate, ModalityHeaders)
{
    const Tags patient = {{DCM_PatientID, "123"}, {DCM_Modality, "MR"}};
    std::unique_ptr<DicomInfoTemplate> mr(DicomInfoTemplate::create("MR"));
    // The echo and repetition times form one line, with two decimals each, placed ahead of the
    // inherited header lines.
    EXPECT_EQ(mr->headerLines(makeTags({{DCM_EchoTime, "12"}, {DCM_RepetitionTime, "450.5"}})),
              QStringList{"TE: 12.00   TR: 450.50"});
    Tags withTimes = patient;
    withTimes.push_back({DCM_EchoTime, "12"});
    withTimes.push_back({DCM_RepetitionTime, "450.5"});
    EXPECT_EQ(mr->headerLines(makeTags(withTimes)),
              (QStringList{"TE: 12.00   TR: 450.50", "ID: 123", "MR"}));
    Tags echoOnly = patient;
    echoOnly.push_back({DCM_EchoTime, "12"});
    // With only one of the two times the whole TE/TR line is left out, and the inherited lines
    // remain.
    EXPECT_EQ(mr->headerLines(makeTags(echoOnly)), (QStringList{"ID: 123", "MR"}));

    std::unique_ptr<DicomInfoTemplate> us(DicomInfoTemplate::create("US"));
    // The US kind gives no header at all, although the patient tags would yield two lines in the
    // MR case above.
    EXPECT_TRUE(us->headerLines(makeTags(patient)).isEmpty());
    EXPECT_EQ(us->tagLabels().size(), 2);
}

TEST(DicomInfoTemplate, NullHierarchyGivesOnlyTheWindowLine)
{
    DicomInfoTemplate t;
    // The window comes from the setter and not from tags, so its line survives a null tag pointer
    // while the other three methods must return empty lists.
    t.setWindowLevel(400, 40);
    EXPECT_TRUE(t.headerLines({}).isEmpty());
    EXPECT_TRUE(t.imageLines({}).isEmpty());
    EXPECT_TRUE(t.extraLines({}).isEmpty());
    EXPECT_EQ(t.windowLines({}).size(), 1);
}

TEST(DicomInfoTemplate, TagLabelsGrowWithTheKind)
{
    // The image kind adds one label to the base's ten, and the tomography and MR kinds each end
    // with 13. A label added to the base therefore changes the other counts that build on it.
    EXPECT_EQ(DicomInfoTemplate().tagLabels().size(), 10);
    EXPECT_EQ(ImageDicomInfoTemplate().tagLabels().size(), 11);
    EXPECT_EQ(TomographyImageDicomInfoTemplate().tagLabels().size(), 13);
    EXPECT_EQ(MRImageDicomInfoTemplate().tagLabels().size(), 13);
    EXPECT_EQ(TomographyImageDicomInfoTemplate().tagLabels().last().label, "Slice thickness");
}

} // namespace
