#pragma once

#include "foundation/Vector3d.h"
#include "volumeview/tools/BasePaintTool.h"
#include "volumeview/tools/BaseToolView.h"

#include <QColor>
#include <QList>
#include <QPair>
#include <QPointF>
#include <QPointer>
#include <QTransform>
#include <QVector>

class BaseControllerTool;
class MPRRenderView;
class QPainter;
class ToolViewContext;

// One line of an orthogonal plane paint tool: where the target view's plane cuts the plane of
// the view that draws it.
struct OrthoLine {
    enum Part { PartNone = 0, PartLine = 1, PartSlab = 2, PartFirstHandle = 3, PartSecondHandle = 4 };

    QPointer<MPRRenderView> target;
    QColor colour{Qt::black};
    int hoveredPart = PartNone;
    // 0 axial, 1 coronal, 2 sagittal, 3 the oblique plane.
    int planeIndex = -1;
    bool showHandles = true;
    bool followsCentre = true;
    bool visible = true;
    bool grabbable = false;
};

// Per-view data a context may hand to the orthogonal plane paint tools: lines of the listed
// views are not drawn, and handles only with the flag set.
class MPROrthoToolData : public BaseToolView::CustomToolData {
public:
    QString key() const override;

    bool showHandles = true;
    QList<MPRRenderView *> excludedViews;
};

// Draws, in a slice view, the lines in which the other views' planes cut this view's plane, with
// rotation handles near their ends and the marks of the target's slab; it keeps the state of the
// pointer over the lines. The geometry is in the pixels of the tool view context.
class MPROrthoPaintTool : public BasePaintTool {
    Q_OBJECT
public:
    enum ToolState {
        Idle = 0,
        Hovering = 1,
        Dragging = 2,
        DrawingOblique = 3,
        ObliqueElsewhere = 4,
        MovingCentre = 5,
        CentreElsewhere = 6,
    };
    Q_ENUM(ToolState)

    // A parameter range [first, second] along a line p1 + t (p2 - p1).
    using Piece = QPair<double, double>;

    static const QString id;

    explicit MPROrthoPaintTool(QObject *parent = nullptr);

    QString toolId() const override;
    void reset() override;
    int overlayOrder() const override;
    bool paintUnderlay(ToolViewContext &context, QPainter *painter) override;
    bool paintsUnderlay() const override { return false; }
    bool paintOverlay(ToolViewContext &context, QPainter *painter) override;
    using BasePaintTool::paintOverlay;
    using BasePaintTool::paintUnderlay;

    // ---- state ---------------------------------------------------------------------------
    ToolState state() const { return m_state; }
    // Emits stateChanged when the state changes.
    void setState(ToolState state);
    void addLine(const OrthoLine &line);
    QVector<OrthoLine> &lines() { return m_lines; }
    const QVector<OrthoLine> &lines() const { return m_lines; }
    bool isShown() const { return m_shown; }
    int obliqueIndex() const { return m_obliqueIndex; }
    QPointF obliqueStart() const { return m_obliqueStart; }
    QPointF obliqueEnd() const { return m_obliqueEnd; }
    void setObliquePoints(const QPointF &start, const QPointF &end);
    double lineWidth() const { return m_lineWidth; }
    int displayMode() const { return m_displayMode; }
    void setDisplayMode(int mode) { m_displayMode = mode; }
    bool handlesHidden() const { return m_handlesHidden; }
    void setHandlesHidden(bool hidden) { m_handlesHidden = hidden; }
    bool isAlwaysShown() const { return m_alwaysShown; }
    void setAlwaysShown(bool on) { m_alwaysShown = on; }
    MPRRenderView *mprView() const;

    // ---- geometry ------------------------------------------------------------------------
    // The end points of line i in the context's pixels; false when the planes are parallel or,
    // with clipping, the line misses the volume's square.
    bool lineEnds(const ToolViewContext &context, int i, bool clip, QPointF &p1, QPointF &p2) const;
    // The crossing of line i with the first other non-oblique line; invalid without one.
    QPointF crossingPoint(const ToolViewContext &context, int i, int *otherLine = nullptr) const;
    // Half the target's slab across line i, in pixels.
    QPointF slabOffset(int i) const;
    // Whether the target of line i renders a slab.
    bool targetRendersSlab(int i) const;
    // The handle positions of a line from its full visible piece; false when it is not visible.
    bool handlePositions(const QSizeF &size, const QPointF &p1, const QPointF &p2, QPointF &h1, QPointF &h2,
                         QPointF &direction) const;
    bool isLineShown(const ToolViewContext &context, int i) const;

    // Where the target's plane cuts the view's plane, in pixels of a context with the transform.
    static bool planeLineEnds(const MPRRenderView *view, const MPRRenderView *target, bool clip,
                              const QTransform &contextTransform, QPointF &p1, QPointF &p2);
    // The point of the view's slice plane under a widget pixel, in model units.
    static Vector3d widgetToModel(const MPRRenderView *view, const QPointF &pixel);

    static QVector<Piece> visiblePieces(const QSizeF &size, const QPointF &p1, const QPointF &p2, bool marks);
    // The smallest distance from the point to the pieces (beyond a piece's end: to that end);
    // infinite without pieces.
    static double pieceDistance(const QPointF &point, const QPointF &p1, const QPointF &p2,
                                const QVector<Piece> &pieces);
    // Whether the point lies on the rotation handle at h that points along u; on a hit the
    // offset of the pointer's angle about the crossing point q (0 when q is invalid).
    bool handleHit(const QPointF &point, const QPointF &h, const QPointF &u, double tolerance, const QPointF &q,
                   double *rotationOffset) const;
    // The pointer's angle about a centre, as the drags measure it (y up).
    static double angleAbout(const QPointF &centre, const QPointF &point);
    // Brings two angles from either side of +-pi together.
    static void unwrapAngles(double &a, double &b);

    // The hover test; answers the line made active (-1 without a hit) and its rotation offset.
    int hoverTest(const ToolViewContext &context, const QPointF &pointer, double *rotationOffset);

signals:
    void stateChanged(MPROrthoPaintTool::ToolState state);

public slots:
    void onControllerActivated(BaseControllerTool *tool);
    void onControllerDeactivated(BaseControllerTool *tool);
    void onControllerToolStateChanged(MPROrthoPaintTool::ToolState state);

private:
    void drawHandle(QPainter *painter, const QPointF &h, const QPointF &u) const;
    const MPROrthoToolData *customData(const ToolViewContext &context) const;

    ToolState m_state = Idle;
    QVector<OrthoLine> m_lines;
    bool m_shown = true;
    int m_obliqueIndex = -1;
    QPointF m_obliqueStart;
    QPointF m_obliqueEnd;
    double m_lineWidth = double(0.15f);
    double m_handleInset = 30.0;
    double m_handleArcLength = 10.0;
    double m_handleRadius = 20.0;
    int m_displayMode = 0;
    bool m_handlesHidden = false;
    bool m_alwaysShown = false;
};
