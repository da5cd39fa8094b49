#pragma once

#include "dicom/DcmImageFrameInfo.h"

#include <QPoint>
#include <QSize>
#include <QVector>

#include <limits>

// Image-level geometry and pixel format of a DICOM object; the inherited fields hold the
// image-level values, `frames` the per-frame records of an enhanced multi-frame image.
class DcmImageInfo : public DcmImageFrameInfo {
public:
    // Display dimensions beyond this are treated as a broken header, not as an image.
    static constexpr int maxDisplayDimension = 1 << 16;
    // Frames whose decoded block would exceed this many bytes are refused.
    static constexpr qint64 maxFrameBytes = qint64(1) << 31;

    DcmImageInfo() = default;

    bool isFrameValid(int frame) const;
    QSize size() const { return imageSize; }
    const DcmImageOrientation &frameOrientation(int frame) const;
    QPointF pixelSpacing(int frame) const { return frameRecord(frame).pixelSpacing; }
    double minPixelSpacing(int frame) const { return frameRecord(frame).minPixelSpacing(); }
    bool hasSquarePixels(int frame) const;
    // Size with square pixels; invalid when the spacings make it absurd.
    QSize displaySize(int frame) const;
    // Bytes of one frame at display size (without overlay); -1 when absurd.
    qint64 displayFrameBytes(int frame) const;
    // Bytes of one frame as stored (columns x rows x samples x bits allocated / 8); -1 when absurd.
    qint64 storedFrameBytes() const;
    void framePosition(int frame, double out[3]) const;
    double framePositionAlongNormal(int frame) const;
    bool uniformFrameSpacing(double &spacing) const;
    void defaultWindow(float &center, float &width) const;

    // The stored value range for a bit count, computed without shifting; false when the range
    // does not fit 32-bit integers (signed above 32 bits, unsigned above 31) or bits is 0.
    static bool storedRange(int bits, bool isSigned, qint32 &minimum, qint32 &maximum);

    QSize imageSize = QSize(-1, -1);
    qint32 numberOfFrames = 0;
    double frameTime = 0.0;
    quint16 bitsAllocated = 0;
    quint16 bitsStored = 0;
    quint16 samplesPerPixel = 0;
    qint32 pixelRepresentation = 0;
    float sliceLocation = 0.0f;
    double normalPosition = -1.0;
    qint32 hasFrameTime = 0;
    bool hasSliceLocation = false;
    bool hasNormalPosition = false;
    double frameSpacing = std::numeric_limits<double>::quiet_NaN();
    quint16 overlayRows = 0;
    quint16 overlayColumns = 0;
    qint16 overlayFrames = 1;
    qint32 overlayFrameOrigin = 0;
    QPoint overlayOrigin;
    QVector<DcmImageFrameInfo> frames;

private:
    // The valid record of a frame, else the image-level record.
    const DcmImageFrameInfo &frameRecord(int frame) const;
};
