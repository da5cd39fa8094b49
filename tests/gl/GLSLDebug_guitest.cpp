/*
 * Draws debug lines, points, texts and messages through whole frames and judges them by the pixel
 * rows they light. The elements wait in one list in the shared GLSL state: they are added before
 * or during a frame, drawn by it, and dropped once their lifetime is over. frame() renders one
 * external into the fixture's target and returns the image with its top row first; litRows()
 * reduces that to row numbers.
 */
#include "gl/GLSLDebug.h"
#include "gl/GLSLExternal.h"
#include "gl/GLSLState.h"
#include "gl/matrix/GLSLMatrixStack.h"
#include "tests/gl/GLTestFixture.h"

#include <QFontMetrics>
#include <QThread>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

constexpr int side = 64;

class GLSLDebugTest : public gltest::GLFixture {
protected:
    void SetUp() override
    {
        gltest::GLFixture::SetUp();
        if (HasFatalFailure())
            return;
        // Identity stacks make 3D coordinates clip space: -1 to 1 spans the 64 pixels of the
        // target.
        GLSL::resetMatrixStacks();
        target = makeTarget(side, side);
    }
    void TearDown() override
    {
        // Elements with lifetime -1 would otherwise stay in the shared list and be drawn in the
        // next test. The target is released before the base fixture's own teardown, while the
        // context is still there.
        GLSL::state()->debugElements.clear();
        target.reset();
        gltest::GLFixture::TearDown();
    }

    QImage frame(GLSLExternal &external, const std::function<void()> &draw = nullptr)
    {
        // signalDraw comes once per pass, so draw may run several times in one frame.
        const auto connection = QObject::connect(&external, &GLSLExternal::signalDraw, [&] {
            if (draw)
                draw();
        });
        f->glClearColor(0, 0, 0, 1);
        external.render(false, target.get());
        QObject::disconnect(connection);
        target->bind();
        QImage image(side, side, QImage::Format_RGBA8888);
        f->glReadPixels(0, 0, side, side, GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
        return image.mirrored();
    }

    static bool litAt(const QImage &image, int x, int y) { return qRed(image.pixel(x, y)) > 0; }

    std::unique_ptr<QOpenGLFramebufferObject> target;
};

// Rows (from the top) holding any lit pixel.
std::vector<int> litRows(const QImage &image)
{
    std::vector<int> rows;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qRed(image.pixel(x, y)) > 60) {
                rows.push_back(y);
                break;
            }
    return rows;
}

} // namespace

TEST_F(GLSLDebugTest, LifetimeZeroOutsideAFrameLastsOneFrame)
{
    GLSLExternal external(true);
    external.resize(side, side);
    // Horizontal line through the middle (clip space, identity stacks).
    GLSL::Debug::addLine(QVector3D(-0.9f, 0.01f, 0), QVector3D(0.9f, 0.01f, 0), Qt::white, 0);
    GLSL::Debug::addText2D(QVector2D(20, 10), QStringLiteral("never"), Qt::white, 0);
    EXPECT_EQ(GLSL::state()->debugElements.size(), 2u);
    const QImage first = frame(external);
    EXPECT_TRUE(GLSL::state()->debugElements.empty());
    // y = 0.01 lies (0.01 + 1) / 2 * 64 = 32.3 rows above the bottom, which is row 31 from the
    // top; either row beside the middle is accepted.
    EXPECT_TRUE(litAt(first, side / 2, side / 2 - 1) || litAt(first, side / 2, side / 2));
    // One lit row means the line alone: the ownerless text would have lit rows of its own.
    EXPECT_EQ(litRows(first).size(), 1u);
    const QImage second = frame(external);
    EXPECT_TRUE(litRows(second).empty());
}

TEST_F(GLSLDebugTest, ElementsWithoutOwnerDrawIn3DOnlyAndInEveryExternal)
{
    GLSLExternal a(true), b(false);
    a.resize(side, side);
    b.resize(side, side);
    GLSL::Debug::addPoint(QVector3D(-0.5f, -0.5f, 0), Qt::white, -1);
    GLSL::Debug::addLine2D(QVector2D(0, 5), QVector2D(60, 5), Qt::white, -1);
    GLSL::Debug::addMessage(QStringLiteral("no owner"), Qt::white, -1);
    for (GLSLExternal *external : {&a, &b}) {
        const QImage image = frame(*external);
        const std::vector<int> rows = litRows(image);
        // Only the point: a sphere of 4 pixels around (16, 48).
        ASSERT_FALSE(rows.empty());
        // The 2D line at y = 5 or a message would light rows near the top, so this bound also
        // shows that neither was drawn.
        EXPECT_GE(rows.front(), 44);
        EXPECT_LE(rows.back(), 51);
    }
    EXPECT_EQ(GLSL::state()->debugElements.size(), 3u);
}

TEST_F(GLSLDebugTest, MessagesFormAColumnInEachTransparentPass)
{
    GLSLExternal external(true);
    external.resize(side, side);
    GLSLState *s = GLSL::state();
    const int line = s->fontMetrics->height();
    bool added = false;
    std::vector<QVector2D> cursors;
    const QImage image = frame(external, [&] {
        // Added from inside the frame, the messages belong to this external; the flag keeps later
        // passes from adding them again.
        if (!added) {
            GLSL::Debug::addMessage(QStringLiteral("IIII"), Qt::white, -1);
            GLSL::Debug::addMessage(QStringLiteral("IIII"), Qt::white, -1);
            added = true;
        }
        if (GLSL::passKind() == GLSLTransparentPass)
            cursors.push_back(s->messageCursor);
    });
    const std::vector<int> rows = litRows(image);
    ASSERT_FALSE(rows.empty());
    EXPECT_GE(rows.front(), 5);
    EXPECT_LT(rows.back(), 5 + 2 * line);
    // Two separate runs of rows, one line height apart.
    int firstEnd = rows.front();
    // Walks to the end of the first message's unbroken rows, so that the next lit row is the start
    // of the second.
    while (std::find(rows.begin(), rows.end(), firstEnd + 1) != rows.end())
        ++firstEnd;
    const auto second = std::find_if(rows.begin(), rows.end(), [&](int r) { return r > firstEnd; });
    ASSERT_NE(second, rows.end());
    EXPECT_EQ(*second - rows.front(), line);
    // The column starts again at (5, 5) in every transparent pass.
    EXPECT_EQ(s->messageCursor, QVector2D(5, 5 + 2 * line));
    // Seen when each transparent pass begins: what the previous pass's column left, never more.
    ASSERT_FALSE(cursors.empty());
    for (const QVector2D &cursor : cursors)
        EXPECT_LE(cursor.y(), 5 + 2 * line);
}

TEST_F(GLSLDebugTest, ExpiryFollowsElapsedTime)
{
    GLSLExternal external(false);
    external.resize(side, side);
    const qint64 created = GLSL::Debug::clockNow();
    GLSL::Debug::addPoint(QVector3D(0, 0, 0), Qt::white, 0.5);
    frame(external);
    // A loaded machine may take that long for a frame: only a quicker one proves anything.
    if (GLSL::Debug::clockNow() - created < 500) {
        EXPECT_EQ(GLSL::state()->debugElements.size(), 1u);
    }
    // The lifetime is in seconds, the clock in milliseconds. The point expires 500 ms after it was
    // added; sleeping until 520 ms after the earlier clock reading leaves a little margin. If 120
    // ms have gone, 400 are left.
    const qint64 left = created + 520 - GLSL::Debug::clockNow();
    if (left > 0)
        QThread::msleep(unsigned(left));
    frame(external);
    EXPECT_TRUE(GLSL::state()->debugElements.empty());
}
