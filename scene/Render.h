#pragma once

#include "foundation/InputEvent.h"
#include "foundation/InputId.h"
#include "gl/OpenGLSLWidget.h"
#include "scene/Scene.h"
#include "scene/video/VideoRecordInterface.h"

#include <QFont>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QPointer>
#include <QSize>
#include <QVector2D>
#include <QVector>

#include <map>
#include <memory>
#include <vector>

class Coluar;
class Human;
class Info;
class QLabel;
class QOpenGLBuffer;
class QPushButton;
class QTimer;
class SceneToolHost;
class QTouchEvent;
class Silhouette;
class Tool;
class UndoStep;

// Receives an image of the scene that was asked for with Render::requestDrawToImage.
class DrawToImageRequestListener {
public:
    virtual ~DrawToImageRequestListener() = default;
    virtual void onImageDrawn(const QImage &image) = 0;
};

// The widget that shows the 3-D scene: it owns the scene, its tools and their undo history,
// turns mouse, wheel, key and touch input into input events for the tools, draws every frame
// with the silhouette mask and the orientation figure, and renders images of the scene at
// requested sizes. While the recording tool is active every paint also captures the frame for the
// video recorder, which reads it through the frame-source interface.
class Render : public OpenGLSLWidget, public VideoRecordInterface {
    Q_OBJECT
public:
    // What the render in progress produces.
    enum RenderTarget {
        RecordingFrame = 0,
        RequestedImage = 1,
        ScreenFrame = 2,
        SilhouettePass = 3,
        FigurePass = 4,
    };

    explicit Render(QWidget *parent = nullptr, Info *info = nullptr);
    ~Render() override;

    Scene *scene() { return &m_scene; }
    // The tool list, the label fonts and the undo history; the view forwards to it.
    SceneToolHost *host() const { return m_host.get(); }
    Tool *toolById(int id) const;
    const std::vector<std::unique_ptr<Tool>> &tools() const;
    Info *info() const { return m_info; }
    void setInfo(Info *info) { m_info = info; }
    Human *human() const { return m_human; }
    Silhouette *silhouette() const { return m_silhouette; }
    QPushButton *autorotationButton() const { return m_autorotationButton; }

    const QFont &smallFont() const;
    const QFont &largeFont() const;
    float imageScale() const { return m_imageScale; }
    int renderTarget() const { return m_renderTarget; }
    float devicePixelRatio() const;

    int heldTouchCount() const;
    const QVector2D *heldTouchPosition(int n) const;
    InputId heldTouchId(int n) const;

    void deactivateOtherTools(Tool *keep);
    void dispatchInput(const InputEvent &event);
    // The image is drawn in the next repaint, or at once when the widget shows nothing.
    void requestDrawToImage(DrawToImageRequestListener *listener, const QSize &size);

    // The undo history of the scene and its tools.
    UndoStep *pushUndoEntry();
    QList<UndoStep *> pushUndoEntries(int n);
    UndoStep *pushRedoEntry();
    QList<UndoStep *> pushRedoEntries(int n);
    void undo();
    void redo();
    bool canUndo() const;
    bool canRedo() const;
    void dropUndoEntriesOf(Tool *tool);
    // Before another scene is loaded: every tool starts afresh, and a result message of the scene
    // before is taken down.
    void resetTools();

    // The frame source of video recording. requestFrame may be called from any thread and only
    // posts a repaint; frame and hasFrame take the frame mutex; the others belong to the GUI
    // thread.
    void requestFrame() override;
    QImage frame() const override;
    bool hasFrame() const override;
    bool isRecordable() const override;
    QSize frameSize() const override;

signals:
    void signalChanged();
    void pointSelected(const QVector3D &point);
    void clicked();

public slots:
    void onRemoveModelsRequested(QVector<int> modelsIds);
    void slotDrawSilhuette();
    void slotBackgrChanged(QColor color);
    void slotAutorotationChanged(bool checked);
    void slotSelectPoint(const QVector3D &point);

protected:
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintGL() override;
    void drawScene() override;

private:
    // Renders each queued image request into an image of its size and hands it over; the
    // widget's context is current.
    void serveImageRequests();
    void handleTouch(QTouchEvent *event);
    // Releases the held mouse buttons that are no longer down.
    void releaseButtonsUp(Qt::MouseButtons buttons, int modifiers);
    void startLongPress(const InputId &id);
    void stopLongPress();
    QVector2D devicePosition(const QPointF &local);
    bool isRecordingFrames() const;
    void captureFrame(const QSize &size);

    Scene m_scene;
    Info *m_info;
    std::unique_ptr<SceneToolHost> m_host;
    Silhouette *m_silhouette = nullptr;
    Tool *m_recordTool = nullptr;
    Human *m_human = nullptr;
    float m_imageScale = 1;
    QPointer<QTimer> m_longPressTimer;
    QFont m_smallFont;
    QFont m_largeFont;
    std::map<InputId, QVector2D> m_held;
    std::unique_ptr<QOpenGLBuffer> m_packBuffer;
    mutable QMutex m_frameMutex;
    QImage m_capturedFrame;
    int m_renderTarget = ScreenFrame;
    QVector<QPair<DrawToImageRequestListener *, QSize>> m_imageRequests;
    mutable float m_pixelRatio = -1;
    QLabel *m_backgroundLabel = nullptr;
    Coluar *m_backgroundButton = nullptr;
    QPushButton *m_autorotationButton = nullptr;
};
