/*
 * Works out from the steps between neighbouring frames which frames form a stack, their order,
 * gaps and extent, and whether they are evenly spaced. fromSteps sets the full frame range and
 * hands it to analyse, which may narrow it to the longest even run before deriving the rest. Entry
 * i of steps is the signed step from frame i - 1 to frame i, so entry 0 is not read.
 */
#include "volumeview/SliceStack.h"

#include <algorithm>
#include <cmath>
#include <limits>

SliceStack SliceStack::fromSteps(const QVector<double> &steps, int frameCount, int mode, double fallbackSpacing)
{
    SliceStack stack;
    stack.m_mode = mode;
    stack.m_first = 0;
    stack.m_last = frameCount - 1;
    if (frameCount >= 2)
        stack.analyse(steps, fallbackSpacing);
    return stack;
}

void SliceStack::analyse(const QVector<double> &steps, double fallbackSpacing)
{
    double mean = 0.0;
    const bool haveSteps = !steps.isEmpty();
    if (haveSteps) {
        m_minGap = std::numeric_limits<double>::infinity();
        m_maxGap = -std::numeric_limits<double>::infinity();
        // Without a usable run the range becomes 0 to -1, and order and gaps are not filled.
        if (m_mode == LongestRegularRun && !longestRegularRun(steps, &m_first, &m_last)) {
            m_first = 0;
            m_last = -1;
            return;
        }
        m_last = std::min(m_last, int(steps.size()) - 1);
        if (m_last <= m_first)
            return;
        double sum = 0.0;
        for (int i = m_first + 1; i <= m_last; ++i) {
            sum += steps.at(i);
            m_minGap = std::min(m_minGap, std::fabs(steps.at(i)));
            m_maxGap = std::max(m_maxGap, std::fabs(steps.at(i)));
        }
        // Signed steps are summed before fabs, so steps that turn back cancel: 2 and -2 give mean
        // 0 against a smallest gap of 2, which is irregular.
        mean = std::fabs(sum / (m_last - m_first));
        // Gaps of 1.0 and 1.015 both lie within 1% of their mean 1.0075, but differ by more than
        // 1% from each other; the third test catches that.
        if (std::fabs(mean - m_minGap) > 0.01 * mean || std::fabs(mean - m_maxGap) > 0.01 * mean
            || std::fabs(m_minGap - m_maxGap) > 0.01 * std::max(std::fabs(m_minGap), std::fabs(m_maxGap)))
            m_regular = false;
    } else {
        mean = m_minGap = m_maxGap = fallbackSpacing;
    }

    const int n = m_last - m_first + 1;
    m_order.resize(n);
    m_gaps.resize(n - 1);
    m_extent = 0.0;
    for (int k = 0; k < n; ++k) {
        // The order runs from the last frame to the first, and gap k lies between entries k and k
        // + 1. Steps 1, 1, 2 give order 3, 2, 1, 0 and gaps 2, 1, 1.
        m_order[k] = m_last - k;
        if (k + 1 < n) {
            m_gaps[k] = haveSteps ? std::fabs(steps.at(m_last - k)) : fallbackSpacing;
            m_extent += m_gaps[k];
        }
    }
    int runLength = 0;
    const double run = longestRunSpacing(m_gaps, &runLength);
    m_typicalSpacing = runLength >= 3 ? run : mean;
}

// Takes the gaps by value because it sorts them. Gaps 1, 5, 1, 1 sort to 1, 1, 1, 5 and give a run
// of three with mean 1, where the plain average would be 2. On equal lengths the smaller spacing
// wins.
double SliceStack::longestRunSpacing(QVector<double> gaps, int *runLength)
{
    std::sort(gaps.begin(), gaps.end());
    int bestLength = 0;
    double bestMean = 0.0;
    auto closeRun = [&](int length, double runMean) {
        if (length > bestLength) {
            bestLength = length;
            bestMean = runMean;
        }
    };
    int i = 0;
    while (i < gaps.size()) {
        const double start = gaps.at(i);
        double sum = start;
        int count = 1;
        int j = i + 1;
        for (; j < gaps.size(); ++j) {
            const double v = gaps.at(j);
            const double mean = (sum + v) / (count + 1);
            if (std::fabs(v - mean) > 0.01 * mean || std::fabs(start - mean) > 0.01 * mean)
                break;
            sum += v;
            ++count;
        }
        closeRun(count, sum / count);
        i = j;
    }
    if (runLength)
        *runLength = bestLength;
    return bestLength >= 3 ? bestMean : 0.0;
}

// Compares each step with the first one of its run, so slow drift cannot stretch a run. Frame i
// ends one run and starts the next; a run with step 0 is dropped. Steps 1, 1, 1, 3, 3 give frames
// 0 to 3. On false, first and last stay untouched.
bool SliceStack::longestRegularRun(const QVector<double> &steps, int *first, int *last)
{
    const int n = steps.size();
    if (n < 2)
        return false;
    bool recorded = false;
    int runFirst = 0;
    int runLast = 0;
    int s = 0;
    double r = steps.at(1);
    for (int i = 1; i + 1 < n; ++i) {
        const double v = steps.at(i + 1);
        if (r != 0.0 && std::fabs(v - r) < 0.01 * std::fabs(r))
            continue;
        if (r != 0.0 && (!recorded || i - s > runLast - runFirst)) {
            runFirst = s;
            runLast = i;
            recorded = true;
        }
        s = i;
        r = v;
    }
    if (r != 0.0 && (!recorded || (n - 1) - s > runLast - runFirst)) {
        runFirst = s;
        runLast = n - 1;
        recorded = true;
    }
    if (recorded) {
        *first = runFirst;
        *last = runLast;
    }
    return recorded;
}
