#include "volumeview/panel/MPRMeshPaintTool.h"

#include "foundation/Matrix4x4d.h"
#include "mesh/gl/MeshGeometry.h"
#include "scene/Model3D.h"
#include "scene/Scene.h"
#include "volumeview/MPRRenderView.h"
#include "volumeview/VolumeModel.h"

#include <QPainter>
#include <QPen>

#include <cmath>

namespace {

MPRRenderView *sliceViewOf(BaseToolView *view)
{
    return view ? qobject_cast<MPRRenderView *>(view->toolViewWidget()) : nullptr;
}

} // namespace

const QString MPRMeshPaintTool::id = QStringLiteral("EEDB3A36-1945-4D87-9818-D2151DA1EF6A");

MPRMeshPaintTool::MPRMeshPaintTool(QObject *parent) : BasePaintTool(parent) {}

MPRMeshPaintTool::~MPRMeshPaintTool() = default;

QString MPRMeshPaintTool::toolId() const { return id; }

bool MPRMeshPaintTool::paintUnderlay(ToolViewContext &, QPainter *) { return false; }

bool MPRMeshPaintTool::paintOverlay(ToolViewContext &, QPainter *painter)
{
    MPRRenderView *view = sliceViewOf(this->view());
    Scene *scene = view ? view->sceneModels() : nullptr;
    VolumeModel *model = view ? view->volumeModel(0) : nullptr;
    Matrix4x4d patientToVoxel;
    if (!scene || !model || !painter || model->inverseModelMatrix(patientToVoxel) != MatrixOk)
        return false;
    const QMatrix4x4 toVoxel = patientToVoxel.toQMatrix4x4();
    int total = 0;
    for (int i = 0; i < scene->count(); ++i) {
        if (!scene->modelInfo(i).visible)
            continue;
        const QMatrix4x4 meshToVoxel = toVoxel * (scene->segmentationMatrix(i) * scene->meshMatrix(i));
        int drawn = 0;
        drawModelContour(0, scene->model(i), meshToVoxel, painter, &drawn);
        total += drawn;
    }
    return total > 0;
}

void MPRMeshPaintTool::drawModelContour(int layer, Model3D *model, const QMatrix4x4 &meshToVoxel, QPainter *painter,
                                        int *count)
{
    MPRRenderView *view = sliceViewOf(this->view());
    MeshGeometry *geometry = model ? model->geometry() : nullptr;
    if (!view || !geometry || !geometry->glMesh() || !painter || !count)
        return;
    *count = 0;
    QColor colour = model->material().diffuse;
    if (!colour.isValid())
        colour = Qt::red;
    const Matrix4x4d m = matrixFromQMatrix4x4(meshToVoxel);
    Matrix4x4d voxelToEye;
    if (!view->layerViewMatrix(voxelToEye, layer))
        return;
    // The slice plane is the eye depth 0: in voxels n . v = n . o, with n the eye z row and o
    // the eye origin.
    Vector3d n(voxelToEye(2, 0), voxelToEye(2, 1), voxelToEye(2, 2));
    n = n.normalized();
    const Matrix4x4d eyeToVoxel = voxelToEye.inverted();
    const Vector3d o(eyeToVoxel(0, 3), eyeToVoxel(1, 3), eyeToVoxel(2, 3));
    // In the mesh's coordinates the plane passes through the preimage of o; its normal is the
    // transpose of the linear part applied to n, which stays normal to the plane under any
    // scaling of the axes.
    const Vector3d normal = m.transposed().mapVector(n);
    const Vector3d point = m.inverted().mapPoint(o);
    const double plane[4] = {normal.x, normal.y, normal.z, dot(point, normal)};
    QPen pen(Qt::red);
    painter->setPen(pen);
    QVector<QPair<int, int>> tags;
    const QVector<ContourSegment> segments = geometry->intersectPlane(plane, &tags, int(colour.rgb()));
    for (int s = 0; s < segments.size(); ++s) {
        pen.setColor(QColor::fromRgb(QRgb(s < tags.size() ? tags[s].first : int(colour.rgb()))));
        painter->setPen(pen);
        const ContourSegment &segment = segments[s];
        const QVector3D a = meshToVoxel.map(QVector3D(float(segment.start[0]), float(segment.start[1]),
                                                      float(segment.start[2])));
        const QVector3D b =
            meshToVoxel.map(QVector3D(float(segment.end[0]), float(segment.end[1]), float(segment.end[2])));
        painter->drawLine(QLineF(view->projectFromLayer2D(a, layer, true), view->projectFromLayer2D(b, layer, true)));
        ++*count;
    }
}
