/*
 * Checks the loading and saving of voxel coordinates in a binary and a text form. Loaders return a
 * block of three int32 values per voxel and set the count through a pointer, while savers write
 * the set bits of a mask and return 1 or 0. The fixture supplies a temporary folder and captures
 * what a loader prints, so warnings can be compared too.
 */
#include "mesh/VoxelList.h"

#include "mesh/MaskVolume.h"
#include "mesh/MeshKernel.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

struct MaskDeleter {
    void operator()(MaskVolume *m) const { freeMask(m); }
};
using MaskPtr = std::unique_ptr<MaskVolume, MaskDeleter>;

// Owns the block a loader returns and releases it with free, so copying this struct would release
// it twice. The count starts at -1, so a loader that fails without setting it does not pass for
// one that reports 0.
struct Voxels {
    int32_t *data = nullptr;
    int64_t count = -1;
    ~Voxels() { std::free(data); }
    std::vector<int32_t> values() const { return data ? std::vector<int32_t>(data, data + 3 * count) : std::vector<int32_t>(); }
};

class VoxelList : public ::testing::Test {
protected:
    std::string write(const char *name, const std::string &bytes) const
    {
        const std::string p = dir.filePath(QString::fromLatin1(name)).toStdString();
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }

    template <typename Load>
    void load(Load loader, const std::string &p, Voxels *out)
    {
        testing::internal::CaptureStdout();
        out->data = loader(p.c_str(), &out->count);
        messages = testing::internal::GetCapturedStdout();
    }

    zxtest::TempDir dir;
    std::string messages;
};

// Bits run along x first, then y, then z, counted from the box's lower corner, 32 to a word. In
// the mask used below, (2, 12, 6) is bit (1 * 3 + 2) * 40 + 5 = 205, which is bit 13 of word 6.
// Nothing checks the range, so the voxel has to lie in the box.
void setVoxel(MaskVolume *m, int x, int y, int z)
{
    const int64_t i = ((int64_t(z) - m->z0) * m->sizeY + (y - m->y0)) * m->sizeX + (x - m->x0);
    m->bits[i >> 5] |= 1u << (i & 31);
}

} // namespace

TEST_F(VoxelList, BinaryListsCountWholeRecords)
{
    std::string bytes;
    for (int32_t v : {1, -2, 3, 70000, 5, -6})
        for (int k = 0; k < 4; ++k)
            bytes.push_back(char(uint32_t(v) >> (8 * k)));
    bytes.push_back('x');  // 25 bytes
    Voxels voxels;
    load(loadVoxelList, write("list.bin", bytes), &voxels);
    ASSERT_TRUE(voxels.data);
    EXPECT_EQ(voxels.count, 2);
    EXPECT_EQ(voxels.values(), (std::vector<int32_t>{1, -2, 3, 70000, 5, -6}));

    Voxels empty;
    // Four bytes hold no whole record of 12. The result is a real pointer with a count of 0, which
    // keeps an empty list apart from a failure.
    load(loadVoxelList, write("empty.bin", "1234"), &empty);
    ASSERT_TRUE(empty.data);
    EXPECT_EQ(empty.count, 0);

    // A size that cannot be read gives null and a count of 0, as does a folder that cannot be read.
    for (const std::string &p : {dir.filePath(QStringLiteral("missing")).toStdString(), dir.path().toStdString()}) {
        Voxels none;
        load(loadVoxelList, p, &none);
        EXPECT_EQ(none.data, nullptr) << p;
        EXPECT_EQ(none.count, 0) << p;
        EXPECT_FALSE(messages.empty());
    }
}

TEST_F(VoxelList, TextListsSkipWhatIsNotAVoxel)
{
    // Fractions are cut towards zero, so -2147483648.9 still fits while 1e20 does not. Lines that
    // start with v but lack three usable numbers are skipped with a warning, other lines silently,
    // and the last line needs no line break.
    Voxels voxels;
    load(loadVoxelListText,
         write("list.txt", "  v 1.9 -2.7 3\n# comment\nv 4 5\nx 1 2 3\n\tv\t-0.5 7e2 +8\nv nan 1 2\nv 1e20 1 2\n"
                           "v 2147483647 -2147483648.9 0\nv 1 2 3"),
         &voxels);
    ASSERT_TRUE(voxels.data);
    EXPECT_EQ(voxels.values(), (std::vector<int32_t>{1, -2, 3, 0, 700, 8, 2147483647, -2147483648, 0, 1, 2, 3}));
    EXPECT_EQ(messages, "WARNING: invalid voxel record: 'v 4 5'\nWARNING: invalid voxel record: 'v nan 1 2'\n"
                        "WARNING: invalid voxel record: 'v 1e20 1 2'\n");
    Voxels none;
    load(loadVoxelListText, dir.filePath(QStringLiteral("missing.txt")).toStdString(), &none);
    EXPECT_EQ(none.data, nullptr);
    EXPECT_EQ(none.count, 0);
    EXPECT_EQ(messages.rfind("unable open file: ", 0), 0u) << messages;
}

// The set voxels in bit order; scale 1 gives the absolute coordinates, scale 3 the centres of
// 3 x 3 x 3 blocks from the box's origin.
TEST_F(VoxelList, WrittenListsReadBack)
{
    MaskPtr mask(createMask(-3, 36, 10, 12, 5, 6, 0));
    ASSERT_TRUE(mask);
    // Listed by z, then y, then x, because the savers write in bit order and the lists are
    // compared as a whole.
    const std::vector<int32_t> set = {-3, 10, 5, 36, 10, 5, 0, 11, 5, 2, 12, 6, 36, 12, 6};
    for (size_t k = 0; k < set.size(); k += 3)
        setVoxel(mask.get(), set[k], set[k + 1], set[k + 2]);
    const std::string binary = dir.filePath(QStringLiteral("mask.bin")).toStdString();
    const std::string text = dir.filePath(QStringLiteral("mask.txt")).toStdString();
    ASSERT_EQ(saveVoxelList(mask.get(), binary.c_str(), 1), 1);
    ASSERT_EQ(saveVoxelListText(mask.get(), text.c_str(), 1), 1);
    Voxels fromBinary, fromText;
    load(loadVoxelList, binary, &fromBinary);
    load(loadVoxelListText, text, &fromText);
    EXPECT_EQ(fromBinary.values(), set);
    EXPECT_EQ(fromText.values(), set);

    ASSERT_EQ(saveVoxelListText(mask.get(), text.c_str(), 3), 1);
    std::ifstream in(text);
    std::string first;
    std::getline(in, first);
    // Voxel (-3, 10, 5) is (0, 0, 0) in the box: (3 * 0 - 3 + 1, 3 * 0 + 10 + 1, 3 * 0 + 5 + 1).
    EXPECT_EQ(first, "v -2 11 6");
    Voxels scaled;
    ASSERT_EQ(saveVoxelList(mask.get(), binary.c_str(), 3), 1);
    load(loadVoxelList, binary, &scaled);
    ASSERT_EQ(scaled.count, 5);
    // (36, 12, 6) is (39, 2, 1) in the box.
    EXPECT_EQ(scaled.values()[12], 3 * 39 - 3 + 1);
    EXPECT_EQ(scaled.values()[13], 3 * 2 + 10 + 1);
    EXPECT_EQ(scaled.values()[14], 3 * 1 + 5 + 1);

    testing::internal::CaptureStdout();
    // The device /dev/full opens normally but fails writes for lack of space, so the savers must
    // also notice errors after opening, including those that buffering delays until the flush.
    EXPECT_EQ(saveVoxelList(mask.get(), "/dev/full", 1), 0);
    EXPECT_EQ(saveVoxelListText(mask.get(), "/dev/full", 1), 0);
    EXPECT_EQ(saveVoxelList(mask.get(), dir.filePath(QStringLiteral("no/such.bin")).toStdString().c_str(), 1), 0);
    // Positions beyond the int32 range are refused, not wrapped.
    EXPECT_EQ(saveVoxelList(mask.get(), binary.c_str(), 1 << 30), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR: unable open file: "), std::string::npos) << out;
}
