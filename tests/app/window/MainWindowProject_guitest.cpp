// Opening projects one after another as a user does, through the real "Open" dialog: what the
// views show after each Open, and what the user is told about files that could not be read.

#include "tests/app/window/MainWindowTestSupport.h"

#include "app/sample/SampleProjectWriter.h"
#include "series/Study.h"
#include "volumeview/panel/VoxelRenderPanel.h"

#include <QTemporaryDir>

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
    QTemporaryDir dir;
};

} // namespace

TEST_F(MainWindowProjectTest, ADamagedMeshIsNamedInOneWarningAndTheRestOfTheProjectOpens)
{
    const QString folder = writeSample(QStringLiteral("damaged"));
    const QString meshPath = folder + QStringLiteral("/Segmentation/Ellipsoid/mesh.ply");
    QFile mesh(meshPath);
    ASSERT_TRUE(mesh.open(QIODevice::ReadWrite));
    ASSERT_TRUE(mesh.resize(mesh.size() / 2));
    mesh.close();

    ASSERT_TRUE(openThroughDialog(folder + QStringLiteral("/project.xml")));
    ASSERT_TRUE(waitForVolumes());
    ASSERT_EQ(boxes.size(), 1) << boxes.join(' ').toStdString();
    EXPECT_EQ(boxIcons.first(), QMessageBox::Warning);
    EXPECT_TRUE(boxes.first().contains(QStringLiteral("Segmentation/Ellipsoid/mesh.ply"))) << boxes.first().toStdString();
    EXPECT_TRUE(boxes.first().contains(QStringLiteral("\"Ellipsoid\""))) << boxes.first().toStdString();
    // The structure is still listed, and the study is shown.
    EXPECT_EQ(meshRows(), 1);
    ASSERT_TRUE(window->voxelPanel()->currentStudy());
    EXPECT_EQ(window->voxelPanel()->currentStudy()->uid(), smallWriter().studyUid);
}
