/*
 * Keeps a window as three decimals of preset precision and fills them from the attributes of a
 * "wl" element. A window counts as valid through its width alone, and equality builds on that
 * test.
 */
#include "presets/WindowLevel.h"

#include <QXmlStreamReader>

WindowLevel::WindowLevel()
    : m_center(0, presetDigits), m_width(0, presetDigits), m_gradientThreshold(0, presetDigits)
{
}

WindowLevel::WindowLevel(float center, float width, float gradientThreshold)
    : m_center(double(center), presetDigits),
      m_width(double(width), presetDigits),
      m_gradientThreshold(double(gradientThreshold), presetDigits)
{
}

bool WindowLevel::isValid() const
{
    return m_width.isFinite() && m_width > FixedDecimal(0, presetDigits);
}

// An invalid value differs even from itself, so != is true when a window of width 0 is compared
// with its own copy.
bool WindowLevel::operator==(const WindowLevel &other) const
{
    return isValid() && other.isValid() && m_center == other.m_center && m_width == other.m_width
           && m_gradientThreshold == other.m_gradientThreshold;
}

bool WindowLevel::read(QXmlStreamReader &reader)
{
    const auto number = [&reader](const char *name) {
        return presetNumber(reader.attributes().value(QLatin1String(name)).toString());
    };
    // The current token is examined before advancing, so a reader already on the start tag works;
    // the loop stops on the end tag.
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.isStartElement() && reader.name() == QLatin1String("wl")) {
            m_center = number("center");
            m_width = number("width");
            m_gradientThreshold = number("gradient_threshold");
        } else if (reader.isEndElement() && reader.name() == QLatin1String("wl")) {
            break;
        }
        reader.readNext();
    }
    return true;
}
