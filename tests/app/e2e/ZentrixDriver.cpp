/*
 * Plays one scripted scenario against the running program as a queue of steps. The constructor
 * picks a build function by scenario name; it only appends steps, and nothing runs until the timer
 * starts calling tick. There the current step waits for its condition, then the index advances,
 * the clock restarts and the action is posted to the event loop. A condition still false after its
 * timeout ends the process with code 3. Conditions read the program's widgets and grabs of the
 * screen, and results leave through the report file and the screenshots. Steps build on the state
 * left by earlier ones, so their order matters.
 */
#include "tests/app/e2e/ZentrixDriver.h"

#include "app/MainWindow.h"
#include "app/MeshesModel.h"
#include "app/ModelsPanel.h"
#include "engine/VolumeEngine.h"
#include "foundation/CacheManager.h"
#include "presets/RenderConfigManager.h"
#include "scene/Render.h"
#include "scene/tools/Record.h"
#include "scene/video/VideoRecorder.h"
#include "series/QuickSeriesListWidget.h"
#include "series/SeriesListView.h"
#include "series/StudyListToolBox.h"
#include "tests/app/e2e/ScreenAnalysis.h"
#include "tests/app/e2e/XWindowTools.h"
#include "tests/support/FileDialogTyping.h"
#include "volumeview/MPRRenderView.h"
#include "volumeview/MPRView.h"
#include "volumeview/RenderDeviceManager.h"
#include "volumeview/VolumeModel.h"
#include "volumeview/VolumeRenderView.h"
#include "volumeview/VolumeView.h"
#include "volumeview/panel/VoxelRenderPanel.h"

#include <QAction>
#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QSplitter>
#include <QTest>
#include <QToolBar>
#include <QWindow>

#include <cmath>
#include <cstdlib>
#include <memory>

#include <sys/resource.h>

namespace {

// A click as the window system delivers it, at pos in widget's coordinates.
void click(QWidget *widget, const QPoint &pos, Qt::MouseButton button = Qt::LeftButton)
{
    // The event goes to the top-level window's handle, not to the widget, so the toolkit itself
    // decides which widget is hit. The window must already have a native handle.
    QWidget *top = widget->window();
    QTest::mouseClick(top->windowHandle(), button, Qt::NoModifier, widget->mapTo(top, pos));
}

void clickAction(MainWindow *window, MainWindow::ActionId id)
{
    // The button is looked up through the action, so the action must have a widget on the tool
    // bar.
    QWidget *button = window->toolBar()->widgetForAction(window->action(id));
    click(button, button->rect().center());
}

// Returns null when no modal widget is active or the active one is of another type. The steps use
// it first as their condition and then again in the action to get the dialog.
QFileDialog *openFileDialog()
{
    return qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
}

// Gives "x,y,width,height" with the corner in global coordinates: a 640 by 400 widget at (0, 52)
// becomes "0,52,640,400". The same coordinates are used to cut areas out of the screen grabs.
QString rectText(const QWidget *widget)
{
    const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
    return QStringLiteral("%1,%2,%3,%4").arg(origin.x()).arg(origin.y()).arg(widget->width()).arg(widget->height());
}

// Null until the list has a tool box with a current view, so conditions that poll it must check
// the result.
SeriesListView *seriesListView(MainWindow *window)
{
    return window->seriesList()->toolBox() ? window->seriesList()->toolBox()->currentListView() : nullptr;
}

} // namespace

ZentrixDriver::ZentrixDriver(const QString &scenario)
    : m_project(qEnvironmentVariable("ZX_DRIVER_PROJECT")), m_shots(qEnvironmentVariable("ZX_DRIVER_SHOTS")),
      m_report(qEnvironmentVariable("ZX_DRIVER_REPORT"))
{
    m_report.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text);
    // A name that matches none of these runs the main scenario.
    if (scenario == QLatin1String("startfailure"))
        buildStartupFailure();
    else if (scenario == QLatin1String("crash"))
        buildCrash();
    else if (scenario == QLatin1String("crashnote"))
        buildCrashNote();
    else if (scenario == QLatin1String("recording"))
        buildRecording();
    else if (scenario == QLatin1String("reopenWithVR"))
        buildReopenWithVR();
    else
        buildMain();
    connect(&m_timer, &QTimer::timeout, this, &ZentrixDriver::tick);
    // The clock starts before the first tick because the first step's timeout is measured from
    // here. Later steps are measured from the moment the step before them was accepted.
    m_clock.start();
    m_timer.start(50);
}

// Only queues the step. The callbacks run long after the build function has returned, so they must
// capture its locals by value or through a shared pointer. An empty ready means the step runs at
// the next tick, and an empty act makes it a pure wait.
void ZentrixDriver::add(const QString &name, std::function<bool()> ready, std::function<void()> act, int timeoutMs)
{
    m_steps.append({name, std::move(ready), std::move(act), timeoutMs});
}

void ZentrixDriver::report(const QString &key, const QString &value)
{
    m_report.write((key + QLatin1Char('=') + value + QLatin1Char('\n')).toUtf8());
    // Flushed line by line so that what was reported survives when the process ends abruptly, as
    // it does in the crash scenario.
    m_report.flush();
}

// Does not return. The screenshot and the closing of the report come first because _Exit runs no
// destructors or exit handlers and flushes no buffers.
void ZentrixDriver::fail(const QString &why)
{
    report(QStringLiteral("failed"), why);
    shot(QStringLiteral("failure"));
    m_report.close();
    std::_Exit(3);
}

void ZentrixDriver::tick()
{
    if (m_next >= m_steps.size())
        return;
    // A step whose action opens a modal dialog runs the next steps inside that dialog's loop:
    // the index moves on before the action runs, and the action runs outside this timer's
    // handler, which the toolkit does not call again while it runs.
    const Step step = m_steps.at(m_next);
    // The condition is tried before the timeout is looked at, so a step that becomes ready late
    // but is found ready on this tick still passes. With the default limit of 20000 ms, a step
    // fails on the first tick after 20 s at which it is still not ready.
    if (step.ready && !step.ready()) {
        if (m_clock.elapsed() > step.timeoutMs)
            fail(step.name);
        return;
    }
    ++m_next;
    // Restarted when the step is accepted, before its action has run. The elapsed-time checks in
    // the next step's condition therefore count from this point and include the time the action
    // takes.
    m_clock.restart();
    report(QStringLiteral("step"), step.name);
    if (step.act)
        QTimer::singleShot(0, this, step.act);
}

QImage ZentrixDriver::grab()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    // Window 0 stands for the whole screen. The fixed 32-bit format gives the pixel checks one
    // layout to work on, and without a screen the image is null.
    m_lastGrab = screen ? screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32) : QImage();
    return m_lastGrab;
}

void ZentrixDriver::shot(const QString &name)
{
    const QImage image = grab();
    // With no directory for screenshots the grab is still taken but nothing is written.
    if (!m_shots.isEmpty())
        image.save(QDir(m_shots).filePath(name + QStringLiteral(".png")));
}

// True when each plane view reaches a contrast of 60 in one common grab. It looks at the screen
// and not at the data, so it cannot tell one series from another; callers that wait for a change
// of series add a minimum delay.
bool ZentrixDriver::viewsShowContent()
{
    MainWindow *window = MainWindow::instance();
    const QImage image = grab();
    for (VolumeView *view : window->planeViews()) {
        const QPoint origin = view->mapToGlobal(QPoint(0, 0));
        if (screentest::contrast(image, QRect(origin, view->size())) < 60)
            return false;
    }
    return true;
}

// The condition accepts a message box only, so another modal dialog leaves the step waiting until
// its timeout.
void ZentrixDriver::answerBox(const QString &name, const QByteArray &title, const QByteArray &text,
                              const QString &argument, std::function<void()> more)
{
    add(name, [] { return qobject_cast<QMessageBox *>(QApplication::activeModalWidget()) != nullptr; },
        [this, title, text, argument, more] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            report(QStringLiteral("title"), box->windowTitle());
            report(QStringLiteral("text"), box->text());
            report(QStringLiteral("icon"), QString::number(box->icon()));
            // Translated here: the catalogues come after the driver is made.
            const QString expected = QCoreApplication::translate("main", text.constData());
            report(QStringLiteral("expectedTitle"), QCoreApplication::translate("main", title.constData()));
            // An argument replaces the %1 of the translated text: "Dump saved to file: %1" with
            // "/tmp/a.dmp" gives "Dump saved to file: /tmp/a.dmp". It is filled in after
            // translation because the text with its placeholder is the lookup key.
            report(QStringLiteral("expectedText"), argument.isEmpty() ? expected : expected.arg(argument));
            report(QStringLiteral("window"), MainWindow::instance() ? QStringLiteral("1") : QStringLiteral("0"));
            if (more)
                more();
            // Return comes last because it can dismiss the box, and the reports above, including
            // those of more, read the state while it is still shown.
            QTest::keyClick(box, Qt::Key_Return);
        });
}

// A single step: the extra values record which parts of the program already exist while the box is
// up, "1" for present and "0" for absent.
void ZentrixDriver::buildStartupFailure()
{
    // The untranslated text the box must hold.
    answerBox(QStringLiteral("criticalBox"), "Critical error", qgetenv("ZX_DRIVER_EXPECTED_TEXT"), QString(), [this] {
        report(QStringLiteral("cache"), CacheManager::instance() ? QStringLiteral("1") : QStringLiteral("0"));
        report(QStringLiteral("presets"), RenderConfigManager::instance() ? QStringLiteral("1") : QStringLiteral("0"));
        report(QStringLiteral("styleSheet"), qApp->styleSheet().isEmpty() ? QStringLiteral("0") : QStringLiteral("1"));
    });
}

void ZentrixDriver::buildCrash()
{
    add(QStringLiteral("window"), [] { return MainWindow::instance() && MainWindow::instance()->isVisible(); },
        [this] {
            report(QStringLiteral("crashing"), QStringLiteral("1"));
            // Closed before the crash, since no destructor will run afterwards to do it.
            m_report.close();
            // The program's own dump is what the test reads; no core file beside it.
            const struct rlimit noCore {0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            // Both the pointer and its target are volatile so that the write through null is
            // really carried out and not optimised away.
            volatile int *volatile nowhere = nullptr;
            *nowhere = 1;
        });
}

void ZentrixDriver::buildCrashNote()
{
    // The box comes before the window. It names the dump the test found, or, without one, tells
    // that the dump was not saved.
    const QString dump = qEnvironmentVariable("ZX_DRIVER_DUMP");
    // These texts are also the keys for the translation lookup, so they must match the program's
    // source strings letter by letter. A key that is not found comes back untranslated.
    if (dump.isEmpty())
        answerBox(QStringLiteral("crashBox"), "Critical",
                  "Unhandled exeption has occured. Dump has not been saved due to error (see log for details).", QString());
    else
        answerBox(QStringLiteral("crashBox"), "Critical", "Unhandled exeption has occured. Dump saved to file: %1", dump);
    // Queued after the box, so it also checks that the program goes on to show its window once the
    // box is answered.
    add(QStringLiteral("windowAfterBox"), [] { return MainWindow::instance() && MainWindow::instance()->isVisible(); },
        [] { xtest::requestClose(MainWindow::instance()->winId()); });
}

// Must be queued before any other step that uses the window: its action gives the window its final
// size and connects the load counter that openProject relies on.
void ZentrixDriver::showWindow()
{
    // Visible is not enough. The native handle is needed for the mouse input, and exposure means
    // that the window system has actually put the window on the screen.
    add(QStringLiteral("window"),
        [] { return MainWindow::instance() && MainWindow::instance()->isVisible() && MainWindow::instance()->windowHandle()
                    && MainWindow::instance()->windowHandle()->isExposed(); },
        [this] {
            MainWindow *window = MainWindow::instance();
            report(QStringLiteral("title"), window->windowTitle());
            // The maximised flag and the window state are read before the resize below, so they
            // show what the program asked for itself.
            report(QStringLiteral("maximized"), QString::number(window->windowState() & Qt::WindowMaximized ? 1 : 0));
            report(QStringLiteral("netWmState"), xtest::netWmState(window->winId()).join(QLatin1Char(' ')));
            // There is no window manager under the test's X server: the test gives the maximised
            // window the screen, as the manager would.
            xtest::configure(window->winId(), xtest::screenRect());
            connect(window->voxelPanel(), &VoxelRenderPanel::volumeLoaded, this, [this] { ++m_loads; });
        });
    // The resize arrives as an event, so the width is polled. Two pixels of slack are allowed: on
    // a screen 1280 wide, 1278 is enough.
    add(QStringLiteral("screenSized"),
        [] { return MainWindow::instance()->width() >= xtest::screenRect().width() - 2; },
        [this] { shot(QStringLiteral("start")); });
}

void ZentrixDriver::openProject(const QString &name, const QString &path)
{
    // Shared by two steps that run at different times: the click stores the counter and the last
    // step compares against it. It lives on the heap because this function has returned by then.
    auto loadsBefore = std::make_shared<int>(0);
    add(QStringLiteral("clickOpen") + name, nullptr, [this, loadsBefore] {
        *loadsBefore = m_loads;
        clickAction(MainWindow::instance(), MainWindow::ActionOpen);
    });
    add(QStringLiteral("typeOpenPath") + name, [] { return openFileDialog() != nullptr; },
        [path] { zxtest::typeIntoFileDialog(openFileDialog(), path); });
    // The counter must have risen since the click, because the loading flags alone are also false
    // before loading begins. With 2 loads at the click, the step waits for a third and for both
    // flags to clear.
    add(QStringLiteral("shown") + name,
        [this, loadsBefore] {
            MainWindow *window = MainWindow::instance();
            return m_loads > *loadsBefore && !window->isLoading() && !window->voxelPanel()->isLoading();
        },
        nullptr, 60000);
}

// Leaves the program with the sample loaded and its first series and mesh on screen, which the
// main and recording scenarios then build on.
void ZentrixDriver::openSample()
{
    const QString sample = m_project + QStringLiteral("/sample/project.xml");
    showWindow();

    // Open the sample project by typing its path into the dialog.
    add(QStringLiteral("clickOpen"), nullptr, [] { clickAction(MainWindow::instance(), MainWindow::ActionOpen); });
    add(QStringLiteral("typeOpenPath"), [] { return openFileDialog() != nullptr; },
        [sample] { zxtest::typeIntoFileDialog(openFileDialog(), sample); });
    // The row count is part of the condition because the loading flag may also be clear before the
    // project has begun to load.
    add(QStringLiteral("loaded"),
        [] { return !MainWindow::instance()->isLoading() && MainWindow::instance()->modelsPanel()->meshesModel()->rowCount() == 1; },
        [this] {
            MeshesModel *models = MainWindow::instance()->modelsPanel()->meshesModel();
            report(QStringLiteral("model"), models->index(0, 0).data().toString());
        });
    // The elapsed time is tested first, so no screen is grabbed during the first second.
    add(QStringLiteral("series1Shown"), [this] { return m_clock.elapsed() > 1000 && viewsShowContent(); },
        [this] { shot(QStringLiteral("series1")); }, 60000);
    // The mesh is recognised by its colour: more than 400 reddish pixels must lie within the 3-D
    // cell. This has no minimum delay and is tried again on each tick.
    add(QStringLiteral("meshShown"),
        [this] {
            const QImage image = grab();
            QWidget *cell = MainWindow::instance()->cell3D();
            return screentest::reddishPixels(image, QRect(cell->mapToGlobal(QPoint(0, 0)), cell->size())) > 400;
        },
        [this] {
            shot(QStringLiteral("mesh"));
            MainWindow *window = MainWindow::instance();
            report(QStringLiteral("cell3D"), rectText(window->cell3D()));
            QStringList names{QStringLiteral("axial"), QStringLiteral("sagittal"), QStringLiteral("coronal")};
            // The views are taken in list order as axial, sagittal, coronal. The value() lookup
            // gives an empty name for an index past the three instead of failing.
            for (int i = 0; i < window->planeViews().size(); ++i)
                report(names.value(i), rectText(window->planeViews().at(i)));
        });
}

// One long session: rotate a view, change the series, render the volume, save, reopen, open
// another project and close. The number added to some report keys ("axial", "axial2", "axial3")
// tells the moments of measurement apart.
void ZentrixDriver::buildMain()
{
    const QString saved = m_project + QStringLiteral("/saved");
    openSample();

    // Turn the axial view about 30 degrees about its centre with "Rotate", as a user would.
    add(QStringLiteral("clickRotate"), nullptr, [] { clickAction(MainWindow::instance(), MainWindow::ActionRotate); });
    // The drag waits between its moves, so the next step must wait for its end.
    const auto dragged = std::make_shared<bool>(false);
    // Waiting with qWait runs the event loop, so the timer ticks in the middle of the drag. The
    // shared flag keeps the next step from measuring a half-finished turn.
    add(QStringLiteral("turnAxial"), nullptr, [dragged] {
        MPRRenderView *axial = MainWindow::instance()->voxelPanel()->mprView(0)->mprRenderView();
        QWindow *window = MainWindow::instance()->windowHandle();
        const QPoint centre(axial->width() / 2, axial->height() / 2);
        // A point on a circle of radius 100 about the view's centre, in the main window's
        // coordinates. Angle 0 gives an offset of (100, 0) and 30 degrees gives (87, 50). As y
        // grows downwards, the drag goes clockwise on the screen.
        const auto at = [&](double angle) {
            return axial->mapTo(MainWindow::instance(),
                                centre + QPoint(int(std::lround(100 * std::cos(angle))), int(std::lround(100 * std::sin(angle)))));
        };
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, at(0.0));
        // Ten moves of 3 degrees each, so the view sees a continuous drag and not one jump.
        for (int i = 1; i <= 10; ++i) {
            QTest::mouseMove(window, at(M_PI / 6.0 * i / 10.0));
            QTest::qWait(20);
        }
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, at(M_PI / 6.0));
        *dragged = true;
    });
    add(QStringLiteral("turned"), [dragged] { return *dragged; },
        [this] {
            const QTransform t = MainWindow::instance()->voxelPanel()->mprView(0)->mprRenderView()->viewTransform();
            // For a rotation m11 is the cosine and m12 the sine, so atan2 gives the angle, and a
            // uniform scale cancels out: 0.866 and 0.5 give 30.0.
            report(QStringLiteral("turnDegrees"), QString::number(std::atan2(t.m12(), t.m11()) * 180.0 / M_PI, 'f', 1));
            shot(QStringLiteral("turned"));
            clickAction(MainWindow::instance(), MainWindow::ActionRotate);
        });

    // Drag the series list open and pick the second series.
    add(QStringLiteral("dragSplitter"), nullptr, [] {
        QSplitter *splitter = MainWindow::instance()->mainSplitter();
        // Handle 1 is the one between the first and the second widget; a splitter's handle 0 lies
        // before the first and is hidden.
        QWidget *handle = splitter->handle(1);
        QWindow *window = MainWindow::instance()->windowHandle();
        // Taken once before the drag, so the moves stay measured from a fixed point while the
        // handle itself travels with the pointer.
        const QPoint start = handle->mapTo(MainWindow::instance(), handle->rect().center());
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, start);
        for (int dx = 20; dx <= 300; dx += 20)
            QTest::mouseMove(window, start + QPoint(dx, 0));
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, start + QPoint(300, 0));
    });
    // The list must be wide enough to be clicked as well as filled, so the width is checked
    // together with the two expected rows.
    add(QStringLiteral("seriesListShown"),
        [] {
            MainWindow *window = MainWindow::instance();
            SeriesListView *view = seriesListView(window);
            return window->seriesList()->isVisible() && window->seriesList()->width() > 100 && view && view->model()
                   && view->model()->rowCount() == 2;
        },
        [this] {
            SeriesListView *view = seriesListView(MainWindow::instance());
            report(QStringLiteral("seriesInList"), QString::number(view->model()->rowCount()));
            for (int row = 0; row < view->model()->rowCount(); ++row) {
                const QModelIndex index = view->model()->index(row, 0);
                // The row is found by its text, so the order of the series does not matter.
                // visualRect is in viewport coordinates, which is why the viewport is clicked and
                // not the view.
                if (index.data().toString() == QLatin1String("Phantom B"))
                    click(view->viewport(), view->visualRect(index).center());
            }
        });
    // The pictures of the first series would pass the contrast check too, so the delay of 2.5 s is
    // what gives the second one time to replace them.
    add(QStringLiteral("series2Shown"), [this] { return m_clock.elapsed() > 2500 && viewsShowContent(); },
        [this] {
            shot(QStringLiteral("series2"));
            MainWindow *window = MainWindow::instance();
            // Tells whether the turn made on the first series is still in effect: "1" when the
            // axial view's transform is anything but the identity.
            report(QStringLiteral("series2Turned"),
                   window->voxelPanel()->mprView(0)->mprRenderView()->viewTransform().isIdentity() ? QStringLiteral("0")
                                                                                                 : QStringLiteral("1"));
            QStringList names{QStringLiteral("axial"), QStringLiteral("sagittal"), QStringLiteral("coronal")};
            for (int i = 0; i < window->planeViews().size(); ++i)
                report(names.value(i) + QStringLiteral("2"), rectText(window->planeViews().at(i)));
            report(QStringLiteral("cell3D2"), rectText(window->cell3D()));
        },
        60000);

    // The volume rendering in the 3-D cell.
    add(QStringLiteral("clickVR"), nullptr, [] { clickAction(MainWindow::instance(), MainWindow::ActionVR); });
    // The cell may still show the mesh from before, which can have contrast of its own, so two
    // seconds must pass before the first grab is judged.
    add(QStringLiteral("vrShown"),
        [this] {
            QWidget *cell = MainWindow::instance()->cell3D();
            return m_clock.elapsed() > 2000
                   && screentest::contrast(grab(), QRect(cell->mapToGlobal(QPoint(0, 0)), cell->size())) > 40;
        },
        [this] {
            shot(QStringLiteral("vr"));
            // Where the volume lives: the device list, the volume's device and the view's text.
            VolumeRenderView *view = MainWindow::instance()->voxelPanel()->renderView3D();
            // The view and its volume may be missing. The values that depend on them are then
            // reported as empty strings, so the keys are still written.
            VolumeModel *model = view ? view->volumeModel(0) : nullptr;
            report(QStringLiteral("deviceCount"), QString::number(deviceGetCount()));
            report(QStringLiteral("volumeDevice"),
                   model && model->volume() ? QString::number(volumeGetDevice(model->volume())) : QString());
            report(QStringLiteral("deviceText"), view ? view->deviceText() : QString());
            report(QStringLiteral("cpuDeviceText"), RenderDeviceManager::deviceDisplayName(0, true));
        },
        60000);

    // Save as a new container, typed without its suffix.
    add(QStringLiteral("clickSaveAs"), nullptr, [] { clickAction(MainWindow::instance(), MainWindow::ActionSaveAs); });
    add(QStringLiteral("typeSavePath"), [] { return openFileDialog() != nullptr; },
        [saved] { zxtest::typeIntoFileDialog(openFileDialog(), saved); });
    // The path was typed without a suffix, so finding "saved.drc" shows that the program added it.
    // The loading flag is checked as well because the file can exist before the work on it has
    // ended.
    add(QStringLiteral("saved"),
        [saved] { return !MainWindow::instance()->isLoading() && QFile::exists(saved + QStringLiteral(".drc")); },
        [this] { report(QStringLiteral("saved"), QStringLiteral("1")); }, 60000);

    // Reopen it.
    add(QStringLiteral("clickReopen"), nullptr, [] { clickAction(MainWindow::instance(), MainWindow::ActionOpen); });
    add(QStringLiteral("typeReopenPath"), [] { return openFileDialog() != nullptr; },
        [saved] { zxtest::typeIntoFileDialog(openFileDialog(), saved + QStringLiteral(".drc")); });
    // Besides the model and both series, the program must hold an open container, which sets this
    // state apart from a project opened from XML.
    add(QStringLiteral("reloaded"),
        [] {
            MainWindow *window = MainWindow::instance();
            SeriesListView *view = seriesListView(window);
            return !window->isLoading() && window->openContainer() && window->modelsPanel()->meshesModel()->rowCount() == 1
                   && view && view->model() && view->model()->rowCount() == 2;
        },
        [this] {
            MainWindow *window = MainWindow::instance();
            report(QStringLiteral("reopenedModel"), window->modelsPanel()->meshesModel()->index(0, 0).data().toString());
            report(QStringLiteral("reopenedSeries"), QString::number(seriesListView(window)->model()->rowCount()));
        },
        60000);
    add(QStringLiteral("reopenShown"), [this] { return m_clock.elapsed() > 2500 && viewsShowContent(); },
        [this] { shot(QStringLiteral("reopened")); }, 60000);

    // A second project of other phantoms replaces the open one.
    const QString other = m_project + QStringLiteral("/other/project.xml");
    add(QStringLiteral("clickOpenOther"), nullptr, [] { clickAction(MainWindow::instance(), MainWindow::ActionOpen); });
    add(QStringLiteral("typeOtherPath"), [] { return openFileDialog() != nullptr; },
        [other] { zxtest::typeIntoFileDialog(openFileDialog(), other); });
    // The container opened before is still there until the new project replaces it, so its absence
    // keeps the old project's list from passing for the new one.
    add(QStringLiteral("otherLoaded"),
        [] {
            MainWindow *window = MainWindow::instance();
            SeriesListView *view = seriesListView(window);
            return !window->isLoading() && !window->openContainer() && view && view->model()
                   && view->model()->rowCount() > 0;
        },
        [this] {
            // The series the list highlights: the one the views load.
            SeriesListView *view = seriesListView(MainWindow::instance());
            const QModelIndexList selected = view->selectionModel() ? view->selectionModel()->selectedIndexes()
                                                                     : QModelIndexList();
            report(QStringLiteral("otherSeries"), selected.isEmpty() ? QString() : selected.first().data().toString());
        },
        60000);
    // As with the second series, the delay is needed because the pictures of the previous project
    // would satisfy the contrast check.
    add(QStringLiteral("otherShown"), [this] { return m_clock.elapsed() > 2500 && viewsShowContent(); },
        [this] {
            shot(QStringLiteral("other"));
            MainWindow *window = MainWindow::instance();
            QStringList names{QStringLiteral("axial"), QStringLiteral("sagittal"), QStringLiteral("coronal")};
            for (int i = 0; i < window->planeViews().size(); ++i)
                report(names.value(i) + QStringLiteral("3"), rectText(window->planeViews().at(i)));
        },
        60000);

    // The last step only asks for the close; the program handles the request later in its event
    // loop, and tick does nothing once the queue is used up.
    add(QStringLiteral("close"), nullptr, [] { xtest::requestClose(MainWindow::instance()->winId()); });
}

void ZentrixDriver::buildReopenWithVR()
{
    const QString sample = m_project + QStringLiteral("/sample/project.xml");
    const QString ct = m_project + QStringLiteral("/ct/project.xml");
    // Queues a click and then a wait for the button's checked state. The flag is the state
    // expected after the click, not a command: asking for a state the button already has would
    // toggle it away and run into the timeout.
    const auto clickVR = [this](const QString &name, bool on) {
        add(QStringLiteral("click") + name, nullptr, [] { clickAction(MainWindow::instance(), MainWindow::ActionVR); });
        add(name, [on] { return MainWindow::instance()->action(MainWindow::ActionVR)->isChecked() == on; }, nullptr);
    };
    showWindow();
    // A study without structures, then the sample and back and forth with the volume rendering
    // on; then the sample once more with the meshes.
    openProject(QStringLiteral("Ct"), ct);
    clickVR(QStringLiteral("vrOn"), true);
    openProject(QStringLiteral("Sample"), sample);
    openProject(QStringLiteral("CtAgain"), ct);
    openProject(QStringLiteral("SampleAgain"), sample);
    clickVR(QStringLiteral("vrOff"), false);
    openProject(QStringLiteral("SampleLast"), sample);
    // The last opening has already been seen to finish loading; the extra 1.5 s leave time for
    // drawing before the screenshot.
    add(QStringLiteral("settled"), [this] { return m_clock.elapsed() > 1500; },
        [this] {
            shot(QStringLiteral("reopened-mesh"));
            QWidget *cell = MainWindow::instance()->cell3D();
            report(QStringLiteral("cell3D"), rectText(cell));
            report(QStringLiteral("models"),
                   QString::number(MainWindow::instance()->modelsPanel()->meshesModel()->rowCount()));
        });
    add(QStringLiteral("close"), nullptr, [] { xtest::requestClose(MainWindow::instance()->winId()); });
}

void ZentrixDriver::buildRecording()
{
    const QString video = m_project + QStringLiteral("/recorded.avi");
    // Looked up afresh on each call and null when the tool is missing or of another type, so the
    // condition can poll it. The lambda captures nothing and is copied into the steps.
    const auto recorder = [] {
        auto *tool = dynamic_cast<Record *>(MainWindow::instance()->render()->toolById(10));
        return tool ? tool->recorder() : nullptr;
    };
    openSample();
    add(QStringLiteral("clickRecording"), nullptr,
        [] { clickAction(MainWindow::instance(), MainWindow::ActionRecording); });
    add(QStringLiteral("typeVideoPath"), [] { return openFileDialog() != nullptr; },
        [video] { zxtest::typeIntoFileDialog(openFileDialog(), video); });
    // Waits for the recorder itself to run, because the typed path alone does not show that
    // recording has begun.
    add(QStringLiteral("recording"), [recorder] { return recorder() && recorder()->isRunning(); },
        [this] { report(QStringLiteral("recording"), QStringLiteral("1")); });
    // A second of pictures, then the window is closed with the recording still running.
    add(QStringLiteral("recorded"), [this] { return m_clock.elapsed() > 1000; },
        [this, recorder] {
            // Read before the close request, so the report confirms that the window is being
            // closed in the middle of a recording.
            report(QStringLiteral("stillRecording"), recorder()->isRunning() ? QStringLiteral("1") : QStringLiteral("0"));
            xtest::requestClose(MainWindow::instance()->winId());
        });
}
