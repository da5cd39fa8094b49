/*
 * Builds the title bar, switches its buttons and turns clicks into signals that carry the frame
 * itself. The constructor creates no child widgets; they stay null until buildFrame runs, which is
 * why the setters test their pointers. A click on a title button first swaps the two buttons and
 * then emits, while the frame leaves its own size and place to the receiver.
 */
#include "volumeview/VolumeView.h"

#include "foundation/TitleWidget.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QToolButton *titleButton(QWidget *parent, const QString &icon)
{
    auto *button = new QToolButton(parent);
    button->setIcon(QIcon(icon));
    button->setIconSize(QSize(18, 18));
    button->setFixedSize(18, 18);
    button->setAutoRaise(true);
    return button;
}

} // namespace

VolumeView::VolumeView(QWidget *parent) : QFrame(parent)
{
    setFrameStyle(QFrame::StyledPanel | QFrame::Plain);
    setObjectName(QStringLiteral("MPRView"));
    setAcceptDrops(true);
}

QWidget *VolumeView::renderView() const { return m_renderView; }

QVBoxLayout *VolumeView::buildFrame(bool withSwatch)
{
    m_titleBar = new TitleWidget(this);
    auto *bar = new QHBoxLayout(m_titleBar);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(2);
    bar->addSpacing(2);
    if (withSwatch) {
        m_swatch = new QLabel(m_titleBar);
        m_swatch->setFixedSize(16, 8);
        // Starts hidden and takes no room in the bar until setHeaderVisible(true) shows it.
        m_swatch->hide();
        bar->addWidget(m_swatch);
    }
    m_caption = new QLabel(m_titleBar);
    bar->addWidget(m_caption);
    bar->addStretch();
    m_restoreButton = titleButton(m_titleBar, QStringLiteral(":/cut_restore"));
    m_restoreButton->hide();
    bar->addWidget(m_restoreButton);
    m_maximizeButton = titleButton(m_titleBar, QStringLiteral(":/cut_up"));
    bar->addWidget(m_maximizeButton);
    connect(m_maximizeButton, &QToolButton::clicked, this, &VolumeView::onViewMaximized);
    connect(m_restoreButton, &QToolButton::clicked, this, &VolumeView::onViewUnmaximized);
    connect(m_titleBar, &TitleWidget::clicked, this, &VolumeView::onTitleClicked);

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(m_titleBar);
    return layout;
}

void VolumeView::setTitle(const QString &title)
{
    // A title set before buildFrame is dropped, not kept for later; title() then returns an empty
    // string.
    if (m_caption)
        m_caption->setText(title);
}

QString VolumeView::title() const { return m_caption ? m_caption->text() : QString(); }

void VolumeView::setSelected(bool selected)
{
    setObjectName(selected ? QStringLiteral("MPRView_selected") : QStringLiteral("MPRView"));
    if (selected && m_renderView)
        m_renderView->setFocus();
    // Qt does not match style sheet rules again when only the object name changes; taking the
    // style off and putting it back makes the new name count.
    style()->unpolish(this);
    style()->polish(this);
    update();
}

// The two buttons are opposites here: false brings up the restore button. To hide both, use
// setMaximizable(false).
void VolumeView::setMaximizeButtonVisible(bool visible)
{
    if (m_maximizeButton)
        m_maximizeButton->setVisible(visible);
    if (m_restoreButton)
        m_restoreButton->setVisible(!visible);
}

void VolumeView::setMaximizable(bool maximizable)
{
    m_maximizable = maximizable;
    if (m_maximizeButton && m_restoreButton) {
        m_maximizeButton->setVisible(maximizable);
        // Hidden in both cases, so the frame falls back to its unmaximised buttons.
        m_restoreButton->hide();
    }
}

void VolumeView::setHeaderVisible(bool visible)
{
    if (m_swatch)
        m_swatch->setVisible(visible);
    if (m_caption)
        m_caption->setVisible(visible);
}

void VolumeView::onViewMaximized()
{
    // The buttons change before the signal goes out, so a directly connected receiver finds the
    // new state and can still override it.
    if (m_maximizeButton)
        m_maximizeButton->hide();
    if (m_restoreButton)
        m_restoreButton->show();
    emit viewMaximized(this);
}

void VolumeView::onViewUnmaximized()
{
    if (m_maximizeButton)
        m_maximizeButton->show();
    if (m_restoreButton)
        m_restoreButton->hide();
    emit viewUnmaximized(this);
}

// Takes the focus and reports the click, but does not change the selected look; that takes a call
// to setSelected.
void VolumeView::onTitleClicked()
{
    if (m_renderView)
        m_renderView->setFocus();
    emit viewSelected(this);
}

void VolumeView::onRenderViewSelected() { onTitleClicked(); }
