// The PDF report through the main window: "Report" on the toolbar, the file typed into the file
// dialog, and the written file read back with the PDF command-line tools (page count and size,
// the text, the page rendered to pixels at 100 dpi).

#include "tests/app/window/MainWindowTestSupport.h"

#include "app/sample/SampleProjectWriter.h"
#include "foundation/ApplicationSettings.h"
#include "gl/GLSLState.h"
#include "mesh/gl/MeshGeometry.h"
#include "project/records/ProjectStructure.h"
#include "scene/Render.h"
#include "scene/Model3D.h"
#include "scene/Scene.h"
#include "tests/support/MeshTestShapes.h"
#include "volumeview/VolumeRenderView.h"
#include "volumeview/VolumeView.h"
#include "volumeview/panel/VoxelRenderPanel.h"

#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTranslator>

#include <cmath>

using windowtest::MainWindowFixture;

namespace {

const QString reportKey = QStringLiteral("General/Last_report_path");
// The scene's background in these tests: nothing else on the page has this colour.
const QColor sceneBackground(40, 90, 160);

QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

bool near(const QColor &a, const QColor &b, int tolerance = 30)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

bool isPaper(const QColor &c)
{
    return c.red() > 235 && c.green() > 235 && c.blue() > 235;
}

template <typename Test> QRect boxOf(const QImage &image, const QRect &region, Test test)
{
    QRect box;
    const QRect r = region.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (test(image.pixelColor(x, y)))
                box |= QRect(x, y, 1, 1);
    return box;
}

// A word of the PDF's text layer with its box in points from the page's top left.
struct Word {
    QString text;
    QRectF box;
};

QVector<Word> wordsOf(const QString &path)
{
    QVector<Word> words;
    const QString xhtml = run(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), path, QStringLiteral("-")});
    static const QRegularExpression word(QStringLiteral(
        "<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">([^<]*)</word>"));
    for (auto it = word.globalMatch(xhtml); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        words.append({m.captured(5), QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                                            QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()))});
    }
    return words;
}

// A dark picture in an area of the page: the rows, then the columns, that are mostly dark (the
// lines of text drawn over it are not).
QRect darkFrame(const QImage &page, const QRect &area)
{
    // The first and last lines (rows when across, else columns) more than a third dark.
    const auto span = [&page](bool across, int from, int to, int spanFrom, int spanTo, int &first, int &last) {
        first = last = -1;
        for (int line = from; line <= to; ++line) {
            int dark = 0;
            for (int along = spanFrom; along <= spanTo; ++along)
                dark += qGray(across ? page.pixel(along, line) : page.pixel(line, along)) < 12;
            if (dark * 3 > spanTo - spanFrom + 1) {
                first = first < 0 ? line : first;
                last = line;
            }
        }
        return first >= 0;
    };
    int top, bottom, left, right;
    if (!span(true, area.top(), area.bottom(), area.left(), area.right(), top, bottom)
        || !span(false, area.left(), area.right(), top, bottom, left, right))
        return QRect();
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

// The page parts as the report lays them out, in the printer's device pixels (300 dpi) from the
// page rectangle's top left, and the table's row height from the font's line height there.
struct Layout {
    QRectF page;
    int header = 0;
    int title = 0;
    QSize imageArea;
    int tableWidth = 0;
    int row = 0;
    int box = 0;

    Layout()
    {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setPageSize(QPageSize(QPageSize::A4));
        printer.setResolution(300);
        page = printer.pageRect(QPrinter::DevicePixel);
        header = int(page.height() * double(0.05f));
        title = int(page.height() * double(0.15f));
        imageArea = QSize(int(page.width() * 0.7), int(page.height() * 0.8));
        tableWidth = int(page.width() * double(0.3f));
        QFont font = QApplication::font();
        font.setPointSize(10);
        row = QFontMetrics(font, &printer).height() * 2;
        box = int(row * 0.4);
    }
    int top() const { return header + title; }
    // Models the first page holds under the header row.
    int rowsOnFirstPage() const { return (int(page.height()) - top()) / row - 1; }
    // A device point of the page as a pixel of the page rendered at 100 dpi.
    QPoint pixel(double x, double y) const
    {
        return QPoint(int(std::lround((page.left() + x) / 3.0)), int(std::lround((page.top() + y) / 3.0)));
    }
    // A device x of the page in points from the paper's left edge.
    double points(double x) const { return (page.left() + x) * 72.0 / 300.0; }
    double pointsDown(double y) const { return (page.top() + y) * 72.0 / 300.0; }
    // The check box and colour square of table row i (from 0) on the first page.
    QRect checkBox(int i) const
    {
        const int y = top() + row * (i + 1) + (row - box) / 2;
        return QRect(pixel(imageArea.width(), y), pixel(imageArea.width() + box, y + box)).adjusted(0, 0, -1, -1);
    }
    QRect colourSquare(int i) const
    {
        const int nameWidth = int(tableWidth * 0.35), colourWidth = int(tableWidth * 0.3);
        const int x = int(float(colourWidth - box) / 2.0f + float(imageArea.width()) + 2.0f * float(nameWidth));
        const int y = top() + row * (i + 1) + (row - box) / 2;
        return QRect(pixel(x, y), pixel(x + box, y + box)).adjusted(0, 0, -1, -1);
    }
};

class MainWindowReportTest : public MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(dir.isValid());
        ApplicationSettings::instance().setValue(reportKey, QString());
        window->render()->slotBackgrChanged(sceneBackground);
    }

    // A box model of the given corners in the window's scene.
    void addBox(const QString &name, const QColor &color, bool visible, const QVector3D &hi = {10, 10, 10})
    {
        Scene *scene = window->render()->scene();
        ProjectStructure structure;
        structure.name = name;
        structure.color = color;
        structure.alpha = 255;
        structure.mesh.visible = visible;
        GLSL::makeCurrent();
        scene->addModel(zxtest::boxMesh({0, 0, 0}, hi), qMakePair(name.toLower(), structure), QStringLiteral("1.2.3"),
                        QMatrix4x4());
        GLSL::doneCurrent();
        scene->fitView();
        scene->notifyModelsChanged();
        scene->setDirty();
    }

    void openSampleWithSeries()
    {
        SampleProjectWriter writer;
        writer.columns = writer.rows = 48;
        writer.slices = 24;
        writer.pixelSpacing = 4.0;
        writer.sliceSpacing = 6.0;
        writer.institutionName = QStringLiteral("Northfield Clinic");
        ASSERT_TRUE(writer.write(dir.filePath(QStringLiteral("sample"))));
        ASSERT_TRUE(openThroughDialog(dir.filePath(QStringLiteral("sample/project.xml"))));
        VoxelRenderPanel *panel = window->voxelPanel();
        QElapsedTimer clock;
        clock.start();
        while ((!panel->currentSeries() || panel->isLoading()) && clock.elapsed() < 30000)
            QTest::qWait(50);
        ASSERT_NE(panel->currentSeries(), nullptr);
        window->render()->slotBackgrChanged(sceneBackground);
    }

    // "Report" with path typed into its dialog; true once the file is written, false once a
    // message box has answered instead.
    bool report(const QString &path)
    {
        bool seen = false;
        const int answered = boxes.size();
        answerFileDialog(path, &seen);
        clickAction(MainWindow::ActionReport);
        QElapsedTimer clock;
        clock.start();
        const auto done = [&] {
            return seen && !QApplication::activeModalWidget() && (QFileInfo::exists(path) || boxes.size() > answered);
        };
        while (clock.elapsed() < 30000 && !done())
            QTest::qWait(20);
        return QFileInfo::exists(path);
    }

    static QString text(const QString &path, int page = 0)
    {
        QStringList arguments;
        if (page > 0)
            arguments << QStringLiteral("-f") << QString::number(page) << QStringLiteral("-l") << QString::number(page);
        return run(QStringLiteral("pdftotext"), arguments << path << QStringLiteral("-"));
    }
    static QString info(const QString &path) { return run(QStringLiteral("pdfinfo"), {path}); }
    QImage pageImage(const QString &path)
    {
        const QString prefix = dir.filePath(QStringLiteral("page"));
        run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("100"), QStringLiteral("-png"),
                                         QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                         QStringLiteral("1"), QStringLiteral("-singlefile"), path, prefix});
        return QImage(prefix + QStringLiteral(".png")).convertToFormat(QImage::Format_RGB32);
    }

    QTemporaryDir dir;
    Layout layout;
};

} // namespace

TEST_F(MainWindowReportTest, TheReportShowsLogoHeadingSceneIdentificationAndTable)
{
    ASSERT_NO_FATAL_FAILURE(openSampleWithSeries());
    ASSERT_EQ(window->render()->scene()->count(), 1);
    const QString sampleName = window->render()->scene()->modelInfo(0).name;
    addBox(QStringLiteral("Tall box"), QColor(20, 200, 40), true, {10, 10, 123.456f});
    addBox(QStringLiteral("Hidden box"), QColor(230, 120, 20), false);
    ASSERT_TRUE(window->toolBar()->widgetForAction(window->action(MainWindow::ActionReport))->isVisible());
    const QSize shown = window->render()->size();
    ASSERT_FALSE(shown.isEmpty());

    const QString path = dir.filePath(QStringLiteral("scene.pdf"));
    ASSERT_TRUE(report(path));
    EXPECT_TRUE(boxes.isEmpty()) << qPrintable(boxes.join(QLatin1Char('\n')));
    EXPECT_EQ(ApplicationSettings::instance().value(reportKey).toString(), path);

    const QString pdf = info(path);
    EXPECT_TRUE(pdf.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n")))) << qPrintable(pdf);
    EXPECT_TRUE(pdf.contains(QRegularExpression(QStringLiteral("Page size:\\s+595(\\.\\d+)? x 842(\\.\\d+)? pts"))))
        << qPrintable(pdf);

    const QString words = text(path);
    for (const QString &expected : {QStringLiteral("3D visualisation"), QStringLiteral("Name"), QStringLiteral("Volume"),
                                    QStringLiteral("Color"), sampleName, QStringLiteral("Tall box"),
                                    QStringLiteral("Hidden box"), QStringLiteral("12.35 ml"), QStringLiteral("SAMPLE-1")})
        EXPECT_EQ(words.count(expected), 1) << qPrintable(expected) << "\n" << qPrintable(words);
    // The sample's patient is "Phantom^Ellipsoid", its structure "Ellipsoid".
    for (const QString &hidden : {QStringLiteral("Phantom"), QStringLiteral("2000"),
                                  QStringLiteral("Northfield")})
        EXPECT_FALSE(words.contains(hidden)) << qPrintable(hidden) << "\n" << qPrintable(words);

    const QImage page = pageImage(path);
    ASSERT_NEAR(page.width(), 827, 1);
    ASSERT_NEAR(page.height(), 1169, 1);
    // The logo (a dark plate, three times as wide as high) in the header's top left.
    const QRect logo = boxOf(page, QRect(layout.pixel(0, 0), layout.pixel(layout.page.width(), layout.header)),
                             [](const QColor &c) { return !isPaper(c); });
    const int logoHeight = layout.header / 3;
    EXPECT_NEAR(logo.left(), layout.pixel(0, 0).x(), 1);
    EXPECT_NEAR(logo.top(), layout.pixel(0, 0).y(), 1);
    EXPECT_NEAR(logo.height(), logoHeight, 2);
    EXPECT_NEAR(logo.width(), logoHeight * 3, 3);
    // The heading in the middle of its band.
    const QRect heading = boxOf(page, QRect(layout.pixel(0, layout.header + 6), layout.pixel(layout.page.width(), layout.top() - 1)),
                                [](const QColor &c) { return c.red() < 100 && c.green() < 100 && c.blue() < 100; });
    ASSERT_FALSE(heading.isEmpty());
    EXPECT_NEAR(heading.center().x(), layout.pixel(layout.page.width() / 2, 0).x(), 2);
    EXPECT_NEAR(heading.center().y(), layout.pixel(0, layout.header + layout.title / 2.0).y(), 6);
    // The scene's image centred in the left 70 % under the band, with the shape it has on screen.
    const QRect area(layout.pixel(0, layout.top()), layout.pixel(layout.imageArea.width(), layout.top() + layout.imageArea.height()));
    const QRect image = boxOf(page, area, [](const QColor &c) { return near(c, sceneBackground); });
    ASSERT_FALSE(image.isEmpty());
    EXPECT_NEAR(image.center().x(), area.center().x(), 1);
    EXPECT_NEAR(image.center().y(), area.center().y(), 1);
    const QSize expected = shown.scaled(layout.imageArea, Qt::KeepAspectRatio) / 3;
    EXPECT_NEAR(image.width(), expected.width(), 1);
    EXPECT_NEAR(image.height(), expected.height(), 1);
    // The scene itself is in the image: the sample's red structure.
    EXPECT_FALSE(boxOf(page, image, [](const QColor &c) { return c.red() > c.green() + 50 && c.red() > c.blue() + 50; })
                     .isEmpty());
    // Each row's check box (a tick only for visible models) and colour square.
    const auto ticked = [&page](const QRect &r) {
        return !boxOf(page, r, [](const QColor &c) { return near(c, QColor(30, 150, 60), 40); }).isEmpty();
    };
    const auto framed = [&page](const QRect &r) {
        return !boxOf(page, r, [](const QColor &c) { return c.red() < 110 && c.green() < 110 && c.blue() < 110; }).isEmpty();
    };
    const QColor colours[] = {window->render()->scene()->model(0)->material().diffuse, QColor(20, 200, 40),
                              QColor(230, 120, 20)};
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(framed(layout.checkBox(i))) << i;
        EXPECT_EQ(ticked(layout.checkBox(i)), i != 2) << i;
        const QRect square = layout.colourSquare(i);
        EXPECT_TRUE(near(page.pixelColor(square.center()), colours[i], 12))
            << i << " " << qPrintable(page.pixelColor(square.center()).name());
        // Nothing of the square outside its place.
        EXPECT_TRUE(isPaper(page.pixelColor(square.left() - 3, square.center().y()))) << i;
        EXPECT_TRUE(isPaper(page.pixelColor(square.right() + 3, square.center().y()))) << i;
    }
}

TEST_F(MainWindowReportTest, WithoutSeriesALongListGoesOnToASecondPageUnderTheHeaderAgain)
{
    const int models = layout.rowsOnFirstPage() + 1;
    for (int i = 0; i < models; ++i)
        addBox(QStringLiteral("Model %1").arg(i + 1, 2, 10, QLatin1Char('0')), QColor(60, 60 + i * 5, 200), true);
    const QString path = dir.filePath(QStringLiteral("long.pdf"));
    ASSERT_TRUE(report(path));
    const QString pdf = info(path);
    EXPECT_TRUE(pdf.contains(QRegularExpression(QStringLiteral("Pages:\\s+2\\n")))) << qPrintable(pdf);
    const QString first = text(path, 1), second = text(path, 2);
    for (const QString &page : {first, second})
        for (const QString &header : {QStringLiteral("Name"), QStringLiteral("Volume"), QStringLiteral("Color")})
            EXPECT_EQ(page.count(header), 1) << qPrintable(header) << "\n" << qPrintable(page);
    for (int i = 0; i < models; ++i) {
        const QString name = QStringLiteral("Model %1").arg(i + 1, 2, 10, QLatin1Char('0'));
        EXPECT_EQ(first.count(name) + second.count(name), 1) << qPrintable(name);
        EXPECT_EQ(second.contains(name), i == models - 1) << qPrintable(name);
    }
    // No series: no identification lines.
    EXPECT_FALSE(first.contains(QStringLiteral("ID:"))) << qPrintable(first);
    EXPECT_TRUE(first.contains(QStringLiteral("3D visualisation")));
}

TEST_F(MainWindowReportTest, WithAPlaneViewMaximisedTheReportIsWrittenWhenTheDialogCloses)
{
    addBox(QStringLiteral("Box"), QColor(200, 40, 40), true, {10, 10, 60});
    VolumeView *axial = window->planeViews().at(0);
    click(axial->maximizeButton());
    QTest::qWait(200);
    ASSERT_TRUE(window->render()->visibleRegion().isEmpty()) << window->render()->width() << "x" << window->render()->height();

    const QString path = dir.filePath(QStringLiteral("maximised.pdf"));
    bool seen = false;
    answerFileDialog(path, &seen);
    clickAction(MainWindow::ActionReport);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000 && !(seen && !QApplication::activeModalWidget()))
        QTest::qWait(1);
    ASSERT_TRUE(seen);
    ASSERT_TRUE(QFileInfo::exists(path));
    const QImage page = pageImage(path);
    const QRect area(layout.pixel(0, layout.top()), layout.pixel(layout.imageArea.width(), layout.top() + layout.imageArea.height()));
    const QRect image = boxOf(page, area, [](const QColor &c) { return near(c, sceneBackground); });
    // Nothing on screen to take the shape from: the image fills the area.
    EXPECT_NEAR(image.width(), area.width(), 2);
    EXPECT_NEAR(image.height(), area.height(), 2);
    EXPECT_FALSE(boxOf(page, image, [](const QColor &c) { return c.red() > 150 && c.green() < 100; }).isEmpty());
    EXPECT_EQ(text(path).count(QStringLiteral("Box")), 1);
}

TEST_F(MainWindowReportTest, AFileThatCannotBeWrittenIsAnErrorAndACancelKeepsTheSetting)
{
    addBox(QStringLiteral("Box"), QColor(200, 40, 40), true);
    const QString missing = dir.filePath(QStringLiteral("no such folder/report.pdf"));
    ASSERT_FALSE(report(missing));
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxIcons.value(0), QMessageBox::Critical);
    EXPECT_EQ(boxTitles.value(0), QStringLiteral("Error"));
    EXPECT_TRUE(boxes.value(0).contains(missing)) << qPrintable(boxes.value(0));
    EXPECT_FALSE(QFileInfo::exists(missing));

    // A report written; the next dialog starts in its folder, and cancelling it changes nothing.
    QDir(dir.path()).mkpath(QStringLiteral("reports"));
    const QString written = dir.filePath(QStringLiteral("reports/first.pdf"));
    ASSERT_TRUE(report(written));
    QString startFolder;
    bool seen = false;
    whenModal<QFileDialog>(
        [&startFolder](QFileDialog *dialog) {
            startFolder = dialog->directory().absolutePath();
            QTest::keyClick(dialog, Qt::Key_Escape);
        },
        &seen);
    clickAction(MainWindow::ActionReport);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000 && !(seen && !QApplication::activeModalWidget()))
        QTest::qWait(20);
    ASSERT_TRUE(seen);
    EXPECT_EQ(startFolder, QFileInfo(written).absolutePath());
    EXPECT_EQ(ApplicationSettings::instance().value(reportKey).toString(), written);
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("reports"))).entryList(QDir::Files), QStringList{QStringLiteral("first.pdf")});
}

TEST_F(MainWindowReportTest, EveryTableCellShowsItsWholeTextInsideItsColumn)
{
    // The program's own catalogue, as it always runs: its figures end in the wider "毫升".
    QTranslator catalogue;
    ASSERT_TRUE(catalogue.load(QStringLiteral(":/resources/Zentrix_zh_CN.qm")));
    QCoreApplication::installTranslator(&catalogue);
    struct Case {
        const char *name;
        QVector3D corner;
    };
    const Case cases[] = {
        {"Ellipsoid", {100, 100, 124.85f}},
        {"Liver", {10, 10, 10}},
        {"Left kidney upper pole with a long descriptive name", {10, 10, 10}},
        {"Supercalifragilisticexpialidociousstructurewithoutanyspaces", {1000, 1000, 12345.6f}},
        {"肝脏左叶", {1000, 1000, 123456.7f}},
    };
    for (const Case &c : cases)
        addBox(QString::fromUtf8(c.name), QColor(60, 90, 200), true, c.corner);
    const QString path = dir.filePath(QStringLiteral("cells.pdf"));
    const bool written = report(path);
    QCoreApplication::removeTranslator(&catalogue);
    ASSERT_TRUE(written);

    const Scene *scene = window->render()->scene();
    QString names, figures;
    for (int i = 0; i < scene->count(); ++i) {
        names += scene->modelInfo(i).name;
        figures += catalogue.translate("MainWindow", "%1 ml")
                       .arg(double(scene->model(i)->geometry()->volume()), 0, 'f', 2);
    }
    names.remove(QLatin1Char(' '));
    figures.remove(QLatin1Char(' '));
    ASSERT_TRUE(figures.contains(QStringLiteral("1248.50毫升"))) << qPrintable(figures);

    const int tableLeft = layout.imageArea.width();
    const int nameWidth = int(layout.tableWidth * 0.35);
    const double columns[3] = {layout.points(tableLeft), layout.points(tableLeft + nameWidth),
                               layout.points(tableLeft + 2 * nameWidth)};
    const QImage page = pageImage(path);
    const auto inked = [&page](const QRectF &points) {
        const QRect pixels = QRectF(points.topLeft() * 100.0 / 72.0, points.bottomRight() * 100.0 / 72.0).toRect();
        return !boxOf(page, pixels, [](const QColor &c) { return qGray(c.rgb()) < 128; }).isEmpty();
    };
    // The words of the name and volume columns under the header, in reading order.
    for (int column = 0; column < 2; ++column) {
        SCOPED_TRACE(column == 0 ? "name column" : "volume column");
        QVector<Word> cell;
        for (const Word &word : wordsOf(path)) {
            const double centre = word.box.center().x();
            if (centre >= columns[column] && centre < columns[column + 1]
                && word.box.top() > layout.pointsDown(layout.top() + layout.row))
                cell.append(word);
        }
        std::stable_sort(cell.begin(), cell.end(), [](const Word &a, const Word &b) {
            if (std::abs(a.box.center().y() - b.box.center().y()) > 2.0)
                return a.box.center().y() < b.box.center().y();
            return a.box.left() < b.box.left();
        });
        QString joined;
        for (const Word &word : cell) {
            joined += word.text;
            EXPECT_GE(word.box.left(), columns[column] - 0.5) << qPrintable(word.text);
            EXPECT_LE(word.box.right(), columns[column + 1] + 0.5) << qPrintable(word.text);
            // Drawn, not only in the text layer: ink under the word's first and last letters.
            const double letter = word.box.width() / std::max(1, int(word.text.size()));
            QRectF first = word.box, last = word.box;
            first.setRight(first.left() + letter);
            last.setLeft(last.right() - letter);
            EXPECT_TRUE(inked(first)) << "the start of " << qPrintable(word.text);
            EXPECT_TRUE(inked(last)) << "the end of " << qPrintable(word.text);
        }
        EXPECT_EQ(joined.toStdString(), (column == 0 ? names : figures).toStdString());
    }
}

TEST_F(MainWindowReportTest, WithVROnThePictureIsTheVolumeRenderingAndEachRowKeepsItsOwnOpacity)
{
    ASSERT_NO_FATAL_FAILURE(openSampleWithSeries());
    addBox(QStringLiteral("Glass"), QColor(230, 120, 20), true);
    addBox(QStringLiteral("After"), QColor(20, 200, 40), true);
    Scene *scene = window->render()->scene();
    scene->model(1)->material().diffuse.setAlpha(60);
    clickAction(MainWindow::ActionVR);
    VolumeRenderView *view = window->voxelPanel()->renderView3D();
    ASSERT_TRUE(view->isVisible());
    QTest::qWait(500);
    const QSize shown = view->size();

    const QString path = dir.filePath(QStringLiteral("vr.pdf"));
    ASSERT_TRUE(report(path));
    const QImage page = pageImage(path);
    const QRect area(layout.pixel(0, layout.top()), layout.pixel(layout.imageArea.width(), layout.top() + layout.imageArea.height()));
    // The volume view's black frame, with the shape it has on screen, centred in the area; none
    // of the mesh scene's background.
    const QRect image = darkFrame(page, area);
    ASSERT_FALSE(image.isEmpty());
    const QSize expected = shown.scaled(layout.imageArea, Qt::KeepAspectRatio) / 3;
    EXPECT_NEAR(image.width(), expected.width(), 2);
    EXPECT_NEAR(image.height(), expected.height(), 2);
    EXPECT_NEAR(image.center().x(), area.center().x(), 2);
    EXPECT_NEAR(image.center().y(), area.center().y(), 2);
    EXPECT_TRUE(boxOf(page, area, [](const QColor &c) { return near(c, sceneBackground, 12); }).isEmpty());
    // The phantom as the volume rendering shows it: bright in the middle of the frame.
    const QRect middle(image.center() - QPoint(10, 10), QSize(20, 20));
    EXPECT_FALSE(boxOf(page, middle, [](const QColor &c) { return qGray(c.rgb()) > 100; }).isEmpty());

    // The row after the translucent model draws its check box at full strength.
    const auto tick = [&page](const QRect &r) {
        return !boxOf(page, r, [](const QColor &c) { return near(c, QColor(30, 150, 60), 40); }).isEmpty();
    };
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(tick(layout.checkBox(i))) << i;
}

TEST_F(MainWindowReportTest, WithVROnAndAPlaneViewMaximisedTheVolumeRenderingFillsThePicture)
{
    ASSERT_NO_FATAL_FAILURE(openSampleWithSeries());
    clickAction(MainWindow::ActionVR);
    QTest::qWait(300);
    click(window->planeViews().at(0)->maximizeButton());
    QTest::qWait(200);
    VolumeRenderView *view = window->voxelPanel()->renderView3D();
    ASSERT_TRUE(view->visibleRegion().isEmpty());

    const QString path = dir.filePath(QStringLiteral("vrMaximised.pdf"));
    ASSERT_TRUE(report(path));
    const QImage page = pageImage(path);
    const QRect area(layout.pixel(0, layout.top()), layout.pixel(layout.imageArea.width(), layout.top() + layout.imageArea.height()));
    // Rendered off screen at the area's size: black all over but the phantom in the middle.
    for (const QPoint &corner : {area.topLeft() + QPoint(3, 3), area.topRight() + QPoint(-3, 3),
                                 area.bottomLeft() + QPoint(3, -3), area.bottomRight() + QPoint(-3, -3)})
        EXPECT_LT(qGray(page.pixel(corner)), 12) << corner.x() << "," << corner.y();
    const QRect middle(area.center() - QPoint(10, 10), QSize(20, 20));
    EXPECT_FALSE(boxOf(page, middle, [](const QColor &c) { return qGray(c.rgb()) > 100; }).isEmpty());
}

namespace {

TEST_F(MainWindowReportTest, AStructureWhoseMeshCouldNotBeReadIsSaidSoInsteadOfAVolume)
{
    SampleProjectWriter writer;
    writer.columns = writer.rows = 32;
    writer.slices = 16;
    const QString folder = dir.filePath(QStringLiteral("damaged"));
    ASSERT_TRUE(writer.write(folder));
    QFile mesh(folder + QStringLiteral("/Segmentation/Ellipsoid/mesh.ply"));
    ASSERT_TRUE(mesh.open(QIODevice::ReadWrite));
    ASSERT_TRUE(mesh.resize(mesh.size() / 2));
    mesh.close();
    ASSERT_TRUE(openThroughDialog(folder + QStringLiteral("/project.xml")));
    // The warning naming the damaged file is answered before the report is asked for.
    QElapsedTimer clock;
    clock.start();
    VoxelRenderPanel *panel = window->voxelPanel();
    while ((boxes.isEmpty() || !panel->currentSeries() || panel->isLoading()) && clock.elapsed() < 30000)
        QTest::qWait(20);
    ASSERT_EQ(boxes.size(), 1);
    ASSERT_EQ(window->render()->scene()->count(), 1);

    const QString path = dir.filePath(QStringLiteral("damaged.pdf"));
    ASSERT_TRUE(report(path));
    const QString table = text(path);
    EXPECT_TRUE(table.contains(QStringLiteral("Ellipsoid"))) << table.toStdString();
    EXPECT_TRUE(table.contains(QCoreApplication::translate("MeshesModel", "Not read"))) << table.toStdString();
    EXPECT_FALSE(table.contains(QStringLiteral("0.00"))) << "no figure that is not a measurement: " << table.toStdString();
}

} // namespace
