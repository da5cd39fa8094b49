/*
 * Turns integers, doubles and text into integers scaled by a power of ten, and adds, compares and
 * prints them in that form. setInteger and setDouble first derive the scale from the digit count,
 * then store a number in range or an infinity; setString builds the scaled integer digit by digit
 * and leaves the scale as it finds it. Sentinels share the field with real numbers, so arithmetic
 * and comparison ask isFinite first. Sums need equal digit counts, while comparisons align
 * differing ones.
 */
#include "foundation/FixedDecimal.h"

#include <QByteArray>

#include <cmath>

namespace {

// updateScale lets just 1 to 18 through: 10^18 still fits a qint64, 10^19 would overflow.
qint64 powerOfTen(int digits)
{
    qint64 scale = 1;
    for (int i = 0; i < digits; ++i)
        scale *= 10;
    return scale;
}

bool isSentinel(qint64 v)
{
    return v == FixedDecimal::NaNValue || v == FixedDecimal::PlusInfValue
           || v == FixedDecimal::MinusInfValue || v == FixedDecimal::UndefValue;
}

// Both values aligned to the larger digit count; 128 bits keep every alignment exact.
int compareAligned(qint64 av, int ad, qint64 bv, int bd)
{
    // At most one of the loops runs: 1.5 with one digit (15) against 1.500 with three (1500)
    // becomes 15 * 100 = 1500, hence equal. The largest case, 1e18 times 10^17, is 1e35, far below
    // the 128-bit limit of about 1.7e38.
    __int128 a = av;
    __int128 b = bv;
    for (int i = ad; i < bd; ++i)
        a *= 10;
    for (int i = bd; i < ad; ++i)
        b *= 10;
    return a < b ? -1 : (a > b ? 1 : 0);
}

} // namespace

FixedDecimal::FixedDecimal(int integer, int digits)
    : m_digits(digits)
{
    setInteger(integer);
}

FixedDecimal::FixedDecimal(double number, int digits)
    : m_digits(digits)
{
    setDouble(number);
}

// With a digit count outside 1 to 18 the value becomes NaN, the scale keeps its old number, and
// false tells the setter to stop.
bool FixedDecimal::updateScale()
{
    if (!digitsValid()) {
        m_value = NaNValue;
        return false;
    }
    m_scale = powerOfTen(m_digits);
    return true;
}

bool FixedDecimal::checkRange(qint64 scaled)
{
    if (scaled > MaxFinite) {
        m_value = PlusInfValue;
        return false;
    }
    if (scaled < -MaxFinite) {
        m_value = MinusInfValue;
        return false;
    }
    return true;
}

// Judged while still a double, because converting one beyond the qint64 range is undefined
// behaviour. MaxFinite has 18 nines, more than a double holds exactly, and would round to 1e18
// itself.
bool FixedDecimal::checkRange(double scaled)
{
    if (scaled > 1e18) {
        m_value = PlusInfValue;
        return false;
    }
    if (scaled < -1e18) {
        m_value = MinusInfValue;
        return false;
    }
    return true;
}

void FixedDecimal::setInteger(qint64 integer)
{
    if (!updateScale())
        return;
    // Judged before multiplying, so a large integer cannot wrap.
    const qint64 limit = MaxFinite / m_scale;
    if (integer > limit)
        m_value = PlusInfValue;
    else if (integer < -limit)
        m_value = MinusInfValue;
    else
        m_value = integer * m_scale;
}

void FixedDecimal::setDouble(double number)
{
    if (!updateScale())
        return;
    // A NaN would pass both tests in checkRange, since its comparisons are false, and reach the
    // integer conversion, so it is caught here.
    if (std::isnan(number)) {
        m_value = NaNValue;
        return;
    }
    if (std::isinf(number)) {
        m_value = number > 0 ? PlusInfValue : MinusInfValue;
        return;
    }
    // The conversion cuts towards zero: 1.2345 with 3 digits scales to 1234.5 and is stored as
    // 1234, and -1.2345 as -1234.
    const double scaled = double(m_scale) * number;
    if (checkRange(scaled))
        m_value = qint64(scaled);
}

// The four words must match exactly, case included, and are the ones toString writes, so sentinels
// survive a round trip. Otherwise a leading minus, digits and one point are understood; a plus
// sign or an exponent met while digits are still being read gives NaN.
void FixedDecimal::setString(const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    if (bytes == "NaN") {
        m_value = NaNValue;
        return;
    }
    if (bytes == "undef") {
        m_value = UndefValue;
        return;
    }
    if (bytes == "+inf") {
        m_value = PlusInfValue;
        return;
    }
    if (bytes == "-inf") {
        m_value = MinusInfValue;
        return;
    }
    if (bytes.isEmpty() || !digitsValid()) {
        m_value = NaNValue;
        return;
    }

    int pos = 0;
    const bool negative = bytes.at(0) == '-';
    if (negative)
        ++pos;
    const qint64 overflowValue = negative ? MinusInfValue : PlusInfValue;

    qint64 magnitude = 0;
    bool inFraction = false;
    int fractionDigits = 0;
    // Reading ends once m_digits fraction digits are in, so a longer fraction is cut, not rounded:
    // "1.2349" with 3 digits gives 1234.
    for (; pos < bytes.size() && !(inFraction && fractionDigits >= m_digits); ++pos) {
        const char c = bytes.at(pos);
        if (c == '.') {
            if (inFraction) {
                m_value = NaNValue;
                return;
            }
            inFraction = true;
        } else if (c >= '0' && c <= '9') {
            const int digit = c - '0';
            // Checked before the step so that a 19th digit cannot wrap the accumulator.
            if (magnitude > (MaxFinite - digit) / 10) {
                m_value = overflowValue;
                return;
            }
            magnitude = magnitude * 10 + digit;
            if (inFraction)
                ++fractionDigits;
        } else {
            m_value = NaNValue;
            return;
        }
    }

    // Absent fraction digits become zeros: "1.5" with 3 digits leaves 15 after one fraction digit,
    // and two steps make it 1500. A large whole number can overflow here: 10^15 would need 10^18.
    for (int i = fractionDigits; i < m_digits; ++i) {
        if (magnitude > MaxFinite / 10) {
            m_value = overflowValue;
            return;
        }
        magnitude *= 10;
    }
    m_value = negative ? -magnitude : magnitude;
}

double FixedDecimal::toDouble() const
{
    switch (m_value) {
    case NaNValue:
        return std::numeric_limits<double>::quiet_NaN();
    case PlusInfValue:
        return std::numeric_limits<double>::infinity();
    case MinusInfValue:
        return -std::numeric_limits<double>::infinity();
    case UndefValue: {
        const double inf = std::numeric_limits<double>::infinity();
        return inf - inf;
    }
    default:
        return double(m_value) / double(m_scale);
    }
}

QString FixedDecimal::toString() const
{
    switch (m_value) {
    case NaNValue:
        return QStringLiteral("NaN");
    case PlusInfValue:
        return QStringLiteral("+inf");
    case MinusInfValue:
        return QStringLiteral("-inf");
    case UndefValue:
        return QStringLiteral("undef");
    case 0:
        return QStringLiteral("0");
    default:
        break;
    }

    const bool negative = m_value < 0;
    quint64 magnitude = negative ? quint64(0) - quint64(m_value) : quint64(m_value);
    const quint64 scale = quint64(m_scale);
    const quint64 whole = magnitude / scale;
    quint64 fraction = magnitude % scale;

    QString fractionText;
    // Trailing zeros go, and width shrinks with them so that the padding restores the zeros right
    // after the point: 1050 with 3 digits has fraction 50, cut to 5 at width 2, padded to "05" and
    // shown as "1.05". A fraction of 0 would keep the loop running for ever.
    if (fraction != 0) {
        int width = m_digits;
        while (fraction % 10 == 0) {
            fraction /= 10;
            --width;
        }
        fractionText = QString::number(fraction).rightJustified(width, QLatin1Char('0'));
    }

    QString text;
    if (negative)
        text += QLatin1Char('-');
    text += QString::number(whole);
    if (!fractionText.isEmpty())
        text += QLatin1Char('.') + fractionText;
    return text;
}

bool FixedDecimal::isFinite() const
{
    return !isSentinel(m_value);
}

bool operator==(const FixedDecimal &a, const FixedDecimal &b)
{
    if (!a.isFinite() || !b.isFinite())
        return false;
    return compareAligned(a.m_value, a.m_digits, b.m_value, b.m_digits) == 0;
}

// Not the negation of ==: with a sentinel on either side both are false, so even NaN != NaN is
// false, unlike with double.
bool operator!=(const FixedDecimal &a, const FixedDecimal &b)
{
    if (!a.isFinite() || !b.isFinite())
        return false;
    return compareAligned(a.m_value, a.m_digits, b.m_value, b.m_digits) != 0;
}

bool operator<(const FixedDecimal &a, const FixedDecimal &b)
{
    if (!a.isFinite() || !b.isFinite())
        return false;
    return compareAligned(a.m_value, a.m_digits, b.m_value, b.m_digits) < 0;
}

bool operator<=(const FixedDecimal &a, const FixedDecimal &b)
{
    if (!a.isFinite() || !b.isFinite())
        return false;
    return compareAligned(a.m_value, a.m_digits, b.m_value, b.m_digits) <= 0;
}

bool operator>(const FixedDecimal &a, const FixedDecimal &b)
{
    if (!a.isFinite() || !b.isFinite())
        return false;
    return compareAligned(a.m_value, a.m_digits, b.m_value, b.m_digits) > 0;
}

bool operator>=(const FixedDecimal &a, const FixedDecimal &b)
{
    if (!a.isFinite() || !b.isFinite())
        return false;
    return compareAligned(a.m_value, a.m_digits, b.m_value, b.m_digits) >= 0;
}

FixedDecimal operator+(const FixedDecimal &a, const FixedDecimal &b)
{
    FixedDecimal r;
    // Differing digit counts are not aligned as in comparisons. The NaN result has 0 digits, so
    // adding it to an ordinary number gives NaN again.
    if (a.m_digits != b.m_digits) {
        r.m_digits = 0;
        r.m_scale = 1;
        r.m_value = FixedDecimal::NaNValue;
        return r;
    }
    r.m_digits = a.m_digits;
    r.m_scale = a.m_scale;
    if (a.isFinite() && b.isFinite()) {
        // Two finite values of at most 1e18 sum to at most 2e18, which fits a qint64, so the range
        // can be tested after adding.
        const qint64 sum = a.m_value + b.m_value;
        if (r.checkRange(sum))
            r.m_value = sum;
    } else if (a.isPlusInf()) {
        // Infinities are tested before NaN and undef and win over them: +inf plus NaN is +inf.
        // Opposite infinities give undef, and NaN wins over undef.
        r.m_value = b.isMinusInf() ? FixedDecimal::UndefValue : FixedDecimal::PlusInfValue;
    } else if (b.isPlusInf()) {
        r.m_value = a.isMinusInf() ? FixedDecimal::UndefValue : FixedDecimal::PlusInfValue;
    } else if (a.isMinusInf() || b.isMinusInf()) {
        r.m_value = FixedDecimal::MinusInfValue;
    } else if (a.isNaN() || b.isNaN()) {
        r.m_value = FixedDecimal::NaNValue;
    } else {
        r.m_value = FixedDecimal::UndefValue;
    }
    return r;
}

FixedDecimal operator-(const FixedDecimal &a, const FixedDecimal &b)
{
    FixedDecimal r;
    if (a.m_digits != b.m_digits) {
        r.m_digits = 0;
        r.m_scale = 1;
        r.m_value = FixedDecimal::NaNValue;
        return r;
    }
    r.m_digits = a.m_digits;
    r.m_scale = a.m_scale;
    if (a.isFinite() && b.isFinite()) {
        const qint64 difference = a.m_value - b.m_value;
        if (r.checkRange(difference))
            r.m_value = difference;
    } else if (a.isPlusInf()) {
        // Here equal infinities give undef, and an infinite b counts with its sign turned: NaN
        // minus -inf is +inf.
        r.m_value = b.isPlusInf() ? FixedDecimal::UndefValue : FixedDecimal::PlusInfValue;
    } else if (b.isPlusInf()) {
        r.m_value = FixedDecimal::MinusInfValue;
    } else if (a.isMinusInf()) {
        r.m_value = b.isMinusInf() ? FixedDecimal::UndefValue : FixedDecimal::MinusInfValue;
    } else if (b.isMinusInf()) {
        r.m_value = FixedDecimal::PlusInfValue;
    } else if (a.isNaN() || b.isNaN()) {
        r.m_value = FixedDecimal::NaNValue;
    } else {
        r.m_value = FixedDecimal::UndefValue;
    }
    return r;
}

// Sentinels enter these operators as IEEE values, so NaN wins over an infinity, unlike in the sum
// of two FixedDecimals, and undef can no longer be told from NaN. Division by zero follows IEEE
// rules too.
float operator+(const FixedDecimal &a, float b) { return float(a.toDouble() + double(b)); }
float operator+(float a, const FixedDecimal &b) { return float(double(a) + b.toDouble()); }
float operator-(const FixedDecimal &a, float b) { return float(a.toDouble() - double(b)); }
float operator-(float a, const FixedDecimal &b) { return float(double(a) - b.toDouble()); }
float operator*(const FixedDecimal &a, float b) { return float(a.toDouble() * double(b)); }
float operator*(float a, const FixedDecimal &b) { return float(double(a) * b.toDouble()); }
float operator/(const FixedDecimal &a, float b) { return float(a.toDouble() / double(b)); }
double operator+(const FixedDecimal &a, double b) { return a.toDouble() + b; }
double operator+(double a, const FixedDecimal &b) { return a + b.toDouble(); }
double operator-(const FixedDecimal &a, double b) { return a.toDouble() - b; }
double operator-(double a, const FixedDecimal &b) { return a - b.toDouble(); }
double operator*(const FixedDecimal &a, double b) { return a.toDouble() * b; }
double operator*(double a, const FixedDecimal &b) { return a * b.toDouble(); }
double operator/(const FixedDecimal &a, double b) { return a.toDouble() / b; }
