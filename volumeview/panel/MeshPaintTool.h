#pragma once

#include "volumeview/tools/BasePaintTool.h"
#include "volumeview/VolumeModel.h"
#include "volumeview/tools/BaseVolumeGLPaintTool.h"

#include <QColor>
#include <QHash>
#include <QMatrix4x4>
#include <QOpenGLBuffer>
#include <QPointer>
#include <QSignalMapper>
#include <QVector>

class Model3D;
class VolumeRenderView;

// GL buffers of one mesh made in the context of a volume view.
struct MeshGLBuffers {
    QOpenGLBuffer vertices{QOpenGLBuffer::VertexBuffer};
    QOpenGLBuffer indices{QOpenGLBuffer::IndexBuffer};
    VolumeRenderView *view = nullptr;

    MeshGLBuffers();
};

// Draws the meshes of the view's scene into the 3-D volume view's GL pass, in the voxel space of
// its first layer, so that the volume rendering shows them embedded in the anatomy. Visible
// models are drawn lit from both sides in their colours, opaque, straight from their GL meshes
// (which live in the global share context the view's context shares). The per-layer and
// per-volume buffer caches are only ever released here: no operation fills them.
class MeshPaintTool : public BasePaintTool, public BaseVolumeGLPaintTool {
    Q_OBJECT
    Q_INTERFACES(BaseVolumeGLPaintTool)
public:
    explicit MeshPaintTool(const QVector<VolumeModel *> &models);
    ~MeshPaintTool() override;

    static QString id();
    QString toolId() const override;
    void setView(BaseToolView *view) override;
    void setVolumeModels(const QVector<VolumeModel *> &models);
    QVector<VolumeModel *> volumeModels() const;
    QColor baseColor() const { return m_baseColor; }

    // Draws the visible models; false when none was drawn (without a volume view, a scene, a
    // first-layer volume or a visible model with a mesh).
    bool paintGL() override;
    bool paintUnderlay(ToolViewContext &context, QPainter *painter) override;
    bool paintOverlay(ToolViewContext &context, QPainter *painter) override;
    // One model's GL mesh under the matrix (mesh space to the view's voxel space); nothing
    // without a mesh or with an empty one. True when it drew.
    bool drawModel(Model3D *model, const QMatrix4x4 &matrix);

public slots:
    void update();
    void hideModelMesh(int layer);
    void hideSegmentedStructureMesh(int structureIndex);
    void onAboutVolumeModelToBeChanged(int layer);
    void onVolumeModelChanged(int layer);
    void onLayerCountChanged(int layerCount);

private:
    VolumeRenderView *volumeView() const;
    // With the owning view's context current, then a redraw of that view.
    static void releaseWithContext(MeshGLBuffers *buffers);
    static void releaseAll(QHash<int, MeshGLBuffers *> &hash);

    // Guarded: a volume that goes before the panel hands the next ones is never dereferenced.
    QVector<QPointer<VolumeModel>> m_models;
    QColor m_baseColor{Qt::gray};
    QVector<QHash<int, MeshGLBuffers *>> m_layerBuffers;
    QVector<MeshGLBuffers *> m_volumeBuffers;
    QSignalMapper m_mapper;
};
