/*
 * Keeps a vertical scroll bar and the depth of layer 0 in step, in both directions. A changed
 * model matrix or volume resets the bar's range and value, while a changed bar value shifts the
 * model matrix along the eye's depth axis. Both slots take their numbers from sliceGeometry(), so
 * they agree on which value belongs to which depth.
 */
#include "volumeview/MPRView.h"

#include "engine/VolumeEngine.h"
#include "volumeview/MPRRenderView.h"
#include "volumeview/VolumeModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

MPRView::MPRView(QWidget *parent, RenderScene *parentScene, int plane) : VolumeView(parent), m_plane(plane)
{
    QVBoxLayout *layout = buildFrame(true);
    auto *content = new QHBoxLayout();
    content->setContentsMargins(0, 0, 0, 0);
    auto *view = new MPRRenderView(this, parentScene);
    view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setRenderView(view);
    m_scrollBar = new QScrollBar(Qt::Vertical, this);
    m_scrollBar->setMinimum(0);
    m_scrollBar->setSingleStep(1);
    m_scrollBar->setPageStep(1);
    content->addWidget(view);
    content->addWidget(m_scrollBar);
    layout->addLayout(content);
    connect(view, &VolumeRenderView::viewSelected, this, &VolumeView::onRenderViewSelected);
    connect(view, &VolumeRenderView::modelMatrixChanged, this, &MPRView::onRenderViewMatrixChanged);
    connect(view, &VolumeRenderView::volumeModelChanged, this, &MPRView::onRenderViewMatrixChanged);
    connect(m_scrollBar, &QScrollBar::valueChanged, this, &MPRView::onScrollbarValueChanged);
}

MPRRenderView *MPRView::mprRenderView() const { return qobject_cast<MPRRenderView *>(m_renderView); }

void MPRView::setSwatchColour(const QColor &colour)
{
    if (!m_swatch)
        return;
    QPixmap pixmap(m_swatch->size());
    pixmap.fill(colour);
    m_swatch->setPixmap(pixmap);
    m_swatch->show();
}

QColor MPRView::swatchColour() const
{
    const QPixmap pixmap = m_swatch ? m_swatch->pixmap(Qt::ReturnByValue) : QPixmap();
    if (pixmap.isNull())
        return QColor(Qt::black);
    return QColor(pixmap.toImage().pixel(0, 0));
}

void MPRView::setSliderVisible(bool visible) { m_scrollBar->setVisible(visible); }

bool MPRView::sliceGeometry(double &minZ, double &step, int &count, double &margin) const
{
    MPRRenderView *view = mprRenderView();
    VolumeModel *model = view ? view->volumeModel(0) : nullptr;
    double box[6];
    if (!model || !view->layerBox(0, false, box))
        return false;
    const double unit = model->volumeExtent();
    step = unit > 0.0 ? model->sliceSpacing() / unit : 0.0;
    // Written as a negated test so that NaN fails along with zero; step is a divisor from here on.
    if (!(step > 0.0))
        return false;
    const double d = box[5] - box[2];
    // Only whole steps count, and the remainder is split between both ends: depth 1.05 with step
    // 0.1 gives count 10 and margin 0.025.
    count = int(std::floor(d / step));
    margin = (d - step * count) / 2.0;
    minZ = box[2];
    return true;
}

void MPRView::onRenderViewMatrixChanged()
{
    double minZ, step, margin;
    int n;
    if (!sliceGeometry(minZ, step, n, margin))
        return;
    // Without the blocker, either setter could run onScrollbarValueChanged() and snap the volume
    // to a whole step while it is being moved.
    const QSignalBlocker blocker(m_scrollBar);
    if (m_scrollBar->maximum() != n)
        m_scrollBar->setMaximum(n);
    // Finds the step nearest eye depth 0: minZ -0.5, margin 0.025 and step 0.1 give 4.75, so e is
    // 5, and with n at 10 the value is 5.
    const int e = int(std::floor(-(minZ + margin) / step + 0.5));
    const int value = n - std::max(0, std::min(n, e));
    if (m_scrollBar->value() != value)
        m_scrollBar->setValue(value);
}

void MPRView::onScrollbarValueChanged(int value)
{
    double minZ, step, margin;
    int n;
    MPRRenderView *view = mprRenderView();
    if (!sliceGeometry(minZ, step, n, margin))
        return;
    // Brings minZ + margin to step * (value - n), which onRenderViewMatrixChanged() turns back
    // into the same value. The view is not null here, as sliceGeometry() fails without one.
    const double t = step * (value - n) - margin - minZ;
    Matrix4x4d current;
    view->modelMatrix(current);
    const Matrix4x4d moved = translationMatrix(0.0, 0.0, t) * current;
    view->setModelMatrix(moved);
    view->requestRender();
    view->repaint();
}

void MPRView::onCurveAngleChanged(double angle) { m_scrollBar->setValue(-qRound(angle)); }

void MPRView::resizeEvent(QResizeEvent *) {}
