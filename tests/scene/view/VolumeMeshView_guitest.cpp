/*
 * Shows a frame that hosts a scene widget and checks that both use the same info object, that
 * message text is sized from the frame's height, and that a mouse press on the scene is announced
 * as a selection of the frame.
 */
#include "tests/scene/view/SceneViewFixture.h"

#include "foundation/Info.h"
#include "volumeview/panel/VolumeMeshView.h"

#include <QLabel>
#include <QSignalSpy>
#include <QToolButton>

using namespace sceneview;

class VolumeMeshViewTest : public SceneViewTest {};

TEST_F(VolumeMeshViewTest, HostsTheSceneWidgetAndSizesTheMessages)
{
    VolumeMeshView frame;
    frame.move(1560, 700);
    frame.resize(320, 300);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    ASSERT_NE(frame.render(), nullptr);
    EXPECT_EQ(frame.render()->parentWidget(), &frame);
    EXPECT_EQ(frame.render()->info(), frame.info());
    EXPECT_EQ(frame.renderView(), nullptr);
    EXPECT_EQ(frame.objectName(), QStringLiteral("MPRView"));
    EXPECT_TRUE(frame.maximizeButton()->isVisible());
    EXPECT_FALSE(frame.restoreButton()->isVisible());

    QLabel *text = frame.info()->findChild<QLabel *>();
    ASSERT_NE(text, nullptr);
    // The expected sizes fit height / 30, truncated and held between 13 and 20: 450 gives 15, 391
    // gives 13, 300 would give 10 and 900 would give 30.
    for (const auto &[height, size] : {std::pair{300, 13}, {450, 15}, {900, 20}, {391, 13}, {600, 20}}) {
        frame.resize(320, height);
        QTest::qWait(10);
        // The font size is only meaningful if the window really took the requested height.
        ASSERT_EQ(frame.height(), height);
        EXPECT_TRUE(text->styleSheet().contains(QStringLiteral("font-size: %1px").arg(size)))
            << height << " " << qPrintable(text->styleSheet());
    }

    // A press on the scene selects the frame.
    QSignalSpy selected(&frame, &VolumeView::viewSelected);
    const QPoint centre(frame.render()->width() / 2, frame.render()->height() / 2);
    QTest::mousePress(frame.render(), Qt::LeftButton, Qt::NoModifier, centre);
    QTest::mouseRelease(frame.render(), Qt::LeftButton, Qt::NoModifier, centre);
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.at(0).at(0).value<VolumeView *>(), &frame);
}
