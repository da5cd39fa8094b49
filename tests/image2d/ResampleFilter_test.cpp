/*
 * Checks resampling weights from the kernel functions, through the shared fixed-point tables, to
 * the per-output lists in ResampleContributions. Filter 0 uses the triangle and filter 1 the
 * Mitchell-Netravali cubic, and integer weights count 32768 as one. The tables are read after
 * filters have been constructed and their threads joined. For each output, an entry names the
 * first source sample, the number of samples and where their weights begin in one flat array.
 */
#include "image2d/ResampleContributions.h"
#include "image2d/ResampleFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

TEST(ResampleFilter, KernelValuesAndSupport)
{
    EXPECT_FLOAT_EQ(mitchellNetravaliWeight(0.0f, 0.33f, 0.33f), (6.0f - 2.0f * 0.33f) / 6.0f);
    EXPECT_NEAR(mitchellNetravaliWeight(0.0f, 0.33f, 0.33f), 0.89f, 1e-6);
    EXPECT_EQ(mitchellNetravaliWeight(2.0f, 0.33f, 0.33f), 0.0f);
    EXPECT_EQ(mitchellNetravaliWeight(-2.5f, 0.33f, 0.33f), 0.0f);
    EXPECT_FLOAT_EQ(mitchellNetravaliWeight(-1.0f, 0.33f, 0.33f), mitchellNetravaliWeight(1.0f, 0.33f, 0.33f));
    EXPECT_FLOAT_EQ(triangleWeight(-0.25f), 0.75f);
    EXPECT_EQ(triangleWeight(1.0f), 0.0f);

    EXPECT_EQ(ResampleFilter(0).support(), 1);
    EXPECT_EQ(ResampleFilter(1).support(), 2);
    // An unknown filter number is accepted but has no reach and weighs everything 0.
    const ResampleFilter unknown(7);
    EXPECT_EQ(unknown.support(), 0);
    for (float x : {-3.0f, -0.5f, 0.0f, 0.3f, 1.5f})
        EXPECT_EQ(unknown.weight(x), 0.0f);
    EXPECT_EQ(resampleWeight(1, 0.5f), mitchellNetravaliWeight(0.5f, 0.33f, 0.33f));
}

TEST(ResampleFilter, SharedWeightTablesHoldTheCheckRows)
{
    // Filters built on several threads at once must all see one complete table.
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] { ResampleFilter f(t % 2); (void)f; });
    // Joining first guarantees that the reads below see what the threads wrote.
    for (auto &t : threads)
        t.join();

    // Phase 0 sits on a sample: 0.89 x 32768 = 29163.52 is cut to 29163, and 0.055 x 32768 to
    // 1802. Phase 512 lies halfway between two samples, which makes its row symmetric.
    const int phase0[4] = {1802, 29163, 1802, 0};
    const int phase512[4] = {-1126, 17510, 17510, -1126};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(cubicWeightTable[0][i], phase0[i]) << i;
        EXPECT_EQ(cubicWeightTable[512][i], phase512[i]) << i;
    }
    EXPECT_EQ(linearWeightTable[0][0], 32768);
    EXPECT_EQ(linearWeightTable[0][1], 0);
    EXPECT_EQ(linearWeightTable[512][0], 16384);
    EXPECT_EQ(linearWeightTable[512][1], 16384);

    // The cubic phases stay close to a unit sum (the truncation loses at most a few units).
    for (int p = 0; p < kResamplePhaseCount; ++p) {
        const int sum = cubicWeightTable[p][0] + cubicWeightTable[p][1] + cubicWeightTable[p][2]
                        + cubicWeightTable[p][3];
        EXPECT_LE(std::abs(sum - 32768), 4) << p;
    }
}

namespace {

int weightSum(const ResampleContributions &c, int output)
{
    // The offset is needed because entries differ in length and their weights lie back to back.
    const auto &e = c.entry(output);
    int sum = 0;
    for (int j = 0; j < e.count; ++j)
        sum += c.weights()[e.offset + j];
    return sum;
}

} // namespace

TEST(ResampleContributions, OneToOneCubicDropsSamplesOutsideTheSource)
{
    const ResampleContributions c(ResampleFilter(1), 0, 9, 10, 1.0f, 0.0f);
    ASSERT_EQ(c.outputCount(), 10);
    // Output 0 would reach samples -1 to 2, and dropping -1 leaves three. Their raw weights sum to
    // about 0.945, so they are scaled up to keep the edge from darkening.
    EXPECT_EQ(c.entry(0).first, 0);
    EXPECT_EQ(c.entry(0).count, 3);
    EXPECT_EQ(c.entry(0).offset, 0);
    // Renormalised: the edge weights again sum to one (minus truncation).
    EXPECT_NEAR(weightSum(c, 0), 32768, 3);

    EXPECT_EQ(c.entry(5).first, 4);
    EXPECT_EQ(c.entry(5).count, 4);
    const int *w = c.weights().constData() + c.entry(5).offset;
    EXPECT_EQ(w[0], 1802);
    EXPECT_EQ(w[1], 29163);
    EXPECT_EQ(w[2], 1802);
    // The fourth sample is kept although its weight is 0, so count gives the reach and not the
    // number of nonzero weights.
    EXPECT_EQ(w[3], 0);

    EXPECT_EQ(c.entry(9).first, 8);
    EXPECT_EQ(c.entry(9).count, 2);

    int expectedOffset = 0;
    for (const auto &e : c.entries()) {
        EXPECT_EQ(e.offset, expectedOffset);
        EXPECT_GE(e.first, 0);
        EXPECT_LE(e.first + e.count, 10);
        expectedOffset += e.count;
    }
    EXPECT_EQ(c.weights().size(), expectedOffset);
}

TEST(ResampleContributions, ShrinkingWidensTheTriangle)
{
    // At scale 0.5 the reach doubles to two source pixels. Output 1 takes samples 1 to 4 with raw
    // weights 0.5, 1, 0.5 and 0, which sum to 2 and become 8192, 16384, 8192 and 0.
    const ResampleContributions c(ResampleFilter(0), 0, 4, 10, 0.5f, 0.0f);
    for (int i = 1; i < 4; ++i) {
        const auto &e = c.entry(i);
        EXPECT_EQ(e.first, 2 * i - 1) << i;
        EXPECT_EQ(e.count, 4) << i;
        float raw[4], sum = 0;
        for (int j = 0; j < 4; ++j) {
            raw[j] = 1.0f - std::fabs(float(e.first + j) * 0.5f - float(i));
            sum += raw[j];
        }
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(c.weights()[e.offset + j], int(raw[j] * (1.0f / sum) * 32768.0f)) << i << " " << j;
    }
    // Output 0 lost source -1, output 4 lost source 10.
    EXPECT_EQ(c.entry(0).first, 0);
    EXPECT_EQ(c.entry(0).count, 3);
    EXPECT_EQ(c.entry(4).count, 3);
}

TEST(ResampleContributions, OutputsOutsideTheSourceHaveNoSamples)
{
    // Offset 100 puts outputs 0..3 a hundred source pixels before the source.
    const ResampleContributions c(ResampleFilter(1), 0, 3, 10, 1.0f, 100.0f);
    ASSERT_EQ(c.outputCount(), 4);
    for (const auto &e : c.entries())
        EXPECT_EQ(e.count, 0);
    EXPECT_TRUE(c.weights().isEmpty());

    // A last output below the first is an empty range and gives no entries.
    const ResampleContributions none(ResampleFilter(1), 5, 4, 10, 1.0f, 0.0f);
    EXPECT_EQ(none.outputCount(), 0);
}
