/*
 * Shows a scene in a widget, feeds user input to a list of tools and delivers the picture to the
 * screen, to requested images and to a recorder. Mouse, touch, wheel and key events become
 * InputEvents, which dispatchInput offers to the active tools from the back of the list; m_held
 * keeps the last position of each pressed or hovering input. paintGL first serves waiting image
 * requests, then renders the figure, the silhouette mask and the scene, in that order. While the
 * recording tool is active, the finished frame is also copied into m_capturedFrame, which a mutex
 * shares with the recorder's thread.
 */
#include "scene/Render.h"

#include "foundation/Coluar.h"
#include "foundation/Info.h"
#include "gl/GLSLExternal.h"
#include "gl/GLSLState.h"
#include "scene/Human.h"
#include "scene/SceneToolHost.h"
#include "scene/Silhouette.h"
#include "scene/Tool.h"
#include "scene/tools/Addit.h"
#include "scene/tools/Clipbox.h"
#include "scene/tools/Knife.h"
#include "scene/tools/Markers.h"
#include "scene/tools/Navigation.h"
#include "scene/tools/Point3DTool.h"
#include "scene/tools/Record.h"
#include "scene/tools/Rotation.h"
#include "scene/tools/Ruler.h"
#include "scene/tools/VesselCutTool.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMetaObject>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QPushButton>
#include <QOpenGLBuffer>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QScreen>
#include <QTimer>
#include <QTouchEvent>
#include <QWheelEvent>

namespace {

// How long a lone finger must rest before a Hold event is sent; a move starts the count again.
constexpr int longPressMilliseconds = 800;

} // namespace

Render::Render(QWidget *parent, Info *info)
    : OpenGLSLWidget(parent), m_info(info), m_host(std::make_unique<SceneToolHost>(&m_scene))
{
    connect(m_host.get(), &SceneToolHost::signalChanged, this, &Render::signalChanged);
    setAttribute(Qt::WA_AcceptTouchEvents);
    external()->setOverlayInterface(&m_scene);
    // Whoever changes the scene marks it dirty and need not know the widget: the repaint follows
    // from this connection.
    connect(&m_scene, &Scene::signalDirty, this, QOverload<>::of(&QWidget::update));
    setMinimumSize(128, 128);
    // Without tracking, Qt sends moves only while a button is down, and the tools would get no
    // hover input.
    setMouseTracking(true);

    // The tools and GL objects below are built with the shared context current, before the widget
    // has been shown and has a context of its own.
    GLSL::makeCurrent();
    // The tools in list order; the later ones take their places as they are built.
    m_host->addTool(std::make_unique<Navigation>(this))->setActive(true);
    m_host->addTool(std::make_unique<Clipbox>(this));
    m_host->addTool(std::make_unique<Ruler>(this, true));
    m_host->addTool(std::make_unique<Ruler>(this, false));
    m_host->addTool(std::make_unique<Knife>(this));
    m_host->addTool(std::make_unique<VesselCutTool>(this));
    m_host->addTool(std::make_unique<Markers>(this));
    m_host->addTool(std::make_unique<Record>(this));
    m_host->addTool(std::make_unique<Addit>(this));
    m_host->addTool(std::make_unique<Rotation>(this));
    m_host->addTool(std::make_unique<Point3DTool>(this));

    // Frames for the recorder are read back through this buffer. Its storage is allocated in
    // captureFrame, when the frame size is known.
    m_packBuffer = std::make_unique<QOpenGLBuffer>(QOpenGLBuffer::PixelPackBuffer);
    m_packBuffer->create();
    m_packBuffer->setUsagePattern(QOpenGLBuffer::DynamicRead);
    // This and the figure below get no parent, so the destructor deletes them itself, at a moment
    // when a context is current.
    m_silhouette = new Silhouette(&m_scene, 0.5f);
    connect(m_silhouette, &GLSLExternal::signalDraw, this, &Render::slotDrawSilhuette);
    m_human = new Human(&m_scene);
    GLSL::doneCurrent();
    // Looked up once and kept, because paintGL asks for its state on every paint. It may be null,
    // which isRecordingFrames allows for.
    m_recordTool = toolById(10);

    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Key events reach a widget only when it has the focus; this policy lets it take the focus by
    // click as well as by tab.
    setFocusPolicy(Qt::StrongFocus);

    m_backgroundLabel = new QLabel(tr("Background:"), this);
    m_backgroundLabel->setStyleSheet(QStringLiteral("color : black; font-weight: bold; font-size: 10pt"));
    m_backgroundButton = new Coluar(m_scene.background(), this);
    m_backgroundButton->setFixedSize(30, 30);
    connect(m_backgroundButton, &Coluar::signalChanged, this, &Render::slotBackgrChanged);
    m_autorotationButton = new QPushButton(tr("Autorotation: off"), this);
    m_autorotationButton->setStyleSheet(QStringLiteral(
        "color : black; background-color: rgba(255, 255, 255, 0); border: 0px; font-weight: bold; font-size: 10pt"));
    m_autorotationButton->setCheckable(true);
    m_autorotationButton->setChecked(false);
    if (Tool *rotation = toolById(9))
        rotation->setButton(m_autorotationButton);
    connect(m_autorotationButton, &QPushButton::toggled, this, &Render::slotAutorotationChanged);

    // The controls sit in the bottom corners: the top corners hold the orientation figure and
    // the logo, which would otherwise be drawn under the button's and the label's text.
    auto *layout = new QHBoxLayout(this);
    auto *left = new QHBoxLayout;
    left->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    left->addWidget(m_autorotationButton);
    auto *right = new QHBoxLayout;
    right->setAlignment(Qt::AlignRight | Qt::AlignBottom);
    right->addWidget(m_backgroundLabel);
    right->addWidget(m_backgroundButton);
    layout->addLayout(left);
    layout->addLayout(right);

    // The sizes 15 and 17 are also the bases that serveImageRequests scales for images, so a
    // change here has to be made there too.
    m_smallFont.setPixelSize(15);
    m_largeFont.setPixelSize(17);
    m_host->setSmallFont(m_smallFont);
    m_host->setLargeFont(m_largeFont);
}

Render::~Render()
{
    stopLongPress();
    // The figure's and the mask's framebuffers were made in the widget's context.
    makeCurrent();
    // Tools front to back, then the history.
    m_host.reset();
    // Made with the shared context current, which frees it where the widget was never shown.
    GLSL::makeCurrent();
    // The buffer is destroyed by hand because its GL object can be freed only while a suitable
    // context is current.
    m_packBuffer.reset();
    GLSL::doneCurrent();
    // The mask and the figure hold pointers to m_scene. As a member, the scene outlives this body,
    // so they go before it does.
    delete m_silhouette;
    m_silhouette = nullptr;
    delete m_human;
    m_human = nullptr;
    doneCurrent();
}

// The host holds the scaled copies while a requested image is drawn.
const QFont &Render::smallFont() const
{
    return m_host->smallFont();
}

const QFont &Render::largeFont() const
{
    return m_host->largeFont();
}

Tool *Render::toolById(int id) const
{
    return m_host->toolById(id);
}

const std::vector<std::unique_ptr<Tool>> &Render::tools() const
{
    return m_host->tools();
}

void Render::deactivateOtherTools(Tool *keep)
{
    m_host->deactivateOtherTools(keep);
}

// The undo history belongs to the host. This call and the ones after it pass straight through, so
// callers that know only the view can record and replay steps.
UndoStep *Render::pushUndoEntry()
{
    return m_host->pushUndoEntry();
}

QList<UndoStep *> Render::pushUndoEntries(int n)
{
    return m_host->pushUndoEntries(n);
}

UndoStep *Render::pushRedoEntry()
{
    return m_host->pushRedoEntry();
}

QList<UndoStep *> Render::pushRedoEntries(int n)
{
    return m_host->pushRedoEntries(n);
}

void Render::undo()
{
    m_host->undo();
}

void Render::redo()
{
    m_host->redo();
}

bool Render::canUndo() const
{
    return m_host->canUndo();
}

bool Render::canRedo() const
{
    return m_host->canRedo();
}

void Render::dropUndoEntriesOf(Tool *tool)
{
    m_host->dropUndoEntriesOf(tool);
}

// The info panel is optional: a view built with a null Info just resets its tools.
void Render::resetTools()
{
    m_host->resetTools();
    if (m_info)
        m_info->hide();
}

float Render::devicePixelRatio() const
{
    // A negative value means the ratio has not been looked up yet. The result is kept for later
    // calls, and a screen number outside the list gives 1.
    if (m_pixelRatio < 0) {
        const int screen = QApplication::desktop()->screenNumber();
        const QList<QScreen *> screens = QGuiApplication::screens();
        m_pixelRatio = screen >= 0 && screen < screens.size() ? float(screens[screen]->devicePixelRatio()) : 1.0f;
    }
    return m_pixelRatio;
}

// Converts Qt's logical widget coordinates into the device pixels that the viewport uses. At a
// ratio of 1.5 the point (100, 40) becomes (150, 60).
QVector2D Render::devicePosition(const QPointF &local)
{
    return QVector2D(local) * devicePixelRatio();
}

int Render::heldTouchCount() const
{
    // m_held mixes mouse and touch entries, so its size alone does not tell the number of fingers.
    int n = 0;
    for (const auto &held : m_held)
        if (held.first.kind() == InputId::Touch)
            ++n;
    return n;
}

// Finds the touch with index n, counted from 0 in the order of m_held and skipping mouse entries;
// null when there are not that many. The pointer leads into m_held, so it must not be kept once
// that entry may have been erased.
const QVector2D *Render::heldTouchPosition(int n) const
{
    for (const auto &held : m_held) {
        if (held.first.kind() != InputId::Touch)
            continue;
        if (n-- == 0)
            return &held.second;
    }
    return nullptr;
}

// Counts as heldTouchPosition does, so the same n names the same finger as long as m_held is
// unchanged. The id made from -1 stands for no such touch.
InputId Render::heldTouchId(int n) const
{
    for (const auto &held : m_held) {
        if (held.first.kind() != InputId::Touch)
            continue;
        if (n-- == 0)
            return held.first;
    }
    return InputId::fromTouchPoint(-1);
}

// Offers the event to the active tools from the last to the first and stops at the first one that
// handles it. If none does, a right press or a Hold opens the context menu; other events are
// dropped. The menu runs its own event loop, so this call can last as long as the menu is open,
// and the tools and held inputs may be different afterwards.
void Render::dispatchInput(const InputEvent &event)
{
    const auto &list = tools();
    for (int i = int(list.size()) - 1; i >= 0; --i) {
        if (list[size_t(i)]->isActive() && list[size_t(i)]->handleInput(event))
            return;
    }
    const bool menuEvent =
        (event.type == InputEvent::Press && event.id.isMouse(InputId::RightButton)) || event.type == InputEvent::Hold;
    if (!menuEvent)
        return;
    // Owned by the widget until the event loop deletes it; tools may have kept the actions.
    auto *menu = new QMenu(this);
    // Inactive tools are asked too, unlike for input, so a tool can offer an action while it is
    // switched off.
    for (int i = int(list.size()) - 1; i >= 0; --i)
        list[size_t(i)]->fillContextMenu(menu, event);
    // Event positions are in device pixels but mapToGlobal expects logical ones: at a ratio of 2,
    // (300, 80) goes back to (150, 40).
    const QPoint local = (event.position / devicePixelRatio()).toPoint();
    QAction *chosen = menu->exec(mapToGlobal(local));
    if (chosen) {
        // The list may have changed while the menu was open.
        const auto &now = tools();
        // The action is offered around until one tool claims it, so a tool has to return false for
        // actions that are not its own.
        for (int i = int(now.size()) - 1; i >= 0; --i)
            if (now[size_t(i)]->handleMenuAction(chosen, event))
                break;
    }
    menu->deleteLater();
}

void Render::mousePressEvent(QMouseEvent *event)
{
    emit clicked();
    const InputId id = InputId::fromMouseButton(event->button());
    const QVector2D position = devicePosition(event->localPos());
    // Stored before the dispatch, so a tool that asks for the held inputs during the press already
    // finds this one.
    m_held[id] = position;
    const int modifiers = int(event->modifiers());
    dispatchInput(InputEvent(InputEvent::Press, id, position, modifiers));
    // The extra Move at the same point gives tools that work on moves the starting position
    // without waiting for the pointer to travel.
    dispatchInput(InputEvent(InputEvent::Move, id, position, modifiers));
}

void Render::mouseReleaseEvent(QMouseEvent *event)
{
    const InputId id = InputId::fromMouseButton(event->button());
    // A button that is no longer in m_held has already had its Release, for example when the
    // pointer left the widget, and must not get a second one.
    const auto held = m_held.find(id);
    if (held == m_held.end())
        return;
    const QVector2D position = held->second;
    const int modifiers = int(event->modifiers());
    dispatchInput(InputEvent(InputEvent::Move, id, position, modifiers));
    dispatchInput(InputEvent(InputEvent::Release, id, position, modifiers));
    // Erased after the dispatch, so tools still see the button as held while they handle its
    // Release. The key is used, not the iterator, because a tool may have changed m_held in the
    // meantime.
    m_held.erase(id);
}

// Sends a Move for each held input, or for the hover input when no button is down. A hover entry
// stays in m_held during a drag: after hovering and then pressing left there are two entries, and
// only the left button's Move goes out. Since the hover position is still updated, the first hover
// after the drag does not jump.
void Render::mouseMoveEvent(QMouseEvent *event)
{
    const QVector2D position = devicePosition(event->localPos());
    const InputId hover = InputId::fromMouse(InputId::Motion);
    // A button let go where the view could not see it (a context menu took its release) is
    // released now; held on, it would keep the hover from the tools until the pointer left.
    releaseButtonsUp(event->buttons(), int(event->modifiers()));
    if (m_held.empty())
        m_held[hover] = position;
    const int modifiers = int(event->modifiers());
    // Snapshot: a tool may press or release inputs while it handles the move.
    std::vector<InputId> ids;
    for (const auto &held : m_held)
        ids.push_back(held.first);
    for (const InputId &id : ids) {
        // Looked up again on each pass, because handling an earlier id may have erased this one.
        const auto held = m_held.find(id);
        if (held == m_held.end())
            continue;
        // The old position is needed for the difference: from (100, 50) to (104, 47) the tools
        // receive (4, -3). The new one is stored before the dispatch, so queries made by a tool
        // agree with the event.
        const QVector2D previous = held->second;
        held->second = position;
        // While a button is held the hover position follows silently.
        if (id == hover && m_held.size() > 1)
            continue;
        dispatchInput(InputEvent(InputEvent::Move, id, position, position - previous, modifiers));
    }
}

// Sends the missing Release for buttons that m_held still lists but Qt no longer reports as down.
// Left and right are checked singly, while the remaining buttons share one id that counts as down
// as long as one of them is. Hover and touch entries are left alone, as the button state says
// nothing about them.
void Render::releaseButtonsUp(Qt::MouseButtons buttons, int modifiers)
{
    const Qt::MouseButtons others = buttons & ~(Qt::LeftButton | Qt::RightButton);
    std::vector<InputId> up;
    for (const auto &held : m_held) {
        const InputId &id = held.first;
        const bool down = id.isMouse(InputId::LeftButton)    ? bool(buttons & Qt::LeftButton)
                          : id.isMouse(InputId::RightButton) ? bool(buttons & Qt::RightButton)
                          : id.isMouse(InputId::OtherButton) ? others != Qt::NoButton
                                                             : true;
        if (!down)
            up.push_back(id);
    }
    // The ids were collected first because dispatching and erasing both may change m_held, which
    // would upset a loop running over it.
    for (const InputId &id : up) {
        const auto held = m_held.find(id);
        if (held == m_held.end())
            continue;
        const QVector2D at = held->second;
        dispatchInput(InputEvent(InputEvent::Move, id, at, modifiers));
        dispatchInput(InputEvent(InputEvent::Release, id, at, modifiers));
        m_held.erase(id);
    }
}

void Render::mouseDoubleClickEvent(QMouseEvent *event)
{
    dispatchInput(InputEvent(InputEvent::Press, InputId::fromMouse(InputId::DoubleClick), QVector2D(event->localPos()),
                             int(event->modifiers())));
}

void Render::wheelEvent(QWheelEvent *event)
{
    // The vertical turn wins and the horizontal one counts only when it is zero: (0, 120) gives
    // 120 and (-240, 0) gives -240. The amount travels in the x part of the difference, and the
    // position is left at (0, 0).
    const QPoint delta = event->angleDelta();
    const float amount = float(delta.y() != 0 ? delta.y() : delta.x());
    dispatchInput(InputEvent(InputEvent::Wheel, InputId::fromMouse(InputId::OtherButton), QVector2D(0, 0),
                             QVector2D(amount, 0), int(event->modifiers())));
}

// The base class is not called, so the event stays accepted and does not go on to the parent
// widget, even when no tool wanted the key.
void Render::keyPressEvent(QKeyEvent *event)
{
    dispatchInput(InputEvent(InputEvent::KeyPress, event->key(), int(event->modifiers())));
}

void Render::keyReleaseEvent(QKeyEvent *event)
{
    dispatchInput(InputEvent(InputEvent::KeyRelease, event->key(), int(event->modifiers())));
}

bool Render::event(QEvent *event)
{
    switch (event->type()) {
    // Once the pointer is outside, releases may no longer arrive, so each held input, hover
    // included, is ended here at its last position. The loop starts from the beginning each time
    // because a tool may alter m_held; one entry goes per pass, so it comes to an end.
    case QEvent::Leave:
        while (!m_held.empty()) {
            const auto first = m_held.begin();
            const InputId id = first->first;
            const QVector2D position = first->second;
            dispatchInput(InputEvent(InputEvent::Move, id, position, 0));
            dispatchInput(InputEvent(InputEvent::Release, id, position, 0));
            m_held.erase(id);
        }
        break;
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        handleTouch(static_cast<QTouchEvent *>(event));
        // A touch begin has to be accepted for Qt to send the updates that follow it, and
        // unaccepted touches would come back as synthesized mouse events.
        event->accept();
        return true;
    default:
        break;
    }
    return OpenGLSLWidget::event(event);
}

void Render::handleTouch(QTouchEvent *event)
{
    // A new touch sequence starts from an empty list. Otherwise a leftover hover entry would still
    // be held beside the fingers.
    if (event->type() == QEvent::TouchBegin)
        m_held.clear();
    const QList<QTouchEvent::TouchPoint> &points = event->touchPoints();
    const int modifiers = int(event->modifiers());
    for (const QTouchEvent::TouchPoint &point : points) {
        const InputId id = InputId::fromTouchPoint(point.id());
        switch (point.state()) {
        case Qt::TouchPointPressed: {
            const QVector2D position = devicePosition(point.lastPos());
            m_held[id] = position;
            // A long press is a one-finger gesture: a second finger coming down cancels the one
            // that was under way.
            if (points.size() == 1)
                startLongPress(id);
            else
                stopLongPress();
            dispatchInput(InputEvent(InputEvent::Press, id, position, modifiers));
            dispatchInput(InputEvent(InputEvent::Move, id, position, modifiers));
            break;
        }
        case Qt::TouchPointMoved: {
            // Restarts the running count, so Hold comes after the finger has rested, not simply
            // after it has been down for long enough.
            if (m_longPressTimer)
                m_longPressTimer->start();
            // The point's current position: its previous one would leave every move one event
            // behind and drop the last.
            const QVector2D position = devicePosition(point.pos());
            // A finger whose press was not recorded is taken in at its current position, which
            // makes its first difference zero.
            auto held = m_held.find(id);
            if (held == m_held.end())
                held = m_held.emplace(id, position).first;
            const QVector2D previous = held->second;
            held->second = position;
            dispatchInput(InputEvent(InputEvent::Move, id, position, position - previous, modifiers));
            break;
        }
        case Qt::TouchPointReleased: {
            stopLongPress();
            const auto held = m_held.find(id);
            if (held == m_held.end())
                break;
            // As with the mouse, the Release is sent at the last recorded position and the entry
            // is erased after the tools have seen it.
            const QVector2D position = held->second;
            dispatchInput(InputEvent(InputEvent::Move, id, position, modifiers));
            dispatchInput(InputEvent(InputEvent::Release, id, position, modifiers));
            m_held.erase(id);
            break;
        }
        default:
            break;
        }
    }
}

void Render::startLongPress(const InputId &id)
{
    // At most one timer is pending: a new press replaces the earlier one.
    stopLongPress();
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(longPressMilliseconds);
    connect(timer, &QTimer::timeout, this, [this, id] {
        // The finger may have been lifted or the list cleared by the time the timer fires; then no
        // Hold is sent. The position is the one at that moment, not the one at the press.
        const auto held = m_held.find(id);
        if (held != m_held.end())
            dispatchInput(InputEvent(InputEvent::Hold, id, held->second, 0));
    });
    m_longPressTimer = timer;
    timer->start();
}

void Render::stopLongPress()
{
    if (!m_longPressTimer)
        return;
    m_longPressTimer->stop();
    // Later: this may run inside the timer's own timeout (a long press that opened the menu).
    m_longPressTimer->deleteLater();
    m_longPressTimer = nullptr;
}

void Render::requestDrawToImage(DrawToImageRequestListener *listener, const QSize &size)
{
    // The listener is kept as a bare pointer and must live until it has been answered. That can
    // happen before this function returns or in a later paint.
    m_imageRequests.append(qMakePair(listener, size));
    // A widget with nothing on screen (hidden, or squeezed to no height in its cell) gets no
    // repaint until it shows again: the request would wait that long. Its context still
    // renders off screen, so serve it now.
    if (visibleRegion().isEmpty() && context()) {
        // There is no paint event around this call, so the context has to be made current by hand.
        makeCurrent();
        serveImageRequests();
        doneCurrent();
        return;
    }
    update();
}

void Render::serveImageRequests()
{
    // Requests made while these are served wait for the next paint.
    const QVector<QPair<DrawToImageRequestListener *, QSize>> requests = std::move(m_imageRequests);
    // The list is emptied before the first listener is called, so a listener can ask for another
    // image without disturbing the loop over the requests being served.
    m_imageRequests.clear();
    for (const auto &request : requests) {
        const QSize size = request.second;
        // An unusable size is still answered, with a null image, so a listener waiting for its
        // result is not left hanging.
        if (size.width() <= 0 || size.height() <= 0) {
            qWarning("Render: an image of size %dx%d cannot be drawn", size.width(), size.height());
            if (request.first)
                request.first->onImageDrawn(QImage());
            continue;
        }
        // Labels grow with the image as against the screen frame; a widget that shows nothing
        // (of no height, or in a collapsed cell) has no screen frame to compare with.
        const bool shown = height() > 0 && !visibleRegion().isEmpty();
        // Compares the image's height with the widget's: 2000 pixels against 1000 gives 2, and the
        // fonts become 30 and 34. The lower bound of 1 below matters for tiny images, where 15
        // times 0.02 would be cut to 0, a pixel size Qt rejects.
        m_imageScale = shown ? float(size.height()) / float(height()) : 1.0f;
        QFont small = m_smallFont, large = m_largeFont;
        small.setPixelSize(std::max(1, int(15 * m_imageScale)));
        large.setPixelSize(std::max(1, int(17 * m_imageScale)));
        m_host->setSmallFont(small);
        m_host->setLargeFont(large);

        // The scene needs a depth attachment, which a framebuffer object does not get by default.
        QOpenGLFramebufferObjectFormat format;
        format.setAttachment(QOpenGLFramebufferObject::Depth);
        format.setMipmap(false);
        QOpenGLFramebufferObject target(size, format);

        external()->invalidate(false);
        // The surface, the scene's viewport and the mask must all have the image's size before
        // anything is rendered.
        external()->resize(size.width(), size.height());
        m_scene.setViewport(1, size.width(), size.height());
        m_silhouette->resize(size.width(), size.height());
        m_renderTarget = SilhouettePass;
        // The mask is rendered ahead of the scene, as in paintGL, with m_renderTarget naming the
        // pass in progress.
        m_silhouette->render(true, m_silhouette->framebuffer());
        m_renderTarget = RequestedImage;
        external()->render(false, &target);
        external()->invalidate(false);
        m_renderTarget = ScreenFrame;
        // Scale and fonts go back to their screen values before the listener is called, so work it
        // starts does not pick up the enlarged labels.
        m_imageScale = 1;
        m_host->setSmallFont(m_smallFont);
        m_host->setLargeFont(m_largeFont);
        // Copies the pixels out, since the framebuffer is destroyed at the end of this pass of the
        // loop.
        const QImage image = target.toImage();
        if (request.first)
            request.first->onImageDrawn(image);
    }
}

void Render::paintGL()
{
    // Requests come first because they change sizes and viewport; the checks below then set up the
    // screen frame again.
    if (!m_imageRequests.isEmpty())
        serveImageRequests();

    const QSize area = frameSize();
    if (m_scene.viewportMode() != 1 || area != external()->size() || external()->isInvalid()) {
        external()->resize(area.width(), area.height());
        m_scene.setViewport(1, area.width(), area.height());
    }
    m_imageScale = 1;
    m_renderTarget = FigurePass;
    m_human->render(true, m_human->framebuffer());
    // Done on every paint, since a served request may have left the mask at the size of its image.
    m_silhouette->resize(area.width(), area.height());
    m_renderTarget = SilhouettePass;
    m_silhouette->render(true, m_silhouette->framebuffer());
    // Asked once, so the pass name and the capture below agree even if the recording tool's state
    // changes during the render.
    const bool recording = isRecordingFrames();
    m_renderTarget = recording ? RecordingFrame : ScreenFrame;
    // The figure's and the mask's renders leave their own framebuffers bound.
    QOpenGLFramebufferObject::bindDefault();
    external()->render(false, nullptr);
    // Every paint while recording, asked for or not: the recorder takes the latest frame.
    if (recording)
        captureFrame(area);
    m_renderTarget = ScreenFrame;
}

// Recording counts as on exactly while its tool is active; without such a tool it is off.
bool Render::isRecordingFrames() const
{
    return m_recordTool && m_recordTool->isActive();
}

// Copies the frame just drawn into m_capturedFrame. It has to run with the widget's context
// current, as it is within paintGL. If the buffer cannot be mapped, the previous frame stays in
// place.
void Render::captureFrame(const QSize &size)
{
    if (size.isEmpty() || !m_packBuffer || !m_packBuffer->isCreated())
        return;
    QOpenGLFunctions *gl = QOpenGLContext::currentContext()->functions();
    // glReadPixels reads from whichever framebuffer is bound, so the widget's own is bound
    // explicitly.
    gl->glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
    m_packBuffer->bind();
    // Four bytes per RGBA pixel: 640 x 480 needs 1,228,800 bytes.
    const int bytes = size.width() * size.height() * 4;
    // The buffer keeps its storage from frame to frame.
    if (m_packBuffer->size() != bytes)
        m_packBuffer->allocate(bytes);
    // Rows of four-byte pixels need no padding at this alignment, which matches the row length of
    // width times 4 given to QImage below.
    gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // With a pack buffer bound, the last argument is an offset into that buffer, so null means its
    // start and not a missing target.
    gl->glReadPixels(0, 0, size.width(), size.height(), GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    bool mapped = false;
    {
        // The lock covers the assignment to m_capturedFrame, which the recorder may be reading
        // from its own thread.
        QMutexLocker hold(&m_frameMutex);
        if (const auto *pixels = static_cast<const uchar *>(m_packBuffer->map(QOpenGLBuffer::ReadOnly))) {
            mapped = true;
            // GL rows run bottom to top: the mirrored copy is upright and owns its pixels.
            m_capturedFrame = QImage(pixels, size.width(), size.height(), size.width() * 4, QImage::Format_RGBA8888)
                                  .mirrored();
        }
    }
    // Unmapping makes the pixel pointer invalid, which is why the stored image has to be a copy.
    // It is skipped when the mapping failed.
    if (mapped)
        m_packBuffer->unmap();
    m_packBuffer->release();
}

void Render::requestFrame()
{
    // From the recorder's thread: the repaint itself happens on the GUI thread.
    QMetaObject::invokeMethod(this, QOverload<>::of(&QWidget::update), Qt::QueuedConnection);
}

// Hands out a copy made under the lock. QImage shares its pixels, so this is cheap, and a later
// capture assigns a new image instead of writing into the one the caller holds.
QImage Render::frame() const
{
    QMutexLocker hold(&m_frameMutex);
    return m_capturedFrame;
}

bool Render::hasFrame() const
{
    QMutexLocker hold(&m_frameMutex);
    return !m_capturedFrame.isNull();
}

bool Render::isRecordable() const
{
    // A hidden widget is not painted, so it would supply no new frames.
    return isVisible();
}

QSize Render::frameSize() const
{
    const float ratio = devicePixelRatio();
    // The widget's size in device pixels, with fractions cut off: a width of 333 at a ratio of
    // 1.25 is 416.25 and gives 416.
    return QSize(int(ratio * float(width())), int(ratio * float(height())));
}

void Render::resizeEvent(QResizeEvent *event)
{
    // The file's picture size is fixed when it is opened: a new size ends the recording.
    if (isRecordingFrames())
        m_recordTool->setActive(false);
    // The base class comes second, so the recording is ended before it reacts to the new size.
    OpenGLSLWidget::resizeEvent(event);
}

// Draws one frame with the tools wrapped around the scene. preDraw and draw run from first to last
// and postDraw from last to first, so state set up by an early tool is taken down after that of
// the later ones.
void Render::drawScene()
{
    const auto &list = tools();
    for (const auto &tool : list)
        tool->preDraw();
    m_scene.draw();
    for (const auto &tool : list)
        tool->draw();
    for (int i = int(list.size()) - 1; i >= 0; --i)
        list[size_t(i)]->postDraw();
}

// Draws the mask between the same preDraw and postDraw calls as the scene, so what the tools set
// up there applies to both. Their draw step is left out, which keeps what they draw in it out of
// the mask.
void Render::slotDrawSilhuette()
{
    const auto &list = tools();
    for (const auto &tool : list)
        tool->preDraw();
    m_silhouette->drawPass();
    for (int i = int(list.size()) - 1; i >= 0; --i)
        list[size_t(i)]->postDraw();
}

void Render::slotBackgrChanged(QColor color)
{
    // The colour is written through a reference, which the scene cannot notice; setDirty is what
    // brings the repaint.
    m_scene.background() = color;
    m_scene.setDirty();
}

void Render::slotAutorotationChanged(bool checked)
{
    Tool *rotation = toolById(9);
    if (rotation)
        rotation->setActive(checked);
    // The label shows the state read back from the tool, not the one asked for, and says off when
    // there is no such tool.
    const bool on = rotation && rotation->isActive();
    m_autorotationButton->setText(tr("Autorotation: %1").arg(on ? tr("on") : tr("off")));
}

void Render::slotSelectPoint(const QVector3D &point)
{
    // The cast gives null both for a missing tool and for one of another type, and the point is
    // then ignored.
    if (auto *picking = dynamic_cast<Point3DTool *>(toolById(5)))
        picking->setPoint(point);
}

void Render::onRemoveModelsRequested(QVector<int> modelsIds)
{
    // The ids come from a menu or list opened earlier: the scene may have lost some since.
    QVector<int> present;
    // Drops unknown and repeated ids: with model 9 gone, 4, 7, 4, 9 becomes 4, 7. A repeated id
    // would no longer be found on its second turn, after its model had been removed.
    for (int id : modelsIds)
        if (m_scene.indexOf(id) >= 0 && !present.contains(id))
            present.append(id);
    if (present.isEmpty())
        return;
    // Asked for after the filtering, so there is one undo step per model that is really removed,
    // and steps[i] belongs to present[i].
    const QList<UndoStep *> steps = pushUndoEntries(present.size());
    for (int i = 0; i < present.size(); ++i) {
        // The model has to be saved while it is still in the scene. Its index is then looked up
        // afresh, because each removal can shift the ones behind it.
        m_scene.saveUndo(0, present[i], steps[i]);
        m_scene.removeModel(m_scene.indexOf(present[i]));
    }
    // Sent once after the loop, so the change is announced when the whole selection is gone.
    m_scene.notifyModelsChanged();
}
