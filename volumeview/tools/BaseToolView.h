#pragma once

#include <QPointF>
#include <QString>
#include <QVector>
#include <QtPlugin>

class BasePaintTool;
class QPainter;
class QWidget;
class ToolViewContext;

// The mixin of every view that hosts paint tools, derived beside QWidget. It owns its paint
// tools (at most one per tool identifier), hands them a ToolViewContext and maps points between
// tool coordinates and widget pixels.
class BaseToolView {
public:
    // Extra per-view data a context can carry to the paint tools, stored under its key.
    class CustomToolData {
    public:
        virtual ~CustomToolData();
        virtual QString key() const = 0;
    };

    BaseToolView();
    BaseToolView(const BaseToolView &) = delete;
    BaseToolView &operator=(const BaseToolView &) = delete;
    // Deletes the paint tools in list order.
    virtual ~BaseToolView();

    // Millimetres per tool unit; -1 when unknown.
    virtual double spacing() const;
    // The view, its widget's size and logical DPI, the identity transform, no custom data.
    virtual ToolViewContext toolViewContext() const;
    // Widget pixel to tool coordinates (through the inverse of the context's transform).
    virtual QPointF mapFromView(const ToolViewContext &context, const QPointF &point) const;
    // Tool coordinates to widget pixel.
    virtual QPointF mapToView(const ToolViewContext &context, const QPointF &point) const;

    // Takes ownership. A null tool is ignored; a tool whose identifier is already present is
    // deleted at once.
    void addPaintTool(BasePaintTool *paintTool);
    BasePaintTool *findPaintTool(const QString &id) const;
    // Delete the paint tool and drop it from the list; false when there is none.
    bool removePaintTool(const QString &id);
    bool removePaintToolAt(int index);
    BasePaintTool *paintTool(int index) const;
    int paintToolCount() const { return m_paintTools.size(); }

    // The two paint passes of the view's paint handler: every paint tool in ascending order of
    // (underlayOrder or overlayOrder, position in the list).
    void paintToolsUnderlay(QPainter *painter);
    void paintToolsOverlay(QPainter *painter);

    // The widget this mixin is part of, or null.
    QWidget *toolViewWidget();
    const QWidget *toolViewWidget() const;

private:
    QVector<BasePaintTool *> orderedPaintTools(bool overlay) const;

    QVector<BasePaintTool *> m_paintTools;
};

#define BaseToolView_iid "org.zentrix.volumeview.BaseToolView"
Q_DECLARE_INTERFACE(BaseToolView, BaseToolView_iid)
