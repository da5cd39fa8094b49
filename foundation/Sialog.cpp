/*
 * Builds a dialog from a list of items and keeps one Row per item, holding the item, its editor
 * and the last accepted value. User edits arrive in the two slots, which find the row by its
 * sending widget and pass the value to the same setters that callers use. The getters read the
 * stored value and not the widget, so they see only what validation let through. setup() has to
 * run before a row can be addressed.
 */
#include "foundation/Sialog.h"

#include "foundation/Coluar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtDebug>

Sialog::Sialog(QWidget *parent) : QDialog(parent) {}

Sialog::~Sialog() { clearRows(); }

// Drops the items and stored values only. The editors are children of the dialog and stay until
// the next setup() or its destruction.
void Sialog::clearRows() { m_rows.clear(); }

void Sialog::setup(const QString &title, std::vector<std::unique_ptr<SialogData>> items)
{
    clearRows();
    // A second set-up replaces the widgets of the first one, not only its rows.
    delete layout();
    // Deleting a layout leaves its widgets alive, so they go separately. Only direct children are
    // listed, because each of them deletes its own children.
    qDeleteAll(findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));

    setWindowTitle(title);
    auto *mainLayout = new QVBoxLayout(this);
    mainLayout->setAlignment(Qt::AlignCenter);
    auto *rowsLayout = new QVBoxLayout;
    mainLayout->addLayout(rowsLayout);

    m_rows.reserve(items.size());
    for (auto &item : items) {
        auto row = std::make_unique<Row>();
        // A null item also gets a row, without an editor.
        if (item && item->kind() == 1) {
            const auto *textItem = static_cast<const SialogText *>(item.get());
            auto *rowLayout = new QHBoxLayout;
            rowLayout->addWidget(new QLabel(textItem->label(), this));
            row->lineEdit = new QLineEdit(textItem->text(), this);
            row->text = textItem->text();
            // textEdited fires for typing but not for QLineEdit::setText, so the write-back in
            // setText() does not call the slot again.
            connect(row->lineEdit, &QLineEdit::textEdited, this, &Sialog::slotTextEdited);
            rowLayout->addWidget(row->lineEdit);
            rowsLayout->addLayout(rowLayout);
        } else if (item && item->kind() == 2) {
            const auto *colorItem = static_cast<const SialogColor *>(item.get());
            auto *rowLayout = new QHBoxLayout;
            rowLayout->addWidget(new QLabel(colorItem->label(), this));
            row->colorButton = new Coluar(colorItem->color(), colorItem->alphaEnabled(), this);
            row->color = colorItem->color();
            connect(row->colorButton, &Coluar::signalChanged, this, &Sialog::slotColorEdited);
            rowLayout->addWidget(row->colorButton);
            rowsLayout->addLayout(rowLayout);
        }
        // Other kinds show nothing; their row only keeps the item so that indexes stay aligned.
        row->item = std::move(item);
        m_rows.push_back(std::move(row));
    }

    auto *buttonsLayout = new QHBoxLayout;
    buttonsLayout->setAlignment(Qt::AlignCenter);
    auto *okButton = new QPushButton(tr("OK"), this);
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    auto *cancelButton = new QPushButton(tr("Cancel"), this);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    buttonsLayout->addWidget(okButton);
    buttonsLayout->addWidget(cancelButton);
    mainLayout->addLayout(buttonsLayout);
}

// Returns null with a warning for an index out of range or a row without a line edit. The pointer
// stays valid until the rows are cleared.
Sialog::Row *Sialog::textRow(int index) const
{
    if (index < 0 || index >= int(m_rows.size()) || !m_rows[index]->lineEdit) {
        qWarning() << "Sialog: no text row" << index;
        return nullptr;
    }
    return m_rows[index].get();
}

Sialog::Row *Sialog::colorRow(int index) const
{
    if (index < 0 || index >= int(m_rows.size()) || !m_rows[index]->colorButton) {
        qWarning() << "Sialog: no colour row" << index;
        return nullptr;
    }
    return m_rows[index].get();
}

QString Sialog::text(int index) const
{
    const Row *row = textRow(index);
    return row ? row->text : QString();
}

float Sialog::floatValue(int index) const { return text(index).toFloat(); }

QColor Sialog::color(int index) const
{
    const Row *row = colorRow(index);
    return row ? row->color : QColor();
}

void Sialog::setText(int index, const QString &text)
{
    Row *row = textRow(index);
    if (!row)
        return;
    // The cast relies on setup() giving line edits only to items of kind 1.
    const auto *item = static_cast<const SialogText *>(row->item.get());
    const QString result = item->validate(text);
    // An empty answer rejects the edit; for an empty text only a number row says so, since an
    // empty answer there cannot be told apart from "accepted as it is".
    const bool numberRow = dynamic_cast<const SialogValue *>(item) != nullptr;
    // In a number row limited to 1..10, "50" becomes "10", while "-" or an emptied field brings
    // back the last accepted text. A plain text row accepts being emptied.
    if (result.isEmpty() && (!text.isEmpty() || numberRow)) {
        row->lineEdit->setText(row->text);
        return;
    }
    row->text = result;
    row->lineEdit->setText(result);
}

// Goes through the text path, so the value is rounded to six significant digits and clamped like
// typed input.
void Sialog::setFloat(int index, float value) { setText(index, formatSialogNumber(value)); }

void Sialog::setColor(int index, const QColor &color)
{
    Row *row = colorRow(index);
    if (!row)
        return;
    row->color = color;
    row->colorButton->setColor(color);
}

void Sialog::slotTextEdited(const QString &text)
{
    // The null check keeps a row without a line edit from matching when there is no sender.
    for (int i = 0; i < int(m_rows.size()); ++i) {
        if (m_rows[i]->lineEdit && m_rows[i]->lineEdit == sender()) {
            setText(i, text);
            return;
        }
    }
}

void Sialog::slotColorEdited(const QColor &color)
{
    for (int i = 0; i < int(m_rows.size()); ++i) {
        if (m_rows[i]->colorButton && m_rows[i]->colorButton == sender()) {
            setColor(i, color);
            return;
        }
    }
}
