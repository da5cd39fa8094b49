#include "foundation/SialogData.h"

#include <cmath>

QString formatSialogNumber(float value) { return QString::number(value, 'g', 6); }

SialogData::SialogData(const QString &label) : m_label(label) {}
SialogData::~SialogData() = default;

SialogText::SialogText(const QString &label) : SialogText(label, QString()) {}
SialogText::SialogText(const QString &label, const QString &text) : SialogData(label), m_text(text)
{
    setKind(1);
}
SialogText::~SialogText() = default;

QString SialogText::validate(const QString &text) const { return text; }

SialogValue::SialogValue(const QString &label, float value, float minimum, float maximum)
    : SialogText(label, formatSialogNumber(value)), m_minimum(minimum), m_maximum(maximum)
{
}
SialogValue::~SialogValue() = default;

QString SialogValue::validate(const QString &text) const
{
    const float v = text.toFloat();
    // A text that reads as 0 is a number only when it is written as one; anything else (empty,
    // "-", "abc", "00") keeps the last accepted value. A NaN is never a usable value.
    const bool isNumber = !std::isnan(v) && (v != 0.0f || text == QLatin1String("0")
                                             || text == QLatin1String("0.0"));
    if (!isNumber)
        return QString();
    if (v < m_minimum)
        return formatSialogNumber(m_minimum);
    if (v > m_maximum)
        return formatSialogNumber(m_maximum);
    return text;
}

SialogColor::SialogColor(const QString &label, const QColor &color, bool alphaEnabled)
    : SialogData(label), m_color(color), m_alphaEnabled(alphaEnabled)
{
    setKind(2);
}
SialogColor::~SialogColor() = default;
