#pragma once

#include "foundation/Matrix4x4d.h"
#include "volumeview/tools/Base3DView.h"
#include "volumeview/tools/BaseToolView.h"

#include <QtPlugin>

// The unit cube of the clipping box: corner k is (k & 1, (k >> 1) & 1, (k >> 2) & 1); each face
// lists four edges in ring order, each sharing a corner with the next.
namespace ClippingBoxCube {
extern const int edgeCorners[12][2];
extern const int faceEdges[6][4];
extern const double faceNormals[6][3];
Vector3d corner(int k);
// The corner shared by two edges, or -1.
int sharedCorner(int edgeA, int edgeB);
// The other end of the edge, or -1 when the corner is not on it.
int otherCorner(int edge, int corner);
bool faceHasCorner(int face, int corner);
} // namespace ClippingBoxCube

// The mixin of a 3-D view that holds a clipping box: a matrix from the unit cube to voxel
// coordinates of the first layer, whose six faces become the view's clip planes. Views derive
// it beside QWidget; since QWidget has its own isEnabled, they call this one qualified.
class ClippingBoxView : public Base3DView, public BaseToolView {
public:
    ClippingBoxView();

    // Sets the box to enclose the first layer's volume with a margin.
    virtual void resetBoxToVolume() = 0;
    // Creates the six clip planes and keeps their handles.
    virtual void createClipPlanes() = 0;
    // Points p with a px + b py + c pz >= d are kept; marks the box enabled.
    virtual void setClipPlane(int face, double a, double b, double c, double d) = 0;
    // A change of the box is under way: render at interactive quality.
    virtual void boxChanging() = 0;
    // The change is over: back to full quality, announce the end.
    virtual void boxChangeFinished() = 0;
    virtual void repaintView() = 0;
    // The box that fits the model, in voxel coordinates: x0, y0, z0, x1, y1, z1.
    virtual bool modelBounds(double *bounds) = 0;
    // The voxels the current preset makes visible: x0, y0, z0, x1, y1, z1.
    virtual bool visibleVoxelBounds(int *bounds) = 0;
    // resetBoxToVolume, updateClipPlanes, boxChanging and boxChangeFinished.
    virtual void resetBox();

    Matrix4x4d boxMatrix() const { return m_boxMatrix; }
    void setBoxMatrix(const Matrix4x4d &matrix) { m_boxMatrix = matrix; }
    bool isEnabled() const { return m_enabled; }
    // One plane per face, its normal pointing into the box.
    void updateClipPlanes();
    // True when the box is enabled and the voxel point lies outside it.
    bool isPointClipped(const Vector3d &point) const;

protected:
    void setBoxEnabled(bool enabled) { m_enabled = enabled; }
    int clipPlaneHandle(int face) const;
    void setClipPlaneHandle(int face, int handle);

private:
    Matrix4x4d m_boxMatrix;
    int m_clipPlanes[6] = {0, 0, 0, 0, 0, 0};
    bool m_enabled = false;
};

#define ClippingBoxView_iid "org.zentrix.volumeview.ClippingBoxView"
Q_DECLARE_INTERFACE(ClippingBoxView, ClippingBoxView_iid)
