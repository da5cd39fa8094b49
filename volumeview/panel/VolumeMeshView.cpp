/*
 * Stacks the 3-D scene widget and its message overlay in one grid cell under the title bar, and
 * passes clicks on the scene on as selection of the frame.
 */
#include "volumeview/panel/VolumeMeshView.h"

#include "foundation/Info.h"
#include "scene/Render.h"

#include <QGridLayout>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

VolumeMeshView::VolumeMeshView(QWidget *parent) : VolumeView(parent)
{
    QVBoxLayout *layout = buildFrame(false);
    auto *content = new QGridLayout();
    content->setContentsMargins(0, 0, 0, 0);
    m_render = new Render(this, nullptr);
    m_info = new Info(this);
    m_render->setInfo(m_info);
    content->addWidget(m_render, 0, 0);
    content->addWidget(m_info, 0, 0, Qt::AlignHCenter | Qt::AlignTop | Qt::AlignVCenter);
    layout->addLayout(content);
    connect(m_render, &Render::clicked, this, &VolumeView::onRenderViewSelected);
}

// A height of 480 gives size 16; below 390 it stays at 13, and from 600 up at 20.
void VolumeMeshView::resizeEvent(QResizeEvent *event)
{
    // The message text grows with the frame, within readable bounds.
    m_info->setFontSize(std::min(std::max(event->size().height() / 30, 13), 20));
    VolumeView::resizeEvent(event);
}
