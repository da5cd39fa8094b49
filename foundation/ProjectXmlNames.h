#pragma once

#include <QString>

// Element names of the two levels of "project.xml", shared by its reader and its writer.
namespace ProjectXmlNames {

// The DICOM information element and its entries.
inline const QString image = QStringLiteral("Image");
inline const QString series = QStringLiteral("Series");
inline const QString study = QStringLiteral("Study");
inline const QString patientInfo = QStringLiteral("PatientInfo");
inline const QString dicomInfo = QStringLiteral("DicomInfo");

// A segmentation's own project element and what it holds.
inline const QString mesh = QStringLiteral("mesh");
inline const QString structure = QStringLiteral("structure");
inline const QString segmentationChild = QStringLiteral("segmentation");
inline const QString segmentationProject = QStringLiteral("project");

// The top-level project element and what it holds.
inline const QString segmentation = QStringLiteral("segmentation");
inline const QString segmentsDisplayOrder = QStringLiteral("segments_display_order");
inline const QString seriesUid = QStringLiteral("series_uid");
inline const QString numberWithinSeries = QStringLiteral("number_within_series");
inline const QString dicom = QStringLiteral("dicom");
inline const QString marker = QStringLiteral("marker");
inline const QString project = QStringLiteral("project");

} // namespace ProjectXmlNames
