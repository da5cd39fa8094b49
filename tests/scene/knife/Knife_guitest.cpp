/*
 * Drives the scalpel tool through a real view, using synthetic mouse, wheel and menu input as well
 * as direct calls, and checks what comes out. The fixture puts one cube in the scene, switches the
 * tool on and keeps pointers to the knife and its sheet. Tests lay a sheet either with a two-click
 * stroke or by building it from a plane and a model id, then bend, trim, draw or execute it.
 * Results are read back from the sheet's vertices, the scene's models, the label texts, the undo
 * stacks and rendered pixels. Expected positions go through the sheet's plane frame and the
 * camera, so the helpers follow the current view and the sheet's current plane.
 */
#include "tests/scene/view/SceneViewFixture.h"

#include "foundation/Info.h"
#include "foundation/UndoStep.h"
#include "mesh/SceneGeometry.h"
#include "mesh/gl/GLMesh.h"
#include "scene/tools/Knife.h"

#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QWheelEvent>

#include <cmath>
#include <map>

using namespace sceneview;

namespace {

// A cube of 10 units whose faces and diagonals stay clear of the sheets the tests lay through it.
const QVector3D cubeLow(-5, -4.3f, -6.1f), cubeHigh(5, 5.7f, 3.9f);
const QColor cubeColor(200, 0, 0, 255);

// Ranges instead of one exact colour, because the pixel comes out of a lit rendering. The same
// goes for the other colour tests here.
bool isOrange(const QColor &c)
{
    return c.red() > 190 && c.green() > 80 && c.green() < 150 && c.blue() < 40;
}

// The far end of the highlight: a dark blue, lit.
bool isFarEntry(const QColor &c)
{
    return c.blue() > c.red() + 40 && c.blue() > c.green() + 40;
}

bool isGreen(const QColor &c)
{
    return c.green() > 200 && c.red() < 60 && c.blue() < 60;
}

bool isRed(const QColor &c)
{
    return c.red() > 200 && c.green() < 60 && c.blue() < 60;
}

// Returns a copy, so a test can hold on to the shape from before a change and later compare it
// exactly with what undo or redo brings back.
QVector<QVector3D> positionsOf(const Knife::Surface *surface)
{
    QVector<QVector3D> out;
    for (const Knife::SurfaceVertex &v : surface->vertices())
        out.append(v.point());
    return out;
}

// Signed height of a point over the sheet's plane: the offset from the frame's origin, measured
// along the normal. It is a true distance as long as the normal has unit length, and its sign
// tells the two sides apart.
float heightOf(const Knife::Surface *surface, const QVector3D &p)
{
    QVector3D o, a1, a2;
    planeFrame(surface->plane(), &o, &a1, &a2);
    return QVector3D::dotProduct(surface->plane().toVector3D(), p - o);
}

// "Name: share% (volume ml)" read back into its numbers.
struct Label {
    QString name;
    // Negative defaults mark a text that did not parse. No share or volume expected by the tests
    // is near -1, so a malformed label fails the comparisons that follow.
    double share = -1;
    double volume = -1;
};

Label parseLabel(const QString &text)
{
    // Both numbers must have exactly two decimals, so "inf" and "nan" do not match. The name group
    // is greedy and therefore runs up to the last possible ": ". "Cube (1): 50.00% (0.50 ml)"
    // reads as name "Cube (1)", share 50 and volume 0.5.
    static const QRegularExpression pattern(QStringLiteral("^(.+): (-?\\d+\\.\\d\\d)% \\((-?\\d+\\.\\d\\d) ml\\)$"));
    const QRegularExpressionMatch m = pattern.match(text);
    Label label;
    if (!m.hasMatch())
        return label;
    label.name = m.captured(1);
    label.share = m.captured(2).toDouble();
    label.volume = m.captured(3).toDouble();
    return label;
}

} // namespace

// Shared state is one view with one cube, an info panel and the active knife. Each test gets a
// fresh fixture object from the framework, so changes to the scene, radius or undo stack do not
// reach the next test.
class KnifeTest : public SceneViewTest {
protected:
    void SetUp() override
    {
        // The base set-up runs first, and the view has to exist before the cube, the info panel
        // and the tool lookup, which all go through it.
        SceneViewTest::SetUp();
        makeView(400, 300);
        plainView();
        cube = addGridBox(cubeLow, cubeHigh);
        view->scene()->modelInfo(cube).name = QStringLiteral("Cube");
        info = new Info(view.get());
        view->setInfo(info);
        grab();
        knife = dynamic_cast<Knife *>(view->toolById(4));
        // A fatal failure in SetUp keeps the test body from running, so no test works with a null
        // knife.
        ASSERT_NE(knife, nullptr);
        knife->setActive(true);
        // The pointer is fetched once and used for the whole test, also after the tool is switched
        // off and on. That relies on the knife keeping the same surface object and emptying it
        // instead of replacing it.
        surface = knife->surface();
    }

    // Indices shift when models are removed or replaced, while the sheet and the stroke refer to
    // models by id. Convert with this while the index is still valid.
    int idOf(int index) { return view->scene()->modelId(index); }

    // A closed box whose faces are grids of n by n squares: fine enough that the cut's merging
    // of short edges along its curves changes the pieces' volumes by far less than the labels show.
    int addGridBox(const QVector3D &lo, const QVector3D &hi, int n = 9, const QColor &color = cubeColor)
    {
        QVector<QVector3D> positions;
        QVector<unsigned> indices;
        std::map<int, unsigned> ids;
        const auto vertex = [&](int gx, int gy, int gz) {
            // Each coordinate lies in 0..n, so base n + 1 gives every grid point its own key. With
            // n = 9 the point (9, 0, 3) becomes 903. Faces that meet at an edge find the same key
            // and share the vertex, which is what makes the box closed.
            const int key = (gx * (n + 1) + gy) * (n + 1) + gz;
            const auto found = ids.find(key);
            if (found != ids.end())
                return found->second;
            // The vector product works per component, so grid 0 lands on lo and grid n on hi. For
            // n = 9 the box has 10³ - 8³ = 488 vertices.
            positions.append(lo + (hi - lo) * QVector3D(float(gx), float(gy), float(gz)) / float(n));
            return ids[key] = unsigned(positions.size() - 1);
        };
        // Walks the six faces: a is the axis across the face, side picks its low or high end, and
        // p and q run over the squares. For n = 9 that is 6 * 81 * 2 = 972 triangles.
        for (int a = 0; a < 3; ++a)
            for (int side = 0; side < 2; ++side)
                for (int p = 0; p < n; ++p)
                    for (int q = 0; q < n; ++q) {
                        // (b, c, a) right-handed, so that the quads wind outwards on the far side.
                        const int b = (a + 1) % 3, c = (a + 2) % 3;
                        unsigned corners[4];
                        const int steps[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
                        for (int k = 0; k < 4; ++k) {
                            int g[3];
                            g[a] = side * n;
                            g[b] = p + steps[k][0];
                            g[c] = q + steps[k][1];
                            corners[k] = vertex(g[0], g[1], g[2]);
                        }
                        // The corners run around the square from b towards c, so on the high side
                        // the order 0, 1, 2 gives a normal along +a. On the low side the order is
                        // reversed to point along -a. Mixed windings would break the outward
                        // orientation that the volume and the cut depend on.
                        if (side == 1)
                            indices << corners[0] << corners[1] << corners[2] << corners[0] << corners[2] << corners[3];
                        else
                            indices << corners[0] << corners[2] << corners[1] << corners[0] << corners[3] << corners[2];
                    }
        return addMesh(positions.constData(), positions.size(), indices.constData(), indices.size(), color);
    }

    // Applies the scene's own rotation before projecting, so the result stays right after a test
    // turns the scene. The position keeps its fraction, which matters for checks at the edge of
    // the ten pixel reach. A point that cannot be projected is reported, but the test goes on.
    QVector2D exactScreenOf(const QVector3D &scenePoint)
    {
        Scene *scene = view->scene();
        QVector2D screen;
        EXPECT_TRUE(scene->camera().projectPoint(scene->transform().matrix().map(scenePoint), screen));
        return screen;
    }

    // Mouse input at exact positions, through the widget's own handlers.
    void send(QEvent::Type type, const QVector2D &at, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        const QPointF local = at.toPointF();
        QMouseEvent event(type, local, view->mapToGlobal(QPoint(0, 0)) + local, button, buttons, Qt::NoModifier);
        // sendEvent delivers synchronously, so the tool has already handled the input when this
        // returns and tests can check its state at once.
        QApplication::sendEvent(view.get(), &event);
    }
    // A move carries no button of its own; the held buttons alone tell a hover from a drag. On
    // release the left button is the cause but no longer counts as held, hence the empty button
    // state there.
    void hoverAt(const QVector2D &at) { send(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton); }
    void pressAt(const QVector2D &at) { send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton); }
    void dragTo(const QVector2D &at) { send(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton); }
    void releaseAt(const QVector2D &at) { send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton); }
    void clickAt(const QVector2D &at)
    {
        // The pointer arrives before it presses, as a real one does, so hover state such as the
        // brush or a corner handle is up to date when the press decides what it acts on.
        hoverAt(at);
        pressAt(at);
        releaseAt(at);
    }

    // A stroke from a to b on the models: the sheet through both and the eye.
    void stroke(const QVector3D &a, const QVector3D &b)
    {
        // The first click starts the stroke, the hover carries its free end to b, and the second
        // click finishes it and builds the sheet. If a and b fell on the same spot, the second
        // click would cancel the stroke.
        clickAt(exactScreenOf(a));
        hoverAt(exactScreenOf(b));
        clickAt(exactScreenOf(b));
    }

    void wheel(const QPoint &delta, Qt::KeyboardModifiers modifiers)
    {
        // The delta goes in as the angle delta, where 120 is one notch of an ordinary wheel; the
        // pixel delta stays empty.
        QWheelEvent event(QPointF(50, 50), QPointF(view->mapToGlobal(QPoint(50, 50))), QPoint(), delta, Qt::NoButton,
                          modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view.get(), &event);
    }

    // The sheet in front of the cube, facing the camera.
    void facingSheet(float z = 8)
    {
        // The vector holds the normal in xyz and the distance in w, so points on the plane satisfy
        // dot(normal, p) = w. The default of 8 lies clear of the cube's front face at z = 3.9.
        surface->build(QVector4D(0, 0, 1, z), idOf(cube));
        ASSERT_FALSE(surface->isEmpty());
    }

    // The flat sheet's point at plane coordinates (u, v).
    QVector3D onPlane(float u, float v)
    {
        QVector3D o, a1, a2;
        // Inverse of projecting a point on the frame's axes, u = dot(a1, p - o) and v = dot(a2, p
        // - o). It gives points at height zero, so once the sheet is bent they need not lie on it
        // any more.
        planeFrame(surface->plane(), &o, &a1, &a2);
        return o + a1 * u + a2 * v;
    }
    // Corners are numbered around the sheet: 0 is (min, min), 1 is (max, min), 2 is (max, max) and
    // 3 is (min, max) in plane coordinates.
    QVector3D corner(int c) { return surface->vertices().at(surface->cornerVertex(c)).point(); }
    QVector2D uvOf(int vertex)
    {
        const Knife::SurfaceVertex &v = surface->vertices().at(vertex);
        return QVector2D(v.project[0], v.project[1]);
    }

    // Picks the entry with the given text from the context menu at a position; the entries shown.
    QStringList menuAt(const QVector2D &at, const QString &choice = QString())
    {
        // The driver has to be in place before the click that opens the menu. With the default
        // empty choice the call serves to read the entries.
        PopupDriver driver(choice);
        QTest::mouseClick(view.get(), Qt::RightButton, Qt::NoModifier, at.toPoint());
        EXPECT_TRUE(driver.shown);
        return driver.entries;
    }

    QString infoText()
    {
        auto *label = info->findChild<QLabel *>();
        // A hidden panel reads as empty, so a test comparing the text also checks that the panel
        // is showing.
        return label && info->isVisible() ? label->text() : QString();
    }

    // A cube cut in two at x = 0 through real clicks and the menu.
    void cutCubeInHalf()
    {
        // The cube spans x from -5 to 5, so a vertical stroke at x = 0 on its front face splits it
        // into equal halves. The menu is then opened over the cube, beside the stroke.
        stroke(QVector3D(0, -2, cubeHigh.z()), QVector3D(0, 3, cubeHigh.z()));
        ASSERT_FALSE(surface->isEmpty());
        menuAt(exactScreenOf(QVector3D(2, 1, cubeHigh.z())), QStringLiteral("Scalpel: execute"));
    }

    int cube = -1;
    Info *info = nullptr;
    Knife *knife = nullptr;
    Knife::Surface *surface = nullptr;
};

// The second round keeps the cube and adds a hidden box out to x = 34. If hidden models were
// skipped, the sheet would end too early. The expected bounds are worked out here from the models'
// boxes, independently of the sheet.
TEST_F(KnifeTest, TheSheetCoversEveryModelHiddenOnesTooInEvenCellsOfAtMostFourUnits)
{
    struct Case {
        bool farBox;
    };
    for (const Case &test : {Case{false}, Case{true}}) {
        if (test.farBox) {
            const int far = addBox(QVector3D(30, 2, -1), QVector3D(34, 8, 1));
            view->scene()->modelInfo(far).visible = false;
        }
        facingSheet();
        // The models' corners in plane coordinates, widened by 10.
        QVector3D o, a1, a2;
        planeFrame(surface->plane(), &o, &a1, &a2);
        // Starting from the opposite extremes lets the first corner set both bounds, whatever its
        // sign.
        QVector2D lo(FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX);
        Scene *scene = view->scene();
        for (int m = 0; m < scene->count(); ++m)
            for (int c = 0; c < 8; ++c) {
                const QVector3D low = scene->model(m)->geometry()->minBound(), high = scene->model(m)->geometry()->maxBound();
                // Each bit of c picks the high or low side of one axis. c = 5, binary 101, is high
                // x, low y, high z.
                const QVector3D p(c & 1 ? high.x() : low.x(), c & 2 ? high.y() : low.y(), c & 4 ? high.z() : low.z());
                const QVector2D uv(QVector3D::dotProduct(a1, p - o), QVector3D::dotProduct(a2, p - o));
                lo = QVector2D(std::min(lo.x(), uv.x()), std::min(lo.y(), uv.y()));
                hi = QVector2D(std::max(hi.x(), uv.x()), std::max(hi.y(), uv.y()));
            }
        SCOPED_TRACE(test.farBox ? "with a hidden box" : "one cube");
        const QVector2D extent = surface->maximum() - surface->minimum();
        EXPECT_NEAR(surface->minimum().x(), lo.x() - 10, 1e-4);
        EXPECT_NEAR(surface->minimum().y(), lo.y() - 10, 1e-4);
        EXPECT_NEAR(surface->maximum().x(), hi.x() + 10, 1e-4);
        EXPECT_NEAR(surface->maximum().y(), hi.y() + 10, 1e-4);
        // A fresh sheet fills its limits completely; trimming may later shrink it, but never move
        // it past them.
        EXPECT_EQ(surface->lowerLimit(), surface->minimum());
        EXPECT_LT(surface->upperLimit().distanceToPoint(surface->maximum()), 1e-5);
        for (int k = 0; k < 2; ++k) {
            const float e = k ? extent.y() : extent.x(), c = k ? surface->cellSize().y() : surface->cellSize().x();
            // The margin of 10 on both sides alone makes 20 units, so there is room for at least
            // five cells. An extent of 30 gives ceil(7.5) = 8 cells of 3.75 units and 9 grid
            // lines.
            EXPECT_GE(e, 20);
            const int cells = int(std::ceil(e / 4));
            EXPECT_NEAR(c, e / float(cells), 1e-5);
            EXPECT_LE(c, 4);
            EXPECT_EQ(k ? surface->gridSize().y() : surface->gridSize().x(), cells + 1);
        }
        const int nx = surface->gridSize().x(), ny = surface->gridSize().y();
        // Each cell has two triangles, or six indices. The wire frame has the edges along both
        // directions plus one diagonal per cell, two indices per line. A 9 by 9 grid has 81
        // vertices, 384 triangle indices and 2 * (72 + 72 + 64) = 416 line indices.
        EXPECT_EQ(surface->vertices().size(), nx * ny);
        EXPECT_EQ(surface->triangles().size(), 6 * (nx - 1) * (ny - 1));
        EXPECT_EQ(surface->lines().size(), 2 * ((nx - 1) * ny + (ny - 1) * nx + (nx - 1) * (ny - 1)));
        EXPECT_EQ(uvOf(surface->cornerVertex(0)), surface->minimum());
        EXPECT_EQ(uvOf(surface->cornerVertex(2)), surface->maximum());
        EXPECT_EQ(uvOf(surface->cornerVertex(1)), QVector2D(surface->maximum().x(), surface->minimum().y()));
        EXPECT_EQ(uvOf(surface->cornerVertex(3)), QVector2D(surface->minimum().x(), surface->maximum().y()));
        // Flat, with the plane's normal.
        for (const Knife::SurfaceVertex &v : surface->vertices()) {
            EXPECT_NEAR(heightOf(surface, v.point()), 0, 1e-4);
            // Either direction of the normal is accepted; only its being perpendicular to the
            // sheet matters.
            EXPECT_NEAR(std::fabs(v.normal[2]), 1, 1e-4);
        }
    }
}

TEST_F(KnifeTest, CornersTrimWithinTheLimitsAndPastTheOppositeSideLeaveThreeCells)
{
    struct Case {
        const char *what;
        int corner;
        // Where the corner goes, relative to the sheet: 0 the minimum side, 1 the maximum side.
        float u, v;
        // Plane units added to both coordinates of the target. Values of size 5 carry one axis
        // across the sheet and trim the other a little; values of size 20 leave the limits on both
        // axes.
        float beyond;
    };
    const Case cases[] = {
        {"minimum corner past the maximum side", 0, 1, 0, 5},
        {"maximum corner past the minimum side", 2, 0, 1, -5},
        {"minimum corner past the lower limit", 0, 0, 0, -20},
        {"maximum corner past the upper limit", 2, 1, 1, 20},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.what);
        facingSheet();
        // Copied before the drag, because the drag changes the values these are compared with.
        const QVector2D lo = surface->minimum(), hi = surface->maximum(), cell = surface->cellSize();
        // The drag takes only a position and moves whichever corner is hovered, so the hit test
        // has to come first.
        ASSERT_TRUE(surface->hitCorner(exactScreenOf(corner(test.corner))));
        ASSERT_EQ(surface->hoveredCorner(), test.corner);
        // In the first case corner 0 goes to (hi.x + 5, lo.y + 5): x passes the opposite side and
        // y is trimmed by 5. In the second, corner 2 goes to (lo.x - 5, hi.y - 5).
        const float u = (test.u > 0 ? hi.x() : lo.x()) + test.beyond, v = (test.v > 0 ? hi.y() : lo.y()) + test.beyond;
        ASSERT_TRUE(surface->dragCorner(exactScreenOf(onPlane(u, v))));
        if (std::fabs(test.beyond) < 10) {
            // One axis crosses the opposite side: three cells there, that side unmoved.
            if (test.corner == 0) {
                EXPECT_NEAR(surface->maximum().x(), hi.x(), 1e-3);
                EXPECT_NEAR(surface->minimum().x(), hi.x() - 3 * cell.x(), 1e-3);
                EXPECT_NEAR(surface->minimum().y(), lo.y() + test.beyond > lo.y() ? lo.y() + test.beyond : lo.y(), 1e-3);
            } else {
                EXPECT_NEAR(surface->minimum().x(), lo.x(), 1e-3);
                EXPECT_NEAR(surface->maximum().x(), lo.x() + 3 * cell.x(), 1e-3);
            }
            // Three cells need four grid lines. All three are whole, so no partial first column is
            // left and the offset is 0.
            EXPECT_EQ(surface->gridSize().x(), 4);
            EXPECT_EQ(surface->offset().x(), 0);
        } else {
            EXPECT_EQ(surface->minimum(), lo);
            EXPECT_LT(surface->maximum().distanceToPoint(hi), 1e-5);
            // Held at the limits, the sheet keeps its full grid. The quotient is rounded because
            // in floats it can fall slightly beside the whole number; 30 / 3.75 gives 8 cells and
            // 9 lines.
            EXPECT_EQ(surface->gridSize(), QPoint(int(std::lround((hi.x() - lo.x()) / cell.x())) + 1,
                                                  int(std::lround((hi.y() - lo.y()) / cell.y())) + 1));
        }
    }
}

TEST_F(KnifeTest, TrimmingPartOfACellKeepsTheInnerLinesAndTheBending)
{
    // 0.4 cuts into the first column without removing one, while 1.4 removes a whole column and
    // then cuts into the next. Both leave 0.6 of a cell as the new first column.
    for (float cells : {0.4f, 1.4f}) {
        SCOPED_TRACE(cells);
        facingSheet();
        // A bending as an undo record would bring it: every vertex its own height.
        const QPoint size = surface->gridSize();
        // The bending is fed in through the undo path, which sets every vertex directly. The brush
        // could not give each grid point a height of its own.
        UndoStep bent(0);
        bent.setKind(UndoStep::KnifeVertices);
        auto *data = new Knife::Surface::UndoVertices;
        const QVector3D n = surface->plane().toVector3D();
        // Vertices are stored row by row, index i + j * width. Heights are (i + 10 * j)
        // hundredths, so vertex (3, 2) is raised by 0.23 and a shifted column or row would show.
        // Corner 0 gets height 0, so its handle still lies on the plane when it is grabbed below.
        for (int j = 0; j < size.y(); ++j)
            for (int i = 0; i < size.x(); ++i)
                data->positions.append(surface->vertices().at(i + j * size.x()).point() + n * float(i + 10 * j) * 0.01f);
        bent.setData(data);
        ASSERT_TRUE(surface->restoreUndo(&bent));
        const QVector<Knife::SurfaceVertex> before = surface->vertices();
        const QVector2D lo = surface->minimum(), cell = surface->cellSize();

        ASSERT_TRUE(surface->hitCorner(exactScreenOf(corner(0))));
        ASSERT_TRUE(surface->dragCorner(exactScreenOf(onPlane(lo.x() + cells * cell.x(), lo.y()))));
        // With cells of 3.75 units, 1.4 cells drop one column and leave 3.75 * (1 - 0.4) = 2.25
        // units of the next; 0.4 cells drop none and leave the same 2.25.
        const int dropped = int(std::floor(cells));
        const float part = cell.x() * (1 - (cells - float(dropped)));
        EXPECT_NEAR(surface->minimum().x(), lo.x() + cells * cell.x(), 2e-3);
        EXPECT_NEAR(surface->offset().x(), part, 2e-3);
        EXPECT_EQ(surface->minimum().y(), lo.y());
        ASSERT_EQ(surface->gridSize().x(), size.x() - dropped);
        ASSERT_EQ(surface->gridSize().y(), size.y());
        const int nx = surface->gridSize().x();
        EXPECT_NEAR(uvOf(1).x() - uvOf(0).x(), surface->offset().x(), 2e-3);
        // Column 0 is skipped because it is the new cut edge, which lies between two old grid
        // lines. From column 1 on, column i has to match old column i + dropped in both position
        // and height.
        for (int j = 0; j < size.y(); ++j)
            for (int i = 1; i < nx; ++i) {
                // The grid line and the bending of the old vertex that now stands here.
                const Knife::SurfaceVertex &old = before.at(i + dropped + j * size.x());
                const Knife::SurfaceVertex &now = surface->vertices().at(i + j * nx);
                EXPECT_NEAR(now.project[0], old.project[0], 1e-3) << i << "," << j;
                EXPECT_NEAR(heightOf(surface, now.point()), heightOf(surface, old.point()), 1e-4) << i << "," << j;
            }
    }
}

TEST_F(KnifeTest, ACornerWithinTenPixelsIsHoveredBeforeTheBrush)
{
    facingSheet();
    const QVector2D at = exactScreenOf(corner(1));
    struct Case {
        QVector2D offset;
        bool hovered;
    };
    // The reach is a circle with its edge included. (-7.5, 7.5) is below ten pixels on each axis
    // but 10.6 away, so it misses, which a square test would let through.
    for (const Case &test : {Case{{10, 0}, true}, Case{{0, -10}, true}, Case{{10.5f, 0}, false}, Case{{-7.5f, 7.5f}, false}}) {
        EXPECT_EQ(surface->hitCorner(at + test.offset), test.hovered) << test.offset.x() << "," << test.offset.y();
        // -1 stands for no corner. A miss has to clear the corner left over from the hit before
        // it.
        EXPECT_EQ(surface->hoveredCorner(), test.hovered ? 1 : -1);
    }
    // The pointer over the sheet beside a corner hovers the corner and hides the brush; farther
    // in it shows the brush and the corner is let go.
    hoverAt(exactScreenOf(corner(3)) + QVector2D(4, -4));
    EXPECT_EQ(surface->hoveredCorner(), 3);
    EXPECT_FALSE(surface->brushVisible());
    const QVector2D middle = (surface->minimum() + surface->maximum()) / 2;
    hoverAt(exactScreenOf(onPlane(middle.x(), middle.y())));
    EXPECT_EQ(surface->hoveredCorner(), -1);
    ASSERT_TRUE(surface->brushVisible());
    EXPECT_NEAR(surface->brushCentre().distanceToPoint(middle), 0, 0.05);
}

TEST_F(KnifeTest, TheBrushBendsWithAGaussianAndPressesRecordWhatUndoRestores)
{
    facingSheet();
    // Seen at a slant, so that the pointer moves the brush along the sheet's normal.
    view->scene()->transform().setRotation(QQuaternion::fromAxisAndAngle(1, 0, 0, -50));
    grab();
    const QPoint size = surface->gridSize();
    // The middle vertex and the one two columns beside it in the same row; on a 9 by 9 grid these
    // are 40 and 42.
    const int centre = size.x() / 2 + (size.y() / 2) * size.x(), neighbour = centre + 2;
    const QVector2D c = uvOf(centre);
    // The radius is set to exactly the distance between the two vertices, so the neighbour sits at
    // one radius, where the Gaussian's weight is exp(-0.5), about 0.61.
    surface->setRadius(uvOf(neighbour).distanceToPoint(c));
    const QVector<QVector3D> flat = positionsOf(surface);
    const QVector2D brush = exactScreenOf(onPlane(c.x(), c.y()));

    hoverAt(brush);
    ASSERT_TRUE(surface->brushVisible());
    pressAt(brush);
    // The record is made at the press, before any movement, so it holds the flat sheet. One press
    // adds one group however far the drag goes.
    ASSERT_EQ(view->host()->undoStack().size(), 1);
    EXPECT_EQ(view->host()->undoStack().last().at(0)->kind(), int(UndoStep::KnifeVertices));
    dragTo(brush + QVector2D(0, -25));
    releaseAt(brush + QVector2D(0, -25));
    const QVector<QVector3D> bent = positionsOf(surface);
    const float atCentre = heightOf(surface, bent.at(centre)), atRadius = heightOf(surface, bent.at(neighbour));
    // Makes sure the drag really bent the sheet before the ratio below divides by this height.
    ASSERT_GT(std::fabs(atCentre), 1);
    EXPECT_NEAR(atRadius / atCentre, std::exp(-0.5f), 0.02);
    // Moves only along the normal.
    EXPECT_NEAR((bent.at(centre) - flat.at(centre)).length(), std::fabs(atCentre), 1e-3);
    EXPECT_NEAR(surface->bendWeight(0), 1, 1e-6);
    // The weight takes the squared distance, exp(-d² / (2 r²)), so passing r² gives exp(-0.5).
    EXPECT_NEAR(surface->bendWeight(surface->radius() * surface->radius()), std::exp(-0.5f), 1e-6);

    // A corner press records the whole sheet; its drag trims.
    const QVector2D handle = exactScreenOf(corner(2));
    hoverAt(handle);
    ASSERT_TRUE(surface->hasHoveredCorner());
    pressAt(handle);
    EXPECT_EQ(view->host()->undoStack().last().at(0)->kind(), int(UndoStep::KnifeExists));
    const QVector2D inside = exactScreenOf(onPlane(c.x() + 2, c.y() + 2));
    dragTo(inside);
    releaseAt(inside);
    EXPECT_LT(surface->gridSize().x(), size.x());

    // The first undo brings back the grid that the trim cut down, with its bending; the second
    // takes out the bending itself. Positions are compared exactly because undo restores stored
    // values instead of recomputing them.
    view->undo();
    EXPECT_EQ(surface->gridSize(), size);
    EXPECT_EQ(positionsOf(surface), bent);
    view->undo();
    EXPECT_EQ(positionsOf(surface), flat);
    view->redo();
    EXPECT_EQ(positionsOf(surface), bent);
}

TEST_F(KnifeTest, TheSheetIsOrangeUnderTheBrushWithGreenHandlesTheHoveredOneRed)
{
    // Inside the clipping box, which reaches 3 units beyond the cube; the handles show beyond it.
    surface->setRadius(1);
    // The cube's front is at 3.9, so the clipping box ends at 6.9. A sheet at 6 is drawn, while
    // the usual 8 would lie outside.
    facingSheet(6);
    // Small enough that the handles stay clear of the corner pictures.
    view->scene()->camera().setZoom(0.5f);
    grab();
    const QVector2D middle = (surface->minimum() + surface->maximum()) / 2;
    // Inside a cell, away from the wire frame.
    const QVector2D centre = middle + surface->cellSize() * 0.3f;
    // The far point lies about 3.6 brush radii from the centre, where the highlight has run out.
    const QVector3D at = onPlane(centre.x(), centre.y()), far = onPlane(centre.x() + 3.6f, centre.y() + 0.2f);
    hoverAt(exactScreenOf(at));
    ASSERT_TRUE(surface->brushVisible());
    QImage image = grab();
    EXPECT_TRUE(isOrange(image.pixelColor(exactScreenOf(at).toPoint()))) << image.pixelColor(exactScreenOf(at).toPoint()).name().toStdString();
    EXPECT_TRUE(isFarEntry(image.pixelColor(exactScreenOf(far).toPoint())));
    for (int c = 0; c < 4; ++c)
        EXPECT_TRUE(isGreen(image.pixelColor(exactScreenOf(corner(c)).toPoint()))) << c;

    // Off the sheet the brush goes: the whole sheet shows the far end of the highlight.
    float left = FLT_MAX;
    for (int c = 0; c < 4; ++c)
        left = std::min(left, exactScreenOf(corner(c)).x());
    // Twenty pixels left of the leftmost handle is beyond the ten pixel reach of the corners too,
    // so neither the brush nor a handle is active.
    hoverAt(QVector2D(left - 20, exactScreenOf(at).y()));
    EXPECT_FALSE(surface->brushVisible());
    image = grab();
    EXPECT_TRUE(isFarEntry(image.pixelColor(exactScreenOf(at).toPoint())));

    hoverAt(exactScreenOf(corner(1)));
    ASSERT_EQ(surface->hoveredCorner(), 1);
    image = grab();
    EXPECT_TRUE(isRed(image.pixelColor(exactScreenOf(corner(1)).toPoint())));
    EXPECT_TRUE(isGreen(image.pixelColor(exactScreenOf(corner(3)).toPoint())));
    EXPECT_TRUE(isFarEntry(image.pixelColor(exactScreenOf(at).toPoint())));
}

TEST_F(KnifeTest, TwoClicksMakeTheSheetAndTwoAtOneSpotCancelTheStroke)
{
    const QVector3D a(-2, -1, cubeHigh.z()), b(3, 2, cubeHigh.z());
    clickAt(exactScreenOf(a));
    // After the first click the stroke already has both its ends; current is the index of the end
    // that follows the pointer, here the second.
    ASSERT_EQ(knife->stroke()->points().size(), 2);
    EXPECT_EQ(knife->stroke()->current(), 1);
    EXPECT_EQ(knife->stroke()->modelId(), idOf(cube));
    ASSERT_EQ(view->host()->undoStack().size(), 1);
    // The group is read before the next click, since pushing onto the stack may invalidate the
    // reference.
    const SceneToolHost::Group &group = view->host()->undoStack().last();
    // Starting a stroke records the sheet and the labels together, so one undo brings both back.
    ASSERT_EQ(group.size(), 2);
    EXPECT_EQ(group.at(0)->kind(), int(UndoStep::KnifeExists));
    EXPECT_EQ(group.at(1)->kind(), int(UndoStep::KnifeInfo));
    hoverAt(exactScreenOf(b));
    EXPECT_LT((knife->stroke()->points().at(1) - b).length(), 0.05);
    clickAt(exactScreenOf(b));
    EXPECT_TRUE(knife->stroke()->points().isEmpty());
    ASSERT_FALSE(surface->isEmpty());
    EXPECT_EQ(surface->modelId(), idOf(cube));
    // The plane holds both ends and the eye.
    const QVector4D plane = surface->plane();
    // Points on the plane satisfy dot(normal, p) = w. Since the eye lies in it, the sheet is seen
    // edge-on from where it was drawn.
    for (const QVector3D &p : {a, b, view->scene()->camera().position()})
        EXPECT_NEAR(QVector3D::dotProduct(plane.toVector3D(), p), plane.w(), 0.05);

    knife->setActive(false);
    knife->setActive(true);
    EXPECT_TRUE(view->host()->undoStack().isEmpty());
    clickAt(exactScreenOf(a));
    clickAt(exactScreenOf(a));
    EXPECT_TRUE(knife->stroke()->points().isEmpty());
    EXPECT_TRUE(surface->isEmpty());
    // The cancelled stroke leaves the record of its first click on the stack; the second click
    // adds none.
    EXPECT_EQ(view->host()->undoStack().size(), 1);
    // A press beside every model starts nothing and is left to navigation.
    clickAt(QVector2D(10, 10));
    EXPECT_TRUE(knife->stroke()->points().isEmpty());
    EXPECT_EQ(view->host()->undoStack().size(), 1);
}

TEST_F(KnifeTest, AltWheelScalesTheRadiusNeverBelowOneAndThePlainWheelZooms)
{
    struct Case {
        float start;
        QPoint delta;
        float radius;
    };
    // X11 turns the wheel into a horizontal one while Alt is held.
    const Case cases[] = {{10, {120, 0}, 10.6f}, {10, {-120, 0}, 9.4f}, {10, {0, 120}, 10.6f}, {1.02f, {-120, 0}, 1}};
    for (const Case &test : cases) {
        surface->setRadius(test.start);
        wheel(test.delta, Qt::AltModifier);
        EXPECT_NEAR(surface->radius(), test.radius, 1e-5) << test.start << " " << test.delta.x();
    }
    surface->setRadius(10);
    const float zoom = view->scene()->camera().zoom();
    wheel(QPoint(0, 120), Qt::NoModifier);
    EXPECT_EQ(surface->radius(), 10);
    EXPECT_NE(view->scene()->camera().zoom(), zoom);
}

TEST_F(KnifeTest, TheMenuOffersExecuteOnlyWithASheetAndAnAcceptedRadiusSticks)
{
    const QVector2D at = exactScreenOf(QVector3D(1, 1, cubeHigh.z()));
    // No sheet exists yet, so only the radius entry may show.
    QStringList entries = menuAt(at);
    EXPECT_TRUE(entries.contains(QStringLiteral("Scalpel: set radius")));
    EXPECT_FALSE(entries.contains(QStringLiteral("Scalpel: execute")));
    facingSheet();
    entries = menuAt(at);
    EXPECT_TRUE(entries.contains(QStringLiteral("Scalpel: set radius")));
    EXPECT_TRUE(entries.contains(QStringLiteral("Scalpel: execute")));
    {
        // Declared before the menu call so that it is ready when the entry opens its dialog. The
        // dialog starts out with the current radius, 10.
        DialogDriver driver(QStringLiteral("4.5"));
        menuAt(at, QStringLiteral("Scalpel: set radius"));
        EXPECT_EQ(driver.title, QStringLiteral("Set radius"));
        EXPECT_EQ(driver.shownText.toFloat(), 10);
    }
    EXPECT_EQ(surface->radius(), 4.5f);
    {
        // This time the dialog is not accepted, so the 7 typed into it must leave the radius at
        // 4.5 and the sheet in place.
        DialogDriver driver(QStringLiteral("7"), false);
        menuAt(at, QStringLiteral("Scalpel: set radius"));
    }
    EXPECT_EQ(surface->radius(), 4.5f);
    EXPECT_FALSE(surface->isEmpty());
}

TEST_F(KnifeTest, ACubeCutInHalfGivesTwoLabelledPiecesInItsColourAndALighterOne)
{
    cutCubeInHalf();
    Scene *scene = view->scene();
    ASSERT_EQ(scene->count(), 2);
    // Executing uses up the sheet, so a second execute needs a new stroke.
    EXPECT_TRUE(surface->isEmpty());
    EXPECT_EQ(scene->modelInfo(0).name, QStringLiteral("Cube (1)"));
    EXPECT_EQ(scene->modelInfo(1).name, QStringLiteral("Cube (2)"));
    EXPECT_EQ(scene->modelInfo(0).structurePath, QStringLiteral("Cube (1) index 1"));
    EXPECT_EQ(scene->modelInfo(1).structurePath, QStringLiteral("Cube (2) index 2"));
    EXPECT_EQ(scene->model(0)->material().diffuse, cubeColor);
    EXPECT_EQ(scene->model(1)->material().diffuse, cubeColor.lighter(120));
    ASSERT_EQ(knife->labels()->labels().size(), 2);
    double shares = 0;
    for (int i = 0; i < 2; ++i) {
        const Label label = parseLabel(knife->labels()->labels().at(i).text);
        EXPECT_EQ(label.name, scene->modelInfo(i).name);
        EXPECT_NEAR(label.share, 50, 0.5);
        // The cube holds 1000 cubic units and each half 500, shown as 0.50 ml. The value is parsed
        // from two decimals, so it can be compared exactly.
        EXPECT_EQ(label.volume, 0.5);
        shares += label.share;
        // On the piece.
        const QVector3D p = knife->labels()->labels().at(i).position;
        const QVector3D lo = scene->model(i)->geometry()->minBound(), hi = scene->model(i)->geometry()->maxBound();
        EXPECT_TRUE(p.x() >= lo.x() - 1e-3 && p.x() <= hi.x() + 1e-3 && p.y() >= lo.y() - 1e-3 && p.y() <= hi.y() + 1e-3);
    }
    // Each share is rounded to two decimals on its own, so the sum may miss 100 by a hundredth or
    // so.
    EXPECT_NEAR(shares, 100, 0.05);
    EXPECT_EQ(infoText(), knife->labels()->text());
    EXPECT_TRUE(infoText().startsWith(QStringLiteral("Cutting result:\nCube (1): ")));
    // The texts stand above their points in the inverted background: black on white.
    const QImage image = grab();
    for (const Knife::InfoLabel &label : knife->labels()->labels()) {
        const QPoint anchor = exactScreenOf(label.position).toPoint();
        int dark = 0;
        // Scans a strip from 12 to 30 pixels above the anchor and 60 to either side, counting dark
        // pixels. Finding more than 20 shows that text is drawn there without depending on the
        // font's exact shapes.
        for (int y = anchor.y() - 30; y <= anchor.y() - 12; ++y)
            for (int x = anchor.x() - 60; x <= anchor.x() + 60; ++x) {
                const QColor c = image.pixelColor(x, y);
                dark += c.red() < 60 && c.green() < 60 && c.blue() < 60;
            }
        EXPECT_GT(dark, 20);
    }
}

TEST_F(KnifeTest, PiecesAreNumberedOnAndLabelsTakeTheFirstDividedModelWhenTheStrokeModelIsWhole)
{
    Scene *scene = view->scene();
    // Without the cube the three boxes take indices 0, 1 and 2, so index 1 below is the middle
    // one.
    scene->removeModel(cube);
    const float spans[3][2] = {{-21.3f, -11.3f}, {-6.1f, 5.9f}, {10.7f, 20.7f}};
    const char *names[3] = {"Left", "Middle", "Right"};
    for (int m = 0; m < 3; ++m) {
        const int index = addGridBox(QVector3D(spans[m][0], cubeLow.y(), cubeLow.z()),
                                 QVector3D(spans[m][1], cubeHigh.y(), cubeHigh.z()));
        scene->modelInfo(index).name = QLatin1String(names[m]);
    }
    // Cuts at y = 0.7, halfway between -4.3 and 5.7, so it crosses all three boxes.
    const QVector4D plane(0, 1, 0, 0.7f);
    struct Case {
        bool middleHidden;
        QStringList paths;
    };
    const Case cases[] = {
        {false, {"Left (1) index 3", "Left (2) index 4", "Middle (1) index 5", "Middle (2) index 6", "Right (1) index 7",
                 "Right (2) index 8"}},
        {true, {"Left (1) index 3", "Left (2) index 4", "Right (1) index 5", "Right (2) index 6"}},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.middleHidden ? "stroke model hidden" : "all divided");
        scene->modelInfo(1).visible = !test.middleHidden;
        const int middle = idOf(1);
        // Read before the cut, which replaces a divided model by its pieces.
        const float middleVolume = scene->model(1)->geometry()->volume();
        surface->build(plane, middle);
        knife->execute();
        QStringList paths;
        // Only pieces made by a cut carry " index " in their path, so an undivided model is left
        // out. After the undos the second case starts at 3 again.
        for (int m = 0; m < scene->count(); ++m)
            if (scene->modelInfo(m).structurePath.contains(QStringLiteral(" index ")))
                paths << scene->modelInfo(m).structurePath;
        EXPECT_EQ(paths, test.paths);
        ASSERT_EQ(knife->labels()->labels().size(), 2);
        const Label first = parseLabel(knife->labels()->labels().at(0).text);
        const Label second = parseLabel(knife->labels()->labels().at(1).text);
        const QString labelled = test.middleHidden ? QStringLiteral("Left") : QStringLiteral("Middle");
        EXPECT_EQ(first.name, labelled + QStringLiteral(" (1)"));
        EXPECT_EQ(second.name, labelled + QStringLiteral(" (2)"));
        // Against the stroke model's volume in both cases.
        EXPECT_NEAR(first.share + second.share, 100 * (test.middleHidden ? 1.0 / 1.2 : 1.0), 0.05);
        // The label's volume is rounded to 0.01 ml, so it may be 0.005 ml off. In percent of the
        // reference that is 0.5 / volume, about 0.42 for 1.2 ml; the extra 0.01 covers the
        // rounding of the share.
        EXPECT_NEAR(first.share, first.volume * 100 / middleVolume, 0.5 / middleVolume + 0.01);
        // A divided model's id leaves the scene, while the hidden one was not cut and keeps its
        // id.
        EXPECT_EQ(scene->indexOf(middle) >= 0, test.middleHidden);
        // Back to the three boxes for the next case.
        view->undo();
        view->undo();
        QStringList names;
        for (int m = 0; m < scene->count(); ++m)
            names << scene->modelInfo(m).name;
        names.sort();
        EXPECT_EQ(names, (QStringList{"Left", "Middle", "Right"}));
    }
}

TEST_F(KnifeTest, UndoTakesTheLabelsThenTheCutRedoRepeatsAndSwitchingOffForgetsTheScalpel)
{
    cutCubeInHalf();
    Scene *scene = view->scene();
    ASSERT_EQ(scene->count(), 2);
    view->undo();
    EXPECT_TRUE(knife->labels()->labels().isEmpty());
    EXPECT_EQ(scene->count(), 2);
    view->undo();
    ASSERT_EQ(scene->count(), 1);
    EXPECT_EQ(scene->modelInfo(0).name, QStringLiteral("Cube"));
    EXPECT_EQ(scene->modelId(0), idOf(0));
    EXPECT_FALSE(surface->isEmpty());
    // Kept to check that a redo and another round of undo bring back the same sheet, not merely
    // some sheet.
    const QVector<QVector3D> sheet = positionsOf(surface);
    view->redo();
    EXPECT_EQ(scene->count(), 2);
    EXPECT_TRUE(surface->isEmpty());
    EXPECT_TRUE(knife->labels()->labels().isEmpty());
    view->redo();
    EXPECT_EQ(knife->labels()->labels().size(), 2);
    view->undo();
    view->undo();
    EXPECT_EQ(positionsOf(surface), sheet);

    // Off and on: the sheet, the stroke, the labels and their history go; the models stay.
    view->redo();
    view->redo();
    // Starts a stroke on one of the pieces, so that switching off has an unfinished stroke to
    // forget as well.
    clickAt(exactScreenOf(QVector3D(3, 1, cubeHigh.z())));
    EXPECT_FALSE(knife->stroke()->points().isEmpty());
    knife->setActive(false);
    knife->setActive(true);
    EXPECT_TRUE(knife->stroke()->points().isEmpty());
    EXPECT_TRUE(knife->labels()->labels().isEmpty());
    EXPECT_TRUE(surface->isEmpty());
    // Both stacks are searched, since a leftover record in either could bring back scalpel state
    // after the tool was switched off.
    for (const QList<SceneToolHost::Group> *stack : {&view->host()->undoStack(), &view->host()->redoStack()})
        for (const SceneToolHost::Group &group : *stack)
            for (const UndoStep *step : group)
                EXPECT_FALSE(knife->ownsUndoKind(step->kind()));
    // The cut's model records are not the scalpel's own and survive, so undo still joins the cube,
    // now without bringing the sheet back.
    view->undo();
    EXPECT_EQ(scene->count(), 1);
    EXPECT_TRUE(surface->isEmpty());
}

TEST_F(KnifeTest, AfterTheStrokeModelWentTheSharesAreThoseOfTheLabelledModelsOwnVolume)
{
    Scene *scene = view->scene();
    const int other = addGridBox(QVector3D(10.7f, cubeLow.y(), cubeLow.z()), QVector3D(22.7f, cubeHigh.y(), cubeHigh.z()));
    scene->modelInfo(other).name = QStringLiteral("Other");
    // A flat square, hidden, as the stroke's model.
    const QVector3D square[4] = {{-3, -3, 0}, {3, -3, 0}, {3, 3, 0}, {-3, 3, 0}};
    const unsigned indices[6] = {0, 1, 2, 0, 2, 3};
    const int flat = addMesh(square, 4, indices, 6, cubeColor);
    scene->modelInfo(flat).visible = false;
    // A reference volume of zero cannot be divided by, so the shares have to fall back on another
    // volume.
    ASSERT_EQ(scene->model(flat)->geometry()->volume(), 0);
    const int otherId = idOf(other);
    const float otherVolume = scene->model(other)->geometry()->volume();

    struct Case {
        const char *what;
        bool removeCube;
        int strokeModel;
    };
    // Ids are taken before the loop, because the first case removes the cube and indices shift
    // after that.
    const Case cases[] = {{"stroke model removed", true, idOf(cube)}, {"stroke model flat", false, idOf(flat)}};
    for (const Case &test : cases) {
        SCOPED_TRACE(test.what);
        // The sheet only crosses the other box.
        surface->build(QVector4D(1, 0, 0, 16.3f), test.strokeModel);
        // The sheet is built while its model still exists and the model is removed afterwards, so
        // execute meets an id that is no longer in the scene.
        if (test.removeCube)
            view->onRemoveModelsRequested({test.strokeModel});
        knife->execute();
        ASSERT_EQ(knife->labels()->labels().size(), 2);
        double shares = 0;
        for (const Knife::InfoLabel &info : knife->labels()->labels()) {
            // Checked on the raw text, which names the cause directly; the label pattern would
            // only report that the text did not parse.
            EXPECT_FALSE(info.text.contains(QStringLiteral("inf")) || info.text.contains(QStringLiteral("nan")));
            const Label label = parseLabel(info.text);
            EXPECT_TRUE(label.name.startsWith(QStringLiteral("Other (")));
            // The box is 12 units wide and cut at x = 16.3, which leaves 5.6 and 6.4 units, or
            // about 46.67 and 53.33 percent of its own 1.2 ml.
            EXPECT_NEAR(label.share, label.volume * 100 / otherVolume, 0.5 / otherVolume + 0.01);
            shares += label.share;
        }
        EXPECT_NEAR(shares, 100, 0.05);
        view->undo();
        view->undo();
        ASSERT_GE(scene->indexOf(otherId), 0);
    }

}


TEST_F(KnifeTest, APieceWithNoVertexFacingTheViewerIsLabelledToo)
{
    Scene *scene = view->scene();
    scene->removeModel(cube);
    // A tetrahedron: its normals and those its cut gains lean at most 55 degrees towards the
    // viewing axis, so no vertex passes the facing test.
    const QVector3D corners[4] = {{6, 6, 6}, {6, -6, -6}, {-6, 6, -6}, {-6, -6, 6}};
    QVector<unsigned> indices;
    // Each face is made of the three corners other than the opposite one.
    for (unsigned opposite = 0; opposite < 4; ++opposite) {
        unsigned face[3], n = 0;
        for (unsigned k = 0; k < 4; ++k)
            if (k != opposite)
                face[n++] = k;
        const QVector3D normal = QVector3D::crossProduct(corners[face[1]] - corners[face[0]], corners[face[2]] - corners[face[0]]);
        // A normal that points towards the opposite corner points inwards, and swapping two
        // corners turns it round. For the face opposite corner 0 the normal is (144, 144, 144) and
        // the product -3456, so that face is swapped.
        if (QVector3D::dotProduct(normal, corners[face[0]] - corners[opposite]) < 0)
            std::swap(face[1], face[2]);
        indices << face[0] << face[1] << face[2];
    }
    const int tetra = addMesh(corners, 4, indices.constData(), indices.size(), cubeColor);
    scene->modelInfo(tetra).name = QStringLiteral("Tetra");
    grab();

    // Apart the corner at (6, 6, 6). The pieces' normals come from the cut itself: the scene is
    // turned until none of them lies within the facing cone of the viewing axis.
    const QVector4D plane(QVector3D(1, 1, 0).normalized(), 7.2f / std::sqrt(2.0f));
    surface->build(plane, idOf(tetra));
    QVector<QVector3D> pieceNormals;
    {
        GLSL::makeCurrent();
        std::unique_ptr<GLMesh> cutting(surface->cutter(QMatrix4x4()));
        GLMesh a, b;
        // A trial cut into separate meshes: it yields the pieces' normals while the scene's model
        // stays whole for the real cut below.
        ASSERT_TRUE(scene->model(tetra)->geometry()->glMesh()->cutByMesh(cutting.get(), &a, &b));
        QVector<QVector3D> normals;
        for (GLMesh *piece : {&a, &b}) {
            piece->readNormals(normals);
            pieceNormals += normals;
        }
        GLSL::doneCurrent();
    }
    ASSERT_FALSE(pieceNormals.isEmpty());
    const QVector3D axis = -scene->camera().viewDirection();
    // The largest cosine between a turned normal and the direction to the viewer, which tells how
    // directly the best-facing vertex would look at the viewer.
    const auto mostFacing = [&](const QQuaternion &turn) {
        float most = -1;
        for (const QVector3D &normal : qAsConst(pieceNormals))
            most = std::max(most, QVector3D::dotProduct(turn.rotatedVector(normal).normalized(), axis));
        return most;
    };
    QQuaternion turn;
    bool found = false;
    for (int a = 0; a < 360 && !found; a += 15)
        for (int b = 0; b < 180 && !found; b += 15) {
            turn = QQuaternion::fromEulerAngles(float(b), float(a), 0);
            // The limit of 0.75 stays below the 0.8 checked after the real cut, so small
            // differences in the normals do not spoil the set-up.
            found = mostFacing(turn) < 0.75f;
        }
    ASSERT_TRUE(found);
    // Turned before executing, because the label's place depends on how the pieces face the viewer
    // at that moment.
    scene->transform().setRotation(turn);
    grab();
    knife->execute();
    ASSERT_EQ(scene->count(), 2);
    ASSERT_EQ(knife->labels()->labels().size(), 2);
    const QVector3D towardsViewer = -scene->camera().viewDirection();
    GLSL::makeCurrent();
    for (int piece = 0; piece < 2; ++piece) {
        QVector<QVector3D> normals;
        scene->model(piece)->geometry()->glMesh()->readNormals(normals);
        ASSERT_FALSE(normals.isEmpty());
        const QMatrix4x4 toWorld = scene->transform().matrix() * scene->modelMatrix(piece);
        // Confirms the premise on the real pieces: if a normal passed 0.8, the label could come
        // from the ordinary facing vertices and the test would prove nothing.
        for (const QVector3D &normal : qAsConst(normals))
            ASSERT_LE(QVector3D::dotProduct(toWorld.mapVector(normal).normalized(), towardsViewer), 0.8f);
        // The label stands on its piece.
        const QVector3D p = knife->labels()->labels().at(piece).position;
        const QVector3D lo = scene->model(piece)->geometry()->minBound(), hi = scene->model(piece)->geometry()->maxBound();
        for (int k = 0; k < 3; ++k) {
            EXPECT_GE(p[k], lo[k] - 1e-3) << piece << " " << k;
            EXPECT_LE(p[k], hi[k] + 1e-3) << piece << " " << k;
        }
        // Where the view ray through the piece first meets it: on the surface the viewer sees.
        QVector3D seen;
        // Casts a ray through the label's screen position. A label on the far side or inside the
        // piece would lie behind the first hit and fail the distance check.
        ASSERT_TRUE(scene->pickPoint(exactScreenOf(p), seen));
        EXPECT_LT(seen.distanceToPoint(p), 0.05f);
        EXPECT_TRUE(knife->labels()->labels().at(piece).text.startsWith(QStringLiteral("Tetra (%1): ").arg(piece + 1)));
    }
    GLSL::doneCurrent();
}

TEST_F(KnifeTest, AModelThatCannotBeCutIsNamedInAWarningAndTheOthersAreCut)
{
    Scene *scene = view->scene();
    // An open square: no inside to split.
    const QVector3D square[4] = {{-3, -3, 0}, {3, -3, 0}, {3, 3, 0}, {-3, 3, 0}};
    const unsigned indices[6] = {0, 1, 2, 0, 2, 3};
    const int open = addMesh(square, 4, indices, 6, cubeColor);
    scene->modelInfo(open).name = QStringLiteral("Sheet");
    surface->build(QVector4D(1, 0, 0, 0), idOf(cube));
    knife->execute();
    QMessageBox *box = nullptr;
    // The warning is not modal, so execute returns without waiting for an answer; this polls while
    // events are processed until the box shows.
    QTRY_VERIFY((box = view->findChild<QMessageBox *>()) && box->isVisible());
    EXPECT_FALSE(box->isModal());
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Warning"));
    EXPECT_EQ(box->text(), QStringLiteral("Cutting by scalpel caused error. Problem model: 'Sheet'."));
    QStringList names;
    for (int m = 0; m < scene->count(); ++m)
        names << scene->modelInfo(m).name;
    // The model that failed stays where it was, and the cube's pieces come after it.
    EXPECT_EQ(names, (QStringList{"Sheet", "Cube (1)", "Cube (2)"}));
    EXPECT_EQ(knife->labels()->labels().size(), 2);
    box->close();
}

TEST_F(KnifeTest, ANameWithPlaceholdersStaysAsItIsInThePiecesAndLabels)
{
    Scene *scene = view->scene();
    // The name holds the same place markers that Qt's arg() replaces. A name put into a text
    // before further arguments would have them filled in with numbers.
    scene->modelInfo(cube).name = QStringLiteral("Lobe %1%2");
    surface->build(QVector4D(1, 0, 0, 0), idOf(cube));
    knife->execute();
    ASSERT_EQ(scene->count(), 2);
    EXPECT_EQ(scene->modelInfo(0).name, QStringLiteral("Lobe %1%2 (1)"));
    EXPECT_EQ(scene->modelInfo(1).structurePath, QStringLiteral("Lobe %1%2 (2) index 2"));
    ASSERT_EQ(knife->labels()->labels().size(), 2);
    // The share's percent sign follows a name that has percent signs too; the pattern still splits
    // correctly, because the name runs up to the last ": ".
    const Label label = parseLabel(knife->labels()->labels().at(1).text);
    EXPECT_EQ(label.name, QStringLiteral("Lobe %1%2 (2)"));
    EXPECT_NEAR(label.share, 50, 0.5);
}
