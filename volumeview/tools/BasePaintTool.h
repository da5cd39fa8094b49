#pragma once

#include <QObject>
#include <QPointF>
#include <QString>

class BaseToolView;
class QPainter;
class ToolViewContext;

// The drawing half of a tool pair: paints into the view that owns it, once before the view's
// image (underlay) and once after the image and its texts (overlay).
class BasePaintTool : public QObject {
    Q_OBJECT
public:
    explicit BasePaintTool(QObject *parent = nullptr);

    // Equal to the identifier of the controller tool of the pair.
    virtual QString toolId() const = 0;
    virtual void reset();
    virtual void setView(BaseToolView *view);
    virtual int underlayOrder() const;
    virtual int overlayOrder() const;
    virtual bool paintUnderlay(ToolViewContext &context, QPainter *painter) = 0;
    // Whether paintUnderlay may draw anything; a view whose picture hides nothing below it may
    // then leave its background unpainted.
    virtual bool paintsUnderlay() const;
    virtual bool paintOverlay(ToolViewContext &context, QPainter *painter) = 0;
    // Called by a controller after it changed the points this painter shows.
    virtual void pointsChanged();

    BaseToolView *view() const { return m_view; }
    // Both take the view's current context; false without a view.
    bool paintUnderlay(QPainter *painter);
    bool paintOverlay(QPainter *painter);
    // Through the view's mappings with its current context; (0, 0) without a view.
    QPointF mapFromView(const QPointF &point) const;
    QPointF mapToView(const QPointF &point) const;
    // Schedules a repaint of the view when it is a widget.
    void updateView();

private:
    BaseToolView *m_view = nullptr;
};
