// The 3-D scene's tools in the main window on the sample project, driven through the window
// system: the corner pictures, the clipping box, point picking, autorotation, the rulers, the
// markers and the recording of the view into video files, read back with ffprobe and ffmpeg.
// Screenshots of the 3-D cell are kept in "scene-tools-screenshots" beside the test program.

#include "tests/app/window/MainWindowTestSupport.h"

#include "app/sample/SampleProjectWriter.h"
#include "foundation/Matrix4x4d.h"
#include "foundation/Sialog.h"
#include "scene/Render.h"
#include "scene/Scene.h"
#include "scene/tools/Clipbox.h"
#include "scene/tools/Markers.h"
#include "scene/tools/Point3DTool.h"
#include "scene/tools/Record.h"
#include "scene/tools/Rotation.h"
#include "scene/tools/Ruler.h"
#include "scene/video/VideoRecorder.h"
#include "tests/scene/video/VideoFiles.h"
#include "volumeview/MPRRenderView.h"
#include "volumeview/MPRView.h"
#include "volumeview/VolumeModel.h"
#include "volumeview/panel/VoxelRenderPanel.h"

#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cmath>

using windowtest::MainWindowFixture;
using windowtest::rulerLabelPixels;

namespace {

bool isBackground(const QColor &c)
{
    return c.red() > 250 && c.green() > 250 && c.blue() > 250;
}

// The sample's mesh colour, lit: clearly red.
bool isMesh(const QColor &c)
{
    return c.red() > c.green() + 50 && c.red() > c.blue() + 50;
}

bool isEdge(const QColor &c)
{
    return std::abs(c.red() - 160) <= 4 && std::abs(c.green() - 160) <= 4 && std::abs(c.blue() - 160) <= 4;
}

bool isGreen(const QColor &c)
{
    return c.green() > 200 && c.red() < 60 && c.blue() < 60;
}

template <typename Test> QRect boxOf(const QImage &image, const QRect &region, Test test)
{
    QRect box;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x)
            if (test(image.pixelColor(x, y)))
                box |= QRect(x, y, 1, 1);
    return box;
}

// Edge pixels outside the top-left corner, where the grey figure stands.
int edgePixels(const QImage &image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += (x > 130 || y > 130) && isEdge(image.pixelColor(x, y));
    return n;
}

bool sameTurn(const QQuaternion &a, const QQuaternion &b)
{
    return std::fabs(std::fabs(QQuaternion::dotProduct(a.normalized(), b.normalized())) - 1.0f) < 1e-4f;
}

class MainWindowSceneToolsTest : public MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        if (HasFatalFailure())
            return;
        render = window->render();
        ASSERT_NE(render, nullptr);
        ASSERT_TRUE(openSampleProject(dir.filePath(QStringLiteral("sample"))));
        VoxelRenderPanel *panel = window->voxelPanel();
        ASSERT_NE(panel->currentSeries(), nullptr);
        ASSERT_EQ(render->scene()->count(), 1);
        ASSERT_TRUE(render->isVisible());
        centre = (render->scene()->boundsMin() + render->scene()->boundsMax()) / 2;
        // The views settle into their cells after the load; the scene's camera takes the
        // view's size at the next paint, which screen positions are computed from.
        for (QSize last; last != render->size();) {
            last = render->size();
            QTest::qWait(150);
        }
        frame();
    }

    QImage frame() { return render->grabFramebuffer(); }

    void shot(const QString &name)
    {
        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/scene-tools-screenshots");
        QDir().mkpath(folder);
        EXPECT_TRUE(window->cell3D()->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
    }

    QRect meshBox(const QImage &image) { return boxOf(image, image.rect(), isMesh); }

    // Clicks "Recording" and answers its file dialog with the path that typed makes of the
    // proposed name; the proposal and the preselected filter are kept.
    void startRecording(std::function<QString(const QString &)> typed)
    {
        whenModal<QFileDialog>([this, typed](QFileDialog *dialog) {
            ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
            if (auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                proposed = edit->text();
            filter = dialog->selectedNameFilter();
            ASSERT_TRUE(zxtest::typeIntoFileDialog(dialog, typed(proposed)));
        });
        clickAction(MainWindow::ActionRecording);
    }
    Record *recordTool() { return dynamic_cast<Record *>(render->toolById(10)); }

    QString proposed;
    QString filter;

    Render *render = nullptr;
    QVector3D centre;
    QTemporaryDir dir;
};

} // namespace

TEST_F(MainWindowSceneToolsTest, TheCellShowsTheLogoTopRightAndTheFigureTopLeft)
{
    const QImage image = frame();
    shot(QStringLiteral("corners"));
    const int size = std::min(100, std::max(50, int(image.height() * 0.125f)));
    // The logo's dark blue rim and plate.
    const QRect logo = boxOf(image, QRect(image.width() / 2, 0, image.width() / 2, image.height() / 4),
                             [](const QColor &c) { return c.blue() > c.red() + 20 && c.blue() > c.green(); });
    EXPECT_EQ(logo.top(), 10);
    EXPECT_NEAR(logo.height(), size, 1);
    EXPECT_EQ(image.width() - 1 - logo.right(), 10);
    // The grey figure, within its square at (10, 10).
    const QRect figure = boxOf(image, QRect(0, 0, 130, 130), [](const QColor &c) {
        return !isBackground(c) && std::abs(c.red() - c.green()) < 12 && std::abs(c.green() - c.blue()) < 12;
    });
    ASSERT_FALSE(figure.isEmpty());
    EXPECT_GE(figure.left(), 10);
    EXPECT_GE(figure.top(), 10);
    EXPECT_LE(figure.right(), 10 + size);
    EXPECT_LE(figure.bottom(), 10 + size);
    EXPECT_GT(figure.height(), size / 2);
}

TEST_F(MainWindowSceneToolsTest, TheClipboxShowsItsEdgesCutsTheMeshAndKeepsTheCutWhenUnchecked)
{
    Scene *scene = render->scene();
    // Turned by a drag beside the mesh, so that the box's x-max face looks at the viewer.
    drag(render, QPoint(render->width() / 20, render->height() / 2), QPoint(-45, 0));
    const QImage whole = frame();
    EXPECT_EQ(edgePixels(whole), 0);
    const QRect before = meshBox(whole);
    ASSERT_GT(before.width(), 100);

    clickAction(MainWindow::ActionClipbox);
    auto *clipbox = dynamic_cast<Clipbox *>(render->toolById(1));
    ASSERT_NE(clipbox, nullptr);
    ASSERT_TRUE(clipbox->isActive());
    EXPECT_GT(edgePixels(frame()), 100);
    shot(QStringLiteral("clipbox-edges"));

    const QVector3D lo = scene->clipBoxMin(), hi = scene->clipBoxMax();
    const QVector3D face(hi.x(), (lo.y() + hi.y()) / 2, (lo.z() + hi.z()) / 2);
    // From off the box, so that the face under the pointer is picked afresh; a loaded machine may
    // deliver the first move before the view has painted the box.
    for (int attempt = 0; attempt < 5 && clipbox->hoveredFace() != 0; ++attempt) {
        hover(QPoint(render->width() / 20, render->height() / 2));
        hover(screenOf(face));
        QTest::qWait(20);
    }
    ASSERT_EQ(clipbox->hoveredFace(), 0);
    // Past the mesh's centre, along the face's normal.
    const QVector3D target(centre.x() - 10, face.y(), face.z());
    drag(render, screenOf(face), screenOf(target) - screenOf(face));
    // A pixel along the oblique normal is about 3 mm.
    EXPECT_NEAR(scene->clipBoxMax().x(), centre.x() - 10, 5);
    EXPECT_EQ(scene->clipBoxMin().x(), lo.x());
    // The pointer off the box: no face is highlighted.
    hover(QPoint(render->width() / 20, render->height() / 2));
    EXPECT_EQ(clipbox->hoveredFace(), -1);
    const QImage cut = frame();
    shot(QStringLiteral("clipbox-cut"));
    const QRect after = meshBox(cut);
    ASSERT_FALSE(after.isEmpty());
    // The mesh's colour is gone from the side beyond the face; the other side keeps its extent.
    EXPECT_LT(after.right(), before.right() - before.width() / 5);
    EXPECT_NEAR(after.left(), before.left(), 2);
    const QPoint gone(before.right() - before.width() / 10, before.center().y());
    EXPECT_TRUE(isMesh(whole.pixelColor(gone)));
    EXPECT_TRUE(isBackground(cut.pixelColor(gone)));

    clickAction(MainWindow::ActionClipbox);
    EXPECT_FALSE(clipbox->isActive());
    const QImage unchecked = frame();
    shot(QStringLiteral("clipbox-unchecked"));
    EXPECT_EQ(edgePixels(unchecked), 0);
    EXPECT_EQ(meshBox(unchecked), after);
    EXPECT_TRUE(isBackground(unchecked.pixelColor(gone)));
}

TEST_F(MainWindowSceneToolsTest, APickOnTheMeshDrawsTheDiscAndSteersTheSliceViews)
{
    QAction *select = window->action(MainWindow::ActionSelectPoint);
    ASSERT_TRUE(select->isVisible());
    clickAction(MainWindow::ActionSelectPoint);
    auto *picking = dynamic_cast<Point3DTool *>(render->toolById(5));
    ASSERT_NE(picking, nullptr);
    ASSERT_TRUE(picking->isActive());
    QSignalSpy announced(render, &Render::pointSelected);

    const QPoint at = screenOf(centre) + QPoint(30, -20);
    click(render, at);
    // The press, and the moves that go with the press and the release, all at the one point.
    ASSERT_GE(announced.size(), 1);
    const QVector3D point = announced.last().at(0).value<QVector3D>();
    for (const QList<QVariant> &signal : announced)
        EXPECT_EQ(signal.at(0).value<QVector3D>(), point);
    const int clicked = announced.size();
    EXPECT_EQ(picking->point(), point);
    EXPECT_GT((point - centre).length(), 20);
    QTest::qWait(100);
    EXPECT_TRUE(isGreen(frame().pixelColor(screenOf(point))));
    shot(QStringLiteral("picked-point"));

    // Every slice view now shows the slice through the point.
    int checked = 0;
    for (VolumeView *frameView : window->planeViews()) {
        auto *mpr = dynamic_cast<MPRView *>(frameView);
        ASSERT_NE(mpr, nullptr);
        MPRRenderView *view = mpr->mprRenderView();
        ASSERT_NE(view, nullptr);
        VolumeModel *model = view->volumeModel(0);
        ASSERT_NE(model, nullptr);
        Matrix4x4d inverse;
        ASSERT_EQ(model->inverseModelMatrix(inverse), 0);
        const QVector3D voxel = inverse.mapPoint(point);
        const QVector3D shown = view->pickVoxel(view->project(voxel));
        EXPECT_LT((shown - voxel).length(), 1.0f) << shown.x() << " " << shown.y() << " " << shown.z();
        ++checked;
    }
    EXPECT_EQ(checked, 3);

    // A point from the volume side moves the disc without being announced back.
    QVector3D other;
    ASSERT_TRUE(render->scene()->pickPoint(QVector2D(screenOf(centre) + QPoint(-40, 25)), other));
    emit window->voxelPanel()->pointSelected(other);
    EXPECT_EQ(announced.size(), clicked);
    EXPECT_EQ(picking->point(), other);
    QTest::qWait(100);
    const QImage moved = frame();
    EXPECT_TRUE(isGreen(moved.pixelColor(screenOf(other))));
    EXPECT_FALSE(isGreen(moved.pixelColor(screenOf(point))));
    shot(QStringLiteral("placed-point"));
}

TEST_F(MainWindowSceneToolsTest, AutorotationTurnsTheMeshTwentyDegreesInOneClockSecond)
{
    auto *rotation = dynamic_cast<Rotation *>(render->toolById(9));
    ASSERT_NE(rotation, nullptr);
    qint64 now = 5000;
    rotation->setClock([&now] { return now; });
    QPushButton *button = render->autorotationButton();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("Autorotation: off"));
    const QImage still = frame();
    shot(QStringLiteral("autorotation-before"));
    const QQuaternion start = render->scene()->transform().rotation();

    click(button);
    EXPECT_TRUE(button->isChecked());
    EXPECT_EQ(button->text(), QStringLiteral("Autorotation: on"));
    ASSERT_TRUE(rotation->isActive());
    // The clock stands still: the ticks turn nothing until it moves on.
    QTest::qWait(100);
    EXPECT_TRUE(sameTurn(render->scene()->transform().rotation(), start));
    now += 1000;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sameTurn(render->scene()->transform().rotation(), start); }, 2000));
    EXPECT_TRUE(sameTurn(render->scene()->transform().rotation(), QQuaternion::fromAxisAndAngle(0, 1, 0, 20) * start));
    const QImage turned = frame();
    shot(QStringLiteral("autorotation-after"));
    // Turned about the vertical, the ellipsoid's longer horizontal axis leaves the screen's
    // plane: its picture narrows (to about cos 20 of 70 mm with sin 20 of 45 mm) and keeps its
    // height.
    const QRect a = meshBox(still), b = meshBox(turned);
    ASSERT_GT(a.width(), 100);
    EXPECT_LT(b.width(), a.width() - 3);
    EXPECT_GT(b.width(), a.width() * 0.93);
    EXPECT_NEAR(b.height(), a.height(), 3);

    clickAction(MainWindow::ActionClipbox);
    EXPECT_FALSE(rotation->isActive());
    EXPECT_FALSE(button->isChecked());
    EXPECT_EQ(button->text(), QStringLiteral("Autorotation: off"));
}

namespace {

// Answers the next popup menu as a user does: records its entries and clicks the one with the
// given text, or closes the menu when that is not offered.
class MenuAnswer : public QObject {
public:
    explicit MenuAnswer(const QString &choice) : m_choice(choice)
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu || !menu->isVisible())
                return;
            m_timer.stop();
            QAction *target = nullptr;
            for (QAction *action : menu->actions()) {
                if (!action->isSeparator())
                    entries << action->text();
                if (action->text() == m_choice)
                    target = action;
            }
            if (target)
                QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(target).center());
            else
                menu->close();
        });
        m_timer.start(20);
    }
    QStringList entries;

private:
    QString m_choice;
    QTimer m_timer;
};

bool isYellow(const QColor &c)
{
    return c.red() > 240 && c.green() > 230 && c.blue() < 120;
}

bool isOrange(const QColor &c)
{
    return std::abs(c.red() - 236) < 25 && std::abs(c.green() - 80) < 25 && std::abs(c.blue() - 39) < 25;
}

QStringList markerTexts(Scene *scene)
{
    QStringList texts;
    for (const SceneMarker &marker : scene->markers())
        texts << marker.text;
    return texts;
}

int roundedUp32(int n)
{
    return (n + 31) / 32 * 32;
}

} // namespace

TEST_F(MainWindowSceneToolsTest, RulerAndTapeMeasureOnTheMeshAndUndoTakesTheRulerBack)
{
    for (MainWindow::ActionId id : {MainWindow::ActionRuler, MainWindow::ActionTape, MainWindow::ActionMarkers})
        EXPECT_TRUE(window->action(id)->isVisible()) << int(id);
    auto *linear = dynamic_cast<Ruler *>(render->toolById(2));
    auto *tape = dynamic_cast<Ruler *>(render->toolById(3));
    ASSERT_NE(linear, nullptr);
    ASSERT_NE(tape, nullptr);
    Scene *scene = render->scene();
    const QImage before = frame();

    clickAction(MainWindow::ActionRuler);
    ASSERT_TRUE(linear->isActive());
    const QPoint a = screenOf(centre) + QPoint(-60, -40), b = screenOf(centre) + QPoint(50, 45);
    QVector3D pa, pb;
    ASSERT_TRUE(scene->pickPoint(QVector2D(a), pa));
    ASSERT_TRUE(scene->pickPoint(QVector2D(b), pb));
    click(render, a);
    hover(b);
    click(render, b);
    ASSERT_EQ(linear->ways().size(), 1);
    const QList<QVector3D> way = linear->ways().at(0);
    ASSERT_EQ(way.size(), 2);
    EXPECT_LT((way.at(0) - pa).length(), 1e-3f);
    EXPECT_LT((way.at(1) - pb).length(), 1e-3f);
    EXPECT_EQ(Ruler::lengthText(way), QStringLiteral("%1 cm").arg(double(pa.distanceToPoint(pb)) / 10, 0, 'f', 2));
    hover(QPoint(render->width() - 20, render->height() / 2));
    QTest::qWait(100);
    const QImage measured = frame();
    shot(QStringLiteral("ruler"));
    // The ends stand on the surface in green; the chord between them runs just inside the mesh
    // and shows through it, greener than the mesh around it.
    EXPECT_TRUE(isGreen(measured.pixelColor(screenOf(pa))));
    EXPECT_TRUE(isGreen(measured.pixelColor(screenOf(pb))));
    const auto greenerThanRed = [](const QImage &image, const QPoint &at) {
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                const QColor c = image.pixelColor(at + QPoint(dx, dy));
                if (c.green() > c.red() + 20)
                    return true;
            }
        return false;
    };
    for (float t : {0.25f, 0.5f, 0.75f}) {
        const QPoint on = screenOf(pa + (pb - pa) * t);
        EXPECT_TRUE(greenerThanRed(measured, on)) << t;
        EXPECT_FALSE(greenerThanRed(before, on)) << t;
    }
    EXPECT_GT(rulerLabelPixels(measured, screenOf((pa + pb) / 2)), 10);
    clickAction(MainWindow::ActionUndo);
    EXPECT_TRUE(linear->ways().isEmpty());
    QTest::qWait(100);
    EXPECT_FALSE(isGreen(frame().pixelColor(screenOf(pa))));

    // Tape: three clicks and a right click leave three points; "Remove point" leaves two.
    clickAction(MainWindow::ActionTape);
    ASSERT_TRUE(tape->isActive());
    EXPECT_FALSE(linear->isActive());
    const QPoint t1 = screenOf(centre) + QPoint(-60, 30), t2 = screenOf(centre) + QPoint(0, -50),
                 t3 = screenOf(centre) + QPoint(60, 30);
    for (const QPoint &p : {t1, t2, t3}) {
        hover(p);
        click(render, p);
    }
    click(render, t3 + QPoint(10, 20), Qt::RightButton);
    ASSERT_EQ(tape->ways().size(), 1);
    ASSERT_EQ(tape->ways().at(0).size(), 3);
    shot(QStringLiteral("tape"));
    {
        MenuAnswer answer(QStringLiteral("Remove point"));
        click(render, t2, Qt::RightButton);
        EXPECT_EQ(answer.entries, (QStringList{"Remove point", "Remove polygonal"}));
    }
    ASSERT_EQ(tape->ways().size(), 1);
    EXPECT_EQ(tape->ways().at(0).size(), 2);
}

TEST_F(MainWindowSceneToolsTest, AMarkerIsNamedRenamedSavedWithTheProjectAndComesBackByUndo)
{
    Scene *scene = render->scene();
    clickAction(MainWindow::ActionMarkers);
    auto *markers = dynamic_cast<Markers *>(render->toolById(7));
    ASSERT_NE(markers, nullptr);
    ASSERT_TRUE(markers->isActive());
    click(render, screenOf(centre) + QPoint(40, -30));
    ASSERT_EQ(markerTexts(scene), QStringList{"Marker #01"});
    hover(QPoint(render->width() - 20, render->height() / 2));
    QTest::qWait(100);
    QImage image = frame();
    shot(QStringLiteral("marker"));
    ASSERT_EQ(markers->labels().size(), 1);
    const MarkerLabel label = markers->labels().at(0);
    const QPoint inside = label.position.toPoint();
    EXPECT_TRUE(isYellow(image.pixelColor(inside + QPoint(int(label.size.x() / 2) - 4, 0))));
    int orange = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            orange += isOrange(image.pixelColor(x, y));
    EXPECT_GT(orange, 10);

    // A double click on the label opens the dialog; the typed text renames the marker.
    hover(inside);
    ASSERT_EQ(markers->current(), 0);
    bool edited = false;
    whenModal<Sialog>(
        [](Sialog *dialog) {
            auto *edit = dialog->findChild<QLineEdit *>();
            ASSERT_NE(edit, nullptr);
            QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(edit, QStringLiteral("Tumour"));
            for (QPushButton *button : dialog->findChildren<QPushButton *>())
                if (button->text() == QStringLiteral("OK"))
                    click(button);
        },
        &edited);
    QWidget *top = render->window();
    QTest::mouseDClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, render->mapTo(top, inside));
    EXPECT_TRUE(edited);
    EXPECT_EQ(markerTexts(scene), QStringList{"Tumour"});

    // Saved and opened again, the marker keeps its text.
    const QString saved = dir.filePath(QStringLiteral("with-marker.drc"));
    ASSERT_TRUE(saveThroughDialog(saved));
    EXPECT_TRUE(boxes.isEmpty()) << qPrintable(boxes.join(QLatin1Char('\n')));
    scene->markers().clear();
    ASSERT_TRUE(openThroughDialog(saved));
    EXPECT_TRUE(boxes.isEmpty()) << qPrintable(boxes.join(QLatin1Char('\n')));
    ASSERT_EQ(markerTexts(scene), QStringList{"Tumour"});
    // The series loads again behind its overlay.
    VoxelRenderPanel *panel = window->voxelPanel();
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel->currentSeries() && !panel->isLoading(); }, 30000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return markers->labels().size() == 1; }, 2000));
    shot(QStringLiteral("marker-reopened"));

    // "Remove all markers" from the label's menu, then "Undo".
    EXPECT_FALSE(markers->isActive());
    clickAction(MainWindow::ActionMarkers);
    ASSERT_TRUE(markers->isActive());
    frame();
    const QPoint again = markers->labels().at(0).position.toPoint();
    hover(again);
    ASSERT_EQ(markers->current(), 0);
    {
        MenuAnswer answer(QStringLiteral("Remove all markers"));
        click(render, again, Qt::RightButton);
        EXPECT_EQ(answer.entries, (QStringList{"Edit marker", "Remove marker", "Remove all markers"}));
    }
    EXPECT_TRUE(scene->markers().isEmpty());
    clickAction(MainWindow::ActionUndo);
    EXPECT_EQ(markerTexts(scene), QStringList{"Tumour"});
}

TEST_F(MainWindowSceneToolsTest, RecordingFollowsADragUntilTheSecondClick)
{
    QAction *action = window->action(MainWindow::ActionRecording);
    ASSERT_TRUE(action->isVisible());
    Record *tool = recordTool();
    ASSERT_NE(tool, nullptr);
    startRecording([this](const QString &name) { return dir.filePath(name); });
    EXPECT_EQ(filter, QStringLiteral("AVI (*.avi)"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^.+-\\d+\\.\\d+\\.\\d{4}-\\d+\\.\\d\\d\\.\\d\\d$"))
                    .match(proposed)
                    .hasMatch())
        << proposed.toStdString();
    EXPECT_TRUE(proposed.startsWith(render->scene()->name() + QLatin1Char('-'))) << proposed.toStdString();
    ASSERT_TRUE(tool->isActive());
    EXPECT_TRUE(action->isChecked());
    ASSERT_TRUE(QTest::qWaitFor([tool] { return tool->recorder()->isRunning(); }, 5000));

    // The drag turns the scene while it records, slowly enough for pictures on the way; it starts
    // beside the mesh, where a press is no pick.
    const QQuaternion start = render->scene()->transform().rotation();
    QWidget *top = render->window();
    const QPoint from = render->mapTo(top, QPoint(render->width() / 20, render->height() / 2));
    QTest::mousePress(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, from);
    for (int step = 1; step <= 20; ++step) {
        QTest::mouseMove(top->windowHandle(), from + QPoint(4 * step, 0));
        QTest::qWait(40);
    }
    QTest::mouseRelease(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, from + QPoint(80, 0));
    EXPECT_FALSE(sameTurn(render->scene()->transform().rotation(), start));
    EXPECT_TRUE(tool->isActive()) << "navigation leaves the recording running";
    QTest::qWait(800);
    const QImage screenshot = frame();
    shot(QStringLiteral("recording-last"));
    const QSize frameSize = render->frameSize();
    ASSERT_EQ(screenshot.size(), frameSize);

    clickAction(MainWindow::ActionRecording);
    EXPECT_FALSE(tool->isActive());
    EXPECT_FALSE(action->isChecked());
    ASSERT_TRUE(tool->recorder()->wait(10000));

    const QString path = dir.filePath(proposed + QStringLiteral(".avi"));
    const videotest::Probe probe = videotest::probe(path);
    ASSERT_TRUE(probe.ok) << path.toStdString() << ": " << probe.error.toStdString();
    EXPECT_EQ(probe.codec, QStringLiteral("h264"));
    const QSize video(roundedUp32(frameSize.width()), roundedUp32(frameSize.height()));
    EXPECT_EQ(QSize(probe.width, probe.height), video);
    EXPECT_GT(probe.pictures, 24);
    EXPECT_NEAR(probe.pictures, probe.duration * 24, 1.0);

    // The last picture shows the still scene as the screenshot does: background and ellipsoid
    // at the same places, the frame centred in the padded picture.
    const QVector<QImage> pictures = videotest::decode(path, video.width(), video.height());
    ASSERT_EQ(pictures.size(), probe.pictures);
    const QImage &last = pictures.last();
    const QPoint offset((video.width() - frameSize.width()) / 2, (video.height() - frameSize.height()) / 2);
    const QRect mesh = meshBox(screenshot);
    ASSERT_GT(mesh.width(), 50);
    const QPoint inMesh = mesh.center();
    ASSERT_TRUE(isMesh(screenshot.pixelColor(inMesh)));
    const QPoint inBackground(screenshot.width() - 20, screenshot.height() - 20);
    ASSERT_TRUE(isBackground(screenshot.pixelColor(inBackground)));
    for (const QPoint &pixel : {inMesh, inBackground}) {
        const QColor seen = last.pixelColor(pixel + offset);
        EXPECT_TRUE(videotest::near(last, pixel.x() + offset.x(), pixel.y() + offset.y(), screenshot.pixelColor(pixel)))
            << pixel.x() << "," << pixel.y() << ": " << seen.name().toStdString() << " in the video, "
            << screenshot.pixelColor(pixel).name().toStdString() << " on the screen";
    }
    EXPECT_TRUE(isMesh(last.pixelColor(inMesh + offset)));
}

TEST_F(MainWindowSceneToolsTest, AnUpperCaseMp4NameRecordsMpeg4PartTwo)
{
    Record *tool = recordTool();
    ASSERT_NE(tool, nullptr);
    const QString path = dir.filePath(QStringLiteral("clip.MP4"));
    startRecording([path](const QString &) { return path; });
    ASSERT_TRUE(tool->isActive());
    ASSERT_TRUE(QTest::qWaitFor([tool] { return tool->recorder()->isRunning(); }, 5000));
    QTest::qWait(600);
    clickAction(MainWindow::ActionRecording);
    ASSERT_TRUE(tool->recorder()->wait(10000));
    const videotest::Probe probe = videotest::probe(path);
    ASSERT_TRUE(probe.ok) << probe.error.toStdString();
    EXPECT_EQ(probe.codec, QStringLiteral("mpeg4"));
    const QSize frameSize = render->frameSize();
    EXPECT_EQ(QSize(probe.width, probe.height), QSize(roundedUp32(frameSize.width()), roundedUp32(frameSize.height())));
}
