#include "dicom/CopyBits.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

bool bitAt(const std::vector<uint8_t> &bytes, uint64_t bit)
{
    return (bytes[bit / 8] >> (bit % 8)) & 1u;
}

} // namespace

// Every combination of source and destination bit phase and a few run lengths, against a
// bit-by-bit reference; bits outside the run keep the destination's own pattern.
TEST(CopyBits, CopiesRunsAtAnyBitPhase)
{
    std::vector<uint8_t> source(12);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = uint8_t(0x5A ^ (i * 29));
    for (uint64_t from = 0; from < 8; ++from) {
        for (uint64_t to = 0; to < 8; ++to) {
            for (uint64_t count : {0u, 1u, 7u, 8u, 9u, 33u, 64u}) {
                std::vector<uint8_t> dst(12, 0xC3);
                const std::vector<uint8_t> before = dst;
                copyBits(dst.data(), to + 8, source.data(), from, count);
                for (uint64_t b = 0; b < dst.size() * 8; ++b) {
                    const bool inside = b >= to + 8 && b < to + 8 + count;
                    const bool expected = inside ? bitAt(source, from + (b - to - 8)) : bitAt(before, b);
                    ASSERT_EQ(bitAt(dst, b), expected)
                        << "from " << from << " to " << to << " count " << count << " bit " << b;
                }
            }
        }
    }
}
