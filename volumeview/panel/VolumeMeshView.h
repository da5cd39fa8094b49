#pragma once

#include "volumeview/VolumeView.h"

class Info;
class Render;

// The frame of the 3-D scene: the scene widget with the overlay for its tools' result messages,
// under the common title bar. It hosts no volume render view.
class VolumeMeshView : public VolumeView {
    Q_OBJECT
public:
    explicit VolumeMeshView(QWidget *parent = nullptr);

    Render *render() const { return m_render; }
    Info *info() const { return m_info; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    Render *m_render = nullptr;
    Info *m_info = nullptr;
};
