/*
 * Builds the text lines shown with an image from its DICOM tags, in variants for plain,
 * tomography, MR and ultrasound images. Each variant extends or replaces the lists of its base
 * class, so the order of the base call and the appends is the order of the lines. Tags listed by
 * tagLabels here are read through shown, while tags without a label, such as rows and echo time,
 * are read through present. A line whose tags are missing is left out.
 */
#include "dicom/ImageDicomInfoTemplate.h"

#include <dcmtk/dcmdata/dcdeftag.h>

namespace {

// The value's number, 0 for text that is not a number.
double numberOf(const QVariant &value)
{
    bool ok = false;
    const double d = value.toDouble(&ok);
    return ok ? d : 0.0;
}

// Takes the number through single precision, so "0.1" continues as about 0.1000000015. Text that
// is no number gives 0.
double spacingPart(const QString &text)
{
    bool ok = false;
    const double d = text.toDouble(&ok);
    return double(float(ok ? d : 0.0));
}

} // namespace

// ---- image -----------------------------------------------------------------------------------

QList<DicomInfoTagLabel> ImageDicomInfoTemplate::tagLabels() const
{
    QList<DicomInfoTagLabel> labels = DicomInfoTemplate::tagLabels();
    labels.append({DCM_PixelSpacing, tr("Pixel spacing")});
    return labels;
}

// A negative image number means none was set and drops the line; a count of 0 or less drops just
// the total, giving "Image No.: 5" instead of "Image No.: 5/20".
QStringList ImageDicomInfoTemplate::imageLines(const DicomTagsPointer &tags) const
{
    QStringList lines = DicomInfoTemplate::imageLines(tags);
    if (m_imageNumber >= 0) {
        if (m_imageCount <= 0)
            lines.append(tr("Image No.: %1").arg(m_imageNumber));
        else
            lines.append(tr("Image No.: %1/%2").arg(m_imageNumber).arg(m_imageCount));
    }
    QVariant rows, columns, spacing;
    if (present(tags, DCM_Rows, rows) && present(tags, DCM_Columns, columns)) {
        addLine(lines, tr("Image size: %1x%2").arg(columns.toString(), rows.toString()));
        if (shown(tags, DCM_PixelSpacing, spacing)) {
            // DICOM stores the spacing between rows first, then between columns, so the width uses
            // the second value. With "0.5\0.25", 512 columns and 400 rows the line reads 128x200
            // mm. A single value serves both directions.
            const QStringList parts = spacing.toString().split(QLatin1Char('\\'));
            const double rowSpacing = spacingPart(parts.value(0));
            const double columnSpacing = spacingPart(parts.size() > 1 ? parts[1] : parts.value(0));
            lines.append(tr("FOV: %1x%2 mm")
                             .arg(columnSpacing * numberOf(columns))
                             .arg(rowSpacing * numberOf(rows)));
        }
    }
    return lines;
}

// ---- tomography ------------------------------------------------------------------------------

QList<DicomInfoTagLabel> TomographyImageDicomInfoTemplate::tagLabels() const
{
    QList<DicomInfoTagLabel> labels = ImageDicomInfoTemplate::tagLabels();
    labels.append({DCM_SliceLocation, tr("Slice location")});
    labels.append({DCM_SliceThickness, tr("Slice thickness")});
    return labels;
}

// Each line depends on its own tag, so one can appear without the other. Numbers get fixed
// decimals, two for the location and four for the thickness: 1.5 is shown as 1.5000.
QStringList TomographyImageDicomInfoTemplate::imageLines(const DicomTagsPointer &tags) const
{
    QStringList lines = ImageDicomInfoTemplate::imageLines(tags);
    QVariant value;
    if (shown(tags, DCM_SliceLocation, value))
        lines.append(tr("Location: %1 mm").arg(QString::number(numberOf(value), 'f', 2)));
    if (shown(tags, DCM_SliceThickness, value))
        lines.append(tr("Thickness: %1").arg(QString::number(numberOf(value), 'f', 4)));
    return lines;
}

// ---- MR --------------------------------------------------------------------------------------

QList<DicomInfoTagLabel> MRImageDicomInfoTemplate::tagLabels() const
{
    return TomographyImageDicomInfoTemplate::tagLabels();
}

// Both times must be present, or the line is dropped as a whole. It is added before the base lines
// so that it stands on top.
QStringList MRImageDicomInfoTemplate::headerLines(const DicomTagsPointer &tags) const
{
    QStringList lines;
    QVariant echo, repetition;
    if (present(tags, DCM_EchoTime, echo) && present(tags, DCM_RepetitionTime, repetition))
        lines.append(tr("TE: %1   TR: %2")
                         .arg(QString::number(numberOf(echo), 'f', 2),
                              QString::number(numberOf(repetition), 'f', 2)));
    lines.append(DicomInfoTemplate::headerLines(tags));
    return lines;
}

// ---- US --------------------------------------------------------------------------------------

QList<DicomInfoTagLabel> USImageDicomInfoTemplate::tagLabels() const
{
    // Built from scratch without the base list, so pixel spacing is not offered here.
    return {
        {DCM_StudyDescription, tr("Study description")},
        {DCM_SeriesDescription, tr("Series description")},
    };
}

QStringList USImageDicomInfoTemplate::headerLines(const DicomTagsPointer &) const { return {}; }

QStringList USImageDicomInfoTemplate::imageLines(const DicomTagsPointer &tags) const
{
    // Calls DicomInfoTemplate directly and so passes over ImageDicomInfoTemplate, which would add
    // the image number and the field of view.
    QStringList lines = DicomInfoTemplate::imageLines(tags);
    QVariant rows, columns;
    if (present(tags, DCM_Rows, rows) && present(tags, DCM_Columns, columns))
        addLine(lines, tr("Image size: %1x%2").arg(columns.toString(), rows.toString()));
    return lines;
}
