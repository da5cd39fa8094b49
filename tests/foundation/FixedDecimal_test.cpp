/*
 * Pins down a decimal number held as a scaled 64-bit integer: value() is the number times scale(),
 * so 12.5 at 3 digits is 12500. NaN, the infinities and undef are reserved integers, so the tests
 * check them through value() and not through ==, which is false for them. The table-driven tests
 * mostly build operands with the two helpers, and both helpers go through setString(). A parsing
 * failure therefore also surfaces in the printing, comparison and arithmetic tests.
 */
#include "foundation/FixedDecimal.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The digit count has to be in the object before the text is read, because it sets the scale of
// the result. The same text gives different integers: "1.25" is 1250 at 3 digits but 12 at 1
// digit.
FixedDecimal parse(const char *text, int digits = 3)
{
    FixedDecimal d(0, digits);
    d.setString(QString::fromLatin1(text));
    return d;
}

FixedDecimal raw(qint64 scaled, int digits = 3)
{
    // A number from its scaled integer, built through the text path.
    FixedDecimal d(0, digits);
    // Reserved values are sorted out before any digit work, since writing them as plain digits
    // would produce a number instead of the special.
    if (scaled == FixedDecimal::NaNValue)
        d.setString(QStringLiteral("NaN"));
    else if (scaled == FixedDecimal::PlusInfValue)
        d.setString(QStringLiteral("+inf"));
    else if (scaled == FixedDecimal::MinusInfValue)
        d.setString(QStringLiteral("-inf"));
    else if (scaled == FixedDecimal::UndefValue)
        d.setString(QStringLiteral("undef"));
    else {
        const bool negative = scaled < 0;
        // Padding to digits + 1 characters guarantees a digit before the point. At 3 digits, 5
        // becomes 0005 and then 0.005. The sign is kept apart and prepended last, so -250 becomes
        // -0.250 and no padding zero lands in front of the minus.
        QString digitsText = QString::number(negative ? -scaled : scaled).rightJustified(digits + 1, QLatin1Char('0'));
        digitsText.insert(digitsText.size() - digits, QLatin1Char('.'));
        d.setString((negative ? QStringLiteral("-") : QString()) + digitsText);
    }
    return d;
}

// These specials carry the default 3 digits. Adding operands with different digit counts gives
// NaN, which would mask the rules for specials that the sums are meant to show.
const FixedDecimal nan3 = parse("NaN");
const FixedDecimal pinf3 = parse("+inf");
const FixedDecimal minf3 = parse("-inf");
const FixedDecimal undef3 = parse("undef");

} // namespace

// Surplus fraction digits are cut, not rounded: -0.0625 scales to -62.5 and is stored as -62. A
// stray character among the kept digits gives NaN, as in 1.2x, while 1.2345x still gives 1234
// because the x comes after the digits that count. A lone sign or point reads as 0, but empty text
// is NaN.
TEST(FixedDecimal, ParsesText)
{
    struct Case {
        const char *text;
        qint64 value;
    } cases[] = {
        {"12.5", 12500},
        {"-0.0625", -62},
        {"7.", 7000},
        {"-", 0},
        {".", 0},
        {"0", 0},
        {"42", 42000},
        {"1.2345x", 1234},
        {"1.2345", 1234},
        {"0.999", 999},
        {"-999999999999999.999", -999999999999999999LL},
        {"999999999999999", 999999999999999000LL},
        {"1e3", FixedDecimal::NaNValue},
        {" 1", FixedDecimal::NaNValue},
        {"+1", FixedDecimal::NaNValue},
        {"1.2x", FixedDecimal::NaNValue},
        {"1..2", FixedDecimal::NaNValue},
        {"", FixedDecimal::NaNValue},
        {"NaN", FixedDecimal::NaNValue},
        {"nan", FixedDecimal::NaNValue},
        {"+inf", FixedDecimal::PlusInfValue},
        {"-inf", FixedDecimal::MinusInfValue},
        {"inf", FixedDecimal::NaNValue},
        {"undef", FixedDecimal::UndefValue},
        {"undef ", FixedDecimal::NaNValue},
        // Eighteen nines fit the accumulator, but scaling to 3 digits leaves the range.
        {"999999999999999999", FixedDecimal::PlusInfValue},
        {"-999999999999999999", FixedDecimal::MinusInfValue},
        // A 19th significant digit overflows the accumulator itself.
        {"9999999999999999999", FixedDecimal::PlusInfValue},
        {"-12345678901234567890", FixedDecimal::MinusInfValue},
        {"99999999999999999999999999999999", FixedDecimal::PlusInfValue},
        {"1000000000000000", FixedDecimal::PlusInfValue},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const FixedDecimal d = parse(c.text);
        EXPECT_EQ(d.value(), c.value);
        // The digit count and scale must stay as constructed even when the text is rejected or
        // overflows.
        EXPECT_EQ(d.digits(), 3);
        EXPECT_EQ(d.scale(), 1000);
    }
}

// At 18 digits the scale is 10^18, which is itself past the finite range, so 1 already becomes
// +inf while 0.999999999999999999 still fits. Digit counts of 0 and 19 lie outside the accepted
// range and turn even well-formed text into NaN.
TEST(FixedDecimal, ParsesWithOtherDigitCounts)
{
    struct Case {
        const char *text;
        int digits;
        qint64 value;
    } cases[] = {
        {"1.25", 1, 12},
        {"0.000000000000000001", 18, 1},
        {"0.999999999999999999", 18, 999999999999999999LL},
        {"1", 18, FixedDecimal::PlusInfValue},
        {"-1", 18, FixedDecimal::MinusInfValue},
        {"99999999999999999.9", 1, 999999999999999999LL},
        {"1.5", 0, FixedDecimal::NaNValue},
        {"1.5", 19, FixedDecimal::NaNValue},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " digits " + std::to_string(c.digits));
        EXPECT_EQ(parse(c.text, c.digits).value(), c.value);
    }
}

// Printing drops trailing zeros of the fraction, and the point too when nothing follows it: 1500
// gives 1.5 and 1000 gives 1. Zeros before the point stay, so 10000 prints as 10, and zeros just
// after it stay in 50.001.
TEST(FixedDecimal, PrintsText)
{
    struct Case {
        qint64 value;
        const char *text;
    } cases[] = {
        {1500, "1.5"},
        {1000, "1"},
        {5, "0.005"},
        {-250, "-0.25"},
        {50001, "50.001"},
        {100, "0.1"},
        {10000, "10"},
        {-1, "-0.001"},
        {0, "0"},
        {-999999999999999999LL, "-999999999999999.999"},
        {FixedDecimal::NaNValue, "NaN"},
        {FixedDecimal::PlusInfValue, "+inf"},
        {FixedDecimal::MinusInfValue, "-inf"},
        {FixedDecimal::UndefValue, "undef"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const FixedDecimal d = raw(c.value);
        // Checks the operand first, because raw() builds it by parsing; a wrong integer here would
        // make the printed text meaningless, so the test stops.
        ASSERT_EQ(d.value(), c.value);
        EXPECT_EQ(d.toString(), QString::fromLatin1(c.text));
        // Printed text reads back to the same number.
        EXPECT_EQ(parse(c.text).value(), c.value);
    }
}

// An integer is accepted while integer times scale stays below 10^18. With 2 digits,
// 9999999999999999 gives 999999999999999900, while 10^16 gives exactly 10^18 and becomes +inf.
// Zero fits at 18 digits, where 1 does not.
TEST(FixedDecimal, FromIntegersUnderTheRangeRule)
{
    struct Case {
        qint64 integer;
        int digits;
        qint64 value;
    } cases[] = {
        {0, 3, 0},
        {-7, 3, -7000},
        {999999999999999LL, 3, 999999999999999000LL},
        {1000000000000000LL, 3, FixedDecimal::PlusInfValue},
        {-1000000000000000LL, 3, FixedDecimal::MinusInfValue},
        // Products that would wrap a 64-bit integer are still judged exactly.
        {std::numeric_limits<qint64>::max(), 3, FixedDecimal::PlusInfValue},
        {std::numeric_limits<qint64>::min(), 3, FixedDecimal::MinusInfValue},
        {10000000000000000LL, 2, FixedDecimal::PlusInfValue},
        {9999999999999999LL, 2, 999999999999999900LL},
        {1, 18, FixedDecimal::PlusInfValue},
        {0, 18, 0},
        {5, 0, FixedDecimal::NaNValue},
        {5, 19, FixedDecimal::NaNValue},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.integer) + " digits " + std::to_string(c.digits));
        // Starts from zero so that setInteger() is what gets tested, under the digit count given
        // to the constructor.
        FixedDecimal d(0, c.digits);
        d.setInteger(c.integer);
        EXPECT_EQ(d.value(), c.value);
    }
    // The constructor taking an integer must scale in the same way as setInteger(): -3 at 1 digit
    // is -30 with scale 10.
    EXPECT_EQ(FixedDecimal(-3, 1).value(), -30);
    EXPECT_EQ(FixedDecimal(-3, 1).scale(), 10);
}

// The scaled product is cut toward zero, so 1.001 loses a thousandth to binary rounding and
// -1.0019 gives -1001, not -1002. The limit differs from that for text and integers: a product of
// exactly 10^18 stays finite here, but becomes an infinity there.
TEST(FixedDecimal, FromDoublesTruncatesTowardZero)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double number;
        int digits;
        qint64 value;
    } cases[] = {
        {1.001, 3, 1000}, // the double product is 1000.9999999999999
        {-1.0019, 3, -1001},
        {2.5, 3, 2500},
        {0.0009, 3, 0},
        {1e15, 3, 1000000000000000000LL}, // exactly 1e18 is still taken
        {-1e15, 3, -1000000000000000000LL},
        {1.0000001e15, 3, FixedDecimal::PlusInfValue},
        {-1.0000001e15, 3, FixedDecimal::MinusInfValue},
        {inf, 3, FixedDecimal::PlusInfValue},
        {-inf, 3, FixedDecimal::MinusInfValue},
        {std::nan(""), 3, FixedDecimal::NaNValue},
        {1e300, 3, FixedDecimal::PlusInfValue},
        {0.5, 1, 5},
        {0.5, 0, FixedDecimal::NaNValue},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.number) + " digits " + std::to_string(c.digits));
        EXPECT_EQ(FixedDecimal(c.number, c.digits).value(), c.value);
    }
}

// A double has no undef, so both NaN and undef convert to NaN and can't be told apart afterwards.
// The finite samples are exact in binary, which keeps rounding out of the check.
TEST(FixedDecimal, ToDoubleOfSpecials)
{
    EXPECT_TRUE(std::isnan(nan3.toDouble()));
    EXPECT_TRUE(std::isnan(undef3.toDouble()));
    EXPECT_EQ(pinf3.toDouble(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(minf3.toDouble(), -std::numeric_limits<double>::infinity());
    EXPECT_DOUBLE_EQ(parse("-12.25").toDouble(), -12.25);
    EXPECT_FLOAT_EQ(parse("0.125").toFloat(), 0.125f);
    EXPECT_TRUE(parse("1").isFinite());
    for (const FixedDecimal &s : {nan3, pinf3, minf3, undef3})
        EXPECT_FALSE(s.isFinite());
}

// Even != is false when a special takes part, unlike IEEE NaN, where != is true. Code can't
// replace a != b by !(a == b), nor test for a special by comparing it with itself; isFinite() or
// value() is needed.
TEST(FixedDecimal, EveryComparisonWithASpecialIsFalse)
{
    const FixedDecimal one = parse("1");
    const FixedDecimal specials[] = {nan3, pinf3, minf3, undef3};
    for (const FixedDecimal &s : specials) {
        SCOPED_TRACE(s.toString().toStdString());
        // The list includes s itself, so a special is also compared with its own value, and +inf
        // is not greater than 1 either.
        for (const FixedDecimal &other : {one, s, nan3, pinf3, minf3, undef3}) {
            EXPECT_FALSE(s == other);
            EXPECT_FALSE(s != other);
            EXPECT_FALSE(s < other);
            EXPECT_FALSE(s <= other);
            EXPECT_FALSE(s > other);
            EXPECT_FALSE(s >= other);
            EXPECT_FALSE(other == s);
            EXPECT_FALSE(other != s);
            EXPECT_FALSE(other < s);
            EXPECT_FALSE(other >= s);
        }
    }
}

// Values are compared as numbers, whatever their digit counts, so 1.5 at 1 digit equals 1.5 at 3.
// Going through double would not do: 0.999999999999999999 rounds to 1.0 and would compare equal to
// 1.
TEST(FixedDecimal, ComparesAcrossDigitCounts)
{
    struct Case {
        FixedDecimal a;
        FixedDecimal b;
        int order; // -1 a < b, 0 equal, 1 a > b
    } cases[] = {
        {parse("1.5", 1), parse("1.5", 3), 0},
        {parse("1.0", 1), parse("1", 3), 0},
        {parse("-2", 3), parse("1", 3), -1},
        {parse("0.001", 3), parse("0", 1), 1},
        // Aligning these to 18 digits would not fit 64 bits.
        {parse("99999999999999999", 1), parse("0.5", 18), 1},
        {parse("-99999999999999999", 1), parse("0.5", 18), -1},
        {parse("0.999999999999999999", 18), parse("1", 1), -1},
        {parse("1", 17), parse("1", 1), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.a.toString().toStdString() + " vs " + c.b.toString().toStdString());
        // A special operand would make the comparisons below false and blur the cause, so an
        // operand that overflowed in parsing ends the test here.
        ASSERT_TRUE(c.a.isFinite() && c.b.isFinite());
        EXPECT_EQ(c.a == c.b, c.order == 0);
        EXPECT_EQ(c.a != c.b, c.order != 0);
        EXPECT_EQ(c.a < c.b, c.order < 0);
        EXPECT_EQ(c.a <= c.b, c.order <= 0);
        EXPECT_EQ(c.a > c.b, c.order > 0);
        EXPECT_EQ(c.a >= c.b, c.order >= 0);
        EXPECT_EQ(c.b < c.a, c.order > 0);
    }
}

// Infinity wins over NaN, NaN over undef, and undef over a finite number, while infinities that
// cancel give undef. Subtraction acts like adding the negated right side, so 5 - +inf is -inf and
// +inf - +inf is undef. Finite results past MaxFinite become infinities.
TEST(FixedDecimal, AddsAndSubtractsExactly)
{
    const FixedDecimal five = parse("5");
    const FixedDecimal largest = raw(FixedDecimal::MaxFinite);
    const FixedDecimal smallest = raw(-FixedDecimal::MaxFinite);
    const FixedDecimal step = parse("0.001");
    struct Case {
        const char *name;
        FixedDecimal result;
        qint64 value;
    } cases[] = {
        {"0.1 + 0.2", parse("0.1") + parse("0.2"), 300},
        {"1.5 - 2.75", parse("1.5") - parse("2.75"), -1250},
        {"largest + 0.001", largest + step, FixedDecimal::PlusInfValue},
        {"smallest - 0.001", smallest - step, FixedDecimal::MinusInfValue},
        {"largest - 0.001", largest - step, FixedDecimal::MaxFinite - 1},
        {"largest - smallest", largest - smallest, FixedDecimal::PlusInfValue},
        {"+inf + -inf", pinf3 + minf3, FixedDecimal::UndefValue},
        {"-inf + +inf", minf3 + pinf3, FixedDecimal::UndefValue},
        {"+inf + NaN", pinf3 + nan3, FixedDecimal::PlusInfValue},
        {"NaN + +inf", nan3 + pinf3, FixedDecimal::PlusInfValue},
        {"NaN + -inf", nan3 + minf3, FixedDecimal::MinusInfValue},
        {"5 + -inf", five + minf3, FixedDecimal::MinusInfValue},
        {"NaN + undef", nan3 + undef3, FixedDecimal::NaNValue},
        {"5 + NaN", five + nan3, FixedDecimal::NaNValue},
        {"5 + undef", five + undef3, FixedDecimal::UndefValue},
        {"undef + undef", undef3 + undef3, FixedDecimal::UndefValue},
        {"+inf - +inf", pinf3 - pinf3, FixedDecimal::UndefValue},
        {"+inf - NaN", pinf3 - nan3, FixedDecimal::PlusInfValue},
        {"-inf - -inf", minf3 - minf3, FixedDecimal::UndefValue},
        {"5 - +inf", five - pinf3, FixedDecimal::MinusInfValue},
        {"5 - -inf", five - minf3, FixedDecimal::PlusInfValue},
        {"NaN - -inf", nan3 - minf3, FixedDecimal::PlusInfValue},
        {"-inf - +inf", minf3 - pinf3, FixedDecimal::MinusInfValue},
        {"-inf - 5", minf3 - five, FixedDecimal::MinusInfValue},
        {"NaN - 5", nan3 - five, FixedDecimal::NaNValue},
        {"undef - NaN", undef3 - nan3, FixedDecimal::NaNValue},
        {"undef - 5", undef3 - five, FixedDecimal::UndefValue},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result.value(), c.value);
        // Results that are special still carry the digit count of their operands, so they can take
        // part in further 3-digit sums.
        EXPECT_EQ(c.result.digits(), 3);
        EXPECT_EQ(c.result.scale(), 1000);
    }
}

// Numbers that compare equal may still not be addable: sums need matching digit counts, and no
// rescaling takes place.
TEST(FixedDecimal, SumOfDifferentDigitCountsIsNaN)
{
    const FixedDecimal a = parse("1.000", 3);
    const FixedDecimal b = parse("1.0", 1);
    EXPECT_TRUE(a == b);
    for (const FixedDecimal &r : {a + b, a - b, b + a}) {
        EXPECT_EQ(r.value(), FixedDecimal::NaNValue);
        // The NaN from mismatched operands belongs to neither digit count and reports 0, unlike
        // the NaN from 5 + NaN, which keeps 3.
        EXPECT_EQ(r.digits(), 0);
        EXPECT_EQ(r.toString(), QStringLiteral("NaN"));
    }
}

// With a plain double or float on either side, the result is that floating type and not a
// FixedDecimal, so the range and truncation rules no longer apply. Operand order matters for
// subtraction: 1.0 - 2.5 must give -1.5.
TEST(FixedDecimal, MixedOperatorsRunInDoublePrecision)
{
    const FixedDecimal d = parse("2.5");
    EXPECT_DOUBLE_EQ(d + 0.25, 2.75);
    EXPECT_DOUBLE_EQ(0.25 + d, 2.75);
    EXPECT_DOUBLE_EQ(d - 1.0, 1.5);
    EXPECT_DOUBLE_EQ(1.0 - d, -1.5);
    EXPECT_DOUBLE_EQ(d * 4.0, 10.0);
    EXPECT_DOUBLE_EQ(4.0 * d, 10.0);
    EXPECT_DOUBLE_EQ(d / 2.0, 1.25);
    EXPECT_FLOAT_EQ(d - 1.0f, 1.5f);
    EXPECT_FLOAT_EQ(1.0f - d, -1.5f);
    EXPECT_FLOAT_EQ(d / 0.5f, 5.0f);
    EXPECT_FLOAT_EQ(2.0f * d, 5.0f);
    // The result type follows the floating operand, so a float expression isn't silently widened
    // to double.
    static_assert(std::is_same<decltype(d + 1.0f), float>::value, "float operand gives float");
    static_assert(std::is_same<decltype(1.0 * d), double>::value, "double operand gives double");
    // Specials enter the arithmetic as their double or float counterparts: undef acts as NaN, and
    // +inf stays infinite when doubled.
    EXPECT_TRUE(std::isnan(undef3 + 1.0));
    EXPECT_TRUE(std::isinf(pinf3 * 2.0f));
}
