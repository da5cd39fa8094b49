#pragma once

#include "foundation/SialogData.h"

#include <QDialog>

#include <memory>
#include <vector>

class Coluar;
class QLineEdit;

// A small modal dialog built from typed items, one labelled row each, with OK and Cancel. Number
// rows clamp what the user types while typing. Results are read back by row index, which is the
// item's index.
class Sialog : public QDialog {
    Q_OBJECT
public:
    explicit Sialog(QWidget *parent = nullptr);
    ~Sialog() override;

    // Builds the rows from the items (replacing any earlier ones) and takes ownership of them.
    void setup(const QString &title, std::vector<std::unique_ptr<SialogData>> items);

    // The last accepted text of a text or number row.
    QString text(int index) const;
    // The text of a number row read as a number; 0 when it does not read as one.
    float floatValue(int index) const;
    QColor color(int index) const;

    // Validates the text as a user edit would and updates the row.
    void setText(int index, const QString &text);
    void setFloat(int index, float value);
    // Updates the row and its colour button without emitting the button's change signal.
    void setColor(int index, const QColor &color);

    void clearRows();

private slots:
    void slotTextEdited(const QString &text);
    void slotColorEdited(const QColor &color);

private:
    struct Row {
        std::unique_ptr<SialogData> item;
        QString text;
        QLineEdit *lineEdit = nullptr;
        QColor color;
        Coluar *colorButton = nullptr;
    };

    Row *textRow(int index) const;
    Row *colorRow(int index) const;

    std::vector<std::unique_ptr<Row>> m_rows;
};
