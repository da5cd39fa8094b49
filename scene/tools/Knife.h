#pragma once

#include "foundation/UndoData.h"
#include "scene/Tool.h"

#include <QAction>
#include <QMatrix4x4>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QVector2D>
#include <QVector3D>
#include <QVector4D>
#include <QVector>

#include <cfloat>
#include <memory>

class GLMesh;
class QOpenGLShaderProgram;
class Render;

// The scalpel. A stroke between two points on a model's surface and the eye span a plane, which
// becomes a flat cutting sheet covering every model; a circular brush bends the sheet along its
// normal and the corner handles trim its rectangle. "Scalpel: execute" splits every visible model
// the sheet divides into two new models, removes the divided ones and labels the volumes of the
// two pieces of the stroke's model. Every step goes into the view's history: kind 3 the sheet's
// vertex positions, kind 4 the whole sheet, kind 5 the labels.
class Knife : public Tool {
public:
    // The interleaved vertex of the sheet: position and normal in scene space, plane coordinates.
    struct SurfaceVertex {
        float position[3];
        float normal[3];
        float project[2];

        QVector3D point() const { return QVector3D(position[0], position[1], position[2]); }
        void setPoint(const QVector3D &p);
    };

    // The bendable sheet, in scene space (the models' coordinates after their own matrices and
    // before the scene transform). A regular grid of nx by ny vertices on a plane; vertex (i, j)
    // has index i + j nx. Corners 0 to 3: minimum u and v, maximum u, both maxima, maximum v.
    class Surface {
    public:
        class UndoVertices : public UndoData {
        public:
            QVector<QVector3D> positions;
        };
        class UndoExists : public UndoData {
        public:
            QVector<uint> lines;
            QVector<SurfaceVertex> vertices;
            QVector<uint> triangles;
            QPoint gridSize;
            QVector4D plane;
            QVector2D cellSize;
            QVector2D minimum;
            QVector2D maximum;
            QVector2D lowerLimit;
            QVector2D upperLimit;
            QVector2D offset;
            int modelId = -1;
        };

        // Loads the sheet's program; needs the shared GL context current.
        explicit Surface(Scene *scene);
        virtual ~Surface();
        Surface(const Surface &) = delete;
        Surface &operator=(const Surface &) = delete;

        // A fresh flat sheet on the plane (n, w: n . x = w, n of unit length) around every model,
        // hidden ones too; reads the models' meshes back from the GPU.
        void build(const QVector4D &plane, int modelId);
        // Regenerates the grid for extent, cell size, minimum and first-cell offset (plane
        // coordinates), carrying the bending of the vertices that stay over.
        void rebuild(const QVector4D &plane, QVector2D extent, const QVector2D &cell, QVector2D minimum,
                     QVector2D offset);

        // Screen positions are device pixels of the view.
        bool hitCorner(const QVector2D &screen);
        bool hitBrush(const QVector2D &screen);
        bool deform(const QVector2D &screen);
        bool dragCorner(const QVector2D &screen);

        int cornerVertex(int corner) const;
        // A new mesh owned by the caller: the sheet's triangles with every position mapped by the
        // matrix, positions only.
        GLMesh *cutter(const QMatrix4x4 &matrix) const;
        void draw();

        void saveUndo(int kind, UndoStep *step) const;
        bool restoreUndo(UndoStep *step);
        void clear();

        float radius() const { return m_radius; }
        void setRadius(float radius);
        bool isEmpty() const { return m_triangles.isEmpty(); }
        bool brushVisible() const { return m_brushVisible; }
        bool hasHoveredCorner() const { return m_hoveredCorner >= 0; }
        int hoveredCorner() const { return m_hoveredCorner; }
        void clearHoveredCorner() { m_hoveredCorner = -1; }
        void hideBrush();
        int modelId() const { return m_modelId; }

        const QVector<SurfaceVertex> &vertices() const { return m_vertices; }
        const QVector<uint> &triangles() const { return m_triangles; }
        const QVector<uint> &lines() const { return m_lines; }
        QPoint gridSize() const { return m_gridSize; }
        QVector4D plane() const { return m_plane; }
        QVector2D cellSize() const { return m_cellSize; }
        QVector2D minimum() const { return m_minimum; }
        QVector2D maximum() const { return m_maximum; }
        QVector2D lowerLimit() const { return m_lowerLimit; }
        QVector2D upperLimit() const { return m_upperLimit; }
        QVector2D offset() const { return m_offset; }
        QVector2D brushCentre() const { return m_brushCentre; }
        QVector3D brushPoint() const { return m_brushPoint; }
        // The weight of the bending at a squared plane distance from the brush centre.
        float bendWeight(float squaredDistance) const;

    private:
        // The view ray through a screen position, in scene space.
        void sceneRay(const QVector2D &screen, QVector3D *origin, QVector3D *direction) const;
        void drawGrid();
        void drawHandles();

        QVector<uint> m_lines;
        QVector<SurfaceVertex> m_vertices;
        QVector<uint> m_triangles;
        QVector2D m_brushCentre{-FLT_MAX, -FLT_MAX};
        QVector3D m_brushPoint;
        float m_radius = 10;
        bool m_brushVisible = false;
        QVector<QVector4D> m_facePalette;
        QVector<QVector4D> m_linePalette;
        QVector<float> m_limits;
        QPoint m_gridSize{0, 0};
        QVector4D m_plane;
        QVector2D m_cellSize;
        QVector2D m_minimum;
        QVector2D m_maximum;
        QVector2D m_lowerLimit;
        QVector2D m_upperLimit;
        QVector2D m_offset;
        Scene *m_scene;
        int m_modelId = -1;
        int m_hoveredCorner = -1;
        QOpenGLShaderProgram *m_program = nullptr;
    };

    // The stroke on a model: its first point, its second (following the pointer) and, for a
    // moment, the eye, all in scene space.
    class Stroke {
    public:
        explicit Stroke(Scene *scene) : m_scene(scene) {}

        int pick(const QVector2D &screen);
        int append(const QVector3D &point);
        bool moveCurrent(const QVector2D &screen);
        // The plane through the first three points, (0, 0, 0, 0) with fewer.
        QVector4D plane() const;
        void clear();
        int hitPoint(const QVector2D &screen);
        void draw();

        const QVector<QVector3D> &points() const { return m_points; }
        int current() const { return m_current; }
        void setCurrent(int current) { m_current = current; }
        int modelId() const { return m_modelId; }

    private:
        Scene *m_scene;
        QVector<QVector3D> m_points;
        int m_current = -1;
        int m_modelId = -1;
    };

    struct InfoLabel {
        QVector3D position;
        QString text;
        // The piece the label measures.
        int modelId = -1;
    };

    // The volume labels of the last cut, in scene space.
    class Info {
    public:
        class UndoInfo : public UndoData {
        public:
            QVector<InfoLabel> labels;
        };

        Info(Scene *scene, Knife *tool) : m_scene(scene), m_tool(tool) {}

        void add(const QVector3D &position, const QString &text, int modelId = -1);
        void clear() { m_labels.clear(); }
        void draw();
        // The labels in the view's message overlay under "Cutting result:".
        void show(Render *view) const;
        QString text() const;
        void saveUndo(int kind, UndoStep *step) const;
        bool restoreUndo(UndoStep *step);

        const QVector<InfoLabel> &labels() const { return m_labels; }

    private:
        QVector<InfoLabel> m_labels;
        Scene *m_scene;
        // For the label drawing of the tool base.
        Knife *m_tool;
    };

    explicit Knife(Render *render);
    ~Knife() override;

    void preDraw() override {}
    void draw() override;
    bool handleInput(const InputEvent &event) override;
    void onActivated(bool active) override;
    void fillContextMenu(QMenu *menu, const InputEvent &event) override;
    bool handleMenuAction(QAction *action, const InputEvent &event) override;
    void restoreUndo(UndoStep *step) override;
    void saveRedoState() override;
    bool ownsUndoKind(int kind) override;

    // Splits the models the sheet divides; nothing without a sheet.
    void execute();
    void askRadius();

    Surface *surface() const { return m_surface.get(); }
    Stroke *stroke() const { return m_stroke.get(); }
    Info *labels() const { return m_info.get(); }
    QAction *executeAction() const { return m_executeAction; }
    QAction *radiusAction() const { return m_radiusAction; }

private:
    bool press(const InputEvent &event);
    void addLabel(int id, float reference);
    // The view's result box describes the labels while every piece they measure is in the
    // scene; once the cut or its labels are undone it goes.
    void showResult();
    void hideResult();
    void onModelsChanged();

    Render *m_view;
    // The entries of the last context menu; the menu owns them.
    QPointer<QAction> m_executeAction;
    QPointer<QAction> m_radiusAction;
    std::unique_ptr<Surface> m_surface;
    std::unique_ptr<Stroke> m_stroke;
    std::unique_ptr<Info> m_info;
    // The pieces the shown result box lists; empty while it shows none.
    QVector<int> m_resultPieces;
    QMetaObject::Connection m_modelsChanged;
};
