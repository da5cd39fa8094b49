/*
 * Reads and writes one structure with its name, visibility, colour, opacity and mesh reference.
 * Reading is a single token loop that tracks its nesting depth, so an element counts only as a
 * direct child of the structure, in whatever order the children come. A child that is absent
 * leaves its field as it was before the call.
 */
#include "project/records/ProjectStructure.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

bool ProjectStructure::read(QXmlStreamReader &reader)
{
    // depth 0: before the structure's start; 1: inside it, where its direct children start;
    // 2 and more: inside a child whose content is not ours.
    int depth = 0;
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.isStartElement()) {
            const QStringRef element = reader.name();
            if (depth == 0) {
                depth = 1;
            } else if (depth == 1 && element == QLatin1String("name")) {
                // readElementText stops on the child's end tag and the readNext below steps past
                // it. The end branch therefore never sees that tag, and depth rightly stays at 1.
                name = reader.readElementText(QXmlStreamReader::SkipChildElements);
            } else if (depth == 1 && element == QLatin1String("visible")) {
                visible = reader.readElementText(QXmlStreamReader::SkipChildElements)
                              .compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
            } else if (depth == 1 && element == QLatin1String("alpha")) {
                bool ok = false;
                const int value = reader.readElementText(QXmlStreamReader::SkipChildElements).toInt(&ok);
                // Text that is not an integer, including empty text, counts as fully opaque.
                alpha = ok ? value : 255;
            } else if (depth == 1 && element == QLatin1String("mesh")) {
                mesh.read(reader);
            } else {
                if (depth == 1 && element == QLatin1String("color")) {
                    const QXmlStreamAttributes attributes = reader.attributes();
                    const auto channel = [&attributes](const char *key) {
                        bool ok = false;
                        const int value = attributes.value(QLatin1String(key)).toInt(&ok);
                        return ok ? value : 0;
                    };
                    const int r = channel("r");
                    const int g = channel("g");
                    const int b = channel("b");
                    const auto inRange = [](int v) { return v >= 0 && v <= 255; };
                    // A missing or unreadable channel counts as 0, but one out of range drops the
                    // whole colour: r="300" g="10" b="10" leaves color untouched.
                    if (inRange(r) && inRange(g) && inRange(b))
                        color = QColor(r, g, b, 255);
                }
                // The colour's attributes do not consume the element, so it is counted like an
                // unknown child: its start takes depth from 1 to 2 and its end back to 1.
                ++depth;
            }
        } else if (reader.isEndElement()) {
            // Inside a foreign child depth is at least 2, so a nested element also called
            // "structure" does not end the loop.
            if (depth <= 1 && reader.name() == QLatin1String("structure"))
                break;
            if (depth > 1)
                --depth;
        }
        reader.readNext();
    }
    return true;
}

bool ProjectStructure::write(QXmlStreamWriter &writer) const
{
    writer.writeStartElement(QStringLiteral("structure"));
    writer.writeTextElement(QStringLiteral("name"), name);
    writer.writeTextElement(QStringLiteral("visible"), visible ? QStringLiteral("true") : QStringLiteral("false"));
    writer.writeStartElement(QStringLiteral("color"));
    writer.writeAttribute(QStringLiteral("r"), QString::number(color.red()));
    writer.writeAttribute(QStringLiteral("g"), QString::number(color.green()));
    writer.writeAttribute(QStringLiteral("b"), QString::number(color.blue()));
    writer.writeEndElement();
    writer.writeTextElement(QStringLiteral("alpha"), QString::number(alpha));
    mesh.write(writer);
    writer.writeEndElement();
    return true;
}
