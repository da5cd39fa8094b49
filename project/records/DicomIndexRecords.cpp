/*
 * Turns the XML of a DICOM index into nested lists of patients, studies, series and images. Each
 * record's read() hands its element names and callbacks to one shared loop; the nested callback
 * appends a child and lets it read from the same reader. The reader's position is the state they
 * share: a child stops on its own end tag, and the parent's loop advances from there. The root
 * function starts a patient at each "PatientInfo" and may append to a list that already has
 * entries.
 */
#include "project/records/DicomIndexRecords.h"

#include "project/records/ProjectFiles.h"

#include <QStringList>
#include <QXmlStreamReader>

#include <functional>

namespace {

// The scheme all four record readers share. The reader's own element gives its "UID"; the
// nested record element (empty name for none) is handed to onNested, which returns on its end;
// every other element goes on a stack of open names, and character data is offered to onText
// with the innermost open name.
void readIndexRecord(QXmlStreamReader &reader, QLatin1String own, QLatin1String nested,
                     const std::function<void(const QString &)> &onUid,
                     const std::function<void()> &onNested,
                     const std::function<void(const QStringRef &, const QString &)> &onText)
{
    // Holds only field elements: the record's own element and the nested one are never pushed, so
    // an empty stack means the reader is directly inside the record.
    QStringList open;
    // Looks at the current token before advancing, because the caller leaves the reader on the
    // record's start tag and its "UID" would otherwise be skipped.
    while (!reader.atEnd() && !reader.hasError()) {
        switch (reader.tokenType()) {
        case QXmlStreamReader::StartElement:
            if (reader.name() == own) {
                // Patients pass no UID callback, and calling an empty std::function would throw.
                if (onUid)
                    onUid(reader.attributes().value(QLatin1String("UID")).toString());
            } else if (nested.size() > 0 && reader.name() == nested) {
                onNested();
            } else {
                open.append(reader.name().toString());
            }
            break;
        case QXmlStreamReader::EndElement:
            if (reader.name() == own)
                return;
            // The nested name was not pushed at its start, so its end must not pop a field either.
            if (nested.size() > 0 && reader.name() == nested)
                break;
            if (!open.isEmpty())
                open.removeLast();
            break;
        case QXmlStreamReader::Characters:
            // Drops text directly inside the record, such as the line breaks and indentation
            // between its fields.
            if (!open.isEmpty()) {
                // QStringRef only points at a string, so this local copy has to live until onText
                // returns.
                const QString innermost = open.last();
                onText(QStringRef(&innermost), reader.text().toString());
            }
            break;
        default:
            break;
        }
        reader.readNext();
    }
}

// Text that is empty, not a whole number or beyond the range of int gives 0, the same as a field
// that is absent: "12" gives 12, "12a" gives 0.
int decimalOrZero(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? value : 0;
}

} // namespace

QDate parseIndexDate(const QString &text)
{
    return QDate::fromString(text, QStringLiteral("yyyyMMdd"));
}

QTime parseIndexTime(const QString &text)
{
    // The quoted parts must match literally: "101530.250000" gives 10:15:30.250, while "101530"
    // and "101530.250100" give a null time.
    return QTime::fromString(text, QStringLiteral("HHmmss'.'zzz'000'"));
}

bool DicomIndexImage::read(QXmlStreamReader &reader)
{
    // The empty nested name switches off the nested branch, which is why an empty onNested can be
    // passed without ever being called.
    readIndexRecord(
        reader, QLatin1String("Image"), QLatin1String(),
        [this](const QString &value) { uid = value; }, {},
        [this](const QStringRef &field, const QString &text) {
            if (field == QLatin1String("Path"))
                path = text;
            else if (field == QLatin1String("SopClassUID"))
                sopClassUid = text;
            else if (field == QLatin1String("TransferSyntax"))
                transferSyntax = text;
            else if (field == QLatin1String("ImageNumber"))
                imageNumber = decimalOrZero(text);
            else if (field == QLatin1String("ImageDate"))
                imageDate = parseIndexDate(text);
            else if (field == QLatin1String("ImageTime"))
                imageTime = parseIndexTime(text);
        });
    return true;
}

bool DicomIndexSeries::read(QXmlStreamReader &reader)
{
    readIndexRecord(
        reader, QLatin1String("Series"), QLatin1String("Image"),
        [this](const QString &value) { uid = value; },
        [this, &reader]() {
            // The image is appended first and filled in place, so one cut short by an XML error
            // stays in the list with the fields read so far.
            images.append(DicomIndexImage());
            images.last().read(reader);
        },
        [this](const QStringRef &field, const QString &text) {
            if (field == QLatin1String("Modality"))
                modality = text;
            else if (field == QLatin1String("Description"))
                description = text;
            else if (field == QLatin1String("Date"))
                date = parseIndexDate(text);
            else if (field == QLatin1String("Time"))
                time = parseIndexTime(text);
        });
    return true;
}

bool DicomIndexStudy::read(QXmlStreamReader &reader)
{
    readIndexRecord(
        reader, QLatin1String("Study"), QLatin1String("Series"),
        [this](const QString &value) { uid = value; },
        [this, &reader]() {
            // Series and studies share the field names Description, Date and Time. The series
            // reader consumes its own up to its end tag, so they do not overwrite those of the
            // study.
            series.append(DicomIndexSeries());
            series.last().read(reader);
        },
        [this](const QStringRef &field, const QString &text) {
            if (field == QLatin1String("Description"))
                description = text;
            else if (field == QLatin1String("Date"))
                date = parseIndexDate(text);
            else if (field == QLatin1String("Time"))
                time = parseIndexTime(text);
        });
    return true;
}

bool DicomIndexPatient::read(QXmlStreamReader &reader)
{
    readIndexRecord(
        reader, QLatin1String("PatientInfo"), QLatin1String("Study"), {},
        [this, &reader]() {
            studies.append(DicomIndexStudy());
            studies.last().read(reader);
        },
        [this](const QStringRef &field, const QString &text) {
            if (field == QLatin1String("FullName"))
                fullName = text;
            else if (field == QLatin1String("PID"))
                patientId = text;
            else if (field == QLatin1String("Sex"))
                sex = text;
            else if (field == QLatin1String("Birthday"))
                birthday = parseIndexDate(text);
        });
    return true;
}

// On return from a patient the reader stands on the end of "PatientInfo", and readNext() moves
// past it to the next one. The result is true even after an XML error, which only the reader
// itself reports.
bool readDicomIndexRoot(QList<DicomIndexPatient> &patients, QXmlStreamReader &reader)
{
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.isStartElement() && reader.name() == QLatin1String("PatientInfo")) {
            patients.append(DicomIndexPatient());
            patients.last().read(reader);
        } else if (reader.isEndElement() && reader.name() == QLatin1String("DicomInfo")) {
            break;
        }
        reader.readNext();
    }
    return true;
}

bool readDicomIndex(PackedFileSystem *container, const QString &path, QList<DicomIndexPatient> &patients)
{
    return readProjectXml(container, path,
                          [&patients](QXmlStreamReader &reader) { readDicomIndexRoot(patients, reader); });
}
