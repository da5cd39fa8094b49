#pragma once

#include "foundation/FixedDecimal.h"

// Every number of a preset and of a window/level carries this many fraction digits.
constexpr int presetDigits = 3;

// A preset number from a computed double, truncated toward zero.
inline FixedDecimal presetNumber(double value) { return FixedDecimal(value, presetDigits); }

// A preset number from decimal text, exact to the digit (a double such as 100.001 would truncate
// to 100.000).
inline FixedDecimal presetNumber(const QString &text)
{
    FixedDecimal number(0, presetDigits);
    number.setString(text);
    return number;
}
