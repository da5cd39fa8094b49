/*
 * Gives paint tools their defaults and short forms of painting and mapping that fetch the context
 * from the owning view. BaseToolView calls setView when it takes a tool in; until then painting
 * returns false and points map to (0, 0).
 */
#include "volumeview/tools/BasePaintTool.h"

#include "volumeview/tools/BaseToolView.h"
#include "volumeview/tools/ToolViewContext.h"

#include <QWidget>

BasePaintTool::BasePaintTool(QObject *parent) : QObject(parent) {}

void BasePaintTool::reset() {}

void BasePaintTool::setView(BaseToolView *view) { m_view = view; }

int BasePaintTool::underlayOrder() const { return 0; }

int BasePaintTool::overlayOrder() const { return 0; }

bool BasePaintTool::paintsUnderlay() const { return true; }

void BasePaintTool::pointsChanged() {}

bool BasePaintTool::paintUnderlay(QPainter *painter)
{
    if (!m_view)
        return false;
    // Built anew for each call, so a resized view or a changed transform takes effect at the next
    // paint.
    ToolViewContext context = m_view->toolViewContext();
    return paintUnderlay(context, painter);
}

bool BasePaintTool::paintOverlay(QPainter *painter)
{
    if (!m_view)
        return false;
    ToolViewContext context = m_view->toolViewContext();
    return paintOverlay(context, painter);
}

QPointF BasePaintTool::mapFromView(const QPointF &point) const
{
    if (!m_view)
        return QPointF();
    return m_view->mapFromView(m_view->toolViewContext(), point);
}

QPointF BasePaintTool::mapToView(const QPointF &point) const
{
    if (!m_view)
        return QPointF();
    return m_view->mapToView(m_view->toolViewContext(), point);
}

void BasePaintTool::updateView()
{
    if (!m_view)
        return;
    // QWidget::update merges repeated calls into one paint event, so a tool may call this after
    // every small change.
    if (QWidget *widget = m_view->toolViewWidget())
        widget->update();
}
