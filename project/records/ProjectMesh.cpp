#include "project/records/ProjectMesh.h"

#include "project/records/ProjectFiles.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

bool isTrueText(const QString &text)
{
    return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

} // namespace

bool ProjectMesh::read(QXmlStreamReader &reader)
{
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.isStartElement()) {
            const QStringRef element = reader.name();
            if (element == QLatin1String("mesh"))
                file = reader.attributes().value(QLatin1String("file")).toString();
            else if (element == QLatin1String("matrix"))
                readMatrixElement(reader, matrix);
            else if (element == QLatin1String("visible"))
                visible = isTrueText(reader.readElementText(QXmlStreamReader::SkipChildElements));
        } else if (reader.isEndElement() && reader.name() == QLatin1String("mesh")) {
            break;
        }
        reader.readNext();
    }
    return true;
}

bool ProjectMesh::write(QXmlStreamWriter &writer) const
{
    writer.writeStartElement(QStringLiteral("mesh"));
    // Every structure's mesh is saved under this one name in the structure's own folder.
    writer.writeAttribute(QStringLiteral("file"), QStringLiteral("mesh.ply"));
    writeMatrixElement(writer, matrix);
    writer.writeTextElement(QStringLiteral("visible"), visible ? QStringLiteral("true") : QStringLiteral("false"));
    writer.writeEndElement();
    return true;
}
