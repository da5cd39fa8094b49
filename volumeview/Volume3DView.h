#pragma once

#include "volumeview/VolumeView.h"

class Scene;
class VolumeRenderView;

// The frame of the 3-D volume rendering: a perspective VolumeRenderView that draws the scene's
// meshes through its mesh paint tools.
class Volume3DView : public VolumeView {
    Q_OBJECT
public:
    Volume3DView(Scene *meshScene, QWidget *parent = nullptr);

    QWidget *renderView() const override;
    VolumeRenderView *volumeRenderView() const;
};
