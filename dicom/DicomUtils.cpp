/*
 * Conversions between DICOM tag text and the values the program works with: window numbers,
 * display text for dates, times and names, and integer kinds that tell how an object or a transfer
 * syntax is to be handled. The functions keep no state between calls and hand results back as
 * return values or through reference parameters. Kinds are found by comparing UID text, and an
 * unrecognised UID gives an unknown or unsupported kind, not an error. A parsed file goes through
 * objectFromFileFormat, which copies its identity tags into a new object and marks the image
 * information as not loaded.
 */
#include "dicom/DicomUtils.h"

#include "dicom/DicomObject.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QStringList>

// A missing tag leaves center and width as the caller had them. With both tags present they are
// written even when the width is not positive and the result is false, so check the result before
// using them.
bool DicomUtils::readWindow(const DicomTagsPointer &tags, float &center, float &width)
{
    QVariant centers;
    if (!tagValue(tags, DCM_WindowCenter, centers))
        return false;
    const QStringList centerParts = centers.toString().split(QLatin1Char('\\'));
    QVariant widths;
    if (!tagValue(tags, DCM_WindowWidth, widths))
        return false;
    const QStringList widthParts = widths.toString().split(QLatin1Char('\\'));
    // The first value of a multi-valued tag counts: "40\300" gives 40. Text that is no number
    // converts to 0, which for the width also makes the result false.
    center = centerParts.isEmpty() ? 0.0f : centerParts.first().toFloat();
    width = widthParts.isEmpty() ? 0.0f : widthParts.first().toFloat();
    return width > 0.0f;
}

// Expects the eight-digit DICOM form: "20240131" becomes "2024-01-31". The second position, 7,
// already counts the dash inserted at 4.
QString DicomUtils::formatDate(const QString &text)
{
    if (text.isEmpty())
        return text;
    QString result = text;
    result.insert(4, QLatin1Char('-'));
    result.insert(7, QLatin1Char('-'));
    return result;
}

// "101530.25" becomes "10:15:30.25"; without the fraction it is cut to the 8 characters of
// "10:15:30". The cut comes after both colons are in, since the 8 counts them.
QString DicomUtils::formatTime(const QString &text, bool withFraction)
{
    if (text.isEmpty())
        return text;
    QString result = text;
    result.insert(2, QLatin1Char(':'));
    result.insert(5, QLatin1Char(':'));
    if (!withFraction)
        result.truncate(8);
    return result;
}

QString DicomUtils::formatPersonName(const QString &text)
{
    QString result = text;
    result.replace(QLatin1Char('^'), QLatin1Char(' '));
    return result;
}

// The UID itself, or any class below it.
static bool isOrBelow(const QString &uid, const QString &base)
{
    return uid == base || uid.contains(base + QLatin1Char('.'));
}

// The tests run from images to waveforms and the first match decides, so a UID excluded from one
// group has to fall through to the later ones.
int DicomUtils::objectKindFromSopClass(const QString &uid)
{
    if (uid.isEmpty())
        return DicomObjectUnknown;
    static const char *const imageBases[] = {
        "1.2.840.10008.5.1.4.1.1.1",  "1.2.840.10008.5.1.4.1.1.2",   "1.2.840.10008.5.1.4.1.1.3",
        "1.2.840.10008.5.1.4.1.1.4",  "1.2.840.10008.5.1.4.1.1.5",   "1.2.840.10008.5.1.4.1.1.6",
        "1.2.840.10008.5.1.4.1.1.7",  "1.2.840.10008.5.1.4.1.1.12",  "1.2.840.10008.5.1.4.1.1.20",
        "1.2.840.10008.5.1.4.1.1.77", "1.2.840.10008.5.1.4.1.1.128", "1.2.840.10008.5.1.4.1.1.129",
    };
    const QString excludedImage = QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.5.3");
    for (const char *base : imageBases) {
        const QString b = QLatin1String(base);
        if (uid == b)
            return DicomObjectImage;
        // The dot keeps sibling numbers apart: base "...1.1.1" must not claim "...1.1.11", which
        // is a presentation state further down.
        if (uid.contains(b + QLatin1Char('.'))) {
            // This one class lies below an image base but is no image; it matches none of the
            // later groups either and ends as unknown.
            if (b == QLatin1String("1.2.840.10008.5.1.4.1.1.77") && uid == excludedImage)
                continue;
            return DicomObjectImage;
        }
    }
    if (uid == QLatin1String("1.2.840.10008.5.1.1.29") || uid == QLatin1String("1.2.840.10008.5.1.1.30"))
        return DicomObjectImage;
    if (isOrBelow(uid, QStringLiteral("1.2.840.10008.5.1.4.1.1.11")))
        return DicomObjectPresentationState;
    // Lies below the report base 88, so it is left out of that test and gets its own kind right
    // after it.
    const QString keyObject = QStringLiteral("1.2.840.10008.5.1.4.1.1.88.59");
    if (uid == QLatin1String("1.2.840.10008.5.1.4.1.1.88")
        || (uid.contains(QLatin1String("1.2.840.10008.5.1.4.1.1.88.")) && uid != keyObject)
        || isOrBelow(uid, QStringLiteral("1.2.840.10008.5.1.4.1.1.481")))
        return DicomObjectReportOrRt;
    if (uid == keyObject)
        return DicomObjectKeyObjectSelection;
    // Compared as whole UIDs, unlike the bases above: a class below 9 that is not listed stays
    // unknown.
    static const char *const waveforms[] = {
        "1.2.840.10008.5.1.4.1.1.9",     "1.2.840.10008.5.1.4.1.1.9.1",
        "1.2.840.10008.5.1.4.1.1.9.1.1", "1.2.840.10008.5.1.4.1.1.9.1.2",
        "1.2.840.10008.5.1.4.1.1.9.1.3", "1.2.840.10008.5.1.4.1.1.9.2.1",
        "1.2.840.10008.5.1.4.1.1.9.3.1", "1.2.840.10008.5.1.4.1.1.9.4.1",
    };
    for (const char *w : waveforms) {
        if (uid == QLatin1String(w))
            return DicomObjectWaveform;
    }
    return DicomObjectUnknown;
}

// Coarser than the SOP class test: a modality other than these three, the empty text included,
// counts as an image.
int DicomUtils::objectKindFromModality(const QString &modality)
{
    if (modality == QLatin1String("ECG"))
        return DicomObjectWaveform;
    if (modality == QLatin1String("SR"))
        return DicomObjectReportOrRt;
    if (modality == QLatin1String("KO"))
        return DicomObjectKeyObjectSelection;
    return DicomObjectImage;
}

// The native and RLE syntaxes must match in full, so a longer UID that merely begins with one of
// them is unsupported.
int DicomUtils::codecKind(const QString &ts)
{
    if (ts == QLatin1String("1.2.840.10008.1.2") || ts == QLatin1String("1.2.840.10008.1.2.1")
        || ts == QLatin1String("1.2.840.10008.1.2.2"))
        return CodecNative;
    if (ts == QLatin1String("1.2.840.10008.1.2.5"))
        return CodecRle;
    const QString jpegPrefix = QStringLiteral("1.2.840.10008.1.2.4.");
    if (ts.startsWith(jpegPrefix)) {
        const QString tail = ts.mid(jpegPrefix.size());
        bool ok = false;
        // A tail such as "+90" also parses as 90, and the comparison with the number's own text
        // turns it away. "90" passes and gives CodecJpeg2000; 67 parses but lies in no accepted
        // range and stays unsupported.
        const int n = tail.toInt(&ok);
        // Only the canonical spelling counts ("1.2.840.10008.1.2.4.050" is no UID).
        if (ok && QString::number(n) == tail) {
            if ((n >= 50 && n <= 66) || n == 70 || n == 80 || n == 81)
                return CodecJpeg;
            if (n == 90 || n == 91)
                return CodecJpeg2000;
        }
    }
    return CodecUnsupported;
}

QString DicomUtils::transferSyntaxName(E_TransferSyntax transferSyntax)
{
    return QString::fromLatin1(DcmXfer(transferSyntax).getXferName());
}

// A DICOM UID has at most 64 characters, so the buffer has room for it and its terminator. The
// root becomes the start of the new UID and is what separates study, series and instance UIDs.
static QString generateUid(const char *root)
{
    char buffer[100];
    dcmGenerateUniqueIdentifier(buffer, root);
    return QString::fromLatin1(buffer);
}

QString DicomUtils::generateStudyUid()
{
    return generateUid("1.2.276.0.7230010.3.1.2");
}

QString DicomUtils::generateSeriesUid()
{
    return generateUid("1.2.276.0.7230010.3.1.3");
}

QString DicomUtils::generateInstanceUid()
{
    return generateUid("1.2.276.0.7230010.3.1.4");
}

// The dataset still belongs to fileFormat; the values are copied out of it, and one string buffer
// serves each lookup in turn. The kind is set to image whatever the SOP class says.
std::unique_ptr<DicomObject> DicomUtils::objectFromFileFormat(DcmFileFormat &fileFormat)
{
    DcmDataset *dataset = fileFormat.getDataset();
    if (!dataset)
        return nullptr;
    OFString value;
    if (dataset->findAndGetOFString(DCM_SOPInstanceUID, value).bad() || value.empty())
        return nullptr;
    auto object = std::make_unique<DicomObject>(QString::fromLatin1(value.c_str()), DicomObjectImage);
    // Returning here also destroys the object just made, so a caller gets either an object with
    // both UIDs or null.
    if (dataset->findAndGetOFString(DCM_SOPClassUID, value).bad() || value.empty())
        return nullptr;
    object->setSopClassUid(QString::fromLatin1(value.c_str()));
    // Date, time and number are optional: when one is absent or empty its setter is not called and
    // the object is still returned.
    if (dataset->findAndGetOFString(DCM_ContentDate, value).good() && !value.empty())
        object->setImageDate(QString::fromLatin1(value.c_str()));
    if (dataset->findAndGetOFString(DCM_ContentTime, value).good() && !value.empty())
        object->setImageTime(QString::fromLatin1(value.c_str()));
    if (dataset->findAndGetOFString(DCM_InstanceNumber, value).good() && !value.empty())
        object->setImageNumber(QString::fromLatin1(value.c_str()));
    object->setImageInfoLoaded(false);
    return object;
}
