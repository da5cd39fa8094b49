// The recording tool on a real scene view: the frames the view captures while it records, what
// ends a recording, the file dialog and the settings dialog typed into, and the files read back.

#include "tests/scene/view/SceneViewFixture.h"

#include "scene/tools/Record.h"
#include "scene/tools/RecordSettings.h"
#include "scene/video/VideoRecorder.h"
#include "tests/scene/video/VideoFiles.h"
#include "tests/support/FileDialogTyping.h"
#include "tests/support/TestSupport.h"

#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>

#include <csignal>
#include <functional>
#include <sys/resource.h>

using namespace sceneview;

namespace {

// Polls done about every 20 ms and runs the event loop in between, so timers and queued signals of
// the tool under test are delivered while the test waits. The condition is tested before the
// clock, so one that already holds returns true at once.
bool waitFor(const std::function<bool()> &done, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}

// The frame rate ffprobe reads from the file's video stream, as "24/1".
QString frameRate(const QString &path)
{
    QString error;
    int exitCode = 0;
    return QString::fromUtf8(videotest::run(QStringLiteral("ffprobe"),
                                            {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                             "stream=r_frame_rate", "-of", "default=noprint_wrappers=1:nokey=1", path},
                                            &error, &exitCode))
        .trimmed();
}

} // namespace

// Holds the view, its recording tool and what the dialogs showed. The tool's file dialog is modal
// and runs inside setActive, so a test has to arm the answer before it switches the tool on; the
// texts and counts can be read afterwards.
class RecordTest : public SceneViewTest {
protected:
    void SetUp() override
    {
        SceneViewTest::SetUp();
        // A fatal assertion in the base class returns from that function only, so the failure has
        // to be asked for before the view is built.
        if (HasFatalFailure())
            return;
        makeView(200, 150);
        plainView();
        // A box in the upper half only, so that a frame upside down shows.
        addBox(QVector3D(-20, 5, -2), QVector3D(20, 30, 2), QColor(0, 0, 220));
        grab();
        tool = dynamic_cast<Record *>(view->toolById(10));
        ASSERT_NE(tool, nullptr);
    }
    void TearDown() override
    {
        // The watch goes first, so that it cannot fire while the base class takes the rest down.
        m_watch.reset();
        SceneViewTest::TearDown();
    }

    // Runs action once a modal widget of type T is up.
    template <typename T> void whenModal(std::function<void(T *)> action)
    {
        // The old timer may be the very one whose timeout is running, when an action arms the next
        // answer. It is therefore released and deleted later, not destroyed inside its own signal.
        if (m_watch)
            m_watch.release()->deleteLater();
        m_watch = std::make_unique<QTimer>();
        QTimer *timer = m_watch.get();
        QObject::connect(timer, &QTimer::timeout, [timer, action]() {
            // Another modal widget on top fails the cast, and the timer keeps polling until one of
            // type T is there.
            if (T *widget = qobject_cast<T *>(QApplication::activeModalWidget())) {
                // Stopped before the action runs: the action may spin the event loop, and a second
                // timeout there would start it again.
                timer->stop();
                action(widget);
            }
        });
        timer->start(20);
    }

    // The next file dialog: its proposed name and filter are kept, then the path is typed in, or
    // Cancel is clicked when there is none. typed turns the proposal into the path to type.
    void answerFileDialog(const QString &path, std::function<QString(const QString &)> typed = {})
    {
        // path and typed are captured by value, because the dialog comes up after this function
        // has returned.
        whenModal<QFileDialog>([this, path, typed](QFileDialog *dialog) {
            ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
            // The field is found by the object name it has in Qt's own file dialog.
            if (auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                proposed = edit->text();
            filter = dialog->selectedNameFilter();
            // An empty path alone means Cancel. With typed given, the path may be empty, since the
            // text then comes from the proposal.
            if (path.isEmpty() && !typed) {
                auto *buttons = dialog->findChild<QDialogButtonBox *>();
                ASSERT_NE(buttons, nullptr);
                QAbstractButton *cancel = buttons->button(QDialogButtonBox::Cancel);
                ASSERT_NE(cancel, nullptr);
                QTest::mouseClick(cancel, Qt::LeftButton);
                return;
            }
            ASSERT_TRUE(zxtest::typeIntoFileDialog(dialog, typed ? typed(proposed) : path));
        });
    }

    // The next message box is read and closed with Return.
    void answerMessageBox()
    {
        // Title, text and icon are copied before Return closes the box. The count lets a test wait
        // for a box that comes up later.
        whenModal<QMessageBox>([this](QMessageBox *box) {
            boxTitle = box->windowTitle();
            boxText = box->text();
            boxIcon = box->icon();
            ++boxes;
            QTest::keyClick(box, Qt::Key_Return);
        });
    }

    // Switches the tool on, answering its file dialog with path.
    void activate(const QString &path)
    {
        // The order matters: setActive returns only after its file dialog has closed, so nothing
        // could answer it from here afterwards.
        answerFileDialog(path);
        tool->setActive(true);
    }

    // Recording starts some time after setActive has returned, hence the wait of up to 5 s.
    bool waitForStart() { return waitFor([this] { return tool->recorder()->isRunning(); }, 5000); }
    bool waitForEnd() { return tool->recorder()->wait(10000); }

    zxtest::TempDir dir;
    Record *tool = nullptr;
    QString proposed;
    QString filter;
    QString boxTitle;
    QString boxText;
    QMessageBox::Icon boxIcon = QMessageBox::NoIcon;
    int boxes = 0;

private:
    std::unique_ptr<QTimer> m_watch;
};

TEST_F(RecordTest, EveryPaintWhileActiveCapturesTheUprightFrameAndNothingElseDoes)
{
    EXPECT_FALSE(view->hasFrame());
    EXPECT_TRUE(view->isRecordable());
    EXPECT_EQ(view->frameSize(), QSize(200, 150));
    const QString path = dir.filePath(QStringLiteral("capture.avi"));
    activate(path);
    ASSERT_TRUE(tool->isActive());
    EXPECT_EQ(tool->framesPerSecond(), 24);
    EXPECT_EQ(tool->bitRate(), 10000000);
    ASSERT_TRUE(waitForStart());

    // Two paints, each read back: the captured frame is the frame shown, rows top down.
    for (const QColor &background : {QColor(255, 255, 255), QColor(250, 200, 40)}) {
        // A different background for each paint makes a frame left over from the paint before fail
        // the comparison.
        view->slotBackgrChanged(background);
        const QImage shown = grab().convertToFormat(QImage::Format_RGB32);
        ASSERT_TRUE(view->hasFrame());
        const QImage captured = view->frame();
        ASSERT_EQ(captured.format(), QImage::Format_RGBA8888);
        ASSERT_EQ(captured.size(), view->frameSize());
        // Both sides are in RGB32 here, so alpha and channel order play no part and the pixels
        // must match exactly.
        EXPECT_EQ(captured.convertToFormat(QImage::Format_RGB32), shown);
        // Of 150 rows, row 120 lies in the background and row 3 in the box. Upside down, they
        // would show rows 29 and 146 instead, and both checks would fail.
        EXPECT_EQ(captured.pixelColor(100, 120).rgb(), background.rgb());
        EXPECT_EQ(captured.pixelColor(100, 3).rgb(), QColor(0, 0, 220).rgb()) << "the box is in the upper half";
    }

    tool->setActive(false);
    ASSERT_TRUE(waitForEnd());
    // Kept for comparison: the next paint turns the screen green, while the captured frame has to
    // stay as it was.
    const QImage last = view->frame();
    view->slotBackgrChanged(QColor(0, 255, 0));
    const QImage shown = grab();
    EXPECT_EQ(shown.pixelColor(100, 120).rgb(), QColor(0, 255, 0).rgb());
    EXPECT_EQ(view->frame(), last) << "switched off, nothing is read back";

    const videotest::Probe probe = videotest::probe(path);
    ASSERT_TRUE(probe.ok) << probe.error.toStdString();
    EXPECT_EQ(probe.codec, QStringLiteral("h264"));
    // The video is larger than the frame. The sizes fit a rounding up to multiples of 32: 200
    // becomes 224 (7 * 32) and 150 becomes 160 (5 * 32).
    EXPECT_EQ(QSize(probe.width, probe.height), QSize(224, 160));
    EXPECT_EQ(frameRate(path), QStringLiteral("24/1"));
}

TEST_F(RecordTest, AResizeOrAToolResetEndsTheRecordingAnOrdinaryToolDoesNot)
{
    const QString first = dir.filePath(QStringLiteral("first.avi"));
    activate(first);
    ASSERT_TRUE(waitForStart());
    // An ordinary tool that is switched on while the recording runs; both have to be active
    // together.
    auto *standIn = addTool<RecordingTool>(2);
    EXPECT_TRUE(standIn->isActive());
    EXPECT_TRUE(tool->isActive()) << "recording is persistent";
    QTest::qWait(300);
    EXPECT_TRUE(tool->recorder()->isRunning());
    // The tool is off as soon as resize returns, but the recorder may still be finishing, so the
    // file is probed after waitForEnd.
    view->resize(240, 180);
    EXPECT_FALSE(tool->isActive());
    ASSERT_TRUE(waitForEnd());
    EXPECT_TRUE(videotest::probe(first).ok);

    const QString second = dir.filePath(QStringLiteral("second.avi"));
    activate(second);
    EXPECT_FALSE(standIn->isActive()) << "an activation switches the ordinary tools off";
    ASSERT_TRUE(waitForStart());
    QTest::qWait(300);
    view->resetTools();
    EXPECT_FALSE(tool->isActive());
    ASSERT_TRUE(waitForEnd());
    const videotest::Probe probe = videotest::probe(second);
    ASSERT_TRUE(probe.ok) << probe.error.toStdString();
    // The second recording has the new size: 240 x 180 becomes 256 x 192, again multiples of 32.
    EXPECT_EQ(QSize(probe.width, probe.height), QSize(256, 192));
}

// The proposal contains the time, so the path cannot be fixed in advance; it is built from the
// name once the dialog is up.
TEST_F(RecordTest, TheProposedTimestampedNameRecordsAnAviFile)
{
    // The user types the folder in front of the proposed name and accepts.
    answerFileDialog(QString(), [this](const QString &name) { return dir.filePath(name); });
    tool->setActive(true);
    ASSERT_TRUE(tool->isActive());
    // The pattern is anchored at both ends, so the proposal must come without a suffix. The .avi
    // checked below is added after the dialog is accepted.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^noname-\\d+\\.\\d+\\.\\d{4}-\\d+\\.\\d\\d\\.\\d\\d$"))
                    .match(proposed)
                    .hasMatch())
        << proposed.toStdString();
    EXPECT_EQ(filter, QStringLiteral("AVI (*.avi)"));
    EXPECT_EQ(tool->fileName(), proposed + QStringLiteral(".avi"));
    EXPECT_EQ(tool->folder(), QFileInfo(dir.path()).absoluteFilePath());
    ASSERT_TRUE(waitForStart());
    QTest::qWait(300);
    tool->setActive(false);
    ASSERT_TRUE(waitForEnd());
    const videotest::Probe probe = videotest::probe(dir.filePath(proposed + QStringLiteral(".avi")));
    ASSERT_TRUE(probe.ok) << probe.error.toStdString();
    EXPECT_EQ(probe.codec, QStringLiteral("h264"));
}

TEST_F(RecordTest, ACancelledDialogOrASwitchOffWithinTheDelayRecordsNothing)
{
    answerFileDialog(QString());
    tool->setActive(true);
    EXPECT_FALSE(tool->isActive());
    // A cancelled dialog must not leave a start pending.
    EXPECT_FALSE(tool->callback()->startTimer()->isActive());

    const QString path = dir.filePath(QStringLiteral("early.avi"));
    activate(path);
    ASSERT_TRUE(tool->isActive());
    tool->setActive(false);
    // Gives a start that was still pending the time to fire.
    QTest::qWait(900);
    EXPECT_FALSE(tool->isActive());
    EXPECT_FALSE(tool->recorder()->isRunning());
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(boxes, 0);
}

TEST_F(RecordTest, AFileThatCannotBeOpenedShowsTheErrorBox)
{
    answerFileDialog(QStringLiteral("/nonexistent/x.avi"));
    tool->setActive(true);
    // Armed after setActive, as this box comes from the later start. By now the file dialog is
    // answered and its watch can be replaced.
    answerMessageBox();
    ASSERT_TRUE(waitFor([this] { return boxes > 0; }, 5000));
    EXPECT_EQ(boxTitle, QStringLiteral("Error"));
    EXPECT_EQ(boxText, QStringLiteral("Can't start a videorecording."));
    EXPECT_EQ(boxIcon, QMessageBox::Warning);
    EXPECT_FALSE(tool->isActive());
    EXPECT_FALSE(tool->recorder()->isRunning());
}

TEST_F(RecordTest, AWriteFailureSwitchesTheToolOffWithAnErrorBox)
{
    // Larger pictures reach the size limit sooner.
    view->resize(480, 360);
    grab();
    // Past the limit writes fail instead of ending the process; the limit is this process's only.
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // The default action of SIGXFSZ ends the process. With the signal ignored, a write past the
    // limit fails with an error the recorder can report.
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit limited = before;
    // Only the soft limit is lowered, so the process may raise it again without privileges.
    limited.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const QString path = dir.filePath(QStringLiteral("limited.avi"));
    activate(path);
    // A turning scene, so that every picture costs bytes.
    view->toolById(9)->setActive(true);
    answerMessageBox();
    const bool ended = waitFor([this] { return boxes > 0; }, 80000);
    // Restored before the assertion below, which returns from the test when it fails and would
    // leave the limit in force for later tests.
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(ended);
    EXPECT_EQ(boxTitle, QStringLiteral("Error"));
    EXPECT_FALSE(boxText.isEmpty());
    // A failure during the recording is Critical, while one at the start is a Warning.
    EXPECT_EQ(boxIcon, QMessageBox::Critical);
    EXPECT_FALSE(tool->isActive());
    EXPECT_FALSE(tool->recorder()->isRunning());
    EXPECT_LE(QFileInfo(path).size(), 64 * 1024);
}

TEST_F(RecordTest, TheFullDialogClampsTheFrameRateAndAsksForTheFileOnOk)
{
    auto *settings = new RecordSettings(view.get());
    settings->setDefaults();
    settings->setFullDialog(true);
    QStringList rates;
    const QString path = dir.filePath(QStringLiteral("full.mp4"));
    // Capturing by reference works here because exec below does not return before the action has
    // run.
    whenModal<RecordSettings>([&](RecordSettings *shown) {
        QList<QLineEdit *> edits = shown->findChildren<QLineEdit *>();
        QLineEdit *fps = nullptr;
        // The frame rate field is recognised as the line edit that is not read-only.
        for (QLineEdit *edit : edits)
            if (!edit->isReadOnly())
                fps = edit;
        ASSERT_NE(fps, nullptr);
        // Typed keys need the active window. Up to 20 attempts of 500 ms each allow about 10 s for
        // it.
        for (int attempt = 0; attempt < 20 && !shown->isActiveWindow(); ++attempt) {
            shown->activateWindow();
            if (QTest::qWaitForWindowActive(shown, 500))
                break;
        }
        rates << fps->text();
        for (const char *typed : {"abc", "100"}) {
            QTest::mouseClick(fps, Qt::LeftButton);
            // Selects the old text, so that the typed one replaces it.
            QTest::keyClick(fps, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(fps, QString::fromLatin1(typed));
            // Leaving the field ends the editing.
            QTest::keyClick(fps, Qt::Key_Tab);
            // Field text and value are noted together: "abc" ends as 10/10 and "100" as 60/60, so
            // the field itself is corrected too.
            rates << fps->text() + QLatin1Char('/') + QString::number(shown->framesPerSecond());
        }
        // OK without a file in the folder asks for one.
        answerFileDialog(path);
        for (QPushButton *button : shown->findChildren<QPushButton *>())
            if (button->text() == QStringLiteral("OK"))
                QTest::mouseClick(button, Qt::LeftButton);
    });
    // 1 is QDialog::Accepted.
    EXPECT_EQ(settings->exec(), 1);
    EXPECT_EQ(rates, (QStringList{"24", "10/10", "60/60"}));
    EXPECT_EQ(settings->framesPerSecond(), 60);
    EXPECT_EQ(settings->folder(), QFileInfo(dir.path()).absoluteFilePath());
    EXPECT_EQ(settings->fileName(), QStringLiteral("full.mp4"));
    EXPECT_EQ(settings->suffix(), QStringLiteral("mp4"));
    delete settings;
}
