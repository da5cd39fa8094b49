#pragma once

#include <QColor>
#include <QString>

// The items a Sialog is built from: each becomes one labelled row. The kind says which editor
// the row gets: 1 a line edit (text and number items), 2 a colour button.
class SialogData {
public:
    explicit SialogData(const QString &label);
    virtual ~SialogData();

    QString label() const { return m_label; }
    int kind() const { return m_kind; }
    void setKind(int kind) { m_kind = kind; }

private:
    QString m_label;
    int m_kind = 0;
};

class SialogText : public SialogData {
public:
    explicit SialogText(const QString &label);
    SialogText(const QString &label, const QString &text);
    ~SialogText() override;

    QString text() const { return m_text; }
    void setText(const QString &text) { m_text = text; }

    // What the row should hold after the user typed text; an empty answer for a non-empty text
    // means "reject the edit and keep the last accepted text".
    virtual QString validate(const QString &text) const;

private:
    QString m_text;
};

// A number row: accepts what reads as a number and clamps it to [minimum, maximum].
class SialogValue : public SialogText {
public:
    SialogValue(const QString &label, float value, float minimum, float maximum);
    ~SialogValue() override;

    float minimum() const { return m_minimum; }
    float maximum() const { return m_maximum; }

    QString validate(const QString &text) const override;

private:
    float m_minimum;
    float m_maximum;
};

class SialogColor : public SialogData {
public:
    SialogColor(const QString &label, const QColor &color, bool alphaEnabled);
    ~SialogColor() override;

    QColor color() const { return m_color; }
    bool alphaEnabled() const { return m_alphaEnabled; }

private:
    QColor m_color;
    bool m_alphaEnabled;
};

// How numbers are shown in number rows.
QString formatSialogNumber(float value);
