// Replacing the shown project: the first project's study, its loader and its container are
// still in use while the second one opens. Also run in the sanitizer build.

#include "tests/app/window/MainWindowTestSupport.h"

#include "app/sample/SampleProjectWriter.h"
#include "series/Study.h"
#include "volumeview/panel/VoxelRenderPanel.h"

#include <QTemporaryDir>

using windowtest::MainWindowFixture;

namespace {

// Tells projects apart by study UID: the test writes two sample projects that differ only in their
// UIDs, then opens them and a saved container in turn, waiting after each open until the panel
// shows the expected study.
class ReopenTest : public MainWindowFixture {
protected:
    // An idle panel is not enough, since the previous study may still be current; the UID must
    // match too. Each qWait runs the event loop, so loading can progress between polls. Gives
    // false once limitMs has passed.
    bool waitForStudy(const QString &uid, int limitMs = 60000)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < limitMs) {
            QTest::qWait(50);
            const QSharedPointer<Study> study = window->voxelPanel()->currentStudy();
            if (!window->voxelPanel()->isLoading() && study && study->uid() == uid)
                return true;
        }
        return false;
    }
    QTemporaryDir dir;
};

} // namespace

TEST_F(ReopenTest, ASecondProjectReplacesTheShownStudyCleanly)
{
    SampleProjectWriter first;
    first.columns = first.rows = 32;
    first.slices = 16;
    SampleProjectWriter second = first;
    second.studyUid = QStringLiteral("1.2.826.0.1.3680043.2.1125.91.2");
    // The copy shares the first project's series UIDs until this loop renumbers them under the new
    // study: s = 0 gives a UID ending in ".91.2.1".
    for (int s = 0; s < second.phantoms.size(); ++s)
        second.phantoms[s].seriesUid = second.studyUid + QStringLiteral(".%1").arg(s + 1);
    ASSERT_TRUE(first.write(dir.filePath(QStringLiteral("first"))));
    ASSERT_TRUE(second.write(dir.filePath(QStringLiteral("second"))));

    ASSERT_TRUE(openThroughDialog(dir.filePath(QStringLiteral("first/project.xml"))));
    ASSERT_TRUE(waitForStudy(first.studyUid));
    ASSERT_TRUE(openThroughDialog(dir.filePath(QStringLiteral("second/project.xml"))));
    ASSERT_TRUE(waitForStudy(second.studyUid));
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(' ').toStdString();

    // A container replaced while its study shows, then the folder project again.
    ASSERT_TRUE(saveThroughDialog(dir.filePath(QStringLiteral("saved.drc"))));
    ASSERT_TRUE(openThroughDialog(dir.filePath(QStringLiteral("saved.drc"))));
    // The container was saved from the second project, so the expected UID is still the second's.
    ASSERT_TRUE(waitForStudy(second.studyUid));
    ASSERT_TRUE(openThroughDialog(dir.filePath(QStringLiteral("first/project.xml"))));
    ASSERT_TRUE(waitForStudy(first.studyUid));
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(' ').toStdString();
    // Destroys the window while dir's files still exist; dir deletes them when the fixture goes.
    window.reset();
}
