#pragma once

#include "volumeview/VolumeView.h"

#include <QColor>

class MPRRenderView;
class QScrollBar;
struct RenderScene;

// The frame of a slice view: an MPRRenderView beside a vertical scroll bar that steps the slice
// plane, one value per slice of layer 0 counted from the box's greater depth.
class MPRView : public VolumeView {
    Q_OBJECT
public:
    // plane: 0 axial, 1 coronal, 2 sagittal. On a parent scene the view shares its layers.
    MPRView(QWidget *parent, RenderScene *parentScene, int plane);

    MPRRenderView *mprRenderView() const;
    int plane() const { return m_plane; }
    QScrollBar *scrollBar() const { return m_scrollBar; }
    void setSwatchColour(const QColor &colour);
    QColor swatchColour() const;
    void setSliderVisible(bool visible);

public slots:
    void onScrollbarValueChanged(int value);
    void onRenderViewMatrixChanged();
    void onCurveAngleChanged(double angle);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // Eye-space depth range and step of layer 0; false without a model.
    bool sliceGeometry(double &minZ, double &step, int &count, double &margin) const;

    int m_plane;
    QScrollBar *m_scrollBar = nullptr;
};
