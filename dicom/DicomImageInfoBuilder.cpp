// Image and frame information of a DicomObject derived from its stored tags.
#include "dicom/DicomObject.h"
#include "dicom/DicomUtils.h"

#include <dcmtk/dcmdata/dcdeftag.h>

#include <QStringList>

#include <algorithm>
#include <limits>

namespace {

// Turns the stored tags of a DicomObject into a DcmImageInfo, with one entry per frame plus values
// for the whole image. loadImageInfo() works on a local info, has loadFrameInfos() fill the frames
// first because later steps fall back to the first frame, then reads the object's own tags.
// Geometry, window and overlay tags are optional and have fallbacks, while a missing modality,
// size, bits allocated or samples per pixel ends the load with false. The result is handed to the
// object only in the last step, so a failed load stores nothing.
bool textParts(const DicomTagsPointer &tags, const DcmTagKey &tag, QStringList &parts)
{
    QVariant value;
    if (!tagValue(tags, tag, value))
        return false;
    parts = value.toString().split(QLatin1Char('\\'));
    return true;
}

// One value gives both spacings; otherwise the row spacing comes first.
QPointF spacingFromParts(const QStringList &parts)
{
    if (parts.size() == 1) {
        const double s = parts.first().toDouble();
        return QPointF(s, s);
    }
    // QPointF holds x first, so the parts are swapped: "0.5\0.7" gives x 0.7 and y 0.5.
    return QPointF(parts.value(1).toDouble(), parts.value(0).toDouble());
}

// A count read into a 16-bit field; values that do not fit are a broken header.
bool toUnsigned16(int value, quint16 &out)
{
    // Checked before the cast, which would otherwise wrap 65536 to 0; on failure out keeps its old
    // value.
    if (value < 0 || value > 0xFFFF)
        return false;
    out = quint16(value);
    return true;
}

// Tests for the tag separately from converting it, so a stored 0 is accepted while a missing tag
// is reported as false.
bool requiredInt(const DicomTagsPointer &tags, const DcmTagKey &tag, int &out)
{
    QVariant value;
    if (!tagValue(tags, tag, value))
        return false;
    out = DicomUtils::tagValueOr<int>(tags, tag, 0);
    return true;
}

} // namespace

bool DicomUtils::loadFrameInfos(DicomObject *object, DcmImageInfo &info)
{
    const int n = object->frameTagsCount();
    // Without frame tags info.frames stays as it was, and loadImageInfo() carries on with the
    // object's own tags.
    if (n <= 0)
        return false;
    info.frames = QVector<DcmImageFrameInfo>(n);
    for (int i = 0; i < n; ++i) {
        const DicomTagsPointer tags = object->frameTags(i);
        DcmImageFrameInfo &frame = info.frames[i];
        frame.sliceThickness = tagValueOr<float>(tags, DCM_SliceThickness, 0.0f);
        frame.pixelSpacing = info.DcmImageFrameInfo::pixelSpacing;
        QStringList parts;
        if (textParts(tags, DCM_PixelSpacing, parts))
            frame.pixelSpacing = spacingFromParts(parts);
        // A frame position needs three parts and an orientation six; with fewer, the frame keeps
        // its initial values rather than a partly filled vector.
        if (textParts(tags, DCM_ImagePositionPatient, parts) && parts.size() >= 3) {
            for (int k = 0; k < 3; ++k)
                frame.position[k] = parts.at(k).toDouble();
        }
        if (textParts(tags, DCM_ImageOrientationPatient, parts) && parts.size() >= 6) {
            for (int k = 0; k < 3; ++k) {
                frame.orientation.row[k] = parts.at(k).toDouble();
                frame.orientation.column[k] = parts.at(k + 3).toDouble();
            }
        }
        // Slope 1 and intercept 0 stand in for missing rescale tags and leave pixel values
        // unchanged.
        frame.setRescale(tagValueOr<float>(tags, DCM_RescaleSlope, 1.0f),
                         tagValueOr<float>(tags, DCM_RescaleIntercept, 0.0f));
        readWindow(tags, frame.windowCenter, frame.windowWidth);
    }
    // Asked only after the loop, when every frame has its geometry; info.frameSpacing is left
    // alone if no uniform spacing is found.
    double spacing = 0.0;
    if (info.uniformFrameSpacing(spacing))
        info.frameSpacing = spacing;
    return true;
}

bool DicomUtils::loadImageInfo(DicomObject *object)
{
    if (!object)
        return false;
    if (object->isImageInfoLoaded())
        return true;
    const DicomTagsPointer tags = object->tags();
    QVariant value;
    QString modality;
    if (!tagValue(tags, DCM_Modality, value))
        return false;
    modality = value.toString();

    DcmImageInfo info = object->imageInfo();
    // A file without a usable frame count still holds one image.
    info.numberOfFrames = std::max(1, tagValueOr<int>(tags, DCM_NumberOfFrames, 1));
    loadFrameInfos(object, info);

    QStringList parts;
    // The imager spacing is consulted only when the pixel spacing is missing and the modality is
    // one of those listed. Failing both, the first frame's spacing is used, then zero.
    bool hasSpacing = textParts(tags, DCM_PixelSpacing, parts);
    if (!hasSpacing
        && (modality == QLatin1String("CR") || modality == QLatin1String("DX")
            || modality == QLatin1String("XA") || modality == QLatin1String("XRF")))
        hasSpacing = textParts(tags, DCM_ImagerPixelSpacing, parts);
    if (hasSpacing)
        info.DcmImageFrameInfo::pixelSpacing = spacingFromParts(parts);
    else
        info.DcmImageFrameInfo::pixelSpacing = info.frames.isEmpty() ? QPointF(0.0, 0.0) : info.frames.first().pixelSpacing;

    // A thickness stored on the object wins, even if it is 0. A first-frame thickness counts only
    // when positive, since loadFrameInfos() writes 0 for a missing tag; the last resort is 1.
    if (tagValue(tags, DCM_SliceThickness, value))
        info.sliceThickness = tagValueOr<float>(tags, DCM_SliceThickness, 1.0f);
    else if (!info.frames.isEmpty() && info.frames.first().sliceThickness > 0.0f)
        info.sliceThickness = info.frames.first().sliceThickness;
    else
        info.sliceThickness = 1.0f;

    info.hasSliceLocation = false;
    if (tagValue(tags, DCM_SliceLocation, value)) {
        // Text that is not a number leaves hasSliceLocation false, so the flag must be checked
        // before sliceLocation is used.
        bool ok = false;
        info.sliceLocation = value.toFloat(&ok);
        info.hasSliceLocation = ok;
    }

    info.hasNormalPosition = false;
    if (textParts(tags, DCM_ImagePositionPatient, parts)) {
        // Unlike the per-frame code, value() fills missing parts with 0 here instead of skipping
        // the vector.
        for (int k = 0; k < 3; ++k)
            info.position[k] = parts.value(k).toDouble();
        // This overwrites parts, so the position must already be copied out. positionAlongNormal()
        // is called once both position and orientation are set, and hasNormalPosition stays false
        // if either tag is missing.
        if (textParts(tags, DCM_ImageOrientationPatient, parts)) {
            for (int k = 0; k < 3; ++k) {
                info.orientation.row[k] = parts.value(k).toDouble();
                info.orientation.column[k] = parts.value(k + 3).toDouble();
            }
            info.normalPosition = info.positionAlongNormal();
            info.hasNormalPosition = true;
        }
    }

    int rows = 0;
    int columns = 0;
    if (!requiredInt(tags, DCM_Rows, rows) || !requiredInt(tags, DCM_Columns, columns))
        return false;
    if (rows < 0 || rows > 0xFFFF || columns < 0 || columns > 0xFFFF)
        return false;
    // QSize takes the width first: 512 rows by 1024 columns becomes QSize(1024, 512).
    info.imageSize = QSize(columns, rows);

    // The pointer value is compared as one 32-bit number with the group in the high half and the
    // element in the low half: group 0x0018 and element 0x1063 give 0x00181063. Frame time is read
    // only when the pointer names that tag.
    if (tagValue(tags, DCM_FrameIncrementPointer, value)
        && value.toUInt() == (uint(DCM_FrameTime.getGroup()) << 16 | DCM_FrameTime.getElement())) {
        info.hasFrameTime = 1;
        info.frameTime = tagValueOr<double>(tags, DCM_FrameTime, 0.0);
    }

    int bitsAllocated = 0;
    if (!requiredInt(tags, DCM_BitsAllocated, bitsAllocated)
        || !toUnsigned16(bitsAllocated, info.bitsAllocated))
        return false;
    // Without its own tag, bits stored equals bits allocated, so 16 allocated gives 16 stored.
    if (!toUnsigned16(tagValueOr<int>(tags, DCM_BitsStored, bitsAllocated), info.bitsStored))
        return false;
    int samples = 0;
    if (!requiredInt(tags, DCM_SamplesPerPixel, samples) || !toUnsigned16(samples, info.samplesPerPixel))
        return false;

    info.pixelRepresentation = tagValueOr<int>(tags, DCM_PixelRepresentation, 0);
    info.intercept = tagValueOr<float>(tags, DCM_RescaleIntercept, 0.0f);
    info.slope = tagValueOr<float>(tags, DCM_RescaleSlope, 0.0f);
    info.smallestPixelValue = tagValueOr<int>(tags, DCM_SmallestImagePixelValue, 0);
    info.largestPixelValue = tagValueOr<int>(tags, DCM_LargestImagePixelValue, 0);

    // Kept after the bit depth, rescale and pixel extremes, so those fields are filled before a
    // default window is requested.
    if (!readWindow(tags, info.windowCenter, info.windowWidth))
        info.defaultWindow(info.windowCenter, info.windowWidth);

    quint16 overlayRows = 0;
    quint16 overlayColumns = 0;
    // Overlay size is optional, so a value out of range does not fail the load. Both numbers go
    // through locals so that info receives either the pair or neither.
    if (toUnsigned16(tagValueOr<int>(tags, DCM_OverlayRows, 0), overlayRows)
        && toUnsigned16(tagValueOr<int>(tags, DCM_OverlayColumns, 0), overlayColumns)) {
        info.overlayRows = overlayRows;
        info.overlayColumns = overlayColumns;
    }
    // In 64 bits: the file may give the lowest int, which has no predecessor.
    info.overlayFrameOrigin = qint32(std::max<qint64>(
        qint64(tagValueOr<int>(tags, DCM_ImageFrameOrigin, 1)) - 1, std::numeric_limits<qint32>::min()));
    // Clamped before narrowing to 16 bits: 40000 becomes 32767 instead of turning negative.
    info.overlayFrames = qint16(qBound(-32768, tagValueOr<int>(tags, DCM_NumberOfFramesInOverlay, 1), 32767));
    // Stored positions count from 1 and QPoint takes x first, so row 5, column 3 becomes QPoint(2,
    // 4).
    if (tagValue(tags, DCM_OverlayOrigin, value)) {
        const QVariantList origin = value.toList();
        // The file gives row then column.
        if (origin.size() >= 2)
            info.overlayOrigin = QPoint(origin.at(1).toInt() - 1, origin.at(0).toInt() - 1);
    }

    object->setImageInfo(info, true);
    return true;
}
