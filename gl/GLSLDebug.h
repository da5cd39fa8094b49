#pragma once

#include <QColor>
#include <QString>
#include <QVector2D>
#include <QVector3D>

class GLSLExternal;

// Short-lived diagnostic drawings on top of a scene: lines, points, texts and a column of
// messages, each with a colour and a lifetime in seconds (negative: until shutdown). The frame
// draws them after its opaque pass and each transparent pass; an element shows only in the pass
// kind that suits it and for the render target current when it was added.
namespace GLSL::Debug {

class Element {
public:
    Element(const QColor &color, double seconds);
    virtual ~Element() = default;
    virtual void draw() = 0;

    bool expired = false;
    QColor color;
    // Milliseconds on a monotonic clock: lifetimes hold across midnight and clock changes.
    qint64 created;
    int lifetime;
    GLSLExternal *owner;
};

// Milliseconds of the monotonic clock the lifetimes are measured on.
qint64 clockNow();

void addLine2D(const QVector2D &p0, const QVector2D &p1, const QColor &color, double seconds);
void addLine(const QVector3D &p0, const QVector3D &p1, const QColor &color, double seconds);
void addPoint(const QVector3D &point, const QColor &color, double seconds);
void addMessage(const QString &text, const QColor &color, double seconds);
void addText2D(const QVector2D &position, const QString &text, const QColor &color, double seconds);
void addText(const QVector3D &position, const QString &text, const QColor &color, double seconds);

} // namespace GLSL::Debug

namespace GLSL {

// Expires, draws and deletes the debug elements; called by the frame.
void drawDebugElements();

} // namespace GLSL
