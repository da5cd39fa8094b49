/*
 * Turns a tag table into the text lines for the corners of an image view. create picks a template
 * by modality, and the line methods here are the generic ones that a modality kind can override. A
 * tag reaches a line through shown, which tests the hidden set and then looks the tag up in the
 * table and its parents; addLine then drops texts that came out empty. No line is cached, so
 * hidden tags and window level must be set before the lines are asked for.
 */
#include "dicom/DicomInfoTemplate.h"

#include "dicom/DicomUtils.h"
#include "dicom/ImageDicomInfoTemplate.h"

#include <dcmtk/dcmdata/dcdeftag.h>

// The comparison is exact, so "ct" or an empty string matches no branch and gets the generic
// template. The result is therefore an object for every input.
DicomInfoTemplate *DicomInfoTemplate::create(const QString &modality)
{
    if (modality == QLatin1String("CT"))
        return new TomographyImageDicomInfoTemplate;
    if (modality == QLatin1String("MR"))
        return new MRImageDicomInfoTemplate;
    if (modality == QLatin1String("US"))
        return new USImageDicomInfoTemplate;
    static const QStringList imageModalities = {"CR", "XA", "MG", "RF", "NM", "SC", "OT"};
    if (imageModalities.contains(modality))
        return new ImageDicomInfoTemplate;
    return new DicomInfoTemplate;
}

bool DicomInfoTemplate::present(const DicomTagsPointer &tags, const DcmTagKey &tag,
                                QVariant &value)
{
    // A tag stored with a null value counts as absent here, although the lookup itself found it.
    return tagValue(tags, tag, value) && !value.isNull();
}

bool DicomInfoTemplate::shown(const DicomTagsPointer &tags, const DcmTagKey &tag,
                              QVariant &value) const
{
    // The hidden test runs first, so value keeps its previous content for a hidden tag. Callers
    // reuse one variable and must read it only after a true answer.
    return isTagVisible(tag) && present(tags, tag, value);
}

void DicomInfoTemplate::addLine(QStringList &lines, const QString &line)
{
    if (!line.isEmpty())
        lines.append(line);
}

void DicomInfoTemplate::appendWord(QString &line, const QString &text)
{
    if (text.isEmpty())
        return;
    if (!line.isEmpty())
        line += QLatin1Char(' ');
    line += text;
}

QList<DicomInfoTagLabel> DicomInfoTemplate::tagLabels() const
{
    // These are the tags that headerLines and imageLines test. A tag newly tested there needs an
    // entry here too, or it has no label to be listed under.
    return {
        {DCM_Modality, tr("Modality")},
        {DCM_PatientID, tr("Patient ID")},
        {DCM_PatientName, tr("Patient name")},
        {DCM_PatientBirthDate, tr("Patient birth date")},
        {DCM_InstitutionName, tr("Institution name")},
        {DCM_SeriesDate, tr("Series date")},
        {DCM_StudyDate, tr("Study date")},
        {DCM_SeriesTime, tr("Series time")},
        {DCM_StudyDescription, tr("Study description")},
        {DCM_SeriesDescription, tr("Series description")},
    };
}

QStringList DicomInfoTemplate::headerLines(const DicomTagsPointer &tags) const
{
    QStringList lines;
    QVariant value;

    QString identification;
    if (shown(tags, DCM_PatientID, value))
        identification = QStringLiteral("ID: ") + value.toString();
    if (shown(tags, DCM_PatientName, value))
        appendWord(identification, DicomUtils::formatPersonName(value.toString()));
    addLine(lines, identification);

    if (shown(tags, DCM_PatientBirthDate, value))
        addLine(lines, DicomUtils::formatDate(value.toString()));

    if (shown(tags, DCM_InstitutionName, value))
        addLine(lines, value.toString());

    // With "CT" and both dates shown, the line is "CT" and the formatted series date. Hiding the
    // series date lets the study date take its place, and hiding the modality leaves the date
    // alone, without a leading blank.
    QString modalityLine;
    if (shown(tags, DCM_Modality, value))
        modalityLine = value.toString();
    // A shown series date decides, even when it formats to nothing.
    if (shown(tags, DCM_SeriesDate, value))
        appendWord(modalityLine, DicomUtils::formatDate(value.toString()));
    else if (shown(tags, DCM_StudyDate, value))
        appendWord(modalityLine, DicomUtils::formatDate(value.toString()));
    addLine(lines, modalityLine);

    if (shown(tags, DCM_SeriesTime, value))
        addLine(lines, DicomUtils::formatTime(value.toString(), false));
    return lines;
}

QStringList DicomInfoTemplate::windowLines(const DicomTagsPointer &) const
{
    // The width starts at 0, so no line appears until setWindowLevel gives a positive one; 400 and
    // 40 then give "W/L: 400 / 40".
    if (m_windowWidth <= 0)
        return {};
    return {tr("W/L: %1 / %2").arg(m_windowWidth).arg(m_windowCenter)};
}

QStringList DicomInfoTemplate::imageLines(const DicomTagsPointer &tags) const
{
    QStringList lines;
    QVariant value;
    if (shown(tags, DCM_StudyDescription, value))
        addLine(lines, value.toString());
    if (shown(tags, DCM_SeriesDescription, value))
        addLine(lines, value.toString());
    return lines;
}

QStringList DicomInfoTemplate::extraLines(const DicomTagsPointer &) const { return {}; }
