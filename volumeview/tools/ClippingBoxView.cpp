/*
 * Holds the corner, edge and face tables of the unit cube and derives the view's clip planes and
 * point test from the box matrix. The tables share one numbering of corners, edges and faces, on
 * which picking, dragging and plane handles depend, so a change to one must be carried through the
 * others. Changing the matrix alone leaves the planes as they were until updateClipPlanes runs.
 */
#include "volumeview/tools/ClippingBoxView.h"

namespace ClippingBoxCube {

const int edgeCorners[12][2] = {{0, 1}, {1, 3}, {3, 2}, {2, 0}, {1, 5}, {3, 7},
                                {2, 6}, {0, 4}, {4, 5}, {5, 7}, {7, 6}, {6, 4}};
const int faceEdges[6][4] = {{0, 1, 2, 3}, {0, 4, 8, 7}, {1, 5, 9, 4},
                             {2, 6, 10, 5}, {3, 7, 11, 6}, {8, 11, 10, 9}};
// Indexed like faceEdges: the edges of face 2 join corners 1, 3, 7 and 5, which all have x = 1, so
// its outward normal is (1, 0, 0).
const double faceNormals[6][3] = {{0, 0, -1}, {0, -1, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};

Vector3d corner(int k) { return Vector3d(k & 1, (k >> 1) & 1, (k >> 2) & 1); }

int sharedCorner(int edgeA, int edgeB)
{
    for (int a : edgeCorners[edgeA]) {
        for (int b : edgeCorners[edgeB]) {
            if (a == b)
                return a;
        }
    }
    return -1;
}

int otherCorner(int edge, int corner)
{
    if (edgeCorners[edge][0] == corner)
        return edgeCorners[edge][1];
    if (edgeCorners[edge][1] == corner)
        return edgeCorners[edge][0];
    return -1;
}

bool faceHasCorner(int face, int corner)
{
    for (int edge : faceEdges[face]) {
        if (edgeCorners[edge][0] == corner || edgeCorners[edge][1] == corner)
            return true;
    }
    return false;
}

} // namespace ClippingBoxCube

ClippingBoxView::ClippingBoxView() = default;

void ClippingBoxView::resetBox()
{
    resetBoxToVolume();
    updateClipPlanes();
    boxChanging();
    boxChangeFinished();
}

void ClippingBoxView::updateClipPlanes()
{
    using namespace ClippingBoxCube;
    for (int face = 0; face < 6; ++face) {
        const Vector3d outward(faceNormals[face][0], faceNormals[face][1], faceNormals[face][2]);
        const Vector3d n = (-m_boxMatrix.mapVector(outward)).normalized();
        const Vector3d p = m_boxMatrix.mapPoint(corner(edgeCorners[faceEdges[face][0]][0]));
        // With an identity matrix, face 2 gives n = (-1, 0, 0) and d = -1, which keeps -x >= -1,
        // that is x <= 1.
        setClipPlane(face, n.x, n.y, n.z, dot(n, p));
    }
}

bool ClippingBoxView::isPointClipped(const Vector3d &point) const
{
    if (!m_enabled)
        return false;
    bool invertible = false;
    const Matrix4x4d inverse = m_boxMatrix.inverted(&invertible);
    if (!invertible)
        return false;
    // In unit-cube coordinates the test is a range check; points exactly on a face count as
    // inside.
    const Vector3d unit = inverse.mapPoint(point);
    for (double c : {unit.x, unit.y, unit.z}) {
        if (c < 0.0 || c > 1.0)
            return true;
    }
    return false;
}

int ClippingBoxView::clipPlaneHandle(int face) const
{
    return face >= 0 && face < 6 ? m_clipPlanes[face] : 0;
}

void ClippingBoxView::setClipPlaneHandle(int face, int handle)
{
    if (face >= 0 && face < 6)
        m_clipPlanes[face] = handle;
}
