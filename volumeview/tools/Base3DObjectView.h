#pragma once

#include "foundation/Matrix4x4d.h"

#include <QtPlugin>

// How a tool reaches the rotation of a 3-D view.
class Base3DObjectView {
public:
    virtual ~Base3DObjectView();
    // The view's rotation relative to its initial orientation; false when there is none.
    virtual bool viewMatrix(Matrix4x4d &matrix) const = 0;
    virtual bool isVolumeView() const;
};

#define Base3DObjectView_iid "org.zentrix.volumeview.Base3DObjectView"
Q_DECLARE_INTERFACE(Base3DObjectView, Base3DObjectView_iid)
