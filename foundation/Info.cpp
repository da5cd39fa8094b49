/*
 * Builds a translucent panel with a close button above a text label. showText fills the label,
 * fits the panel to it and shows it; the button only hides the panel, so the next text reuses the
 * same widgets. setFontSize styles the label and sizes the button, so it needs both to exist.
 */
#include "foundation/Info.h"

#include "resources/BuiltInResources.h"

#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr int defaultFontSize = 10;
constexpr int panelMargin = 5;
} // namespace

Info::Info(QWidget *parent) : QWidget(parent)
{
    initBuiltInResources();
    m_closeButton = new QToolButton(this);
    m_closeButton->setIcon(QIcon(QStringLiteral(":/remove-10")));
    m_closeButton->setFixedSize(20, 20);
    connect(m_closeButton, &QToolButton::clicked, this, &Info::slotClose);
    m_label = new QLabel(this);

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(panelMargin, panelMargin, panelMargin, panelMargin);
    layout->addWidget(m_closeButton, 0, Qt::AlignRight | Qt::AlignTop);
    layout->addWidget(m_label, 0);

    setFontSize(defaultFontSize);
    // An explicit hide also keeps the panel from appearing together with its parent.
    hide();
}

void Info::setFontSize(int size)
{
    m_label->setStyleSheet(QStringLiteral("QLabel { background-color : rgba(0, 0, 0, 0); color : "
                                          "rgba(255, 100, 100, 255); font-size: %1px}")
                               .arg(size));
    // Integer division rounds down: the default 10 gives 20 / 3 = 6 pixels, which replaces the 20
    // set at construction.
    const int buttonSide = (2 * size) / 3;
    m_closeButton->setFixedSize(buttonSide, buttonSide);
}

void Info::showText(const QString &text)
{
    m_label->setText(text);
    adjustSize();
    show();
}

void Info::slotClose(bool) { hide(); }

void Info::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 32));
}
