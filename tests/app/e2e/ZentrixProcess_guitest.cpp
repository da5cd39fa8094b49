// The program in processes of its own under the test's X server: the start-up failure without
// GL, the real executable's window, and a user's whole road through the main window (driven
// from inside the program by ZentrixDriver), checked on the screenshots it keeps.

#include "app/sample/SampleProjectWriter.h"
#include "tests/app/ThinCtProject.h"
#include "tests/app/e2e/ScreenAnalysis.h"
#include "tests/app/e2e/XWindowTools.h"
#include "tests/scene/video/VideoFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

namespace {

// Joins a path relative to the build tree onto ZX_BUILD_DIR. The macro has to be a string literal,
// because the slash is attached by literal concatenation, so the argument starts without a slash
// of its own.
QString buildPath(const char *relative)
{
    return QStringLiteral(ZX_BUILD_DIR "/") + QLatin1String(relative);
}

// Collects the key=value lines the driver wrote. A report that cannot be opened gives an empty
// hash rather than a failure, and a missing key reads as an empty string. Two missing keys
// therefore compare equal, which is why tests check that a title or text is not empty before or
// beside comparing it with its expected twin.
QHash<QString, QString> readReport(const QString &path)
{
    QHash<QString, QString> values;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return values;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // Only the first equals sign splits the line, so "text=a=b" gives the key "text" and the
        // value "a=b". Lines without one, or with nothing before it, are skipped, and a repeated
        // key keeps its last value.
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq > 0)
            values.insert(line.left(eq), line.mid(eq + 1));
    }
    return values;
}

// Turns "x,y,width,height" into a rectangle. Text with another number of parts, including the
// empty text of a missing report key, gives a null rectangle, which callers catch with isValid().
// A part that is no number becomes 0, so a garbled width or height also ends up invalid.
QRect rectOf(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 4)
        return QRect();
    return QRect(parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt());
}

// Runs the program with the driver's scenario; the process's exit code, -1 when it did not end
// within the time limit or did not end normally. The program's data folder (where a fault leaves
// its note for the next start) is the test's own.
int runDriver(const QString &scenario, const QString &folder, const QProcessEnvironment &extra,
              QString *output, int limitMs, bool ownDisplay = false)
{
    QProcess process;
    // Starting from the test's own environment keeps what the child needs to run at all, such as
    // DISPLAY; the driver's variables are then laid over it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), folder + QStringLiteral("/data"));
    env.insert(QStringLiteral("ZX_DRIVER_SCENARIO"), scenario);
    env.insert(QStringLiteral("ZX_DRIVER_REPORT"), folder + QStringLiteral("/report.txt"));
    env.insert(QStringLiteral("ZX_DRIVER_SHOTS"), folder);
    env.insert(QStringLiteral("ZX_DRIVER_PROJECT"), folder);
    // The caller's variables go in last, so they win over the defaults above. The crash test
    // relies on this to point a later start at the data folder of the first.
    for (const QString &key : extra.keys())
        env.insert(key, extra.value(key));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(folder);
    // Error output and standard output arrive in one stream, so a test can look for a log line in
    // the output string without knowing which channel carried it.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Screenshots of the whole screen need a screen no other test's windows share.
    if (ownDisplay)
        process.start(QStringLiteral("xvfb-run"), {QStringLiteral("-a"), QStringLiteral("-s"),
                                                   QStringLiteral("-screen 0 1920x1080x24 -nolisten tcp"),
                                                   buildPath("tests/app/e2e/zentrix_e2e")});
    else
        process.start(buildPath("tests/app/e2e/zentrix_e2e"), QStringList());
    // A program that could not be started is told apart from one that ended badly: -2 here, -1
    // below. The output string is left as it was in this case.
    if (!process.waitForStarted(10000))
        return -2;
    const bool finished = process.waitForFinished(limitMs);
    if (!finished) {
        process.kill();
        // The second wait lets the killed process be collected before its output is read and the
        // QProcess is destroyed.
        process.waitForFinished(5000);
    }
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    // A process ended by a signal has the exit status CrashExit and so gives -1, just like one
    // that ran out of time. Under xvfb-run the code is the one that the wrapper passes on from the
    // program.
    return finished && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Empties and recreates a folder in the build tree. The removal matters because a report or
// picture of an earlier run could otherwise satisfy a check the present run never reached. Nothing
// removes the folder afterwards, so the pictures stay for a look at a failure.
QString shotsFolder(const char *name)
{
    const QString folder = buildPath("tests/app/e2e/screenshots/") + QLatin1String(name);
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    return folder;
}

} // namespace

// A failed start-up step: its box, what exists while the box is shown, no window and exit code 1.
TEST(ZentrixProcess, AFailedStartUpStepShowsItsCriticalErrorAndExitsWith1)
{
    // The last three columns are the report's flags expected while the box is shown. They follow
    // how far the start-up got: a failed "dicom" step finds the cache there but no presets yet
    // ("1", "0"), while a failed "volumemodel" step finds both ("1", "1").
    const struct {
        const char *name;
        const char *failedStep; // null: OpenGL, made to fail for real
        const char *text;
        const char *cache, *presets, *styleSheet;
    } cases[] = {
        {"opengl", nullptr, "OpenGL initialization was ended with error.", "0", "0", "0"},
        {"cache", "cache", "Cashe manager initialization failure.", "0", "0", "1"},
        {"dicom", "dicom", "DICOM object initialization failure.", "1", "0", "1"},
        {"presets", "presets", "Render config manager initialization failure.", "1", "0", "1"},
        {"volumemodel", "volumemodel", "Volume model initialization failure.", "1", "1", "1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = shotsFolder((std::string("startfailure-") + c.name).c_str());
        QProcessEnvironment env;
        // Four cases only name the step to be taken as failed. The OpenGL case names none and
        // instead tells Qt's xcb platform plugin to use no GL integration, so the failure comes
        // from the real check.
        if (c.failedStep)
            env.insert(QStringLiteral("ZX_DRIVER_FAILED_STEP"), QLatin1String(c.failedStep));
        else
            env.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
        env.insert(QStringLiteral("ZX_DRIVER_EXPECTED_TEXT"), QLatin1String(c.text));
        QString output;
        const int code = runDriver(QStringLiteral("startfailure"), folder, env, &output, 60000);
        EXPECT_EQ(code, 1) << output.toStdString();
        const QHash<QString, QString> report = readReport(folder + QStringLiteral("/report.txt"));
        // The driver reports both the shown and the expected string. This check comes first
        // because an absent report would make the comparison below hold between two empty strings.
        EXPECT_FALSE(report.value(QStringLiteral("title")).isEmpty());
        EXPECT_EQ(report.value(QStringLiteral("title")), report.value(QStringLiteral("expectedTitle")));
        EXPECT_FALSE(report.value(QStringLiteral("text")).isEmpty());
        EXPECT_EQ(report.value(QStringLiteral("text")), report.value(QStringLiteral("expectedText")));
        // The report carries the icon as the number of its enum value, so the expected value is
        // turned into text the same way.
        EXPECT_EQ(report.value(QStringLiteral("icon")), QString::number(QMessageBox::Critical));
        EXPECT_EQ(report.value(QStringLiteral("cache")), QLatin1String(c.cache));
        EXPECT_EQ(report.value(QStringLiteral("presets")), QLatin1String(c.presets));
        EXPECT_EQ(report.value(QStringLiteral("styleSheet")), QLatin1String(c.styleSheet));
        EXPECT_EQ(report.value(QStringLiteral("window")), QStringLiteral("0"));
        // No dump or other file of the program's own appears in its working folder.
        EXPECT_TRUE(QDir(folder).entryList({QStringLiteral("*.dmp")}, QDir::Files).isEmpty());
    }
}

// A fault leaves a dump in the working folder; the next start names it in a "Critical" box and
// logs what the fault's handler logged, and the start after that tells nothing more.
TEST(ZentrixProcess, TheStartAfterAFaultNamesItsDumpOnce)
{
    const QString folder = shotsFolder("crash");
    QString output;
    EXPECT_EQ(runDriver(QStringLiteral("crash"), folder, QProcessEnvironment(), &output, 60000), -1)
        << "the fault ends the process";
    // An exit result of -1 could also mean a time-out. This key shows that the driver had come to
    // its deliberate fault.
    EXPECT_EQ(readReport(folder + QStringLiteral("/report.txt")).value(QStringLiteral("crashing")), QStringLiteral("1"))
        << output.toStdString();
    const QStringList dumps = QDir(folder).entryList({QStringLiteral("*.dmp")}, QDir::Files);
    // This has to be fatal, since the next line takes the first entry of the list.
    ASSERT_EQ(dumps.size(), 1) << output.toStdString();
    const QString dump = QDir(folder).filePath(dumps.first());

    // The next start runs in another folder: the box names the dump's whole path.
    const QString next = folder + QStringLiteral("/next");
    QDir().mkpath(next);
    QProcessEnvironment env;
    // Without this, runDriver would give the second start a data folder under "next", where the
    // first run's note is not found.
    env.insert(QStringLiteral("XDG_DATA_HOME"), folder + QStringLiteral("/data"));
    env.insert(QStringLiteral("ZX_DRIVER_DUMP"), dump);
    const int code = runDriver(QStringLiteral("crashnote"), next, env, &output, 60000);
    EXPECT_EQ(code, 0) << output.toStdString();
    const QHash<QString, QString> report = readReport(next + QStringLiteral("/report.txt"));
    EXPECT_FALSE(report.value(QStringLiteral("title")).isEmpty()) << output.toStdString();
    EXPECT_EQ(report.value(QStringLiteral("title")), report.value(QStringLiteral("expectedTitle")));
    EXPECT_EQ(report.value(QStringLiteral("text")), report.value(QStringLiteral("expectedText")));
    EXPECT_TRUE(report.value(QStringLiteral("text")).contains(dump));
    EXPECT_EQ(report.value(QStringLiteral("icon")), QString::number(QMessageBox::NoIcon));
    // The box must come before the main window exists, so the flag is 0 although this start goes
    // on to exit with 0.
    EXPECT_EQ(report.value(QStringLiteral("window")), QStringLiteral("0")) << "told before the window comes";
    for (const char *line : {"Tarnwick error: unhandled exception caught.", "Tarnwick error: CODE:    0x0000000b",
                             "Tarnwick error: writing dump...", "Tarnwick error: done"})
        EXPECT_TRUE(output.contains(QLatin1String(line))) << line << "\n" << output.toStdString();

    // Told once: the start after that meets the next box of its own (here OpenGL's failure).
    const QString third = folder + QStringLiteral("/third");
    QDir().mkpath(third);
    // A fresh environment drops ZX_DRIVER_DUMP, and the shared data folder has to be set again. It
    // must be the same folder as before, or the missing message would prove nothing about the note
    // having been used up.
    env = QProcessEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), folder + QStringLiteral("/data"));
    env.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
    env.insert(QStringLiteral("ZX_DRIVER_EXPECTED_TEXT"), QStringLiteral("OpenGL initialization was ended with error."));
    EXPECT_EQ(runDriver(QStringLiteral("startfailure"), third, env, &output, 60000), 1) << output.toStdString();
    const QHash<QString, QString> last = readReport(third + QStringLiteral("/report.txt"));
    EXPECT_EQ(last.value(QStringLiteral("text")), last.value(QStringLiteral("expectedText")));
    EXPECT_FALSE(output.contains(QLatin1String("unhandled exception caught."))) << output.toStdString();
}

TEST(ZentrixProcess, TheStartAfterAFaultWhoseDumpFailedSaysSo)
{
    // The note a fault leaves when writing its dump failed.
    const QString folder = shotsFolder("crashfailed");
    // This path has to match what the program derives: the "data" folder that runDriver sets as
    // XDG_DATA_HOME, then a folder with the test executable's name.
    QDir().mkpath(folder + QStringLiteral("/data/zentrix_e2e"));
    QFile note(folder + QStringLiteral("/data/zentrix_e2e/crash-note"));
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.write("unhandled exception caught.\nwriting dump...\nfailed(code=28)\n=failed\n");
    // Closing writes out the buffered text before the other process reads the file.
    note.close();
    QString output;
    EXPECT_EQ(runDriver(QStringLiteral("crashnote"), folder, QProcessEnvironment(), &output, 60000), 0)
        << output.toStdString();
    const QHash<QString, QString> report = readReport(folder + QStringLiteral("/report.txt"));
    EXPECT_FALSE(report.value(QStringLiteral("text")).isEmpty()) << output.toStdString();
    EXPECT_EQ(report.value(QStringLiteral("title")), report.value(QStringLiteral("expectedTitle")));
    EXPECT_EQ(report.value(QStringLiteral("text")), report.value(QStringLiteral("expectedText")));
    EXPECT_TRUE(output.contains(QLatin1String("Tarnwick error: failed(code=28)"))) << output.toStdString();
    // exists() asks the file system again, so this shows that the start removed the note after
    // telling it.
    EXPECT_FALSE(note.exists());
}

// Runs the real executable without the driver, so everything is seen from outside through the
// window system. It cannot use runDriver, which blocks until the process ends, while the window
// has to be examined as the process runs.
TEST(ZentrixProcess, TheExecutableMapsAMaximisedKelvoraWindowAndExits0WhenClosed)
{
    // Declared before the process, so it is destroyed after it and the working folder outlives the
    // program.
    QTemporaryDir work;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), work.path() + QStringLiteral("/data"));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(work.path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(buildPath("app/zentrix"), QStringList());
    ASSERT_TRUE(process.waitForStarted(10000));
    unsigned long window = 0;
    QElapsedTimer clock;
    clock.start();
    // Polls every 100 ms and gives up after 30 seconds, or at once when the program has ended, so
    // an early exit fails quickly with its output printed.
    while (!window && clock.elapsed() < 30000 && process.state() == QProcess::Running) {
        QThread::msleep(100);
        window = xtest::findWindow(QStringLiteral("Kelvora"), process.processId());
    }
    ASSERT_NE(window, 0u) << QString::fromLocal8Bit(process.readAll()).toStdString();
    EXPECT_TRUE(xtest::isMapped(window));
    const QStringList state = xtest::netWmState(window);
    EXPECT_TRUE(state.contains(QStringLiteral("_NET_WM_STATE_MAXIMIZED_VERT"))) << state.join(' ').toStdString();
    EXPECT_TRUE(state.contains(QStringLiteral("_NET_WM_STATE_MAXIMIZED_HORZ"))) << state.join(' ').toStdString();
    // The window is asked to close rather than the process killed, so the program leaves through
    // its normal path and its exit code means something.
    xtest::requestClose(window);
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << QString::fromLocal8Bit(process.readAll()).toStdString();
}

TEST(ZentrixProcess, AUserOpensPicksASeriesTurnsOnVRSavesAndReopens)
{
    const QString folder = shotsFolder("road");
    SampleProjectWriter writer;
    // A smaller grid than the newcomer's sample keeps the run short.
    apptest::useSmallGrid(writer);
    QString error;
    ASSERT_TRUE(writer.write(folder + QStringLiteral("/sample"), &error)) << error.toStdString();
    // The project opened last: another study, grid and phantom shape.
    SampleProjectWriter other;
    apptest::useOtherStudy(other, QStringLiteral("1.2.826.0.1.3680043.2.1125.95.2"));
    // A second series beside the one useOtherStudy sets up. Its UID is built from the study's UID,
    // so it belongs to the same study.
    other.phantoms.append({other.studyUid + QStringLiteral(".2"), QStringLiteral("Other 2"), QStringLiteral("2"),
                           QVector3D(60.0f, 60.0f, 30.0f)});
    ASSERT_TRUE(other.write(folder + QStringLiteral("/other"), &error)) << error.toStdString();

    QString output;
    const int code = runDriver(QStringLiteral("main"), folder, QProcessEnvironment(), &output, 240000, true);
    const QHash<QString, QString> report = readReport(folder + QStringLiteral("/report.txt"));
    // Fatal, because the checks below would only repeat the same failure; the report names the
    // step the driver stopped at.
    ASSERT_EQ(code, 0) << "failed step: " << report.value(QStringLiteral("failed")).toStdString() << "\n"
                       << output.right(4000).toStdString();

    EXPECT_EQ(report.value(QStringLiteral("title")), QStringLiteral("Kelvora"));
    EXPECT_EQ(report.value(QStringLiteral("maximized")), QStringLiteral("1"));
    EXPECT_EQ(report.value(QStringLiteral("model")), QStringLiteral("Ellipsoid"));
    EXPECT_EQ(report.value(QStringLiteral("seriesInList")), QStringLiteral("2"));
    EXPECT_EQ(report.value(QStringLiteral("saved")), QStringLiteral("1"));
    // The volumes go on the first GPU when the device list has one, else on the CPU with the
    // 3-D view.
    const bool gpu = report.value(QStringLiteral("deviceCount")).toInt() > 1;
    EXPECT_GE(report.value(QStringLiteral("deviceCount")).toInt(), 1);
    EXPECT_EQ(report.value(QStringLiteral("volumeDevice")), gpu ? QStringLiteral("1") : QStringLiteral("0"));
    EXPECT_FALSE(report.value(QStringLiteral("deviceText")).isEmpty());
    if (!gpu) {
        EXPECT_EQ(report.value(QStringLiteral("deviceText")), report.value(QStringLiteral("cpuDeviceText")));
    }
    // A turn of the axial view leaves the next series unturned in all three views.
    EXPECT_NEAR(report.value(QStringLiteral("turnDegrees")).toDouble(), 30.0, 2.0);
    EXPECT_EQ(report.value(QStringLiteral("series2Turned")), QStringLiteral("0"));
    EXPECT_EQ(report.value(QStringLiteral("reopenedModel")), QStringLiteral("Ellipsoid"));
    EXPECT_EQ(report.value(QStringLiteral("reopenedSeries")), QStringLiteral("2"));

    // Each slice view shows the picked phantom with its plane's aspect: axial x:y, coronal x:z,
    // sagittal y:z of the phantom's semi-axes.
    const auto checkAspects = [&](const QString &shotName, const QVector3D &axes, const QString &suffix) {
        const QImage shot(folder + QLatin1Char('/') + shotName + QStringLiteral(".png"));
        ASSERT_FALSE(shot.isNull()) << shotName.toStdString();
        const struct {
            const char *view;
            float across;
            float down;
        } planes[] = {{"axial", axes.x(), axes.y()}, {"coronal", axes.x(), axes.z()}, {"sagittal", axes.y(), axes.z()}};
        for (const auto &plane : planes) {
            const QRect rect = rectOf(report.value(QLatin1String(plane.view) + suffix));
            ASSERT_TRUE(rect.isValid()) << plane.view;
            const QSize extent = screentest::blobExtent(shot, rect);
            // A blob this small would make the ratio meaningless, and a height of zero would
            // divide by zero.
            ASSERT_GT(extent.width(), 10) << shotName.toStdString() << " " << plane.view;
            ASSERT_GT(extent.height(), 10) << shotName.toStdString() << " " << plane.view;
            const double aspect = double(extent.width()) / double(extent.height());
            // The tolerance is 15 percent of the expected ratio. Semi-axes of 60 across and 30
            // down give 2.0 and accept 1.7 to 2.3.
            EXPECT_NEAR(aspect, double(plane.across / plane.down), 0.15 * double(plane.across / plane.down))
                << shotName.toStdString() << " " << plane.view << " " << extent.width() << "x" << extent.height();
        }
    };
    checkAspects(QStringLiteral("series1"), writer.phantoms.at(0).semiAxes, QString());
    checkAspects(QStringLiteral("series2"), writer.phantoms.at(1).semiAxes, QStringLiteral("2"));
    // The second project's first series, not the first project's picture.
    EXPECT_EQ(report.value(QStringLiteral("otherSeries")), QStringLiteral("Other 1"));
    checkAspects(QStringLiteral("other"), other.phantoms.at(0).semiAxes, QStringLiteral("3"));

    // The 3-D cell shows the mesh in its colour, then the volume rendering instead.
    const QImage mesh(folder + QStringLiteral("/mesh.png"));
    const QImage vr(folder + QStringLiteral("/vr.png"));
    // One rectangle serves both pictures, so the cell must stand in the same place in each.
    const QRect cell = rectOf(report.value(QStringLiteral("cell3D2")));
    ASSERT_TRUE(cell.isValid());
    EXPECT_GT(screentest::reddishPixels(mesh, cell), 400);
    EXPECT_GT(screentest::contrast(vr, cell), 40);
    // Contrast alone would also pass for a picture still showing the mesh; the difference between
    // the two shots shows that the cell really changed.
    EXPECT_GT(screentest::meanDifference(mesh, vr, cell), 2.0);

    // After reopening the views show the study again.
    const QImage reopened(folder + QStringLiteral("/reopened.png"));
    for (const char *view : {"axial2", "sagittal2", "coronal2"})
        EXPECT_GT(screentest::contrast(reopened, rectOf(report.value(QLatin1String(view)))), 60) << view;
}

TEST(ZentrixProcess, ClosingTheWindowWhileRecordingLeavesAPlayableFileAndExits0)
{
    const QString folder = shotsFolder("recording");
    SampleProjectWriter writer;
    // A coarse grid that still covers a cube: 64 columns of 3.0 and 32 slices of 6.0 both span
    // 192.
    writer.columns = writer.rows = 64;
    writer.pixelSpacing = 3.0;
    writer.slices = 32;
    writer.sliceSpacing = 6.0;
    QString error;
    ASSERT_TRUE(writer.write(folder + QStringLiteral("/sample"), &error)) << error.toStdString();

    QString output;
    const int code = runDriver(QStringLiteral("recording"), folder, QProcessEnvironment(), &output, 180000, true);
    const QHash<QString, QString> report = readReport(folder + QStringLiteral("/report.txt"));
    ASSERT_EQ(code, 0) << "failed step: " << report.value(QStringLiteral("failed")).toStdString() << "\n"
                       << output.right(4000).toStdString();
    EXPECT_EQ(report.value(QStringLiteral("recording")), QStringLiteral("1"));
    EXPECT_EQ(report.value(QStringLiteral("stillRecording")), QStringLiteral("1"));

    const QString video = folder + QStringLiteral("/recorded.avi");
    // The file is examined only after the program has ended, so it shows what closing the window
    // left behind, not a recording still being written.
    const videotest::Probe probe = videotest::probe(video);
    ASSERT_TRUE(probe.ok) << probe.error.toStdString();
    EXPECT_EQ(probe.codec, QStringLiteral("h264"));
    EXPECT_GT(probe.pictures, 12);
    QString complaint;
    EXPECT_TRUE(videotest::playsCleanly(video, &complaint)) << complaint.toStdString();
}

TEST(ZentrixProcess, AfterARunOfOpensWithVRTheReopenedSampleShowsItsMeshInThe3DCell)
{
    const QString folder = shotsFolder("reopenWithVR");
    SampleProjectWriter writer;
    apptest::useSmallGrid(writer);
    QString error;
    ASSERT_TRUE(writer.write(folder + QStringLiteral("/sample"), &error)) << error.toStdString();
    SampleProjectWriter ct;
    // The second project, of another kind than the sample, gives the driver something to open in
    // between.
    ASSERT_TRUE(apptest::writeThinCtProject(folder + QStringLiteral("/ct"), ct, &error)) << error.toStdString();

    QString output;
    const int code = runDriver(QStringLiteral("reopenWithVR"), folder, QProcessEnvironment(), &output, 240000, true);
    const QHash<QString, QString> report = readReport(folder + QStringLiteral("/report.txt"));
    ASSERT_EQ(code, 0) << "failed step: " << report.value(QStringLiteral("failed")).toStdString() << "\n"
                       << output.right(4000).toStdString();
    EXPECT_EQ(report.value(QStringLiteral("models")), QStringLiteral("1"));
    const QImage shot(folder + QStringLiteral("/reopened-mesh.png"));
    const QRect cell = rectOf(report.value(QStringLiteral("cell3D")));
    // A missing picture or rectangle is reported as such here, instead of as too few reddish
    // pixels below.
    ASSERT_FALSE(shot.isNull());
    ASSERT_TRUE(cell.isValid());
    // The reddish colour is the mesh's, so a cell left empty falls short. The limit is far above
    // the 400 of the longer run through the window, so a few coloured specks do not pass.
    EXPECT_GT(screentest::reddishPixels(shot, cell), 5000);
}
