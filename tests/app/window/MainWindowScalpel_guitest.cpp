// The scalpel in the main window on the sample project, driven through the window system: a
// stroke across the ellipsoid, "Scalpel: execute" from the context menu, the pieces in the model
// list and their volumes in the message overlay, and undo. Screenshots of the 3-D cell are kept
// in "scalpel-screenshots" beside the test program.

#include "tests/app/window/MainWindowTestSupport.h"

#include "app/sample/SampleProjectWriter.h"
#include "foundation/Info.h"
#include "mesh/gl/MeshGeometry.h"
#include "scene/Model3D.h"
#include "scene/Render.h"
#include "scene/Scene.h"
#include "scene/tools/Knife.h"
#include "volumeview/panel/VoxelRenderPanel.h"

#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTreeView>

using windowtest::MainWindowFixture;

namespace {

// The sample's mesh colour, lit: clearly red.
bool isMesh(const QColor &c)
{
    return c.red() > c.green() + 50 && c.red() > c.blue() + 50;
}

// Answers the next popup menu: clicks the entry with the given text.
class MenuChoice : public QObject {
public:
    explicit MenuChoice(const QString &choice)
    {
        connect(&m_timer, &QTimer::timeout, this, [this, choice] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu || !menu->isVisible())
                return;
            m_timer.stop();
            for (QAction *action : menu->actions()) {
                entries << action->text();
                if (action->text() == choice)
                    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
            }
            if (menu->isVisible())
                menu->close();
        });
        m_timer.start(20);
    }
    QStringList entries;

private:
    QTimer m_timer;
};

class MainWindowScalpelTest : public MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        if (HasFatalFailure())
            return;
        render = window->render();
        ASSERT_TRUE(openSampleProject(dir.filePath(QStringLiteral("sample"))));
        ASSERT_EQ(render->scene()->count(), 1);
        // The views settle into their cells after the load; screen positions follow the size.
        for (QSize last; last != render->size();) {
            last = render->size();
            QTest::qWait(150);
        }
        render->grabFramebuffer();
    }

    void shot(const QString &name)
    {
        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/scalpel-screenshots");
        QDir().mkpath(folder);
        EXPECT_TRUE(window->cell3D()->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
    }

    QStringList listedNames()
    {
        QStringList names;
        QAbstractItemModel *model = window->modelsPanel()->treeView()->model();
        std::function<void(const QModelIndex &)> walk = [&](const QModelIndex &parent) {
            for (int row = 0; row < model->rowCount(parent); ++row) {
                const QModelIndex index = model->index(row, 0, parent);
                const QString name = index.data().toString();
                if (!name.isEmpty())
                    names << name;
                walk(index);
            }
        };
        walk(QModelIndex());
        return names;
    }

    // The box of the mesh's pixels, clear of the orientation figure in the top left.
    static QRect meshRect(const QImage &image)
    {
        QRect mesh;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (isMesh(image.pixelColor(x, y)) && (x > 130 || y > 130))
                    mesh |= QRect(x, y, 1, 1);
        return mesh;
    }

    // With the scalpel on: a stroke from a to b, then "Scalpel: execute" from the context menu.
    void cutAcross(Knife *knife, const QRect &mesh, const QPoint &a, const QPoint &b)
    {
        hover(a);
        click(render, a);
        ASSERT_EQ(knife->stroke()->points().size(), 2);
        hover(b);
        click(render, b);
        ASSERT_FALSE(knife->surface()->isEmpty());
        QTest::qWait(100);
        shot(QStringLiteral("sheet"));
        MenuChoice choice(QStringLiteral("Scalpel: execute"));
        click(render, mesh.center() + QPoint(mesh.width() / 3, 0), Qt::RightButton);
        EXPECT_TRUE(choice.entries.contains(QStringLiteral("Scalpel: execute")));
    }

    QString infoText()
    {
        auto *label = render->info() ? render->info()->findChild<QLabel *>() : nullptr;
        return label && render->info()->isVisible() ? label->text() : QString();
    }

    Render *render = nullptr;
    QTemporaryDir dir;
};

// The mean brightness of the mesh pixels in a region.
double meanValue(const QImage &image, const QRect &region, int *count)
{
    double sum = 0;
    *count = 0;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (!isMesh(c))
                continue;
            sum += c.value();
            ++*count;
        }
    return *count ? sum / *count : 0;
}

} // namespace

TEST_F(MainWindowScalpelTest, AStrokeAcrossTheEllipsoidCutsItInTwoLabelledPiecesAndUndoBringsItBack)
{
    ASSERT_TRUE(window->action(MainWindow::ActionScalpel)->isVisible());
    auto *knife = dynamic_cast<Knife *>(render->toolById(4));
    ASSERT_NE(knife, nullptr);
    Scene *scene = render->scene();
    const float whole = scene->model(0)->geometry()->volume();
    const QColor colour = scene->model(0)->material().diffuse;
    ASSERT_GT(whole, 0);
    const QImage before = render->grabFramebuffer();
    const QRect mesh = meshRect(before);
    ASSERT_GT(mesh.width(), 40);

    clickAction(MainWindow::ActionScalpel);
    ASSERT_TRUE(knife->isActive());
    // A slanted stroke from the upper left to the lower right of the ellipsoid.
    const QPoint a = mesh.center() + QPoint(-mesh.width() / 5, -mesh.height() / 3);
    const QPoint b = mesh.center() + QPoint(mesh.width() / 8, mesh.height() / 3);
    ASSERT_NO_FATAL_FAILURE(cutAcross(knife, mesh, a, b));
    ASSERT_EQ(scene->count(), 2);
    QTRY_COMPARE(listedNames(), (QStringList{"Ellipsoid (1)", "Ellipsoid (2)"}));
    const QString text = infoText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Cutting result:\n"))) << qPrintable(text);
    static const QRegularExpression line(QStringLiteral("^Ellipsoid \\((\\d)\\): (\\d+\\.\\d\\d)% \\((\\d+\\.\\d\\d) ml\\)$"));
    const QStringList lines = text.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3) << qPrintable(text);
    double shares = 0, volumes = 0;
    for (int i = 1; i < 3; ++i) {
        const QRegularExpressionMatch m = line.match(lines.at(i));
        ASSERT_TRUE(m.hasMatch()) << qPrintable(lines.at(i));
        EXPECT_EQ(m.captured(1).toInt(), i);
        shares += m.captured(2).toDouble();
        EXPECT_GT(m.captured(2).toDouble(), 5);
    }
    for (int i = 0; i < 2; ++i)
        volumes += double(scene->model(i)->geometry()->volume());
    EXPECT_NEAR(shares, 100, 0.5);
    EXPECT_NEAR(volumes, double(whole), 0.005 * double(whole));
    EXPECT_EQ(scene->model(0)->material().diffuse, colour);
    EXPECT_EQ(scene->model(1)->material().diffuse, colour.lighter(120));

    // The two pieces side by side: the second one brighter than the same place showed before.
    hover(QPoint(render->width() - 10, render->height() - 10));
    QTest::qWait(100);
    const QImage cut = render->grabFramebuffer();
    shot(QStringLiteral("cut"));
    // Each label's text stands above its point in the inverted background: black.
    ASSERT_EQ(knife->labels()->labels().size(), 2);
    for (const Knife::InfoLabel &label : knife->labels()->labels()) {
        QVector2D at;
        ASSERT_TRUE(scene->camera().projectPoint(scene->transform().matrix().map(label.position), at));
        int dark = 0;
        for (int y = int(at.y()) - 30; y <= int(at.y()) - 12; ++y)
            for (int x = int(at.x()) - 60; x <= int(at.x()) + 60; ++x) {
                const QColor c = cut.pixelColor(x, y);
                dark += c.red() < 60 && c.green() < 60 && c.blue() < 60;
            }
        EXPECT_GT(dark, 20) << qPrintable(label.text);
    }
    // Sample each piece where the stroke leaves it clear: left of a and right of b.
    const QRect first(mesh.left() + 4, a.y(), qMax(1, a.x() - mesh.left() - 12), 20);
    const QRect second(b.x() + 12, b.y() - 20, qMax(1, mesh.right() - b.x() - 16), 20);
    int n = 0;
    const double firstBefore = meanValue(before, first, &n), firstAfter = meanValue(cut, first, &n);
    const double secondBefore = meanValue(before, second, &n), secondAfter = meanValue(cut, second, &n);
    ASSERT_GT(n, 20);
    ScenePick pick;
    ASSERT_TRUE(scene->pick(QVector2D(first.center()), pick));
    const bool firstIsOne = scene->modelInfo(pick.modelIndex).name == QStringLiteral("Ellipsoid (1)");
    const double plain = firstIsOne ? firstAfter / firstBefore : secondAfter / secondBefore;
    const double lighter = firstIsOne ? secondAfter / secondBefore : firstAfter / firstBefore;
    EXPECT_NEAR(plain, 1, 0.03);
    EXPECT_GT(lighter, 1.08);

    clickAction(MainWindow::ActionUndo);
    EXPECT_TRUE(knife->labels()->labels().isEmpty());
    EXPECT_EQ(scene->count(), 2);
    clickAction(MainWindow::ActionUndo);
    ASSERT_EQ(scene->count(), 1);
    EXPECT_EQ(scene->modelInfo(0).name, QStringLiteral("Ellipsoid"));
    EXPECT_FALSE(knife->surface()->isEmpty());
    QTRY_COMPARE(listedNames(), QStringList{"Ellipsoid"});
    QTest::qWait(100);
    shot(QStringLiteral("undone"));
    // The result box went with the labels of the undone cut.
    EXPECT_EQ(infoText(), QString());

    // Redo brings the cut back, then its labels and their box.
    clickAction(MainWindow::ActionRedo);
    QTRY_COMPARE(listedNames(), (QStringList{"Ellipsoid (1)", "Ellipsoid (2)"}));
    EXPECT_EQ(infoText(), QString());
    clickAction(MainWindow::ActionRedo);
    EXPECT_EQ(knife->labels()->labels().size(), 2);
    EXPECT_EQ(infoText(), text);

    // The box stays up with its close button; the next project opened takes it down.
    ASSERT_TRUE(openThroughDialog(dir.filePath(QStringLiteral("sample/project.xml"))));
    QTRY_COMPARE(listedNames(), QStringList{"Ellipsoid"});
    EXPECT_EQ(infoText(), QString());
}

TEST_F(MainWindowScalpelTest, UndoingACutAfterTheScalpelWasSwitchedOffTakesItsResultBoxDown)
{
    auto *knife = dynamic_cast<Knife *>(render->toolById(4));
    ASSERT_NE(knife, nullptr);
    const QRect mesh = meshRect(render->grabFramebuffer());
    ASSERT_GT(mesh.width(), 40);
    clickAction(MainWindow::ActionScalpel);
    ASSERT_NO_FATAL_FAILURE(cutAcross(knife, mesh, mesh.center() + QPoint(-mesh.width() / 5, -mesh.height() / 3),
                                      mesh.center() + QPoint(mesh.width() / 8, mesh.height() / 3)));
    QTRY_COMPARE(listedNames(), (QStringList{"Ellipsoid (1)", "Ellipsoid (2)"}));
    const QString text = infoText();
    ASSERT_TRUE(text.startsWith(QStringLiteral("Cutting result:\n"))) << qPrintable(text);

    // Switched off, the scalpel forgets its own steps; the box still tells the cut on screen.
    clickAction(MainWindow::ActionScalpel);
    ASSERT_FALSE(knife->isActive());
    EXPECT_EQ(infoText(), text);
    clickAction(MainWindow::ActionUndo);
    QTRY_COMPARE(listedNames(), QStringList{"Ellipsoid"});
    EXPECT_EQ(infoText(), QString());
}
