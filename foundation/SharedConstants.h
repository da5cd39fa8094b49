#pragma once

#include <QColor>
#include <QString>

// Overlay colours of the 3-D scene's tools and markers.
inline const QColor greenColor(0, 255, 0, 255);
inline const QColor redColor(255, 0, 0, 255);
inline const QColor yellowColor(254, 250, 80, 255);
inline const QColor orangeColor(236, 80, 39, 255);
inline const QColor khakiColor(163, 158, 116, 255);

// Date attributes of the project file.
inline const QString dateTimeFormat = QStringLiteral("yyyy.MM.dd hh:mm:ss");
// The DICOM storage index, relative to the project.
inline const QString dicomIndexPath = QStringLiteral("DICOM/DICOM.xml");
