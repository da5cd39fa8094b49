/*
 * Reads and writes the name and date attributes of a "project" element, leaving the movement
 * through the document to the caller.
 */
#include "project/records/ProjectElement.h"

#include "foundation/SharedConstants.h"

#include <QXmlStreamAttributes>
#include <QXmlStreamWriter>

namespace ProjectElement {

void readNameAndDate(const QXmlStreamAttributes &attributes, QString &name, QDateTime &date)
{
    name = attributes.value(QLatin1String("name")).toString();
    // The text names no time zone, so the date is taken as local time.
    date = QDateTime::fromString(attributes.value(QLatin1String("date")).toString(),
                                 QStringLiteral("yyyy'.'MM'.'dd' 'HH':'mm':'ss"));
}

void writeStart(QXmlStreamWriter &writer, const QString &name)
{
    // Both attributes must be written before any child or text closes the start tag.
    writer.writeStartElement(QStringLiteral("project"));
    writer.writeAttribute(QStringLiteral("name"), name);
    writer.writeAttribute(QStringLiteral("date"), QDateTime::currentDateTime().toString(dateTimeFormat));
}

} // namespace ProjectElement
