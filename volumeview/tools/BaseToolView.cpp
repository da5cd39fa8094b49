/*
 * Owns a view's paint tools and runs them in its two paint passes. A tool enters through
 * addPaintTool, is found by its identifier and stays until it is removed or the view dies.
 * Painting goes through a sorted copy, so the stored list keeps its insertion order. Deleting a
 * tool emits its destroyed signal, by which a controller tool bound to it lets go.
 */
#include "volumeview/tools/BaseToolView.h"

#include "volumeview/tools/BasePaintTool.h"
#include "volumeview/tools/ToolViewContext.h"

#include <QWidget>

#include <algorithm>

BaseToolView::CustomToolData::~CustomToolData() = default;

BaseToolView::BaseToolView() = default;

BaseToolView::~BaseToolView()
{
    // Taken out of the list first, so that nothing reached from a tool's destructor sees a
    // half-deleted list.
    const QVector<BasePaintTool *> tools = std::move(m_paintTools);
    m_paintTools.clear();
    for (BasePaintTool *tool : tools)
        delete tool;
}

double BaseToolView::spacing() const { return -1.0; }

ToolViewContext BaseToolView::toolViewContext() const
{
    const QWidget *widget = toolViewWidget();
    // Without a widget the context has an empty size and a DPI of 0, which a paint tool must not
    // divide by.
    if (!widget)
        return ToolViewContext(const_cast<BaseToolView *>(this), QSize(), 0, 0);
    return ToolViewContext(const_cast<BaseToolView *>(this), widget->size(), widget->logicalDpiX(),
                           widget->logicalDpiY());
}

QPointF BaseToolView::mapFromView(const ToolViewContext &context, const QPointF &point) const
{
    // QTransform::inverted yields the identity when the matrix cannot be inverted, so the point
    // then comes back unchanged.
    return context.transform().inverted().map(point);
}

QPointF BaseToolView::mapToView(const ToolViewContext &context, const QPointF &point) const
{
    return context.transform().map(point);
}

void BaseToolView::addPaintTool(BasePaintTool *paintTool)
{
    if (!paintTool)
        return;
    // The first tool with an identifier wins. The caller's pointer is dangling after a rejected
    // duplicate, so use findPaintTool afterwards instead of keeping it.
    if (findPaintTool(paintTool->toolId())) {
        delete paintTool;
        return;
    }
    m_paintTools.append(paintTool);
    paintTool->setView(this);
}

BasePaintTool *BaseToolView::findPaintTool(const QString &id) const
{
    for (BasePaintTool *tool : m_paintTools) {
        if (tool->toolId() == id)
            return tool;
    }
    return nullptr;
}

bool BaseToolView::removePaintTool(const QString &id)
{
    for (int i = 0; i < m_paintTools.size(); ++i) {
        if (m_paintTools.at(i)->toolId() == id)
            return removePaintToolAt(i);
    }
    return false;
}

bool BaseToolView::removePaintToolAt(int index)
{
    if (index < 0 || index >= m_paintTools.size())
        return false;
    // Taken out before the deletion, so a lookup made while the tool is destroyed no longer finds
    // it. Later tools move down by one index.
    BasePaintTool *tool = m_paintTools.takeAt(index);
    delete tool;
    return true;
}

BasePaintTool *BaseToolView::paintTool(int index) const
{
    if (index < 0 || index >= m_paintTools.size())
        return nullptr;
    return m_paintTools.at(index);
}

QVector<BasePaintTool *> BaseToolView::orderedPaintTools(bool overlay) const
{
    QVector<BasePaintTool *> tools = m_paintTools;
    // A stable sort keeps list order among equal values: tools A, B, C with orders 0, -1, 0 paint
    // as B, A, C, and C covers A where they overlap.
    std::stable_sort(tools.begin(), tools.end(), [overlay](BasePaintTool *a, BasePaintTool *b) {
        return overlay ? a->overlayOrder() < b->overlayOrder() : a->underlayOrder() < b->underlayOrder();
    });
    return tools;
}

void BaseToolView::paintToolsUnderlay(QPainter *painter)
{
    for (BasePaintTool *tool : orderedPaintTools(false))
        tool->paintUnderlay(painter);
}

void BaseToolView::paintToolsOverlay(QPainter *painter)
{
    for (BasePaintTool *tool : orderedPaintTools(true))
        tool->paintOverlay(painter);
}

// The cross-cast works on the complete object. While the constructor or destructor of this base
// runs, the widget part is not reachable and the result is null.
QWidget *BaseToolView::toolViewWidget() { return dynamic_cast<QWidget *>(this); }

const QWidget *BaseToolView::toolViewWidget() const { return dynamic_cast<const QWidget *>(this); }
