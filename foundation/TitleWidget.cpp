/*
 * Reports a mouse press of whichever button, then passes the event on to the parent.
 */
#include "foundation/TitleWidget.h"

#include <QMouseEvent>

TitleWidget::TitleWidget(QWidget *parent) : QWidget(parent) {}

void TitleWidget::mousePressEvent(QMouseEvent *event)
{
    emit clicked();
    event->ignore();
}
