/*
 * Shows a colour as an icon on a square tool button and lets the user change it through a modal
 * dialog. The stored colour is the single source: setColor, an accepted dialog and a resize redraw
 * the swatch from it through updateSwatch, but only an accepted dialog emits signalChanged.
 */
#include "foundation/Coluar.h"

#include <QColorDialog>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <QToolButton>

namespace {
constexpr int buttonSize = 24;
constexpr int swatchMargin = 10;
constexpr int backgroundDarkness = 150;
} // namespace

Coluar::Coluar(QWidget *parent) : Coluar(QColor(255, 255, 255, 255), true, parent) {}

Coluar::Coluar(const QColor &color, QWidget *parent) : Coluar(color, true, parent) {}

Coluar::Coluar(const QColor &color, bool alphaEnabled, QWidget *parent)
    : QWidget(parent), m_color(color), m_button(new QToolButton(this)), m_alphaEnabled(alphaEnabled)
{
    connect(m_button, &QToolButton::clicked, this, &Coluar::slotClick);
    setFixedSize(buttonSize, buttonSize);
    updateSwatch(size());
}

void Coluar::setColor(const QColor &color)
{
    m_color = color;
    updateSwatch(size());
}

void Coluar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateSwatch(event->size());
}

void Coluar::slotClick(bool)
{
    QColorDialog dialog(m_color, this);
    dialog.setOption(QColorDialog::ShowAlphaChannel, m_alphaEnabled);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Colour and swatch are updated before the signal, so a slot that reads color() gets the new
    // value.
    m_color = dialog.selectedColor();
    updateSwatch(size());
    emit signalChanged(m_color);
}

void Coluar::updateSwatch(const QSize &size)
{
    const QSize swatchSize(size.width() - swatchMargin, size.height() - swatchMargin);
    if (swatchSize.isEmpty())
        return;
    QPixmap swatch(swatchSize);
    QColor background = m_color;
    background.setAlpha(255);
    swatch.fill(background.darker(backgroundDarkness));
    {
        QPainter painter(&swatch);
        painter.setPen(QColor(0, 0, 0, 255));
        painter.setBrush(m_color);
        // The one-pixel pen makes the drawn rectangle a pixel larger than asked, so a 14-pixel
        // swatch needs 13 here to keep its right and bottom border.
        painter.drawRect(0, 0, swatch.width() - 1, swatch.height() - 1);
    }
    m_button->setIcon(QIcon(swatch));
    m_button->setFixedSize(size);
    m_button->setIconSize(swatch.size());
}
