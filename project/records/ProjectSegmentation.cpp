/*
 * Turns a segmentation's XML into its record and back. Both read loops work alike: look at the
 * token the reader stands on, hand known elements on, then step forward with readNext. Each loop
 * stops on its own closing tag without stepping past it, which leaves that step to the caller's
 * loop. Writing puts the matrix first and then the structures in list order.
 */
#include "project/records/ProjectSegmentation.h"

#include "project/records/ProjectElement.h"
#include "project/records/ProjectFiles.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

bool ProjectSegmentation::read(QXmlStreamReader &reader)
{
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.isStartElement()) {
            const QStringRef element = reader.name();
            if (element == QLatin1String("project")) {
                ProjectElement::readNameAndDate(reader.attributes(), name, date);
            } else if (element == QLatin1String("config")) {
                config.read(reader);
            } else if (element == QLatin1String("wl")) {
                windowLevel.read(reader);
            } else if (element == QLatin1String("matrix")) {
                readMatrixElement(reader, matrix);
            } else if (element == QLatin1String("segmentation")) {
                // The empty entry has to exist first, because readStructureEntry fills
                // structures.last(). The reader still stands on the "segmentation" start, so that
                // call can take the path attribute from it.
                structures.append(ProjectStructureEntry(QString(), ProjectStructure()));
                readStructureEntry(reader);
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1String("project")) {
            break;
        }
        reader.readNext();
    }
    return true;
}

bool ProjectSegmentation::readStructureEntry(QXmlStreamReader &reader)
{
    // This reference stays good only as long as nothing is appended to structures inside the loop.
    ProjectStructureEntry &entry = structures.last();
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.isStartElement()) {
            const QStringRef element = reader.name();
            if (element == QLatin1String("segmentation"))
                entry.first = reader.attributes().value(QLatin1String("path")).toString();
            else if (element == QLatin1String("structure"))
                entry.second.read(reader);
        } else if (reader.isEndElement() && reader.name() == QLatin1String("segmentation")) {
            break;
        }
        reader.readNext();
    }
    return true;
}

bool ProjectSegmentation::write(QXmlStreamWriter &writer) const
{
    ProjectElement::writeStart(writer, name);
    writeMatrixElement(writer, matrix);
    for (const ProjectStructureEntry &entry : structures)
        writeStructureEntry(writer, entry);
    // Closes the element begun by ProjectElement::writeStart, after the loop so that the
    // structures lie inside it.
    writer.writeEndElement();
    return true;
}

bool ProjectSegmentation::writeStructureEntry(QXmlStreamWriter &writer, const ProjectStructureEntry &entry) const
{
    writer.writeStartElement(QStringLiteral("segmentation"));
    writer.writeAttribute(QStringLiteral("path"), entry.first);
    entry.second.write(writer);
    writer.writeEndElement();
    return true;
}
