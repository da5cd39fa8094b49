/*
 * Fills a byte buffer in small appends, records each new capacity, then checks the contents, a
 * copy, and what clearing and refilling leave behind.
 */
#include "gl/GLSLByteBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

TEST(GLSLByteBuffer, GrowsByDoublingStepsAndKeepsItsBytes)
{
    GLSLByteBuffer buffer;
    std::vector<int> capacities;
    unsigned char chunk[12];
    for (int i = 0; i < 20; ++i) {
        std::memset(chunk, i, sizeof chunk);
        const int before = buffer.capacity();
        buffer.append(chunk, sizeof chunk);
        if (buffer.capacity() != before)
            capacities.push_back(buffer.capacity());
    }
    // Each growth takes the needed size plus a step that doubles from 1: 12 + 1 = 13, 24 + 2 = 26,
    // and at last 192 + 128 = 320, which holds the final 240 bytes.
    EXPECT_EQ(capacities, (std::vector<int>{13, 26, 40, 56, 76, 116, 184, 320}));
    ASSERT_EQ(buffer.size(), 240);
    const auto *bytes = static_cast<const unsigned char *>(buffer.data());
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[239], 19);

    // Clearing keeps the block; a copy holds the used bytes only.
    GLSLByteBuffer copy(buffer);
    EXPECT_EQ(copy.size(), 240);
    EXPECT_EQ(std::memcmp(copy.data(), buffer.data(), 240), 0);
    buffer.clear();
    EXPECT_TRUE(buffer.isEmpty());
    EXPECT_EQ(buffer.capacity(), 320);
    buffer.appendZeros(4);
    EXPECT_EQ(static_cast<const unsigned char *>(buffer.data())[3], 0);
}
