#pragma once

#include "dicom/DicomInfoTemplate.h"

// Corner texts of plain images: adds the image number, the image size and the field of view.
class ImageDicomInfoTemplate : public DicomInfoTemplate {
    Q_OBJECT
public:
    ImageDicomInfoTemplate() = default;

    void setImageNumber(int number, int count)
    {
        m_imageNumber = number;
        m_imageCount = count;
    }

    QList<DicomInfoTagLabel> tagLabels() const override;
    QStringList imageLines(const DicomTagsPointer &tags) const override;

private:
    int m_imageNumber = -1;
    int m_imageCount = -1;
};

// Tomography (CT): adds slice location and thickness.
class TomographyImageDicomInfoTemplate : public ImageDicomInfoTemplate {
    Q_OBJECT
public:
    TomographyImageDicomInfoTemplate() = default;

    QList<DicomInfoTagLabel> tagLabels() const override;
    QStringList imageLines(const DicomTagsPointer &tags) const override;
};

// MR: echo and repetition time head the header lines.
class MRImageDicomInfoTemplate : public TomographyImageDicomInfoTemplate {
    Q_OBJECT
public:
    MRImageDicomInfoTemplate() = default;

    QList<DicomInfoTagLabel> tagLabels() const override;
    QStringList headerLines(const DicomTagsPointer &tags) const override;
};

// Ultrasound: no patient header, descriptions and image size only.
class USImageDicomInfoTemplate : public ImageDicomInfoTemplate {
    Q_OBJECT
public:
    USImageDicomInfoTemplate() = default;

    QList<DicomInfoTagLabel> tagLabels() const override;
    QStringList headerLines(const DicomTagsPointer &tags) const override;
    QStringList imageLines(const DicomTagsPointer &tags) const override;
};
