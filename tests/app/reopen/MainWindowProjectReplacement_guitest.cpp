// What one series or project leaves behind for the next, through the main window and the window
// system's input: a turn, zoom and pan of a slice view, tapes on the slices and the mesh, a picked
// point, and the cache's frames and volumes. Screenshots are kept in "replacement-screenshots"
// beside the test program.

#include "tests/app/window/MainWindowTestSupport.h"

#include "tests/app/ThinCtProject.h"

#include "foundation/GeometryHelpers.h"
#include "scene/Render.h"
#include "scene/tools/Ruler.h"
#include "series/QuickSeriesListWidget.h"
#include "series/SeriesListView.h"
#include "series/StudyListToolBox.h"
#include "volumeview/MPRRenderView.h"
#include "volumeview/MPRView.h"
#include "volumeview/Point3DVrTool.h"
#include "volumeview/RulerTool.h"

#include <QDir>
#include <QSplitter>
#include <QTemporaryDir>

#include <cmath>

using windowtest::MainWindowFixture;

namespace {

bool isTapeGreen(QRgb c) { return qGreen(c) > 180 && qRed(c) < 80 && qBlue(c) < 80; }
bool isLit(QRgb c) { return qGray(c) > 60; }

int count(const QImage &image, bool (*test)(QRgb))
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += test(image.pixel(x, y));
    return n;
}

// The normalised correlation of two pictures' grey levels about their centres, clear of the
// corner texts. A view fits its picture to its shorter side about its centre, so pictures of
// cells that the window's layout made a few pixels wider or narrower still meet there.
double correlation(const QImage &a, const QImage &b)
{
    const QSize common = a.size().boundedTo(b.size());
    const QRect middle(common.width() / 5, common.height() / 5, common.width() * 3 / 5, common.height() * 3 / 5);
    const QPoint da((a.width() - common.width()) / 2, (a.height() - common.height()) / 2);
    const QPoint db((b.width() - common.width()) / 2, (b.height() - common.height()) / 2);
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    int n = 0;
    for (int y = middle.top(); y <= middle.bottom(); ++y)
        for (int x = middle.left(); x <= middle.right(); ++x) {
            const double u = qGray(a.pixel(QPoint(x, y) + da)), v = qGray(b.pixel(QPoint(x, y) + db));
            sa += u;
            sb += v;
            saa += u * u;
            sbb += v * v;
            sab += u * v;
            ++n;
        }
    const double cov = sab - sa * sb / n, va = saa - sa * sa / n, vb = sbb - sb * sb / n;
    return n > 0 && va > 0 && vb > 0 ? cov / std::sqrt(va * vb) : 0.0;
}

class MainWindowProjectReplacementTest : public MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        if (HasFatalFailure())
            return;
        panel = window->voxelPanel();
        // Two studies of other grids and phantom shapes, small enough to load quickly.
        first.columns = first.rows = 96;
        first.pixelSpacing = 2.0;
        first.slices = 48;
        first.sliceSpacing = 2.5;
        apptest::useOtherStudy(second, QStringLiteral("1.2.826.0.1.3680043.2.1125.75.2"));
        ASSERT_TRUE(first.write(dir.filePath(QStringLiteral("first"))));
        ASSERT_TRUE(second.write(dir.filePath(QStringLiteral("second"))));
    }

    // Opens a written project and waits until its first series is shown.
    void open(const QString &name)
    {
        ASSERT_TRUE(openThroughDialog(dir.filePath(name) + QStringLiteral("/project.xml")));
        waitShown();
    }
    void waitShown()
    {
        QElapsedTimer clock;
        clock.start();
        while ((!panel->currentSeries() || panel->isLoading()) && clock.elapsed() < 30000)
            QTest::qWait(50);
        ASSERT_NE(panel->currentSeries(), nullptr);
        for (QSize last; last != plane(0)->size();) {
            last = plane(0)->size();
            QTest::qWait(200);
        }
    }

    MPRRenderView *plane(int i) const { return panel->mprView(i)->mprRenderView(); }
    RulerTool *sliceTape() const { return qobject_cast<RulerTool *>(panel->tool(5)); }
    Ruler *meshTape() const { return dynamic_cast<Ruler *>(window->render()->toolById(3)); }
    Point3DVrTool *pointTool() const { return qobject_cast<Point3DVrTool *>(panel->tool(3)); }

    QImage frameOf(int i, const QString &name)
    {
        plane(i)->requestRender();
        QTest::qWait(50);
        const QImage image = plane(i)->grab().toImage();
        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/replacement-screenshots");
        QDir().mkpath(folder);
        image.save(folder + QLatin1Char('/') + name + QStringLiteral("-plane-%1.png").arg(i));
        return image;
    }

    // The points are in the widget where it stands at the press: a splitter handle moves with
    // the drag, the hand that drags it does not follow.
    static void drag(QWidget *widget, const QVector<QPoint> &points, Qt::MouseButton button = Qt::LeftButton)
    {
        QWidget *top = widget->window();
        QWindow *handle = top->windowHandle();
        const QPoint origin = widget->mapTo(top, QPoint(0, 0));
        QTest::mousePress(handle, button, Qt::NoModifier, origin + points.first());
        for (int i = 1; i < points.size(); ++i)
            QTest::mouseMove(handle, origin + points[i]);
        QTest::mouseRelease(handle, button, Qt::NoModifier, origin + points.last());
    }

    // About 30 degrees about the axial view's centre, then a zoom and a pan, each with its tool.
    void turnZoomAndPan()
    {
        MPRRenderView *axial = plane(0);
        const QPoint c(axial->width() / 2, axial->height() / 2);
        clickAction(MainWindow::ActionRotate);
        QVector<QPoint> arc;
        for (int i = 0; i <= 10; ++i) {
            const double a = M_PI / 6.0 * i / 10.0;
            arc << c + QPoint(int(std::lround(120 * std::cos(a))), int(std::lround(120 * std::sin(a))));
        }
        drag(axial, arc);
        clickAction(MainWindow::ActionZoom);
        QVector<QPoint> up;
        for (int i = 0; i <= 10; ++i)
            up << c - QPoint(0, 4 * i);
        drag(axial, up);
        clickAction(MainWindow::ActionPan);
        QVector<QPoint> aside;
        for (int i = 0; i <= 10; ++i)
            aside << c + QPoint(12 * i, 5 * i);
        drag(axial, aside);
        clickAction(MainWindow::ActionPan);
        ASSERT_NEAR(std::atan2(axial->viewTransform().m12(), axial->viewTransform().m11()), M_PI / 6.0, 0.05);
        ASSERT_GT(std::fabs(axial->zoom() - 1.0), 0.1);
        ASSERT_GT(axial->pan().length(), 0.01f);
    }

    void expectDefaultPlacement()
    {
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(plane(i)->viewTransform().isIdentity()) << "plane " << i;
            EXPECT_DOUBLE_EQ(plane(i)->zoom(), 1.0) << "plane " << i;
            EXPECT_EQ(plane(i)->pan(), QVector2D(0, 0)) << "plane " << i;
        }
    }

    VoxelRenderPanel *panel = nullptr;
    SampleProjectWriter first, second;
    QTemporaryDir dir;
};

} // namespace

TEST_F(MainWindowProjectReplacementTest, TheNextProjectStartsFromTheDefaultViewsWithoutTheLastPatientsMeasurements)
{
    ASSERT_NO_FATAL_FAILURE(open(QStringLiteral("second")));
    QVector<QImage> references;
    for (int i = 0; i < 3; ++i)
        references << frameOf(i, QStringLiteral("reference"));
    CacheManager *cache = CacheManager::instance();
    const uint64_t secondBytes = cache->poolUsed(0);
    ASSERT_GT(secondBytes, 0u);

    ASSERT_NO_FATAL_FAILURE(open(QStringLiteral("first")));
    EXPECT_LT(cache->poolUsed(0), secondBytes * 3) << "the second study's blocks went with it";
    // A point, a tape over the axial slice and one over the mesh, then the turn, zoom and pan.
    clickAction(MainWindow::ActionSelectPoint);
    MPRRenderView *axial = plane(0);
    const QPoint c(axial->width() / 2, axial->height() / 2);
    click(axial, c + QPoint(10, 5));
    ASSERT_TRUE(isFiniteVector(pointTool()->point()));
    clickAction(MainWindow::ActionSelectPoint);
    clickAction(MainWindow::ActionTape);
    for (const QPoint &p : {c + QPoint(-60, -20), c + QPoint(0, 30), c + QPoint(50, -10)})
        click(axial, p);
    click(axial, c + QPoint(50, -10), Qt::RightButton);
    ASSERT_EQ(sliceTape()->ways().size(), 1);
    ASSERT_EQ(sliceTape()->ways().first().size(), 3);
    Render *render = window->render();
    const QPoint m(render->width() / 2, render->height() / 2);
    click(render, m);
    click(render, m + QPoint(25, 20));
    click(render, m + QPoint(25, 20), Qt::RightButton);
    ASSERT_EQ(meshTape()->ways().size(), 1);
    EXPECT_GT(count(frameOf(0, QStringLiteral("tape")), isTapeGreen), 20) << "the tape shows";
    clickAction(MainWindow::ActionTape);
    ASSERT_NO_FATAL_FAILURE(turnZoomAndPan());
    frameOf(0, QStringLiteral("turned"));

    ASSERT_NO_FATAL_FAILURE(open(QStringLiteral("second")));
    expectDefaultPlacement();
    EXPECT_TRUE(sliceTape()->ways().isEmpty());
    EXPECT_TRUE(meshTape()->ways().isEmpty());
    EXPECT_FALSE(isFiniteVector(pointTool()->point()));
    EXPECT_FALSE(isFiniteVector(pointTool()->previousPoint()));
    for (int i = 0; i < 3; ++i) {
        const QImage shown = frameOf(i, QStringLiteral("replaced"));
        EXPECT_GT(count(shown, isLit), shown.width() * shown.height() / 20) << "plane " << i << " shows the study";
        EXPECT_EQ(shown.height(), references[i].height()) << "plane " << i;
        EXPECT_GT(correlation(shown, references[i]), 0.98) << "plane " << i;
        EXPECT_EQ(count(shown, isTapeGreen), 0) << "plane " << i;
    }
    // Nothing the first study loaded is left in the cache, and it holds what the second one needs.
    for (const CacheKey &key : cache->lruOrder(0)) {
        EXPECT_FALSE(key.name().contains(dir.filePath(QStringLiteral("first")))) << key.name().toStdString();
        EXPECT_FALSE(key.name().startsWith(first.studyUid)) << key.name().toStdString();
    }
    EXPECT_NEAR(double(cache->poolUsed(0)), double(secondBytes), double(secondBytes) * 0.05);
}

TEST_F(MainWindowProjectReplacementTest, AfterATurnTheOtherSeriesShowsInEveryViewUnturned)
{
    ASSERT_NO_FATAL_FAILURE(open(QStringLiteral("first")));
    ASSERT_NO_FATAL_FAILURE(turnZoomAndPan());
    // The series list, dragged open beside the views, and the other series in it.
    QSplitter *splitter = window->mainSplitter();
    QWidget *handle = splitter->handle(1);
    QVector<QPoint> open;
    for (int dx = 0; dx <= 300; dx += 20)
        open << handle->rect().center() + QPoint(dx, 0);
    drag(handle, open);
    QElapsedTimer clock;
    clock.start();
    SeriesListView *list = nullptr;
    while (clock.elapsed() < 10000) {
        QTest::qWait(50);
        list = window->seriesList()->toolBox() ? window->seriesList()->toolBox()->currentListView() : nullptr;
        if (window->seriesList()->width() > 100 && list && list->model() && list->model()->rowCount() == 2)
            break;
    }
    ASSERT_TRUE(list && list->model() && list->model()->rowCount() == 2);
    const QString shownBefore = panel->currentSeriesUid();
    for (int row = 0; row < 2; ++row) {
        const QModelIndex index = list->model()->index(row, 0);
        if (index.data().toString() == QLatin1String("Phantom B"))
            click(list->viewport(), list->visualRect(index).center());
    }
    clock.restart();
    while ((panel->currentSeriesUid() == shownBefore || panel->isLoading()) && clock.elapsed() < 30000)
        QTest::qWait(50);
    ASSERT_NE(panel->currentSeriesUid(), shownBefore);
    ASSERT_NO_FATAL_FAILURE(waitShown());
    expectDefaultPlacement();
    for (int i = 0; i < 3; ++i) {
        const QImage shown = frameOf(i, QStringLiteral("other-series"));
        EXPECT_GT(count(shown, isLit), shown.width() * shown.height() / 20) << "plane " << i << " is not black";
    }
}
