#include "project/records/ProjectRecord.h"

#include "project/records/ProjectElement.h"
#include "foundation/SharedConstants.h"

#include <QDebug>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

float floatAttribute(const QXmlStreamAttributes &attributes, const char *name)
{
    bool ok = false;
    const float value = attributes.value(QLatin1String(name)).toFloat(&ok);
    return ok ? value : 0.0f;
}

QVector3D pointAttributes(const QXmlStreamAttributes &attributes)
{
    return QVector3D(floatAttribute(attributes, "x"), floatAttribute(attributes, "y"),
                     floatAttribute(attributes, "z"));
}

void writePoint(QXmlStreamWriter &writer, const QString &element, const QVector3D &point)
{
    writer.writeStartElement(element);
    writer.writeAttribute(QStringLiteral("x"), QString::number(point.x(), 'g', 6));
    writer.writeAttribute(QStringLiteral("y"), QString::number(point.y(), 'g', 6));
    writer.writeAttribute(QStringLiteral("z"), QString::number(point.z(), 'g', 6));
    writer.writeEndElement();
}

} // namespace

bool ProjectSegmentationEntry::read(QXmlStreamReader &reader)
{
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.isStartElement() && reader.name() == QLatin1String("segmentation")) {
            const QXmlStreamAttributes attributes = reader.attributes();
            path = attributes.value(QLatin1String("path")).toString();
            seriesUid = attributes.value(QLatin1String("series_uid")).toString();
        } else if (reader.isEndElement() && reader.name() == QLatin1String("segmentation")) {
            break;
        }
        reader.readNext();
    }
    return true;
}

bool ProjectMarker::read(QXmlStreamReader &reader)
{
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.isStartElement()) {
            const QStringRef element = reader.name();
            if (element == QLatin1String("position"))
                position = pointAttributes(reader.attributes());
            else if (element == QLatin1String("normal"))
                normal = pointAttributes(reader.attributes());
            else if (element == QLatin1String("text"))
                text = reader.readElementText(QXmlStreamReader::SkipChildElements);
        } else if (reader.isEndElement() && reader.name() == QLatin1String("marker")) {
            break;
        }
        reader.readNext();
    }
    return true;
}

bool ProjectDisplayOrder::read(QXmlStreamReader &reader)
{
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.isStartElement() && reader.name() == QLatin1String("segments_display_order")) {
            const QXmlStreamAttributes attributes = reader.attributes();
            seriesUid = attributes.value(QLatin1String("series_uid")).toString();
            bool ok = false;
            number = attributes.value(QLatin1String("number_within_series")).toInt(&ok);
            if (!ok) {
                number = 0;
                qWarning() << "Unable to read seriesUid. Unable to read seriesUid";
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1String("segments_display_order")) {
            break;
        }
        reader.readNext();
    }
    return true;
}

bool ProjectRecord::read(QXmlStreamReader &reader)
{
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.isStartElement()) {
            const QStringRef element = reader.name();
            if (element == QLatin1String("project")) {
                ProjectElement::readNameAndDate(reader.attributes(), name, date);
            } else if (element == QLatin1String("segmentation")) {
                segmentations.append(ProjectSegmentationEntry());
                segmentations.last().read(reader);
            } else if (element == QLatin1String("segments_display_order")) {
                displayOrder.append(ProjectDisplayOrder());
                displayOrder.last().read(reader);
            } else if (element == QLatin1String("dicom")) {
                readDicomElement(reader);
            } else if (element == QLatin1String("marker")) {
                markers.append(ProjectMarker());
                markers.last().read(reader);
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1String("project")) {
            break;
        }
        reader.readNext();
    }
    return true;
}

bool ProjectRecord::readDicomElement(QXmlStreamReader &reader)
{
    dicomIndexPath = reader.attributes().value(QLatin1String("path")).toString();
    return true;
}

bool ProjectRecord::write(QXmlStreamWriter &writer) const
{
    ProjectElement::writeStart(writer, name);
    for (const ProjectSegmentationEntry &entry : segmentations) {
        writer.writeStartElement(QStringLiteral("segmentation"));
        writer.writeAttribute(QStringLiteral("path"), entry.path);
        writer.writeAttribute(QStringLiteral("series_uid"), entry.seriesUid);
        writer.writeEndElement();
    }
    for (const ProjectDisplayOrder &order : displayOrder) {
        writer.writeStartElement(QStringLiteral("segments_display_order"));
        writer.writeAttribute(QStringLiteral("series_uid"), order.seriesUid);
        writer.writeAttribute(QStringLiteral("number_within_series"), QString::number(order.number));
        writer.writeEndElement();
    }
    writer.writeStartElement(QStringLiteral("dicom"));
    // The saved project's index always lies here, whatever the record was read from.
    writer.writeAttribute(QStringLiteral("path"), ::dicomIndexPath);
    writer.writeEndElement();
    if (!markers.isEmpty()) {
        writer.writeStartElement(QStringLiteral("markers"));
        for (const ProjectMarker &marker : markers) {
            writer.writeStartElement(QStringLiteral("marker"));
            writePoint(writer, QStringLiteral("position"), marker.position);
            writer.writeTextElement(QStringLiteral("text"), marker.text);
            writePoint(writer, QStringLiteral("normal"), marker.normal);
            writer.writeEndElement();
        }
        writer.writeEndElement();
    }
    writer.writeEndElement();
    return true;
}
