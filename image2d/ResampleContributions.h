#pragma once

#include "image2d/ResampleFilter.h"

#include <QVector>

// Source indices and normalised fixed-point weights of one resampling pass along one axis.
// Output index i stands at source position (i - offset) / scale; samples outside the source are
// dropped and the remaining weights renormalised, so edges are never replicated.
class ResampleContributions {
public:
    struct Entry {
        int first = 0;  // first source index
        int offset = 0; // position of this output's weights in weights()
        int count = 0;  // number of source samples
    };

    ResampleContributions() = default;
    ResampleContributions(const ResampleFilter &filter, int firstOutput, int lastOutput,
                          int sourceLength, float scale, float offset);

    int firstOutput() const { return m_firstOutput; }
    int outputCount() const { return m_entries.size(); }
    // Entry of an output index between firstOutput() and firstOutput() + outputCount() - 1.
    const Entry &entry(int output) const { return m_entries.at(output - m_firstOutput); }
    const QVector<Entry> &entries() const { return m_entries; }
    const QVector<int> &weights() const { return m_weights; }

private:
    int m_firstOutput = 0;
    QVector<Entry> m_entries;
    QVector<int> m_weights;
};
