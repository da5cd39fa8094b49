#pragma once

#include <QString>
#include <QtGlobal>

#include <limits>

// A decimal number with a fixed count of fraction digits (1 to 18), held as a 64-bit integer
// scaled by 10^digits, so that preset text read and written back keeps exactly its digits.
// Four sentinel values (NaN, +inf, -inf, undef) travel through arithmetic and text; every
// comparison with one of them is false. Overflow becomes an infinity, never a wrapped value.
class FixedDecimal {
public:
    static constexpr qint64 NaNValue = std::numeric_limits<qint64>::min();
    static constexpr qint64 PlusInfValue = std::numeric_limits<qint64>::max();
    static constexpr qint64 MinusInfValue = std::numeric_limits<qint64>::min() + 1;
    static constexpr qint64 UndefValue = std::numeric_limits<qint64>::min() + 2;
    // Largest magnitude that integer, text and exact-sum paths may hold.
    static constexpr qint64 MaxFinite = 999999999999999999LL;

    // Zero with 3 fraction digits, the digit count every preset number uses.
    FixedDecimal() = default;
    FixedDecimal(int integer, int digits);
    FixedDecimal(double number, int digits);

    void setInteger(qint64 integer);
    void setDouble(double number);
    void setString(const QString &text);
    bool updateScale();
    bool checkRange(qint64 scaled);
    bool checkRange(double scaled);

    double toDouble() const;
    float toFloat() const { return float(toDouble()); }
    QString toString() const;
    bool isFinite() const;

    bool isNaN() const { return m_value == NaNValue; }
    bool isPlusInf() const { return m_value == PlusInfValue; }
    bool isMinusInf() const { return m_value == MinusInfValue; }
    bool isUndef() const { return m_value == UndefValue; }

    int digits() const { return m_digits; }
    qint64 value() const { return m_value; }
    qint64 scale() const { return m_scale; }

    friend bool operator==(const FixedDecimal &a, const FixedDecimal &b);
    friend bool operator!=(const FixedDecimal &a, const FixedDecimal &b);
    friend bool operator<(const FixedDecimal &a, const FixedDecimal &b);
    friend bool operator<=(const FixedDecimal &a, const FixedDecimal &b);
    friend bool operator>(const FixedDecimal &a, const FixedDecimal &b);
    friend bool operator>=(const FixedDecimal &a, const FixedDecimal &b);
    friend FixedDecimal operator+(const FixedDecimal &a, const FixedDecimal &b);
    friend FixedDecimal operator-(const FixedDecimal &a, const FixedDecimal &b);

private:
    bool digitsValid() const { return m_digits >= 1 && m_digits <= 18; }

    qint32 m_digits = 3;
    qint64 m_value = 0;
    qint64 m_scale = 1000;
};

Q_DECLARE_TYPEINFO(FixedDecimal, Q_MOVABLE_TYPE);

// Mixed arithmetic runs in double precision in the written operand order; with a float operand
// the result is narrowed back to float.
float operator+(const FixedDecimal &a, float b);
float operator+(float a, const FixedDecimal &b);
float operator-(const FixedDecimal &a, float b);
float operator-(float a, const FixedDecimal &b);
float operator*(const FixedDecimal &a, float b);
float operator*(float a, const FixedDecimal &b);
float operator/(const FixedDecimal &a, float b);
double operator+(const FixedDecimal &a, double b);
double operator+(double a, const FixedDecimal &b);
double operator-(const FixedDecimal &a, double b);
double operator-(double a, const FixedDecimal &b);
double operator*(const FixedDecimal &a, double b);
double operator*(double a, const FixedDecimal &b);
double operator/(const FixedDecimal &a, double b);
