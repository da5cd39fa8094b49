/*
 * Sends mouse, touch, wheel and key events to a real scene view and paints it, then checks what
 * reaches the tools and what appears in the pixels. For input, a recording tool logs the events it
 * is given and can be told to take some of them, which decides whether the view goes on to its
 * menu. For pictures, sinks collect requested images in the order they are served, and a label
 * tool draws text in one chosen pass. Menus and long presses run on timers, so the tests either
 * close a menu from a timer of their own or wait long enough for one to fire.
 */
#include "tests/scene/view/SceneViewFixture.h"

#include "scene/Human.h"
#include "gl/GLSLSpace.h"
#include "scene/Silhouette.h"

#include <QApplication>
#include <QMenu>
#include <QTimer>
#include <QTouchDevice>

using namespace sceneview;

namespace {

// Closes the next popup menu as soon as it shows; tells whether one showed.
class MenuCloser : public QObject {
public:
    // Has to exist before the press that opens the menu: that press returns only after the menu
    // has closed, and this timer still fires meanwhile.
    MenuCloser()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (QWidget *popup = QApplication::activePopupWidget()) {
                shown = true;
                popup->close();
            }
        });
        m_timer.start(20);
    }
    bool shown = false;

private:
    QTimer m_timer;
};

// Several sinks may share one log, so it also shows the order in which they were served. The log
// is borrowed and has to outlive them.
class ImageSink : public DrawToImageRequestListener {
public:
    explicit ImageSink(std::vector<std::pair<ImageSink *, QImage>> *log) : m_log(log) {}
    void onImageDrawn(const QImage &image) override { m_log->push_back({this, image}); }

private:
    std::vector<std::pair<ImageSink *, QImage>> *m_log;
};

// A difference of up to 2 per channel is accepted for rounding; alpha is not compared.
bool isColor(const QImage &image, int x, int y, const QColor &color)
{
    const QColor c = image.pixelColor(x, y);
    return std::abs(c.red() - color.red()) <= 2 && std::abs(c.green() - color.green()) <= 2 &&
           std::abs(c.blue() - color.blue()) <= 2;
}

} // namespace

class RenderTest : public SceneViewTest {};

TEST_F(RenderTest, RightPressOpensTheMenuOnlyWhenNoToolTakesIt)
{
    makeView();
    auto *tool = addTool<RecordingTool>(99);
    {
        // Each case has its own closer, so shown tells about that case's press alone.
        MenuCloser closer;
        QTest::mousePress(view.get(), Qt::RightButton, Qt::NoModifier, QPoint(50, 40));
        EXPECT_TRUE(closer.shown);
        EXPECT_EQ(tool->menus, 1);
        QTest::mouseRelease(view.get(), Qt::RightButton, Qt::NoModifier, QPoint(50, 40));
    }
    {
        // Takes the press and nothing else, which is enough to keep the menu shut.
        tool->consume = [](const InputEvent &e) { return e.type == InputEvent::Press; };
        MenuCloser closer;
        QTest::mousePress(view.get(), Qt::RightButton, Qt::NoModifier, QPoint(50, 40));
        // Three ticks of the closer's 20 ms timer, so a menu that did open would be noticed.
        QTest::qWait(60);
        EXPECT_FALSE(closer.shown);
        // Still the one from the first case: the tool is not asked for menu entries when the press
        // was taken.
        EXPECT_EQ(tool->menus, 1);
        QTest::mouseRelease(view.get(), Qt::RightButton, Qt::NoModifier, QPoint(50, 40));
    }
    {
        // Nothing takes the left press, and still no menu comes: the button decides as well.
        tool->consume = nullptr;
        MenuCloser closer;
        QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 40));
        QTest::qWait(60);
        EXPECT_FALSE(closer.shown);
        EXPECT_EQ(tool->menus, 1);
        QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 40));
    }
}

TEST_F(RenderTest, PressAndReleaseDispatchAtTheHeldPosition)
{
    makeView();
    auto *tool = addTool<RecordingTool>(99);
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(30, 30));
    EXPECT_TRUE(tool->seen.empty()) << "a release never pressed dispatches nothing";

    int clicks = 0;
    QObject::connect(view.get(), &Render::clicked, [&] { ++clicks; });
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::ShiftModifier, QPoint(30, 30));
    moveMouse(QPoint(36, 38), Qt::LeftButton);
    // The release is sent from (90, 90), a place no move has reported. The tool has to see it at
    // (36, 38), where the last move left the button.
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(90, 90));
    EXPECT_EQ(clicks, 1);
    // Press, move with zero motion; the move's motion; release with a move first, both where the
    // button was last seen.
    std::vector<RecordingTool::Seen> left;
    // The tool logs other ids too, so the left button's events are picked out to check their
    // order.
    for (const auto &s : tool->seen)
        if (s.kind == InputId::Mouse && s.code == InputId::LeftButton)
            left.push_back(s);
    ASSERT_EQ(left.size(), 5u);
    EXPECT_EQ(left[0].type, InputEvent::Press);
    EXPECT_EQ(left[0].position, QVector2D(30, 30));
    EXPECT_EQ(left[1].type, InputEvent::Move);
    EXPECT_EQ(left[1].second, QVector2D(0, 0));
    EXPECT_EQ(left[2].type, InputEvent::Move);
    // For a move, second holds the motion since the position before: (36, 38) - (30, 30) = (6, 8).
    EXPECT_EQ(left[2].second, QVector2D(6, 8));
    EXPECT_EQ(left[3].type, InputEvent::Move);
    EXPECT_EQ(left[4].type, InputEvent::Release);
    EXPECT_EQ(left[4].position, QVector2D(36, 38));
    // While the button was held the hover id followed silently.
    EXPECT_EQ(tool->count(InputEvent::Move, InputId::Mouse, InputId::Motion), 0);
}

TEST_F(RenderTest, AButtonWhoseReleaseAMenuTookIsLetGoAtTheNextMove)
{
    makeView();
    auto *tool = addTool<RecordingTool>(99);
    {
        // The menu closes under the pointer; the view never sees the right button's release.
        PopupDriver driver;
        QTest::mousePress(view.get(), Qt::RightButton, Qt::NoModifier, QPoint(50, 40));
        EXPECT_TRUE(driver.shown);
    }
    // Makes sure the release really was missed; otherwise the next move would have nothing to make
    // up for.
    EXPECT_EQ(tool->count(InputEvent::Release, InputId::Mouse, InputId::RightButton), 0);
    // This move reports no button down, which tells the view that the right one was let go. The
    // release is dispatched first and the hover move last, as the last logged event shows.
    moveMouse(QPoint(60, 45));
    EXPECT_EQ(tool->count(InputEvent::Release, InputId::Mouse, InputId::RightButton), 1);
    ASSERT_FALSE(tool->seen.empty());
    EXPECT_EQ(tool->seen.back().code, InputId::Motion);
    EXPECT_EQ(tool->seen.back().position, QVector2D(60, 45));
    // A button still down stays held: the move is its drag.
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(60, 45));
    moveMouse(QPoint(70, 50), Qt::LeftButton);
    EXPECT_EQ(tool->count(InputEvent::Release, InputId::Mouse, InputId::LeftButton), 0);
    // Two moves: the one with zero motion that follows each press, and the drag itself.
    EXPECT_EQ(tool->count(InputEvent::Move, InputId::Mouse, InputId::LeftButton), 2);
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(70, 50));
    EXPECT_EQ(tool->count(InputEvent::Release, InputId::Mouse, InputId::LeftButton), 1);
}

TEST_F(RenderTest, LeavingReleasesTheHeldButtonAndTheHoverId)
{
    makeView();
    auto *tool = addTool<RecordingTool>(99);
    moveMouse(QPoint(20, 20));
    // With no button down, the pointer is tracked under the Motion id.
    EXPECT_EQ(tool->count(InputEvent::Move, InputId::Mouse, InputId::Motion), 1);
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    // Cleared so that the counts below cover the leave event alone.
    tool->seen.clear();
    QEvent leave(QEvent::Leave);
    // sendEvent delivers at once, so the counts can be read without running the event loop.
    QApplication::sendEvent(view.get(), &leave);
    // Both held ids, the button and the hover, end the same way: one move, then the release.
    EXPECT_EQ(tool->count(InputEvent::Move, InputId::Mouse, InputId::LeftButton), 1);
    EXPECT_EQ(tool->count(InputEvent::Release, InputId::Mouse, InputId::LeftButton), 1);
    EXPECT_EQ(tool->count(InputEvent::Move, InputId::Mouse, InputId::Motion), 1);
    EXPECT_EQ(tool->count(InputEvent::Release, InputId::Mouse, InputId::Motion), 1);
    // Nothing is held any more: the real release that follows dispatches nothing.
    tool->seen.clear();
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    EXPECT_TRUE(tool->seen.empty());
}

TEST_F(RenderTest, WheelKeysAndDoubleClick)
{
    makeView();
    auto *tool = addTool<RecordingTool>(99);
    tool->consume = [](const InputEvent &) { return true; };
    // The angle delta of -240 is two wheel steps of 120 each; the pixel delta is left empty.
    QWheelEvent wheel(QPointF(40, 40), QPointF(view->mapToGlobal(QPoint(40, 40))), QPoint(), QPoint(0, -240),
                      Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.get(), &wheel);
    ASSERT_EQ(tool->seen.size(), 1u);
    EXPECT_EQ(tool->seen[0].type, InputEvent::Wheel);
    EXPECT_EQ(tool->seen[0].code, InputId::OtherButton);
    EXPECT_EQ(tool->seen[0].position, QVector2D(0, 0));
    // The vertical turn arrives in x of second, and the position stays zero although the wheel
    // turned at (40, 40).
    EXPECT_EQ(tool->seen[0].second, QVector2D(-240, 0));

    tool->seen.clear();
    QTest::keyPress(view.get(), Qt::Key_A);
    QTest::keyRelease(view.get(), Qt::Key_A);
    EXPECT_EQ(tool->count(InputEvent::KeyPress, InputId::Key, Qt::Key_A), 1);
    EXPECT_EQ(tool->count(InputEvent::KeyRelease, InputId::Key, Qt::Key_A), 1);

    tool->seen.clear();
    QTest::mouseDClick(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(25, 35));
    // Counted by its own code, because mouseDClick sends ordinary presses as well.
    EXPECT_EQ(tool->count(InputEvent::Press, InputId::Mouse, InputId::DoubleClick), 1);
}

TEST_F(RenderTest, LongPressFiresForOneHeldPointOnly)
{
    makeView();
    auto *tool = addTool<RecordingTool>(99);
    // The long press opens the menu when nothing takes it: close it when it comes.
    tool->consume = [](const InputEvent &e) { return e.type == InputEvent::Hold; };
    QTouchDevice *device = QTest::createTouchDevice();

    QTest::touchEvent(view.get(), device).press(1, QPoint(40, 40), view.get());
    EXPECT_EQ(view->heldTouchCount(), 1);
    // Nothing after 500 ms and one Hold after 1000 ms: the hold time has to lie between the two.
    QTest::qWait(500);
    EXPECT_EQ(tool->countTouch(InputEvent::Hold), 0);
    QTest::qWait(500);
    EXPECT_EQ(tool->countTouch(InputEvent::Hold), 1);
    QTest::touchEvent(view.get(), device).release(1, QPoint(40, 40), view.get());
    EXPECT_EQ(view->heldTouchCount(), 0);

    // A second finger stops the timer.
    tool->seen.clear();
    QTest::touchEvent(view.get(), device).press(1, QPoint(40, 40), view.get());
    // Finger 1 is listed as stationary because a touch event carries the points still down, not
    // just the new one.
    QTest::touchEvent(view.get(), device).stationary(1).press(2, QPoint(80, 60), view.get());
    EXPECT_EQ(view->heldTouchCount(), 2);
    // The argument is an index in the order of pressing, not the touch point's id: index 1 is the
    // second finger.
    ASSERT_NE(view->heldTouchPosition(1), nullptr);
    EXPECT_EQ(*view->heldTouchPosition(1), QVector2D(80, 60));
    // Index 2 is past the last held finger and gives an id whose touch point is -1.
    EXPECT_EQ(view->heldTouchId(2).touchPointId(), -1);
    // Longer than the whole hold time, so a timer still running would have fired.
    QTest::qWait(1000);
    EXPECT_EQ(tool->countTouch(InputEvent::Hold), 0);
    QTest::touchEvent(view.get(), device).release(1, QPoint(40, 40), view.get()).release(2, QPoint(80, 60), view.get());

    // Two points in the first event: no timer either.
    tool->seen.clear();
    // Both presses are chained into one event, so the view never sees a moment with a single
    // finger.
    QTest::touchEvent(view.get(), device).press(1, QPoint(40, 40), view.get()).press(2, QPoint(80, 60), view.get());
    QTest::qWait(1000);
    EXPECT_EQ(tool->countTouch(InputEvent::Hold), 0);
    QTest::touchEvent(view.get(), device).release(1, QPoint(40, 40), view.get()).release(2, QPoint(80, 60), view.get());
}

TEST_F(RenderTest, RequestedImagesComeBackInOrderUprightAtTheirSizes)
{
    // Large enough that the corner pictures stay clear of the probed pixels.
    makeView(400, 300);
    plainView();
    addBox(QVector3D(-5, 3, -1), QVector3D(5, 20, 1));
    std::vector<std::pair<ImageSink *, QImage>> log;
    ImageSink first(&log), second(&log);
    view->requestDrawToImage(&first, QSize(64, 48));
    view->requestDrawToImage(&second, QSize(30, 70));
    // One paint serves both queued requests and then draws the screen frame.
    const QImage screen = grab();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].first, &first);
    EXPECT_EQ(log[1].first, &second);
    EXPECT_EQ(log[0].second.size(), QSize(64, 48));
    EXPECT_EQ(log[1].second.size(), QSize(30, 70));
    for (const auto &entry : log) {
        const QImage &image = entry.second;
        const int x = image.width() / 2;
        // The box lies above the middle, so 0.38 of the height hits it and 0.7 the background; at
        // 48 rows these are rows 18 and 33. In an upside-down picture row 18 would be background.
        EXPECT_TRUE(isColor(image, x, int(image.height() * 0.38), QColor(200, 0, 0)));
        EXPECT_TRUE(isColor(image, x, int(image.height() * 0.7), QColor(255, 255, 255)));
    }
    // The screen frame follows at the widget's size.
    EXPECT_EQ(screen.size(), QSize(400, 300));
    EXPECT_EQ(view->external()->size(), QSize(400, 300));
    EXPECT_TRUE(isColor(screen, 200, int(300 * 0.38), QColor(200, 0, 0)));
    EXPECT_TRUE(isColor(screen, 200, int(300 * 0.7), QColor(255, 255, 255)));
    // Target and scale have to be back at the screen's values once the requested images are done.
    EXPECT_EQ(view->renderTarget(), Render::ScreenFrame);
    EXPECT_EQ(view->imageScale(), 1.0f);

    // A request made with nothing queued waits for the next paint only.
    log.clear();
    view->requestDrawToImage(&first, QSize(20, 20));
    grab();
    ASSERT_EQ(log.size(), 1u);
    // A second paint must not serve the same request again.
    grab();
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(RenderTest, BackgroundAndRemovalOfModels)
{
    makeView(320, 240);
    plainView();
    // The ids are kept instead of the indices, because removing a model shifts the indices behind
    // it.
    const int kept = view->scene()->modelId(addBox(QVector3D(-5, 3, -1), QVector3D(5, 20, 1)));
    const int removed = view->scene()->modelId(addBox(QVector3D(-5, -20, -1), QVector3D(5, -3, 1)));
    view->slotBackgrChanged(QColor(0, 0, 255));
    QImage image = grab();
    EXPECT_TRUE(isColor(image, 5, 5, QColor(0, 0, 255)));

    int novel = 0;
    QObject::connect(view->scene(), &Scene::signalNovel, [&] { ++novel; });
    // Ids that name no model any more are passed over; with none left nothing happens.
    view->onRemoveModelsRequested({12345});
    EXPECT_EQ(novel, 0);
    EXPECT_FALSE(view->canUndo());
    // The unknown id does not stop the removal of the known one, and the whole list gives one
    // signal.
    view->onRemoveModelsRequested({12345, removed});
    EXPECT_EQ(novel, 1);
    ASSERT_EQ(view->scene()->count(), 1);
    EXPECT_EQ(view->scene()->modelId(0), kept);
    image = grab();
    // The removed box was below the middle, so the background has to show there, while the other
    // box still stands above it.
    EXPECT_TRUE(isColor(image, 160, int(240 * 0.7), QColor(0, 0, 255)));
    EXPECT_TRUE(isColor(image, 160, int(240 * 0.38), QColor(200, 0, 0)));
}

TEST_F(RenderTest, FontsAndToolsOfTheView)
{
    makeView();
    EXPECT_EQ(view->smallFont().pixelSize(), 15);
    EXPECT_EQ(view->largeFont().pixelSize(), 17);
    ASSERT_NE(view->toolById(0), nullptr);
    // The tools built so far, in their places of the list; only navigation starts active.
    std::vector<int> ids;
    for (const auto &tool : view->tools()) {
        ids.push_back(tool->id());
        EXPECT_EQ(tool->isActive(), tool->id() == 0) << tool->id();
    }
    // The order of the list counts as well as its contents, and it is not sorted by id.
    EXPECT_EQ(ids, (std::vector<int>{0, 1, 3, 2, 4, 6, 7, 10, 8, 9, 5}));
    ASSERT_NE(view->toolById(10), nullptr);
    EXPECT_TRUE(view->toolById(10)->isPersistent());
    EXPECT_NE(view->human(), nullptr);
    ASSERT_NE(view->silhouette(), nullptr);
    EXPECT_EQ(view->silhouette()->scale(), 0.5f);
    // The pixel probes in these tests rely on one widget unit being one pixel.
    EXPECT_EQ(view->devicePixelRatio(), 1.0f);
}

namespace {

// Draws one label at the scene's origin, in one chosen pass only; optionally behind a clip plane
// that rejects the origin.
class LabelTool : public Tool {
public:
    LabelTool(int id, SceneToolHost *host) : Tool(id, host) {}

    void preDraw() override
    {
        // clipOrigin has to keep its value during a frame, because postDraw pops on the same
        // condition that pushes here.
        if (!clipOrigin)
            return;
        GLSL::pushClipPlanes(true);
        // A point is kept where x - 5 is not negative. The origin gives -5 and is rejected.
        GLSL::setClipPlane(0, QVector4D(1, 0, 0, -5));
        for (int i = 1; i < 6; ++i)
            GLSL::setClipPlane(i, QVector4D(0, 0, 0, 1));
    }
    void postDraw() override
    {
        if (clipOrigin)
            GLSL::popClipPlanes();
    }
    void draw() override
    {
        // Noted before the pass is checked, so the font size is known for each draw call,
        // including those that draw no label.
        fonts.push_back({target(), render()->largeFont().pixelSize()});
        // The layer matters in the overlay pass only; in the other passes it is ignored.
        if (GLSL::passKind() != pass || (pass == GLSLOverlayPass && GLSL::currentOverlayLayer() != layer))
            return;
        // Towards the viewer, as labels are drawn: the outline stays behind the face.
        drawText(QStringLiteral("WWW"), QVector3D(0, 0, 0), QVector3D(0, 0, -1));
    }
    // Gives -1 until a test has set view.
    int target() const { return view ? view->renderTarget() : -1; }

    Render *view = nullptr;
    bool clipOrigin = false;
    int pass = GLSLOverlayPass;
    int layer = 1;
    std::vector<std::pair<int, int>> fonts;
};

// Counted below the corner pictures (logo and orientation figure), which reach row 60.
struct Tones {
    explicit Tones(const QImage &image)
    {
        for (int y = 70; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Each comparison adds 0 or 1. A grey of 128 falls into none of the three tones,
                // so a background of that grey is not counted.
                black += c.red() < 40 && c.green() < 40 && c.blue() < 40;
                white += c.red() > 235 && c.green() > 235 && c.blue() > 235;
                // Looks at red alone and covers the range between the background grey and white.
                light += c.red() > 140 && c.red() <= 235;
            }
    }
    int black = 0, white = 0, light = 0;
};

} // namespace

TEST_F(RenderTest, LabelsAreOutlinedWhereThePassAllowsAndInTheOverlay)
{
    makeView(320, 240);
    plainView();
    // Grey, so that both the dark and the bright part of a label stand out and the background
    // counts as neither.
    view->slotBackgrChanged(QColor(128, 128, 128));
    auto *label = addTool<LabelTool>(97);
    label->view = view.get();
    const bool simple = GLSL::pipelineLevel() < 3;

    // Outlined: overlay layer 2 in simple mode, the transparent pass otherwise.
    label->pass = simple ? GLSLOverlayPass : GLSLTransparentPass;
    label->layer = 2;
    Tones outlined(grab());
    // Both tones have to be there: a label without its outline would lack one of them.
    EXPECT_GT(outlined.black, 20);
    EXPECT_GT(outlined.white, 10);

    // Outlined in layer 1 too, the copy over everything that a label behind a surface shows.
    label->pass = GLSLOverlayPass;
    label->layer = 1;
    Tones over(grab());
    EXPECT_GT(over.black, 20);
    EXPECT_GT(over.white, 10);

    // Nothing in other passes.
    label->pass = GLSLOpaquePass;
    Tones none(grab());
    // The tool does call drawText in this pass, so it is drawText that has to drop the label. The
    // zero also shows that the tones counted before came from the label.
    EXPECT_EQ(none.black + none.white + none.light, 0);

    // An anchor beyond an enabled clip plane draws nothing at all.
    label->clipOrigin = true;
    for (int layer : {1, 2}) {
        // Layer 2 stands for the place where labels are drawn first, so it becomes the transparent
        // pass unless the mode is simple.
        label->pass = layer == 2 && !simple ? GLSLTransparentPass : GLSLOverlayPass;
        label->layer = layer;
        Tones clipped(grab());
        EXPECT_EQ(clipped.black + clipped.white + clipped.light, 0) << layer;
    }
}

TEST_F(RenderTest, RequestedImagesScaleTheLabelFonts)
{
    makeView(160, 120);
    auto *label = addTool<LabelTool>(97);
    label->view = view.get();
    std::vector<std::pair<ImageSink *, QImage>> log;
    ImageSink sink(&log);
    // Twice the view's height but less than its width, which shows that the fonts follow the
    // height.
    view->requestDrawToImage(&sink, QSize(100, 240));
    grab();
    ASSERT_EQ(log.size(), 1u);
    bool sawImage = false, sawScreen = false;
    for (const auto &seen : label->fonts) {
        if (seen.first == Render::RequestedImage) {
            sawImage = true;
            // With a view 120 high this is 17 * 240 / 120 = 34. The fraction is cut off, and the
            // actual height is used in case the window was given another.
            EXPECT_EQ(seen.second, int(17 * 240.0f / float(view->height())));
        } else if (seen.first == Render::ScreenFrame) {
            sawScreen = true;
            EXPECT_EQ(seen.second, 17);
        }
    }
    EXPECT_TRUE(sawImage);
    EXPECT_TRUE(sawScreen);
    // The larger fonts were for the requested image alone; the view's own sizes have to be back.
    EXPECT_EQ(view->largeFont().pixelSize(), 17);
    EXPECT_EQ(view->smallFont().pixelSize(), 15);
}

TEST_F(RenderTest, UndoKeysUndoAndRedoARemoval)
{
    makeView(160, 120);
    plainView();
    Scene *scene = view->scene();
    addBox(QVector3D(-5, 3, -1), QVector3D(5, 20, 1));
    // Added second, so its index is 1. The undo has to put it back there with the same id.
    const int lower = scene->modelId(addBox(QVector3D(-5, -20, -1), QVector3D(5, -3, 1), QColor(0, 150, 0, 255)));
    int changes = 0;
    QObject::connect(view.get(), &Render::signalChanged, [&] { ++changes; });
    view->onRemoveModelsRequested({lower});
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(scene->count(), 1);
    EXPECT_TRUE(view->canUndo());
    EXPECT_TRUE(isColor(grab(), 80, int(120 * 0.7), QColor(255, 255, 255)));

    // Shift does not stop Ctrl+Z.
    QTest::keyPress(view.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(scene->count(), 2);
    EXPECT_EQ(scene->modelId(1), lower);
    EXPECT_TRUE(view->canRedo());
    // Lighting would shade the box, and its colour could not be compared with the plain (0, 150,
    // 0).
    scene->model(1)->material().lighting = false;
    EXPECT_TRUE(isColor(grab(), 80, int(120 * 0.7), QColor(0, 150, 0)));

    QTest::keyPress(view.get(), Qt::Key_Y, Qt::ControlModifier);
    ASSERT_EQ(scene->count(), 1);
    // -1 means that no model has this id.
    EXPECT_EQ(scene->indexOf(lower), -1);
    EXPECT_TRUE(isColor(grab(), 80, int(120 * 0.7), QColor(255, 255, 255)));

    QTest::keyPress(view.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(scene->count(), 2);
    EXPECT_EQ(scene->indexOf(lower), 1);
    // There was one removal, so taking it back leaves nothing more to undo.
    EXPECT_FALSE(view->canUndo());
    // At least one signal for each of the four steps: removal, undo, redo and undo.
    EXPECT_GE(changes, 4);
}

TEST_F(RenderTest, AViewThatShowsNothingServesItsImageAtOnceWithUnscaledLabels)
{
    // Large enough that the corner pictures stay clear of the probed pixels.
    makeView(400, 300);
    plainView();
    addBox(QVector3D(-5, 3, -1), QVector3D(5, 20, 1));
    auto *label = addTool<LabelTool>(97);
    label->view = view.get();
    const QImage before = grab();
    EXPECT_TRUE(isColor(before, 200, int(300 * 0.38), QColor(200, 0, 0)));
    // Hidden, it gets no repaint: the request is served off screen before it returns.
    view->hide();
    // Cleared after hiding, so that the sizes noted from here on belong to the request.
    label->fonts.clear();
    std::vector<std::pair<ImageSink *, QImage>> log;
    ImageSink sink(&log);
    view->requestDrawToImage(&sink, QSize(100, 240));
    // No grab comes in between, so the image must have been delivered inside the request.
    ASSERT_EQ(log.size(), 1u);
    const QImage &image = log[0].second;
    ASSERT_EQ(image.size(), QSize(100, 240));
    EXPECT_TRUE(isColor(image, 50, int(240 * 0.38), QColor(200, 0, 0)));
    EXPECT_TRUE(isColor(image, 50, int(240 * 0.7), QColor(255, 255, 255)));
    // No screen frame to grow the labels against.
    bool sawImage = false;
    for (const auto &seen : label->fonts)
        if (seen.first == Render::RequestedImage) {
            sawImage = true;
            // Scaled against the view's height of 300, the size would have been int(17 * 240 /
            // 300) = 13.
            EXPECT_EQ(seen.second, 17);
        }
    EXPECT_TRUE(sawImage);
    EXPECT_EQ(view->renderTarget(), Render::ScreenFrame);
    EXPECT_EQ(view->imageScale(), 1.0f);

    // Shown again, the screen frame is the widget's own.
    view->show();
    // The frame is grabbed only once the window is exposed again.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    const QImage screen = grab();
    // Compared with the view's present size, since showing the window again may change it.
    EXPECT_EQ(screen.size(), view->size());
    EXPECT_TRUE(isColor(screen, view->width() / 2, int(view->height() * 0.38), QColor(200, 0, 0)));
    // The request was already served while hidden and must not be served again by this paint.
    EXPECT_EQ(log.size(), 1u);
}
