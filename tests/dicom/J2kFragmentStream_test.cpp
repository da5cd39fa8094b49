/*
 * Checks how the JPEG 2000 frames of an encapsulated pixel sequence are located, read as one
 * continuous stream and decoded into a caller's buffer. The lookup and the stream run on sequences
 * built in memory, where the expected item numbers can be worked out by hand. The decoder runs on
 * DICOM files written to a temporary directory and loaded again. Lossless results are compared
 * byte for byte and lossy ones by their largest error, while mismatched headers and truncated data
 * must be refused.
 */
#include "dicom/J2kFragmentStream.h"

#include "tests/support/PixelTestFiles.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>


using namespace zxtest;

namespace {

// A pixel sequence whose frame f has the given number of fragments, each of 'size' bytes of f.
std::unique_ptr<DcmPixelSequence> sequenceOf(const std::vector<int> &fragmentsPerFrame, bool table,
                                             size_t size = 10)
{
    std::vector<std::vector<uint8_t>> frames;
    // The sequence takes ownership of each inserted item, so the raw pointers are not deleted
    // here. Item 0 has to be the offset table, even if it stays empty, and fragments are numbered
    // from 1.
    auto sequence = std::make_unique<DcmPixelSequence>(DcmTag(DCM_PixelData, EVR_OB));
    auto *offsetTable = new DcmPixelItem(DcmTag(DCM_Item, EVR_OB));
    sequence->insert(offsetTable);
    std::vector<uint8_t> offsets;
    uint32_t position = 0;
    for (size_t f = 0; f < fragmentsPerFrame.size(); ++f) {
        // Offsets are stored as 32-bit little-endian, so 36 becomes the bytes 36, 0, 0, 0.
        for (int k = 0; k < 4; ++k)
            offsets.push_back(uint8_t(position >> (8 * k)));
        for (int i = 0; i < fragmentsPerFrame[f]; ++i) {
            std::vector<uint8_t> bytes(size, uint8_t(f));
            auto *item = new DcmPixelItem(DcmTag(DCM_Item, EVR_OB));
            item->putUint8Array(bytes.data(), Uint32(bytes.size()));
            sequence->insert(item);
            // An offset counts from the first fragment's item header, and each fragment adds an
            // 8-byte header to its data. With the default size of 10, the layout {2, 2, 2} gives
            // offsets 0, 36 and 72.
            position += Uint32(size) + 8;
        }
    }
    if (table)
        offsetTable->putUint8Array(offsets.data(), Uint32(offsets.size()));
    return sequence;
}

// The element pointer refers into the dataset of the file beside it, so it is valid only while
// this object lives.
struct LoadedFile {
    DcmFileFormat file;
    DcmElement *pixels = nullptr;
};

// Returns null both when the file can't be loaded and when it has no pixel data, so callers assert
// on the result first.
std::unique_ptr<LoadedFile> load(const QString &path)
{
    auto loaded = std::make_unique<LoadedFile>();
    if (loaded->file.loadFile(path.toLocal8Bit().constData()).bad())
        return nullptr;
    if (loaded->file.getDataset()->findAndGetElement(DCM_PixelData, loaded->pixels).bad())
        return nullptr;
    return loaded;
}

} // namespace

TEST(FrameFragmentRange, FindsEachFramesFragments)
{
    // Results are item numbers, and 'first' is 0 for not found because item 0 is the offset table.
    // In the layout {2, 2, 3} frame 2 has offset 72, four 18-byte items on, so it starts at item 5
    // and takes the remaining 3. Without a table, the expected matches are a single frame owning
    // all fragments or exactly one fragment per frame.
    struct Case {
        const char *name;
        std::vector<int> layout;
        bool table;
        int frames;  // number of frames the header claims
        int frame;
        unsigned long first;
        unsigned long count;
    };
    const Case cases[] = {
        {"one fragment per frame", {1, 1, 1}, true, 3, 2, 3, 1},
        {"one fragment per frame, no table", {1, 1, 1}, false, 3, 1, 2, 1},
        {"single frame, empty table, three fragments", {3}, false, 1, 0, 1, 3},
        {"multi-frame, empty table, more fragments", {2, 2}, false, 2, 1, 0, 0},
        {"first of three two-fragment frames", {2, 2, 2}, true, 3, 0, 1, 2},
        {"middle frame through the table", {2, 2, 2}, true, 3, 1, 3, 2},
        {"last frame runs to the end", {2, 2, 3}, true, 3, 2, 5, 3},
        {"table shorter than the frames", {2, 2, 2}, true, 4, 1, 0, 0},
        {"frame beyond the count", {1, 1}, true, 2, 2, 0, 0},
        {"negative frame", {1, 1}, true, 2, -1, 0, 0},
        {"no fragments at all", {}, false, 1, 0, 0, 0},
    };
    for (const Case &c : cases) {
        auto sequence = sequenceOf(c.layout, c.table);
        // Starts at a value that no case expects, so a failed lookup that doesn't reset the count
        // to 0 is noticed.
        unsigned long count = 99;
        EXPECT_EQ(frameFragmentRange(sequence.get(), c.frame, c.frames, count), c.first) << c.name;
        EXPECT_EQ(count, c.count) << c.name;
    }
    unsigned long count = 1;
    EXPECT_EQ(frameFragmentRange(nullptr, 0, 1, count), 0u);
}

TEST(FrameFragmentRange, OffsetMatchingNoItemGivesNothing)
{
    // Four fragments for three frames rule out a one-to-one match, so the lookup has to depend on
    // the table.
    auto sequence = sequenceOf({1, 1, 1, 1}, false);
    // Five items for three frames, with a table whose second offset hits no item boundary.
    DcmPixelItem *table = nullptr;
    ASSERT_TRUE(sequence->getItem(table, 0).good());
    // The fragments start at 0, 18, 36 and 54. The second offset, 5, lies inside the first item,
    // so frame 1 can't be located, while frame 0 is still found at item 1.
    const uint8_t offsets[12] = {0, 0, 0, 0, 5, 0, 0, 0, 36, 0, 0, 0};
    table->putUint8Array(offsets, sizeof offsets);
    unsigned long count = 0;
    EXPECT_EQ(frameFragmentRange(sequence.get(), 1, 3, count), 0u);
    EXPECT_EQ(frameFragmentRange(sequence.get(), 0, 3, count), 1u);
}

TEST(J2kMemoryStream, ReadsAcrossFragmentsAndEnds)
{
    auto sequence = sequenceOf({3}, false, 6);
    J2kFragmentStream stream;
    // Starts at 1 to leave out the offset table, whose bytes are not part of the code stream. The
    // sequence still owns the items and has to outlive the stream.
    for (unsigned long i = 1; i < sequence->card(); ++i) {
        DcmPixelItem *item = nullptr;
        ASSERT_TRUE(sequence->getItem(item, i).good());
        stream.fragments.append(item);
    }
    uint8_t buffer[32];
    EXPECT_EQ(j2kMemoryStreamRead(buffer, 4, &stream), 4u);
    EXPECT_EQ(stream.fragmentIndex, 0);
    EXPECT_EQ(stream.position, 4u);
    // The rest of fragment 0 and all of fragment 1 and 2: 14 bytes.
    EXPECT_EQ(j2kMemoryStreamRead(buffer, sizeof buffer, &stream), 14u);
    // Once all 18 bytes are consumed, the end is reported as size_t(-1), not 0. The short read
    // before it still counts as a success.
    EXPECT_EQ(j2kMemoryStreamRead(buffer, sizeof buffer, &stream), size_t(-1));
}

TEST(DecodeJpeg2000Frame, RoundTripsEveryPixelFormat)
{
    TempDir dir;
    struct Case {
        const char *name;
        int frames, samples, bitsAllocated, bitsStored;
        bool isSigned, jp2;
        int fragments;
        bool table;
    };
    const Case cases[] = {
        {"8-bit unsigned", 1, 1, 8, 8, false, false, 1, true},
        {"8-bit signed", 1, 1, 8, 8, true, false, 1, true},
        {"16-bit unsigned, JP2 boxes", 1, 1, 16, 16, false, true, 1, true},
        {"16-bit signed, three fragments, empty table", 1, 1, 16, 16, true, false, 3, false},
        {"12 bits in 16", 1, 1, 16, 12, false, false, 1, true},
        {"RGB, JP2 boxes", 1, 3, 8, 8, false, true, 1, true},
        {"multi-frame, one fragment each", 4, 1, 16, 16, true, false, 1, true},
        {"multi-frame, three fragments each", 3, 1, 16, 16, false, false, 3, true},
        {"multi-frame RGB", 2, 3, 8, 8, false, false, 2, true},
    };
    for (const Case &c : cases) {
        const PixelTestImage image =
            makePixelTestImage(37, 29, c.frames, c.samples, c.bitsAllocated, c.bitsStored, c.isSigned);
        PixelTestFileOptions options;
        options.j2k.jp2 = c.jp2;
        options.j2k.fragmentsPerFrame = c.fragments;
        options.j2k.offsetTable = c.table;
        const QString path = dir.filePath(QString::fromLatin1(c.name) + ".dcm");
        ASSERT_TRUE(writePixelTestFile(path, image, EXS_JPEG2000LosslessOnly, options)) << c.name;
        auto loaded = load(path);
        ASSERT_TRUE(loaded) << c.name;
        // Frames in reverse order: the table, not the previous frame, locates each one.
        for (int f = c.frames - 1; f >= 0; --f) {
            std::vector<uint8_t> out(image.frameBytes());
            ASSERT_TRUE(decodeJpeg2000Frame(loaded->pixels, f, c.frames, QSize(image.columns, image.rows),
                                            c.samples, c.bitsAllocated, out.data(), out.size()))
                << c.name << " frame " << f;
            EXPECT_EQ(0, std::memcmp(out.data(), image.frame(f), out.size())) << c.name << " frame " << f;
        }
    }
}

TEST(DecodeJpeg2000Frame, LossyStaysNearTheOriginal)
{
    TempDir dir;
    const PixelTestImage image = makePixelTestImage(64, 48, 2, 1, 16, 16, false);
    PixelTestFileOptions options;
    options.j2k.lossless = false;
    options.j2k.rate = 4.0f;
    ASSERT_TRUE(writePixelTestFile(dir.filePath("lossy.dcm"), image, EXS_JPEG2000, options));
    auto loaded = load(dir.filePath("lossy.dcm"));
    ASSERT_TRUE(loaded);
    for (int f = 0; f < 2; ++f) {
        std::vector<uint8_t> out(image.frameBytes());
        ASSERT_TRUE(decodeJpeg2000Frame(loaded->pixels, f, 2, QSize(64, 48), 1, 16, out.data(), out.size()));
        // A quarter of the stored bits per sample: errors stay within a few percent of the range.
        EXPECT_LT(image.maxError(f, out.data()), 65536 / 20);
        // The error bound above is 3276, about 5% of the 16-bit range. A frame stored losslessly
        // would also meet it, so this check makes sure the data really was lossy.
        EXPECT_NE(0, std::memcmp(out.data(), image.frame(f), out.size()));
    }
}

TEST(DecodeJpeg2000Frame, RefusesFramesThatDoNotMatchTheHeader)
{
    TempDir dir;
    const PixelTestImage image = makePixelTestImage(32, 24, 1, 1, 16, 16, false);
    ASSERT_TRUE(writePixelTestFile(dir.filePath("a.dcm"), image, EXS_JPEG2000LosslessOnly));
    const PixelTestImage rgb = makePixelTestImage(32, 24, 1, 3, 8, 8, false);
    ASSERT_TRUE(writePixelTestFile(dir.filePath("rgb.dcm"), rgb, EXS_JPEG2000LosslessOnly));
    auto grey = load(dir.filePath("a.dcm"));
    auto colour = load(dir.filePath("rgb.dcm"));
    ASSERT_TRUE(grey && colour);

    struct Case {
        const char *name;
        DcmElement *pixels;
        QSize size;
        int samples, bitsAllocated;
        size_t bufferBytes;
    };
    // These 3072 bytes exceed what any row asks for, at most 32 * 24 * 3 = 2304, so a refusal
    // can't come from lack of room. The short-buffer row instead passes 1535, one byte less than a
    // 16-bit frame needs.
    const size_t enough = 32 * 24 * 4;
    const Case cases[] = {
        {"more rows than decoded", grey->pixels, QSize(32, 25), 1, 16, enough},
        {"fewer columns than decoded", grey->pixels, QSize(31, 24), 1, 16, enough},
        {"three samples expected, one decoded", grey->pixels, QSize(32, 24), 3, 8, enough},
        {"one sample expected, three decoded", colour->pixels, QSize(32, 24), 1, 8, enough},
        {"16-bit precision into 8 bits", grey->pixels, QSize(32, 24), 1, 8, enough},
        {"pixel format without a narrowing", grey->pixels, QSize(32, 24), 1, 24, enough},
        {"buffer too small", grey->pixels, QSize(32, 24), 1, 16, 32 * 24 * 2 - 1},
        {"frame beyond the count", grey->pixels, QSize(32, 24), 1, 16, enough},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> out(enough, 0xAB);
        // The row is recognised by its name. If renamed, it would ask for frame 0, which matches
        // the header and decodes.
        const int frame = std::strcmp(c.name, "frame beyond the count") == 0 ? 1 : 0;
        EXPECT_FALSE(decodeJpeg2000Frame(c.pixels, frame, 1, c.size, c.samples, c.bitsAllocated,
                                         out.data(), c.bufferBytes))
            << c.name;
        // A refused frame must leave the buffer untouched, including the bytes past the size
        // passed in.
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xAB; })) << c.name;
    }
}

TEST(DecodeJpeg2000Frame, DamagedCodeStreamsFailCleanly)
{
    TempDir dir;
    const PixelTestImage image = makePixelTestImage(48, 40, 2, 1, 16, 16, true);
    struct Case {
        const char *name;
        // Length the fragments are cut to; -1 marks the rows that scramble the data instead.
        int truncateTo;
        bool scramble;
        bool jp2;
    };
    const Case cases[] = {
        {"cut after the main header", 60, false, false},
        {"cut in the middle", 900, false, false},
        {"cut inside the JP2 boxes", 20, false, true},
        {"cut to nothing", 0, false, false},
        {"scrambled tile data", -1, true, false},
        {"scrambled JP2", -1, true, true},
    };
    for (const Case &c : cases) {
        PixelTestFileOptions options;
        options.truncateFragmentsTo = c.truncateTo;
        options.scrambleFragments = c.scramble;
        options.j2k.jp2 = c.jp2;
        const QString path = dir.filePath(QString::fromLatin1(c.name) + ".dcm");
        // The writer applies the damage inside the fragments, so the file itself must still load
        // and only the decoder meets bad data.
        ASSERT_TRUE(writePixelTestFile(path, image, EXS_JPEG2000LosslessOnly, options)) << c.name;
        auto loaded = load(path);
        ASSERT_TRUE(loaded) << c.name;
        for (int f = 0; f < 2; ++f) {
            std::vector<uint8_t> out(image.frameBytes());
            const bool decoded = decodeJpeg2000Frame(loaded->pixels, f, 2, QSize(48, 40), 1, 16,
                                                     out.data(), out.size());
            // Scrambled entropy-coded data may still decode; it must then not be the original.
            if (decoded) {
                EXPECT_NE(0, std::memcmp(out.data(), image.frame(f), out.size())) << c.name;
            }
            // Cut data has to be refused for both frames. A scrambled frame may decode or not, so
            // nothing is demanded of the flag there.
            if (c.truncateTo >= 0) {
                EXPECT_FALSE(decoded) << c.name << " frame " << f;
            }
        }
    }
}
