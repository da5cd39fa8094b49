/*
 * Fills the frame's layout with one expanding, margin-free VolumeRenderView, registers it through
 * setRenderView and passes its viewSelected signal on to onRenderViewSelected.
 */
#include "volumeview/Volume3DView.h"

#include "engine/VolumeEngine.h"
#include "volumeview/VolumeRenderView.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

Volume3DView::Volume3DView(Scene *meshScene, QWidget *parent) : VolumeView(parent)
{
    QVBoxLayout *layout = buildFrame(false);
    auto *content = new QHBoxLayout();
    content->setContentsMargins(0, 0, 0, 0);
    auto *view = new VolumeRenderView(meshScene, this, nullptr, ProjectionPerspective);
    view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setRenderView(view);
    content->addWidget(view);
    layout->addLayout(content);
    connect(view, &VolumeRenderView::viewSelected, this, &VolumeView::onRenderViewSelected);
}

QWidget *Volume3DView::renderView() const { return m_renderView; }

// The cast checks the type at run time, so the result is null when m_renderView is null or another
// kind of widget.
VolumeRenderView *Volume3DView::volumeRenderView() const { return qobject_cast<VolumeRenderView *>(m_renderView); }
