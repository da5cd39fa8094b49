/*
 * Keeps debug lines, points and texts in the GLSL state and draws them again until their time is
 * up. The add functions build an element, and the shared helper stores it and draws it at once;
 * drawDebugElements later goes through the stored list and drops what has expired. An element
 * remembers the external that was current when it was made, and its draw method checks that owner
 * and the pass. Lines and points appear in the opaque pass, texts in the transparent one.
 */
#include "gl/GLSLDebug.h"

#include "gl/GLSLShapes.h"
#include "gl/GLSLSpace.h"
#include "gl/GLSLState.h"
#include "gl/GLSLTextCache.h"

#include <QElapsedTimer>
#include <QFontMetrics>

#include <memory>

namespace {

using GLSL::Debug::Element;

bool ownerIsCurrent(const Element &e)
{
    return e.owner == GLSL::currentExternal();
}

class Line2D : public Element {
public:
    Line2D(const QVector2D &p0, const QVector2D &p1, const QColor &color, double seconds)
        : Element(color, seconds), p0(p0), p1(p1)
    {
    }
    // An element made while no external was current has no owner and is not drawn; 2D positions
    // mean something only within their own external.
    void draw() override
    {
        if (GLSL::passKind() == GLSLOpaquePass && owner && ownerIsCurrent(*this))
            GLSL::drawLine2D(p0, p1, color, 1);
    }
    QVector2D p0, p1;
};

class Line : public Element {
public:
    Line(const QVector3D &p0, const QVector3D &p1, const QColor &color, double seconds)
        : Element(color, seconds), p0(p0), p1(p1)
    {
    }
    // Unlike the 2D line, a line without an owner is drawn in every external, as long as one is
    // current.
    void draw() override
    {
        if (GLSL::passKind() == GLSLOpaquePass && GLSL::currentExternal() && (!owner || ownerIsCurrent(*this)))
            GLSL::drawLine(p0, p1, color, 1);
    }
    QVector3D p0, p1;
};

class Point : public Element {
public:
    Point(const QVector3D &point, const QColor &color, double seconds) : Element(color, seconds), point(point) {}
    void draw() override
    {
        if (GLSL::passKind() == GLSLOpaquePass && GLSL::currentExternal() && (!owner || ownerIsCurrent(*this)))
            GLSL::drawPoint(point, color, 4);
    }
    QVector3D point;
};

class Message : public Element {
public:
    Message(const QString &text, const QColor &color, double seconds) : Element(color, seconds), text(text) {}
    void draw() override
    {
        GLSLState *s = GLSL::state();
        if (GLSL::passKind() != GLSLTransparentPass || !owner || !ownerIsCurrent(*this) || !s->fontMetrics)
            return;
        // The text is placed half its size away from the cursor, and the cursor then moves by one
        // line height. For a text of 100 x 20 at (5, 5) that is (55, 15), and the next message
        // starts at y = 25. Messages that return early leave the cursor alone and so make no gap.
        const QVector2D half(float(s->fontMetrics->horizontalAdvance(text)) * 0.5f,
                             float(s->fontMetrics->height()) * 0.5f);
        GLSL::drawText2D(s->messageCursor + half, text, color, s->font);
        s->messageCursor.setY(s->messageCursor.y() + float(s->fontMetrics->height()));
    }
    QString text;
};

class Text2D : public Element {
public:
    Text2D(const QVector2D &position, const QString &text, const QColor &color, double seconds)
        : Element(color, seconds), position(position), text(text)
    {
    }
    void draw() override
    {
        if (GLSL::passKind() == GLSLTransparentPass && owner && ownerIsCurrent(*this))
            GLSL::drawText2D(position, text, color, GLSL::state()->font);
    }
    QVector2D position;
    QString text;
};

class Text : public Element {
public:
    Text(const QVector3D &position, const QString &text, const QColor &color, double seconds)
        : Element(color, seconds), position(position), text(text)
    {
    }
    void draw() override
    {
        if (GLSL::passKind() == GLSLTransparentPass && owner && ownerIsCurrent(*this))
            GLSL::drawText(position, text, color, QFont());
    }
    QVector3D position;
    QString text;
};

void add(std::unique_ptr<Element> element)
{
    GLSLState *s = GLSL::state();
    if (!s)
        return;
    // The pointer is taken before the move empties the unique_ptr. It stays valid when the vector
    // reallocates, since only the owning pointers move.
    Element *e = element.get();
    s->debugElements.push_back(std::move(element));
    e->draw();
}

} // namespace

namespace GLSL::Debug {

// Milliseconds since the first call, from a steady clock that changes of the system time do not
// disturb.
qint64 clockNow()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

Element::Element(const QColor &color, double seconds)
    : color(color), created(clockNow()), lifetime(int(seconds * 1000)), owner(GLSL::currentExternal())
{
}

void addLine2D(const QVector2D &p0, const QVector2D &p1, const QColor &color, double seconds)
{
    add(std::make_unique<Line2D>(p0, p1, color, seconds));
}

void addLine(const QVector3D &p0, const QVector3D &p1, const QColor &color, double seconds)
{
    add(std::make_unique<Line>(p0, p1, color, seconds));
}

void addPoint(const QVector3D &point, const QColor &color, double seconds)
{
    add(std::make_unique<Point>(point, color, seconds));
}

void addMessage(const QString &text, const QColor &color, double seconds)
{
    add(std::make_unique<Message>(text, color, seconds));
}

void addText2D(const QVector2D &position, const QString &text, const QColor &color, double seconds)
{
    add(std::make_unique<Text2D>(position, text, color, seconds));
}

void addText(const QVector3D &position, const QString &text, const QColor &color, double seconds)
{
    add(std::make_unique<Text>(position, text, color, seconds));
}

} // namespace GLSL::Debug

namespace GLSL {

void drawDebugElements()
{
    GLSLState *s = state();
    if (!s)
        return;
    pushClipPlanes(false);
    // Read once, so that all elements of this call are measured against the same time.
    s->debugClock = Debug::clockNow();
    // Messages start again from the corner in each call; otherwise they would wander further with
    // every redraw.
    s->messageCursor = QVector2D(5, 5);
    for (size_t i = 0; i < s->debugElements.size();) {
        Debug::Element &e = *s->debugElements[i];
        // A negative lifetime never runs out. A lifetime of 0 has run out by the first call, but
        // the element is still drawn once more below before it is removed.
        if (!e.expired && e.lifetime >= 0 && s->debugClock - e.created >= e.lifetime)
            e.expired = true;
        e.draw();
        // Erasing moves the next element to index i, so i goes up only when nothing was erased.
        if (e.expired)
            s->debugElements.erase(s->debugElements.begin() + std::ptrdiff_t(i));
        else
            ++i;
    }
    popClipPlanes();
}

} // namespace GLSL
