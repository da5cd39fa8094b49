/*
 * Places, edits and removes markers through clicks, a context menu and a dialog, and checks how
 * their labels are laid out and drawn. The markers live in a list in the scene, while the tool
 * keeps labels that point into that list and are worked out when a frame is rendered. A test that
 * writes the list directly therefore renders a frame before it asks where a label is. Clicks meant
 * for a label follow a mouse move onto it, because the tool acts on the label it last found under
 * the pointer.
 */
#include "tests/scene/view/SceneViewFixture.h"

#include "foundation/Sialog.h"
#include "foundation/UndoStep.h"
#include "mesh/SceneGeometry.h"
#include "scene/tools/Markers.h"

#include <QLineEdit>
#include <QPushButton>

#include <cmath>

using namespace sceneview;

namespace {

bool isYellow(const QColor &c)
{
    // White fails on its blue and the model's (200, 0, 0) on its green, so neither adds to the
    // labels' count.
    return c.red() > 240 && c.green() > 230 && c.blue() < 120;
}

bool isOrange(const QColor &c)
{
    // Each channel may be up to 24 away from (236, 80, 39). The model's red of 200 is 36 away, so
    // the box does not pass for a leader.
    return std::abs(c.red() - 236) < 25 && std::abs(c.green() - 80) < 25 && std::abs(c.blue() - 39) < 25;
}

// The colour test is passed in as a callable, and each pixel that passes adds one, since true
// converts to 1.
template <typename Test> int countPixels(const QImage &image, Test test)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += test(image.pixelColor(x, y));
    return n;
}

// Keeps the list's order, so that one comparison covers the number of markers, their texts and
// their sequence.
QStringList textsOf(const QVector<SceneMarker> &markers)
{
    QStringList texts;
    for (const SceneMarker &marker : markers)
        texts << marker.text;
    return texts;
}

} // namespace

class MarkersTest : public SceneViewTest {
protected:
    void SetUp() override
    {
        SceneViewTest::SetUp();
        // Large enough that no label runs under the logo in the top right corner.
        makeView(480, 360);
        plainView();
        addBox(QVector3D(-10, -10, -2), QVector3D(10, 10, 2), QColor(200, 0, 0));
        grab();
        markers = dynamic_cast<Markers *>(view->toolById(7));
        ASSERT_NE(markers, nullptr);
    }

    // A reference into the scene: what a test assigns here goes past the tool, so laidOut() has to
    // follow before labels are read.
    QVector<SceneMarker> &list() { return view->scene()->markers(); }

    void click(const QPoint &at, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mouseClick(view.get(), button, Qt::NoModifier, at);
    }

    // Lays the labels out through a real frame.
    const QVector<MarkerLabel> &laidOut()
    {
        // Marking the scene dirty asks for a new drawing even where a test changed only the marker
        // list, and the layout happens as part of it. The result refers to the tool's own labels,
        // so a later layout or removal changes what the caller sees.
        view->scene()->setDirty();
        grab();
        return markers->labels();
    }

    // Needs labels from a rendered frame, as at() must not be given an index beyond the list.
    // Labels stand in the order of the scene's markers, so the index serves for both.
    QPoint labelPoint(int i) { return markers->labels().at(i).position.toPoint(); }

    Markers *markers = nullptr;
};

TEST_F(MarkersTest, NewMarkersTakeTheFirstFreeNumber)
{
    markers->setActive(true);
    for (const QVector3D &at : {QVector3D(-5, -5, 2), QVector3D(0, 5, 2), QVector3D(5, -5, 2)})
        click(screenOf(at));
    EXPECT_EQ(textsOf(list()), (QStringList{"Marker #01", "Marker #02", "Marker #03"}));
    // On the surface, with the outward normal there (the face's corners lean sideways).
    EXPECT_LT((list().at(1).position - QVector3D(0, 5, 2)).length(), 0.3f);
    EXPECT_GT(list().at(1).normal.z(), 0.8f);
    EXPECT_NEAR(list().at(1).normal.length(), 1.0f, 1e-4f);

    laidOut();
    moveMouse(labelPoint(1));
    ASSERT_EQ(markers->current(), 1);
    {
        // The driver has to exist before the right click: when click() returns, the menu has
        // already been shown and answered, and its entries can be compared.
        PopupDriver driver(QStringLiteral("Remove marker"));
        click(labelPoint(1), Qt::RightButton);
        EXPECT_EQ(driver.entries, (QStringList{"Edit marker", "Remove marker", "Remove all markers"}));
    }
    EXPECT_EQ(textsOf(list()), (QStringList{"Marker #01", "Marker #03"}));
    // Labels point into the marker list, which the removal has shifted. They are dropped together
    // with the current index until a new layout.
    EXPECT_TRUE(markers->labels().isEmpty());
    EXPECT_EQ(markers->current(), -1);
    click(screenOf(QVector3D(0, 0, 2)));
    EXPECT_EQ(list().last().text, QStringLiteral("Marker #02"));

    // The user's own texts count too.
    list()[1].text = QStringLiteral("Marker #04");
    // The list now holds 01, 04 and 02, so 03 is the lowest number free. Once that is taken, 01 to
    // 04 are in use and 05 comes next.
    EXPECT_EQ(markers->nextMarkerText(), QStringLiteral("Marker #03"));
    EXPECT_EQ(markers->addMarkerAt(QVector2D(screenOf(QVector3D(-6, 0, 2)))), 3);
    EXPECT_EQ(list().last().text, QStringLiteral("Marker #03"));
    EXPECT_EQ(markers->nextMarkerText(), QStringLiteral("Marker #05"));
    // Beside every surface: nothing is added.
    EXPECT_EQ(markers->addMarkerAt(QVector2D(5, 5)), -1);
    EXPECT_EQ(list().size(), 4);
}

TEST_F(MarkersTest, ALoneLabelFollowsItsNormalOutOfTheSilhouette)
{
    struct Case {
        QVector3D normal;
        QVector2D screenDirection;
    };
    // Screen y runs downwards.
    const Case cases[] = {
        {QVector3D(0, 1, 0), QVector2D(0, -1)},
        {QVector3D(1, 0, 0), QVector2D(1, 0)},
        {QVector3D(-1, -1, 0).normalized(), QVector2D(-1, 1).normalized()},
    };
    // World y = 10 is the upper edge and so has the smaller screen y, which makes this corner the
    // top left one that QRect expects first.
    const QPoint boxTopLeft = screenOf(QVector3D(-10, 10, 2)), boxBottomRight = screenOf(QVector3D(10, -10, 2));
    const QRect box(boxTopLeft, boxBottomRight);
    for (const Case &test : cases) {
        list() = {{QVector3D(-5, -2, 2), QStringLiteral("Marker #01"), test.normal}};
        const QVector<MarkerLabel> &labels = laidOut();
        ASSERT_EQ(labels.size(), 1);
        const MarkerLabel &label = labels.at(0);
        const QVector2D way = label.position - label.screen;
        // For unit vectors a dot product above 0.999 means an angle below about 2.6 degrees.
        EXPECT_GT(QVector2D::dotProduct(way.normalized(), test.screenDirection), 0.999f) << test.normal.x();
        // A label's position is its centre, so half the size is taken off to reach the corner.
        const QRectF rect((label.position - label.size / 2).toPointF(), QSizeF(label.size.x(), label.size.y()));
        EXPECT_FALSE(rect.intersects(box)) << test.normal.x();
        // The label is drawn there, at the marker's depth, with its leader.
        const QImage image = grab();
        // Four pixels in from the right edge at half height lies beside the text, where the plain
        // background shows.
        const QPoint margin = (label.position + QVector2D(label.size.x() / 2 - 4, 0)).toPoint();
        EXPECT_TRUE(isYellow(image.pixelColor(margin))) << test.normal.x();
        // Its text in black.
        int black = 0;
        for (int y = int(rect.top()); y < int(rect.bottom()); ++y)
            for (int x = int(rect.left()); x < int(rect.right()); ++x) {
                const QColor c = image.pixelColor(x, y);
                black += c.red() < 60 && c.green() < 60 && c.blue() < 60;
            }
        EXPECT_GT(black, 20) << test.normal.x();
        QVector2D anchorOnScreen;
        ASSERT_TRUE(view->scene()->camera().projectPoint(label.anchor, anchorOnScreen));
        EXPECT_LT((anchorOnScreen - label.position).length(), 0.5f);
        // The point of the label's ray nearest to the marker.
        const QVector3D ray = (label.anchor - view->scene()->camera().position()).normalized();
        // The anchor is the foot of the perpendicular from the marker onto the ray through the
        // label, so the vector from anchor to marker has no part along that ray. This gives the
        // label the marker's depth although it stands elsewhere on the screen.
        EXPECT_NEAR(QVector3D::dotProduct(QVector3D(-5, -2, 2) - label.anchor, ray), 0, 0.05f);
        EXPECT_GT(countPixels(image, isOrange), 10);
    }
}

TEST_F(MarkersTest, LabelsKeepToTheirSectorsAndClearEachOther)
{
    for (const QVector3D &normal : {QVector3D(-1, 0, 0), QVector3D(1, 0, 0), QVector3D(0, 1, 0)}) {
        list() = {{QVector3D(-5, 0, 2), QStringLiteral("Left"), normal}, {QVector3D(5, 0, 2), QStringLiteral("Right"), normal}};
        const QVector<MarkerLabel> &labels = laidOut();
        ASSERT_EQ(labels.size(), 2);
        EXPECT_EQ(labels.at(0).marker, &list().at(0));
        const float left = labels.at(0).position.x() - labels.at(0).screen.x();
        const float right = labels.at(1).position.x() - labels.at(1).screen.x();
        // Whatever way the shared normal points, the left marker's label must not move right, nor
        // the right one's left. With the normal (1, 0, 0), for example, the left label may not
        // follow it; the 0.01 only absorbs rounding.
        EXPECT_LE(left, 0.01f) << normal.x();
        EXPECT_GE(right, -0.01f) << normal.x();
    }

    // Two labels for one spot: the second steps past the first by multiples of 2.5 pixels.
    list() = {{QVector3D(3, 10, 0), QStringLiteral("Marker #01"), QVector3D(0, 1, 0)},
              {QVector3D(3, 10, 0), QStringLiteral("Marker #02"), QVector3D(0, 1, 0)}};
    const QVector<MarkerLabel> &labels = laidOut();
    ASSERT_EQ(labels.size(), 2);
    const MarkerLabel &a = labels.at(0), &b = labels.at(1);
    EXPECT_FALSE(rectanglesOverlap(a.position - a.size / 2, a.size, b.position - b.size / 2, b.size));
    const float apart = (a.position - b.position).length();
    EXPECT_GT(apart, a.size.y());
    // Both labels start from the same spot and direction, so their distance is a whole number of
    // steps: 22.5 pixels, say, would be 9 of them.
    EXPECT_NEAR(apart / 2.5f, std::round(apart / 2.5f), 1e-2f);

    // The spacing search itself: one step clears a candidate one pixel into the label before it.
    const MarkerLabel &first = labels.at(markers->angularOrder().at(0));
    const QVector2D size = labels.at(markers->angularOrder().at(1)).size;
    // Half of both widths plus the gap of 5 puts the candidate exactly where it comes clear of the
    // first label, moving to the right. The checks below go one pixel beyond this place, then one
    // and three pixels short of it.
    const QVector2D touching = first.position + QVector2D((first.size.x() + size.x()) / 2 + 5, 0);
    EXPECT_FLOAT_EQ(markers->overlapShift(touching + QVector2D(1, 0), QVector2D(1, 0), 1, 5), 0);
    EXPECT_FLOAT_EQ(markers->overlapShift(touching - QVector2D(1, 0), QVector2D(1, 0), 1, 5), 2.5f);
    // Three pixels short, one step of 2.5 still leaves half a pixel of overlap, so a second step
    // is needed and the shift is 5.
    EXPECT_FLOAT_EQ(markers->overlapShift(touching - QVector2D(3, 0), QVector2D(1, 0), 1, 5), 5.0f);
    // The index counts places in the angular order, and only labels placed earlier are avoided.
    // The first has none before it, so it gets no shift even right on top of a label.
    EXPECT_FLOAT_EQ(markers->overlapShift(first.position, QVector2D(1, 0), 0, 5), 0);
}

TEST_F(MarkersTest, ClicksOnALabelPlaceNothingAndADoubleClickEditsIt)
{
    markers->setActive(true);
    click(screenOf(QVector3D(4, 6, 2)));
    ASSERT_EQ(list().size(), 1);
    laidOut();
    const QPoint label = labelPoint(0);
    // A model appears under the label before the next frame lays it out again.
    addBox(QVector3D(-60, -60, -8), QVector3D(60, 60, -6), QColor(0, 0, 200));
    // This move makes the label current. Without it the click below would go through to the new
    // box and add a second marker.
    moveMouse(label);
    ASSERT_EQ(markers->current(), 0);
    click(label);
    EXPECT_EQ(list().size(), 1);

    {
        DialogDriver driver(QStringLiteral("Tumour"));
        QTest::mouseDClick(view.get(), Qt::LeftButton, Qt::NoModifier, label);
        EXPECT_EQ(driver.title, QStringLiteral("Marker"));
        EXPECT_EQ(driver.shownText, QStringLiteral("Marker #01"));
    }
    EXPECT_EQ(textsOf(list()), QStringList{"Tumour"});
    // The edit also ends the hover, so the pointer has to move again before the label can be
    // current for the next double click.
    EXPECT_EQ(markers->current(), -1);
    {
        // Cancelled: nothing changes and no step is recorded.
        const int steps = view->host()->undoStack().size();
        moveMouse(label + QPoint(1, 0));
        DialogDriver driver(QStringLiteral("Other"), false);
        QTest::mouseDClick(view.get(), Qt::LeftButton, Qt::NoModifier, label);
        EXPECT_EQ(textsOf(list()), QStringList{"Tumour"});
        EXPECT_EQ(view->host()->undoStack().size(), steps);
    }
    // The cancelled dialog left no step behind, so this single undo reaches the accepted edit and
    // brings the old text back.
    view->undo();
    EXPECT_EQ(textsOf(list()), QStringList{"Marker #01"});

    // With the pointer moved off the label, the same click lands on the new model.
    moveMouse(QPoint(5, 5));
    EXPECT_EQ(markers->current(), -1);
    click(label);
    EXPECT_EQ(list().size(), 2);
}

TEST_F(MarkersTest, RemovingAllComesBackInOneUndoAndSwitchingOffDropsTheSteps)
{
    markers->setActive(true);
    for (const QVector3D &at : {QVector3D(-5, -5, 2), QVector3D(0, 5, 2), QVector3D(5, -5, 2)})
        click(screenOf(at));
    laidOut();
    moveMouse(labelPoint(0));
    {
        PopupDriver driver(QStringLiteral("Remove all markers"));
        click(labelPoint(0), Qt::RightButton);
    }
    EXPECT_TRUE(list().isEmpty());
    EXPECT_TRUE(markers->labels().isEmpty());
    // One undo restores the three markers in their old order, so the removal was recorded as a
    // single step and not one per marker.
    view->undo();
    EXPECT_EQ(textsOf(list()), (QStringList{"Marker #01", "Marker #02", "Marker #03"}));
    view->redo();
    EXPECT_TRUE(list().isEmpty());
    view->undo();
    // The steps of the three clicks are still there, and the undone removal could be redone. This
    // makes sure that the checks after switching off do not pass on stacks that were empty anyway.
    ASSERT_TRUE(view->canUndo());

    markers->setActive(false);
    EXPECT_EQ(list().size(), 3);
    EXPECT_FALSE(view->canUndo());
    EXPECT_FALSE(view->canRedo());
    // Still drawn while the tool is off.
    EXPECT_GT(countPixels(grab(), isYellow), 100);
}

TEST_F(MarkersTest, RemoveMarkerRemovesTheMarkerOfTheLabelUnderThePointer)
{
    // In the list: upper right, left, lower right; by angle about their centroid: upper right,
    // lower right, left.
    list() = {{QVector3D(6, 6, 2), QStringLiteral("Upper"), QVector3D(0, 0, 1)},
              {QVector3D(-6, 0, 2), QStringLiteral("Left"), QVector3D(0, 0, 1)},
              {QVector3D(6, -6, 2), QStringLiteral("Lower"), QVector3D(0, 0, 1)}};
    const QVector<MarkerLabel> &labels = laidOut();
    ASSERT_EQ(labels.size(), 3);
    // About the centroid (2, 0) the markers lie at (4, 6), (-8, 0) and (4, -6). With screen y
    // running down, their angles are about -56, 180 and 56 degrees, so the rising order is 0, 2,
    // 1; with y running up it would be 2, 0, 1.
    EXPECT_EQ(markers->angularOrder(), (QVector<int>{0, 2, 1}));
    QVector2D centroid;
    for (const MarkerLabel &label : labels)
        centroid += label.screen / 3;
    for (int i = 0; i < 3; ++i) {
        // The angular order steers the layout only; the labels themselves stay in list order. Each
        // label must also lie on its marker's side of the centroid.
        EXPECT_EQ(labels.at(i).marker, &list().at(i));
        EXPECT_GT(QVector2D::dotProduct(labels.at(i).position - centroid, labels.at(i).screen - centroid), 0) << i;
    }

    markers->setActive(true);
    moveMouse(labelPoint(2));
    // This marker has index 2 in the list but place 1 in the angular order. Mixing up the two
    // would remove "Left" instead of "Lower".
    ASSERT_EQ(markers->current(), 2);
    {
        PopupDriver driver(QStringLiteral("Remove marker"));
        click(labelPoint(2), Qt::RightButton);
    }
    EXPECT_EQ(textsOf(list()), (QStringList{"Upper", "Left"}));
}

TEST_F(MarkersTest, AMarkerBehindAClipPlaneHasNoLabelNorLeader)
{
    list() = {{QVector3D(5, 0, 2), QStringLiteral("Marker #01"), QVector3D(1, 0, 0)}};
    laidOut();
    QImage image = grab();
    EXPECT_GT(countPixels(image, isYellow), 100);
    EXPECT_GT(countPixels(image, isOrange), 10);
    // The marker at x = 5 is now outside the box. Its label and leader go completely, while the
    // marker stays in the list and returns once the limit is 6.
    view->scene()->clipBoxMax().setX(3);
    laidOut();
    image = grab();
    EXPECT_EQ(countPixels(image, isYellow), 0);
    EXPECT_EQ(countPixels(image, isOrange), 0);
    // The label of a marker inside the box stays whole where the box cuts through it.
    view->scene()->clipBoxMax().setX(6);
    laidOut();
    image = grab();
    // The normal pushes the label to the right of the model's edge at x = 10, well beyond the
    // limit of 6, so clipping the label would leave far fewer yellow pixels.
    EXPECT_GT(countPixels(image, isYellow), 100);
}
