#pragma once

#include <QDateTime>
#include <QString>

class QXmlStreamAttributes;
class QXmlStreamWriter;

// The "project" element that heads both the top-level "project.xml" and each segmentation's
// own file: the project's name and the date the file was written.
namespace ProjectElement {

// The name and date from the element's attributes (an invalid date where it has none).
void readNameAndDate(const QXmlStreamAttributes &attributes, QString &name, QDateTime &date);

// Starts the element with the name, dated now; the caller writes its children and ends it.
void writeStart(QXmlStreamWriter &writer, const QString &name);

} // namespace ProjectElement
