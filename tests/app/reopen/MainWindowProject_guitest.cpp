// Opening projects one after another as a user does, through the real "Open" dialog: what the
// views show after each Open, and what the user is told about files that could not be read.

#include "tests/app/window/MainWindowTestSupport.h"

#include "app/sample/SampleProjectWriter.h"
#include "foundation/Matrix4x4d.h"
#include "series/QuickSeriesListWidget.h"
#include "series/Series.h"
#include "series/SeriesListView.h"
#include "series/Study.h"
#include "series/StudyListToolBox.h"
#include "volumeview/MPRRenderView.h"
#include "volumeview/MPRView.h"
#include "volumeview/VolumeRenderView.h"
#include "volumeview/panel/VoxelRenderPanel.h"

#include <QRegularExpression>
#include <QSplitter>
#include <QTranslator>
#include <QTreeView>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>

using windowtest::MainWindowFixture;

namespace {

class MainWindowProjectTest : public MainWindowFixture {
protected:
    // A small sample project in dir/name.
    QString writeSample(const QString &name, SampleProjectWriter writer = smallWriter())
    {
        const QString folder = dir.filePath(name);
        EXPECT_TRUE(writer.write(folder));
        return folder;
    }
    static SampleProjectWriter smallWriter()
    {
        SampleProjectWriter writer;
        writer.columns = writer.rows = 32;
        writer.slices = 16;
        return writer;
    }
    // Waits until the volume side has no load running and none pending.
    bool waitForVolumes(int limitMs = 60000)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < limitMs) {
            QTest::qWait(50);
            VoxelRenderPanel *panel = window->voxelPanel();
            if (!panel->isLoading() && !panel->isLoadPending() && !QApplication::activeModalWidget())
                return true;
        }
        return false;
    }
    int meshRows() const { return window->modelsPanel()->meshesModel()->rowCount(); }

    // The grey values of the axial view's middle, away from its corner texts. The view fits its
    // picture to its shorter side about its centre, so a middle measured on that side holds the
    // same part of the picture however wide the layout makes the view (an open series list
    // narrows it).
    QImage axialImage() const
    {
        QWidget *view = window->voxelPanel()->mprView(0)->mprRenderView();
        QTest::qWait(100);
        const QImage image = view->grab().toImage();
        const int side = std::min(image.width(), image.height());
        QRect middle(0, 0, side * 4 / 5, side / 2);
        middle.moveCenter(image.rect().center());
        // One size for every grab: the views' shorter sides differ by a few pixels between windows.
        return image.copy(middle)
            .scaled(120, 80, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_Grayscale8);
    }
    // The closed series list dragged open, as a user pulls its splitter handle.
    void showSeriesList()
    {
        QSplitter *splitter = window->mainSplitter();
        if (splitter->sizes().value(0) > 100)
            return;
        QWidget *handle = splitter->handle(1);
        drag(handle, handle->rect().center(), QPoint(300, 0));
        QTest::qWait(100);
    }
    SeriesListView *seriesListView() const
    {
        StudyListToolBox *box = window->seriesList()->toolBox();
        return box ? box->currentListView() : nullptr;
    }
    // The row of the series list showing the series of this description; -1 when none.
    int seriesRow(const QString &description) const
    {
        SeriesListView *view = seriesListView();
        for (int row = 0; view && view->model() && row < view->model()->rowCount(); ++row)
            if (view->model()->index(row, 0).data().toString() == description)
                return row;
        return -1;
    }
    void clickSeries(const QString &description)
    {
        showSeriesList();
        SeriesListView *view = seriesListView();
        const int row = seriesRow(description);
        ASSERT_GE(row, 0) << description.toStdString();
        click(view->viewport(), view->visualRect(view->model()->index(row, 0)).center());
    }
    // The series the list highlights: its description, empty when none.
    QString highlightedSeries() const
    {
        SeriesListView *view = seriesListView();
        if (!view || !view->selectionModel())
            return QString();
        const QModelIndexList rows = view->selectionModel()->selectedIndexes();
        return rows.isEmpty() ? QString() : rows.first().data().toString();
    }
    // Opens path through "Open" and answers every message box that comes up, however they
    // nest, until the project and its first series have loaded or failed.
    bool openAnsweringEveryBox(const QString &path)
    {
        QTimer answerer;
        QObject::connect(&answerer, &QTimer::timeout, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (box && box->isVisible())
                recordBox(box);
        });
        answerer.start(20);
        whenModal<QFileDialog>([path](QFileDialog *dialog) { ASSERT_TRUE(zxtest::typeIntoFileDialog(dialog, path)); });
        clickAction(MainWindow::ActionOpen);
        return waitForIdle() && waitForVolumes();
    }
    // The axial view shows nothing: one grey level in its middle.
    bool axialIsEmpty() const
    {
        const QImage image = axialImage();
        int low = 255, high = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                low = qMin(low, int(image.constScanLine(y)[x]));
                high = qMax(high, int(image.constScanLine(y)[x]));
            }
        return high - low < 8;
    }
    // A new main window, as after a restart of the program.
    void restartWindow()
    {
        window.reset();
        window = std::make_unique<MainWindow>();
        window->resize(1600, 1000);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    QTemporaryDir dir;
};

// Pearson's correlation of two grey images of one size.
double correlation(const QImage &a, const QImage &b)
{
    if (a.size() != b.size() || a.isNull())
        return 0.0;
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    const double n = double(a.width()) * a.height();
    for (int y = 0; y < a.height(); ++y) {
        const uchar *pa = a.constScanLine(y), *pb = b.constScanLine(y);
        for (int x = 0; x < a.width(); ++x) {
            sa += pa[x];
            sb += pb[x];
            saa += double(pa[x]) * pa[x];
            sbb += double(pb[x]) * pb[x];
            sab += double(pa[x]) * pb[x];
        }
    }
    const double va = saa - sa * sa / n, vb = sbb - sb * sb / n;
    return va > 0 && vb > 0 ? (sab - sa * sb / n) / std::sqrt(va * vb) : 0.0;
}

// Two projects of other patients' phantoms, other grids and other series.
SampleProjectWriter writerOf(char project)
{
    SampleProjectWriter writer;
    const bool first = project == 'A';
    writer.columns = writer.rows = first ? 64 : 48;
    writer.pixelSpacing = first ? 3.0 : 4.0;
    writer.slices = first ? 16 : 12;
    writer.studyUid = first ? QStringLiteral("1.2.826.0.1.3680043.2.1125.93.2") : QStringLiteral("1.2.826.0.1.3680043.2.1125.94.2");
    writer.phantoms.clear();
    const QVector3D axes[2][2] = {{{75, 30, 60}, {25, 25, 60}}, {{30, 75, 60}, {80, 80, 60}}};
    for (int s = 0; s < 2; ++s)
        writer.phantoms.append({writer.studyUid + QStringLiteral(".%1").arg(s + 1),
                                QStringLiteral("%1 series %2").arg(project).arg(s + 1), QString::number(s + 1),
                                axes[first ? 0 : 1][s]});
    return writer;
}

} // namespace

TEST_F(MainWindowProjectTest, EveryOpenShowsTheNewProjectsFirstSeriesInBothOrdersAndAfterAFailedOpen)
{
    const QString a = writeSample(QStringLiteral("projectA"), writerOf('A')) + QStringLiteral("/project.xml");
    const QString b = writeSample(QStringLiteral("projectB"), writerOf('B')) + QStringLiteral("/project.xml");
    // Each project's own picture, opened first in a fresh window.
    ASSERT_TRUE(openThroughDialog(a));
    ASSERT_TRUE(waitForVolumes());
    const QImage referenceA = axialImage();
    restartWindow();
    ASSERT_TRUE(openThroughDialog(b));
    ASSERT_TRUE(waitForVolumes());
    const QImage referenceB = axialImage();
    ASSERT_LT(correlation(referenceA, referenceB), 0.5) << "the two phantoms must look different";

    const auto expectShows = [&](const QImage &own, const QImage &other, const char *what) {
        const QImage shown = axialImage();
        EXPECT_GT(correlation(shown, own), 0.95) << what;
        EXPECT_LT(correlation(shown, other), 0.5) << what;
    };
    const QString png = dir.filePath(QStringLiteral("picture.png"));
    QImage(40, 30, QImage::Format_RGB32).save(png);

    ASSERT_TRUE(openThroughDialog(a));
    ASSERT_TRUE(waitForVolumes());
    expectShows(referenceA, referenceB, "A after B");
    EXPECT_EQ(window->voxelPanel()->currentStudy()->uid(), writerOf('A').studyUid);
    ASSERT_TRUE(openThroughDialog(b));
    ASSERT_TRUE(waitForVolumes());
    expectShows(referenceB, referenceA, "B after A");

    // A failed Open keeps B as it was; the next Open shows A.
    ASSERT_TRUE(openThroughDialog(png));
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxIcons.first(), QMessageBox::Critical);
    EXPECT_TRUE(boxes.first().contains(png)) << boxes.first().toStdString();
    expectShows(referenceB, referenceA, "B after a failed open");
    EXPECT_EQ(meshRows(), 1);
    EXPECT_EQ(seriesRow(QStringLiteral("B series 2")) >= 0, true);
    ASSERT_TRUE(openThroughDialog(a));
    ASSERT_TRUE(waitForVolumes());
    expectShows(referenceA, referenceB, "A after a failed open");

    // The new project's other series loads from its thumbnail, and the list shows it.
    const QImage firstSeries = axialImage();
    clickSeries(QStringLiteral("A series 2"));
    ASSERT_TRUE(waitForVolumes());
    EXPECT_EQ(window->voxelPanel()->currentSeriesUid(), writerOf('A').phantoms[1].seriesUid);
    EXPECT_LT(correlation(axialImage(), firstSeries), 0.9);
    EXPECT_EQ(highlightedSeries(), QStringLiteral("A series 2"));
    EXPECT_EQ(boxes.size(), 1) << boxes.join(' ').toStdString();
}

// The program's own catalogue, installed as start-up installs it, for as long as it lives.
class ChineseCatalogue {
public:
    ChineseCatalogue()
    {
        m_loaded = m_translator.load(QStringLiteral(":/resources/Zentrix_zh_CN.qm"), QString(), QString(), QString())
                   && QCoreApplication::installTranslator(&m_translator);
    }
    ~ChineseCatalogue() { QCoreApplication::removeTranslator(&m_translator); }
    bool loaded() const { return m_loaded; }

private:
    QTranslator m_translator;
    bool m_loaded = false;
};

// The Latin words of a text that is shown in Chinese, once the names it quotes are taken out:
// a word left over is an untranslated piece.
QStringList latinWords(QString text, const QStringList &names)
{
    for (const QString &name : names)
        text.remove(name);
    QStringList words;
    static const QRegularExpression word(QStringLiteral("[A-Za-z]{2,}"));
    for (auto it = word.globalMatch(text); it.hasNext();) {
        const QString found = it.next().captured();
        if (found != QLatin1String("DICOM"))
            words << found;
    }
    return words;
}

TEST_F(MainWindowProjectTest, ADamagedMeshIsNamedInOneWarningAndTheRestOfTheProjectOpens)
{
    const ChineseCatalogue chinese;
    ASSERT_TRUE(chinese.loaded());
    const QString folder = writeSample(QStringLiteral("damaged"));
    const QString meshFile = QStringLiteral("Segmentation/Ellipsoid/mesh.ply");
    QFile mesh(folder + QLatin1Char('/') + meshFile);
    ASSERT_TRUE(mesh.open(QIODevice::ReadWrite));
    ASSERT_TRUE(mesh.resize(mesh.size() / 2));
    mesh.close();

    ASSERT_TRUE(openThroughDialog(folder + QStringLiteral("/project.xml")));
    ASSERT_TRUE(waitForVolumes());
    ASSERT_EQ(boxes.size(), 1) << boxes.join(' ').toStdString();
    EXPECT_EQ(boxIcons.first(), QMessageBox::Warning);
    const QString &box = boxes.first();
    // The file is named as damaged, with the reader's reason, all in the program's language.
    const QString damaged = QCoreApplication::translate("ProjectThread", "The mesh file of the structure \"%1\" is damaged: %2")
                                .arg(QStringLiteral("Ellipsoid"),
                                     QCoreApplication::translate("MeshReaders",
                                                                 "The mesh file ends before its element \"%1\" is complete.")
                                         .arg(QStringLiteral("face")));
    EXPECT_TRUE(box.contains(meshFile + QCoreApplication::translate("MainWindow", "%1: %2").arg(QString(), damaged)))
        << box.toStdString();
    EXPECT_TRUE(box.startsWith(QStringLiteral("项目已打开，但其中以下文件无法使用："))) << box.toStdString();
    EXPECT_FALSE(box.contains(QStringLiteral("缺少"))) << "the file is there: " << box.toStdString();
    EXPECT_EQ(latinWords(box, {meshFile, QStringLiteral("Ellipsoid"), QStringLiteral("face")}), QStringList())
        << box.toStdString();

    // The structure is still listed, saying it could not be read instead of a volume.
    ASSERT_EQ(meshRows(), 1);
    MeshesModel *rows = window->modelsPanel()->meshesModel();
    EXPECT_EQ(rows->index(0, 0).data().toString(), QStringLiteral("Ellipsoid"));
    EXPECT_EQ(rows->index(0, 1).data().toString(), QStringLiteral("无法读取"));
    EXPECT_EQ(rows->index(0, 1).data(Qt::ToolTipRole).toString(), damaged);
    // The list as drawn: the row's volume cell shows the words, no figure.
    QTreeView *list = window->modelsPanel()->treeView();
    const QRect cell = list->visualRect(rows->index(0, 1));
    ASSERT_TRUE(cell.isValid());
    EXPECT_GE(list->columnWidth(1), list->fontMetrics().horizontalAdvance(QStringLiteral("无法读取")));
    const QImage drawn = list->viewport()->grab(cell).toImage();
    int ink = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            ink += qGray(drawn.pixel(x, y)) < 128;
    EXPECT_GT(ink, 20) << "the cell's words are drawn";
    ASSERT_TRUE(window->voxelPanel()->currentStudy());
    EXPECT_EQ(window->voxelPanel()->currentStudy()->uid(), smallWriter().studyUid);

    // The next project's structures show their volumes again.
    boxes.clear();
    ASSERT_TRUE(openThroughDialog(writeSample(QStringLiteral("whole")) + QStringLiteral("/project.xml")));
    ASSERT_TRUE(waitForVolumes());
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(' ').toStdString();
    ASSERT_EQ(meshRows(), 1);
    EXPECT_TRUE(rows->index(0, 1).data().toString().endsWith(QStringLiteral(" 毫升")))
        << rows->index(0, 1).data().toString().toStdString();
}

TEST_F(MainWindowProjectTest, AMissingDicomFileIsNamedOnceAndItsSeriesShowsTheImagesItHas)
{
    const ChineseCatalogue chinese;
    ASSERT_TRUE(chinese.loaded());
    const SampleProjectWriter writer = writerOf('A');
    const QString folder = writeSample(QStringLiteral("missing"), writer);
    const QString first = writer.phantoms[0].seriesUid;
    const QString lost = QStringLiteral("DICOM/%1/%1.3.dcm").arg(first);
    ASSERT_TRUE(QFile::remove(folder + QLatin1Char('/') + lost));
    // The whole series' picture, for the comparison below.
    ASSERT_TRUE(openThroughDialog(writeSample(QStringLiteral("whole"), writer) + QStringLiteral("/project.xml")));
    ASSERT_TRUE(waitForVolumes());
    const QImage whole = axialImage();
    ASSERT_FALSE(axialIsEmpty());
    // A project of another patient is open when the damaged one is opened.
    ASSERT_TRUE(openThroughDialog(writeSample(QStringLiteral("before"), writerOf('B')) + QStringLiteral("/project.xml")));
    ASSERT_TRUE(waitForVolumes());
    ASSERT_TRUE(boxes.isEmpty()) << boxes.join(' ').toStdString();

    ASSERT_TRUE(openAnsweringEveryBox(folder + QStringLiteral("/project.xml")));
    // One box, a warning, naming the missing file and the image the series goes without.
    ASSERT_EQ(boxes.size(), 1) << boxes.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(boxIcons.first(), QMessageBox::Warning);
    const QString &box = boxes.first();
    const QString reason =
        QCoreApplication::translate("ProjectThread", "The DICOM file does not exist: the series \"%1\" is shown without its image %2.")
            .arg(writer.phantoms[0].description, QStringLiteral("3"));
    EXPECT_TRUE(box.contains(lost + QCoreApplication::translate("MainWindow", "%1: %2").arg(QString(), reason)))
        << box.toStdString();
    EXPECT_EQ(latinWords(box, {lost, writer.phantoms[0].description}), QStringList()) << box.toStdString();

    // The series shows, with the images it has; the list counts them and highlights it.
    EXPECT_EQ(window->voxelPanel()->currentSeriesUid(), first);
    EXPECT_FALSE(axialIsEmpty());
    EXPECT_GT(correlation(axialImage(), whole), 0.95);
    EXPECT_EQ(highlightedSeries(), writer.phantoms[0].description);
    const QSharedPointer<Series> shown = window->voxelPanel()->currentStudy()->seriesByUid(first);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->frameCount(0, 0), writer.slices - 1);
    EXPECT_EQ(shown->imageObjectCount(), writer.slices - 1);
    EXPECT_EQ(meshRows(), 1);

    // A file of the other series that goes while the project is open: that series cannot load,
    // and the one box says which file is missing, in the program's language; the shown series
    // stays.
    const QString goneLater = QStringLiteral("DICOM/%1/%1.5.dcm").arg(writer.phantoms[1].seriesUid);
    ASSERT_TRUE(QFile::remove(folder + QLatin1Char('/') + goneLater));
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [this] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box && box->isVisible())
            recordBox(box);
    });
    answerer.start(20);
    // Where the axial view's plane cuts the shown volume: the volume's first voxel in the view's
    // eye space, whose depth is the plane's distance from it.
    const auto axialPlacement = [this] {
        Matrix4x4d eye;
        EXPECT_TRUE(window->voxelPanel()->mprView(0)->mprRenderView()->layerViewMatrix(eye, 0));
        return eye.mapPoint(Vector3d(0.0, 0.0, 0.0));
    };
    const Vector3d placed = axialPlacement();
    boxes.clear();
    boxIcons.clear();
    clickSeries(writer.phantoms[1].description);
    ASSERT_TRUE(waitForVolumes());
    QTest::qWait(200);
    ASSERT_EQ(boxes.size(), 1) << boxes.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(boxIcons.first(), QMessageBox::Critical);
    EXPECT_TRUE(boxes.first().contains(QDir(folder).filePath(goneLater))) << boxes.first().toStdString();
    EXPECT_EQ(latinWords(boxes.first(), {QDir(folder).filePath(goneLater)}), QStringList()) << boxes.first().toStdString();
    EXPECT_EQ(window->voxelPanel()->currentSeriesUid(), first);
    EXPECT_GT(correlation(axialImage(), whole), 0.95);
    const Vector3d kept = axialPlacement();
    EXPECT_NEAR(kept.x, placed.x, 1e-6);
    EXPECT_NEAR(kept.y, placed.y, 1e-6);
    EXPECT_NEAR(kept.z, placed.z, 1e-6) << "the axial view keeps its slice";
    EXPECT_EQ(highlightedSeries(), writer.phantoms[0].description);
}

TEST_F(MainWindowProjectTest, AFileThatIsNoProjectGetsAMessageAndTheOpenProjectStays)
{
    const SampleProjectWriter writer = writerOf('A');
    const QString folder = writeSample(QStringLiteral("kept"), writer);
    ASSERT_TRUE(openThroughDialog(folder + QStringLiteral("/project.xml")));
    ASSERT_TRUE(waitForVolumes());
    const QImage shown = axialImage();

    const QString png = dir.filePath(QStringLiteral("picture.png"));
    ASSERT_TRUE(QImage(40, 30, QImage::Format_RGB32).save(png));
    const QString dicom = dir.filePath(QStringLiteral("lone.dcm"));
    ASSERT_TRUE(QFile::copy(folder + QStringLiteral("/DICOM/%1/%1.1.dcm").arg(writer.phantoms[0].seriesUid), dicom));
    for (const QString &path : {png, dicom}) {
        SCOPED_TRACE(path.toStdString());
        boxes.clear();
        boxIcons.clear();
        ASSERT_TRUE(openThroughDialog(path));
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_EQ(boxIcons.first(), QMessageBox::Critical);
        EXPECT_EQ(boxes.first(), QStringLiteral("Invalid project file: %1").arg(path));
        // Everything of the open project is as it was.
        EXPECT_EQ(meshRows(), 1);
        EXPECT_GE(seriesRow(QStringLiteral("A series 2")), 0);
        EXPECT_EQ(window->voxelPanel()->currentSeriesUid(), writer.phantoms[0].seriesUid);
        EXPECT_GT(correlation(axialImage(), shown), 0.95);
        EXPECT_TRUE(window->action(MainWindow::ActionSaveAs)->isEnabled());
    }
}

TEST_F(MainWindowProjectTest, AThinSmallAnisotropicCTRendersInVRWithAFiniteFrameRate)
{
    // Five slices of 16 x 16 pixels, 0.49 mm pixels 2.5 mm apart, with and without a structure
    // (without one the mesh scene has nothing to fit its camera to).
    SampleProjectWriter writer = writerOf('A');
    writer.columns = writer.rows = 16;
    writer.slices = 5;
    writer.pixelSpacing = 0.49;
    writer.sliceSpacing = 2.5;
    writer.phantoms[0].semiAxes = QVector3D(3.0f, 2.5f, 4.0f);
    for (const bool withStructure : {false, true}) {
        SCOPED_TRACE(withStructure ? "with a structure" : "without a structure");
        const QString folder = writeSample(withStructure ? QStringLiteral("thinMesh") : QStringLiteral("thin"), writer);
        if (!withStructure) {
            QFile project(folder + QStringLiteral("/project.xml"));
            ASSERT_TRUE(project.open(QIODevice::WriteOnly | QIODevice::Truncate));
            project.write("<?xml version=\"1.0\"?>\n<project name=\"Thin\"><dicom path=\"DICOM/DICOM.xml\"/></project>\n");
        }
        restartWindow();
        ASSERT_TRUE(openThroughDialog(folder + QStringLiteral("/project.xml")));
        ASSERT_TRUE(waitForVolumes());
        ASSERT_FALSE(axialIsEmpty());
        clickAction(MainWindow::ActionVR);
        QTest::qWait(300);
        VolumeRenderView *view = window->voxelPanel()->renderView3D();
        const QImage frame = view->grab().toImage();
        // The phantom is bright in the middle of the frame.
        const QRect middle(frame.width() / 4, frame.height() / 4, frame.width() / 2, frame.height() / 2);
        int bright = 0;
        for (int y = middle.top(); y <= middle.bottom(); ++y)
            for (int x = middle.left(); x <= middle.right(); ++x)
                bright += qGray(frame.pixel(x, y)) > 128;
        EXPECT_GT(bright, middle.width() * middle.height() / 50) << "the volume rendering is empty";
        const QString lines = view->shownCornerTexts(1).join(QLatin1Char('|'));
        EXPECT_TRUE(lines.contains(QStringLiteral("FPS: "))) << lines.toStdString();
        EXPECT_FALSE(lines.contains(QStringLiteral("inf")) || lines.contains(QStringLiteral("nan"))) << lines.toStdString();
    }
}
