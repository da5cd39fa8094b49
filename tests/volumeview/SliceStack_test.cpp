/*
 * Builds slice stacks from plain lists of steps and checks the order, gaps, typical spacing and
 * regularity they report. Steps are written in series order while gaps run from the last frame
 * back, so a helper turns gaps into steps before a stack is built. The last test ties the search
 * for the longest regular run to a stack that keeps just that run.
 */
#include "volumeview/SliceStack.h"

#include <gtest/gtest.h>

namespace {

// Steps in series order for the gaps taken from the last frame back to the first.
QVector<double> stepsForGaps(const QVector<double> &gaps)
{
    // Entry 0 stays 0, as the first frame has no predecessor. Gaps {2, 4} become steps {0, 4, 2}:
    // gaps[0] lies at the end of the series.
    QVector<double> steps(gaps.size() + 1, 0.0);
    for (int k = 0; k < gaps.size(); ++k)
        steps[gaps.size() - k] = gaps[k];
    return steps;
}

TEST(SliceStack, SpacingOfTheLongestRunOfAgreeingGaps)
{
    struct Case {
        QVector<double> gaps;
        bool regular;
        double typical;
    };
    // In the first case the run 1, 1, 1, 1.004 has the mean 4.004 / 4 = 1.001; the gap of 2
    // outside it makes the stack irregular without moving that mean.
    const Case cases[] = {
        {{1.0, 1.0, 1.0, 1.004, 2.0}, false, 1.001},
        {{2.0, 4.0}, false, 3.0},          // a run shorter than 3: the mean gap
        {{2.5, 2.5}, true, 2.5},
        {{1.0, 1.002, 0.999, 1.001}, true, 1.0005},
        {{3.0, 3.0, 3.0, 5.0, 5.0, 5.0}, false, 3.0}, // equal runs: the smaller gaps win
        {{5.0, 5.0, 5.0, 3.0, 3.0, 5.0}, false, 5.0},
    };
    for (const Case &c : cases) {
        const SliceStack stack = SliceStack::fromSteps(stepsForGaps(c.gaps), c.gaps.size() + 1, 1, 0.0);
        EXPECT_EQ(stack.isRegular(), c.regular) << c.gaps.size();
        EXPECT_NEAR(stack.typicalSpacing(), c.typical, 1e-12) << c.gaps.size();
        EXPECT_EQ(stack.gaps(), c.gaps);
        double extent = 0;
        for (double g : c.gaps)
            extent += g;
        EXPECT_NEAR(stack.extent(), extent, 1e-12);
    }
}

TEST(SliceStack, OrderRunsFromTheLastFrameToTheFirst)
{
    const SliceStack stack = SliceStack::fromSteps({0.0, -2.0, -2.0, -2.0}, 4, 1, 0.0);
    EXPECT_EQ(stack.order(), QVector<int>({3, 2, 1, 0}));
    EXPECT_EQ(stack.gaps(), QVector<double>({2.0, 2.0, 2.0}));
    EXPECT_DOUBLE_EQ(stack.typicalSpacing(), 2.0);
    EXPECT_DOUBLE_EQ(stack.minGap(), 2.0);
    EXPECT_DOUBLE_EQ(stack.maxGap(), 2.0);
    EXPECT_EQ(stack.frameIndex(0), 3);
    EXPECT_EQ(stack.frameIndex(4), -1);
    EXPECT_EQ(stack.frameIndex(-1), -1);
}

TEST(SliceStack, WithoutPositionsEveryGapIsTheGivenSpacing)
{
    const SliceStack stack = SliceStack::fromSteps({}, 3, 1, 1.5);
    EXPECT_EQ(stack.count(), 3);
    EXPECT_EQ(stack.gaps(), QVector<double>({1.5, 1.5}));
    EXPECT_TRUE(stack.isRegular());
    EXPECT_DOUBLE_EQ(stack.typicalSpacing(), 1.5);

    EXPECT_EQ(SliceStack::fromSteps({0.0}, 1, 1, 1.0).count(), 0) << "one frame makes no stack";
}

TEST(SliceStack, LongestRegularRunPicksTheLongestStretchOfEqualSteps)
{
    struct Case {
        QVector<double> steps;
        bool found;
        int first;
        int last;
    };
    // Step k lies between frames k - 1 and k, so in the second case the steps of 3 at indexes 3 to
    // 6 join frames 2 to 6.
    const Case cases[] = {
        {{0, 1, 1, 1, 1}, true, 0, 4},
        {{0, 1, 1, 3, 3, 3, 3}, true, 2, 6},
        {{0, 2, 2, 2, 5, 1}, true, 0, 3},
        {{0, 0, 0}, false, 0, 0},
        {{0, 4}, true, 0, 1},
    };
    for (const Case &c : cases) {
        int first = -1;
        int last = -1;
        EXPECT_EQ(SliceStack::longestRegularRun(c.steps, &first, &last), c.found) << c.steps.size();
        if (c.found) {
            EXPECT_EQ(first, c.first) << c.steps.size();
            EXPECT_EQ(last, c.last) << c.steps.size();
        }
    }
    // With 2 as the third argument the stack keeps the run's frames 2 to 6 and drops frames 0 and
    // 1.
    const SliceStack run = SliceStack::fromSteps({0, 1, 1, 3, 3, 3, 3}, 7, 2, 0.0);
    EXPECT_EQ(run.order(), QVector<int>({6, 5, 4, 3, 2}));
    EXPECT_TRUE(run.isRegular());
}

} // namespace
