#pragma once

// The main window in the test process with the services start-up gives it, and the user's input
// on it: clicks through the window system, typed file names, answered message boxes.

#include "app/MainWindow.h"
#include "app/MeshesModel.h"
#include "app/ModelsPanel.h"
#include "app/sample/SampleProjectWriter.h"
#include "container/PackedFileSystem.h"
#include "project/records/ProjectFiles.h"
#include "project/records/ProjectRecord.h"
#include "project/records/StructureMeshWriter.h"
#include "dicom/DicomDecoderRegistration.h"
#include "dicom/DicomObject.h"
#include "foundation/CacheManager.h"
#include "foundation/ThreadPool.h"
#include "gl/GLSLState.h"
#include "presets/RenderConfigManager.h"
#include "resources/BuiltInResources.h"
#include "scene/Render.h"
#include "scene/Scene.h"
#include "series/QuickSeriesListWidget.h"
#include "series/SeriesListView.h"
#include "series/StudyListToolBox.h"
#include "volumeview/VolumeModel.h"
#include "volumeview/panel/VoxelRenderPanel.h"

#include "tests/support/FileDialogTyping.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QSplitter>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <memory>

namespace windowtest {

// Starts the services once per test process (each test runs in a process of its own).
class MainWindowFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        registerDicomDecoders();
        initBuiltInResources();
        s_gl = GLSL::initialize();
        Utils::Multiprocessing::ThreadPoolManager::create();
        CacheManager::create();
        DicomObject::initPixelDataCache();
        RenderConfigManager::create();
        VolumeModel::initialize();
    }

    void SetUp() override
    {
        ASSERT_EQ(s_gl.code, 0) << qPrintable(s_gl.message);
        // A dialog nobody answers would hold the test for good.
        m_watchdog.setSingleShot(true);
        QObject::connect(&m_watchdog, &QTimer::timeout, [] {
            QWidget *modal = QApplication::activeModalWidget();
            fprintf(stderr, "test watchdog: still running after 90 s (modal widget: %s)\n",
                    modal ? modal->metaObject()->className() : "none");
            std::abort();
        });
        m_watchdog.start(90000);
        window = std::make_unique<MainWindow>();
        window->resize(1600, 1000);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override
    {
        m_watch.reset();
        window.reset();
    }

    // The views take their cells' sizes after a load: waits until widget keeps its size.
    static void settle(QWidget *widget)
    {
        for (QSize last; last != widget->size();) {
            last = widget->size();
            QTest::qWait(150);
        }
    }
    // A click as the window system delivers it, at pos in widget's coordinates.
    static void click(QWidget *widget, const QPoint &pos, Qt::MouseButton button = Qt::LeftButton)
    {
        QWidget *top = widget->window();
        QTest::mouseClick(top->windowHandle(), button, Qt::NoModifier, widget->mapTo(top, pos));
    }
    static void click(QWidget *widget) { click(widget, widget->rect().center()); }
    void clickAction(MainWindow::ActionId id)
    {
        QWidget *button = window->toolBar()->widgetForAction(window->action(id));
        ASSERT_NE(button, nullptr);
        click(button);
    }
    // A pointer move over the 3-D scene to a pixel of it, through the window system.
    void hover(const QPoint &pixel)
    {
        QWidget *top = window->render()->window();
        QTest::mouseMove(top->windowHandle(), window->render()->mapTo(top, pixel));
    }
    // The 3-D scene's frame pixel of a scene point (the pixel ratio is 1 here).
    QPoint screenOf(const QVector3D &scenePoint)
    {
        Scene *scene = window->render()->scene();
        QVector2D screen;
        EXPECT_TRUE(scene->camera().projectPoint(scene->transform().matrix().map(scenePoint), screen));
        return screen.toPoint();
    }
    // A drag with the left button from a point of widget by offset, through the window system.
    static void drag(QWidget *widget, const QPoint &from, const QPoint &offset)
    {
        QWidget *top = widget->window();
        QWindow *window = top->windowHandle();
        const QPoint start = widget->mapTo(top, from);
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, start);
        for (int step = 1; step <= 10; ++step)
            QTest::mouseMove(window, start + offset * step / 10);
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, start + offset);
    }

    // Runs action once a modal widget of type T is up; the watch ends when it has acted or the
    // next one starts.
    template <typename T> void whenModal(std::function<void(T *)> action, bool *seen = nullptr)
    {
        // A watch replaced from inside its own action must outlive that action.
        if (m_watch)
            m_watch.release()->deleteLater();
        m_watch = std::make_unique<QTimer>();
        QTimer *timer = m_watch.get();
        QObject::connect(timer, &QTimer::timeout, [=]() {
            if (T *widget = qobject_cast<T *>(QApplication::activeModalWidget())) {
                timer->stop();
                if (seen)
                    *seen = true;
                action(widget);
            }
        });
        timer->start(20);
    }
    // Types path into the next file dialog and accepts it.
    void answerFileDialog(const QString &path, bool *seen = nullptr)
    {
        whenModal<QFileDialog>(
            [this, path](QFileDialog *dialog) {
                // An overwrite question of the dialog is answered yes, the next box is recorded.
                whenModal<QMessageBox>([this](QMessageBox *box) {
                    if (box->parent() && qobject_cast<QFileDialog *>(box->parentWidget())) {
                        whenModal<QMessageBox>([this](QMessageBox *next) { recordBox(next); });
                        if (QAbstractButton *yes = box->button(QMessageBox::Yes))
                            click(yes);
                    } else {
                        recordBox(box);
                    }
                });
                ASSERT_TRUE(zxtest::typeIntoFileDialog(dialog, path));
            },
            seen);
    }
    void recordBox(QMessageBox *box)
    {
        boxes << box->text();
        boxIcons << box->icon();
        boxTitles << box->windowTitle();
        QTest::keyClick(box, Qt::Key_Return);
    }
    // Waits until the window's project thread has finished and its result is applied.
    bool waitForIdle(int limitMs = 30000)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < limitMs) {
            QTest::qWait(20);
            if (!window->isLoading())
                return true;
        }
        return false;
    }
    // Opens path through "Open", typing it into the dialog.
    bool openThroughDialog(const QString &path)
    {
        answerFileDialog(path);
        clickAction(MainWindow::ActionOpen);
        return waitForIdle();
    }
    // Writes the sample project into folder and opens it through the dialog, then waits (up to
    // 30 s) until the panel has a series that is not loading; false when it is not written or
    // not opened.
    bool openSampleProject(const QString &folder)
    {
        SampleProjectWriter writer;
        if (!writer.write(folder) || !openThroughDialog(folder + QStringLiteral("/project.xml")))
            return false;
        VoxelRenderPanel *panel = window->voxelPanel();
        QElapsedTimer clock;
        clock.start();
        while ((!panel->currentSeries() || panel->isLoading()) && clock.elapsed() < 30000)
            QTest::qWait(50);
        return true;
    }
    // Waits (up to 30 s) until the panel shows the series uid and loads nothing.
    bool waitForSeries(const QString &uid)
    {
        VoxelRenderPanel *panel = window->voxelPanel();
        QElapsedTimer clock;
        clock.start();
        while ((panel->isLoading() || panel->currentSeriesUid() != uid) && clock.elapsed() < 30000)
            QTest::qWait(50);
        return !panel->isLoading() && panel->currentSeriesUid() == uid;
    }
    // Drags the series list into sight (the views get narrower).
    void showSeriesList()
    {
        QSplitter *splitter = window->mainSplitter();
        if (splitter->sizes().value(splitter->indexOf(window->seriesList())) == 0)
            drag(splitter->handle(1), splitter->handle(1)->rect().center(), QPoint(300, 0));
    }
    // Shows the series list and clicks its row, then waits for that series, uid.
    void chooseSeries(int row, const QString &uid)
    {
        showSeriesList();
        SeriesListView *list = window->seriesList()->toolBox()->currentListView();
        ASSERT_NE(list, nullptr);
        ASSERT_GT(list->model()->rowCount(), row);
        click(list->viewport(), list->visualRect(list->model()->index(row, 0)).center());
        ASSERT_TRUE(waitForSeries(uid));
    }
    bool saveThroughDialog(const QString &path)
    {
        answerFileDialog(path);
        clickAction(MainWindow::ActionSaveAs);
        return waitForIdle();
    }

    std::unique_ptr<MainWindow> window;
    QStringList boxes;
    QVector<QMessageBox::Icon> boxIcons;
    QStringList boxTitles;
    static inline GLSLResult s_gl;

private:
    std::unique_ptr<QTimer> m_watch;
    QTimer m_watchdog;
};

// Outline and face pixels of a ruler's label, centred 20 pixels above its centroid.
inline int rulerLabelPixels(const QImage &image, const QPoint &centroid)
{
    int black = 0, white = 0;
    for (int y = centroid.y() - 30; y <= centroid.y() - 10; ++y)
        for (int x = centroid.x() - 40; x <= centroid.x() + 40; ++x) {
            const QColor c = image.pixelColor(x, y);
            black += c.red() < 40 && c.green() < 40 && c.blue() < 40;
            white += c.red() > 235 && c.green() > 235 && c.blue() > 235;
        }
    return std::min(black, white);
}

// A project of one box-shaped structure and no study, as a container file at path.
inline bool writeContainerProject(const QString &path, const QString &structureName = QStringLiteral("Box"))
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate))
        return false;
    PackedFileSystem container(&file);
    if (!container.format() || !container.mkpath(QStringLiteral("Segmentation/Box")))
        return false;
    {
        std::unique_ptr<PackedFile> mesh = container.open(QStringLiteral("Segmentation/Box/mesh.ply"), QIODevice::WriteOnly);
        if (!mesh)
            return false;
        const float positions[] = {0, 0, 0, 10, 0, 0, 0, 10, 0, 0, 0, 10};
        const int triangles[] = {0, 1, 2, 0, 3, 1, 0, 2, 3, 1, 3, 2};
        StructureMeshWriter writer(positions, 4, triangles, 4);
        if (writer.write(mesh.get()) != StructureMeshWriter::Written)
            return false;
        mesh->close();
    }
    ProjectStructure structure;
    structure.name = structureName;
    structure.color = QColor(40, 160, 220);
    structure.mesh.file = QStringLiteral("mesh.ply");
    ProjectSegmentationEntry entry;
    entry.path = QStringLiteral("Segmentation/project.xml");
    entry.seriesUid = QStringLiteral("1.2.3.4");
    entry.segmentation.name = QStringLiteral("Segmentation");
    entry.segmentation.structures.append(qMakePair(QStringLiteral("Box"), structure));
    ProjectRecord record;
    record.segmentations.append(entry);
    record.displayOrder.append(ProjectDisplayOrder{entry.seriesUid, 0});
    if (!writeProjectFiles(&container, projectFileName(), record))
        return false;
    return container.flush();
}

} // namespace windowtest
