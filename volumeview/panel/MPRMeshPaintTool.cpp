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

bool MPRMeshPaintTool::meshPlane(int layer, const QMatrix4x4 &meshToVoxel, double *plane) const
{
    const MPRRenderView *view = sliceViewOf(this->view());
    Matrix4x4d voxelToEye;
    if (!view || !view->layerViewMatrix(voxelToEye, layer))
        return false;
    // The slice plane is the eye depth 0: in voxels n . v = n . o, with n the eye z row and o
    // the eye origin.
    const Vector3d n = Vector3d(voxelToEye(2, 0), voxelToEye(2, 1), voxelToEye(2, 2)).normalized();
    const Matrix4x4d eyeToVoxel = voxelToEye.inverted();
    const Vector3d o(eyeToVoxel(0, 3), eyeToVoxel(1, 3), eyeToVoxel(2, 3));
    // In the mesh's coordinates the plane passes through the preimage of o; its normal is the
    // transpose of the linear part applied to n, which stays normal to the plane under any
    // scaling of the axes.
    const Matrix4x4d m = matrixFromQMatrix4x4(meshToVoxel);
    const Vector3d normal = m.transposed().mapVector(n);
    const Vector3d point = m.inverted().mapPoint(o);
    plane[0] = normal.x;
    plane[1] = normal.y;
    plane[2] = normal.z;
    plane[3] = dot(point, normal);
    return true;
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
    double plane[4];
    if (!meshPlane(layer, meshToVoxel, plane))
        return;
    Matrix4x4d voxelToClip;
    if (!view->layerClipMatrix(voxelToClip, layer))
        return;
    // Each end point goes mesh -> voxel -> clip, then through the view's pixel mapping, which is
    // affine: taken once from three points instead of per point.
    const Matrix4x4d meshToClip = voxelToClip * matrixFromQMatrix4x4(meshToVoxel);
    const QPointF origin = view->normalizedToWidget(QPointF(0, 0));
    const QPointF ex = view->normalizedToWidget(QPointF(1, 0)) - origin;
    const QPointF ey = view->normalizedToWidget(QPointF(0, 1)) - origin;
    const QTransform ndcToWidget(ex.x(), ex.y(), ey.x(), ey.y(), origin.x(), origin.y());
    const auto toWidget = [&](const double *p) {
        const Vector4d in{p[0], p[1], p[2], 1.0};
        Vector4d out;
        matrixMapVector4(&out, &meshToClip, &in);
        const double w = out.w != 0.0 ? out.w : 1.0;
        return ndcToWidget.map(QPointF(out.x / w, out.y / w));
    };

    QPen pen(Qt::red);
    painter->setPen(pen);
    QVector<QPair<int, int>> tags;
    const QVector<ContourSegment> segments = geometry->intersectPlane(plane, &tags, int(colour.rgb()));
    // Runs of one tag colour go to the painter together.
    QVector<QLineF> run;
    run.reserve(segments.size());
    QRgb runColour = 0;
    const auto flush = [&] {
        if (run.isEmpty())
            return;
        pen.setColor(QColor::fromRgb(runColour));
        painter->setPen(pen);
        painter->drawLines(run);
        *count += run.size();
        run.clear();
    };
    for (int s = 0; s < segments.size(); ++s) {
        const QRgb segmentColour = QRgb(s < tags.size() ? tags[s].first : int(colour.rgb()));
        if (segmentColour != runColour)
            flush();
        runColour = segmentColour;
        run.append(QLineF(toWidget(segments[s].start), toWidget(segments[s].end)));
    }
    flush();
}
