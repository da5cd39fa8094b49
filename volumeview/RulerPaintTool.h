#pragma once

#include "volumeview/tools/BasePaintTool.h"

#include <QPair>
#include <QVector3D>
#include <QVector>

class RulerTool;

// Draws the rulers of its controller whose points lie in the slice shown: segments, dots (red
// for the point under the pointer or being dragged) and the length of the visible segments.
// It reads the controller's fields and owns none of them.
class RulerPaintTool : public BasePaintTool {
    Q_OBJECT
public:
    explicit RulerPaintTool(const RulerTool *controller, QObject *parent = nullptr);

    QString toolId() const override;
    bool paintUnderlay(ToolViewContext &context, QPainter *painter) override;
    bool paintsUnderlay() const override { return false; }
    bool paintOverlay(ToolViewContext &context, QPainter *painter) override;
    // "%1 cm" of a length in millimetres.
    static QString lengthText(double millimetres);

private:
    const QVector3D *m_cursor;
    const QVector<QVector<QVector3D>> *m_ways;
    const QPair<int, int> *m_hovered;
    const QPair<int, int> *m_dragged;
    bool m_mode;
};
