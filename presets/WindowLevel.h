#pragma once

#include "presets/PresetNumbers.h"

class QXmlStreamReader;

// The window (centre and width in real units) that the user drags, with the gradient threshold
// that the volume views hand to the engine.
class WindowLevel {
public:
    WindowLevel();
    WindowLevel(float center, float width, float gradientThreshold);

    double center() const { return m_center.toDouble(); }
    double width() const { return m_width.toDouble(); }
    double gradientThreshold() const { return m_gradientThreshold.toDouble(); }
    const FixedDecimal &centerValue() const { return m_center; }
    const FixedDecimal &widthValue() const { return m_width; }
    const FixedDecimal &gradientThresholdValue() const { return m_gradientThreshold; }

    void setCenter(const FixedDecimal &center) { m_center = center; }
    void setWidth(const FixedDecimal &width) { m_width = width; }
    void setGradientThreshold(const FixedDecimal &threshold) { m_gradientThreshold = threshold; }

    bool isValid() const;

    // Reads a project "wl" element; the reader stands on its start tag or before it.
    bool read(QXmlStreamReader &reader);

    // Two values are equal only when both are valid.
    bool operator==(const WindowLevel &other) const;
    bool operator!=(const WindowLevel &other) const { return !(*this == other); }

private:
    FixedDecimal m_center;
    FixedDecimal m_width;
    FixedDecimal m_gradientThreshold;
};
