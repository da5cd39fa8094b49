/*
 * Answers questions about a whole image and its single frames: geometry, display size, buffer
 * sizes, slice spacing and the initial grey window. A frame's own record is used when its
 * orientation is valid; otherwise the image's own values stand in, with positions worked out from
 * the slice thickness. Sizes that make no sense come back as an invalid QSize or -1, which the
 * byte counts pass on, so callers must check before allocating.
 */
#include "dicom/DcmImageInfo.h"

#include <QVector3D>

#include <algorithm>
#include <cmath>

// An index out of range is not an error: it gets the image's own record, so the returned reference
// can always be used.
const DcmImageFrameInfo &DcmImageInfo::frameRecord(int frame) const
{
    if (frame >= 0 && frame < frames.size() && frames.at(frame).isValid())
        return frames.at(frame);
    return *this;
}

bool DcmImageInfo::isFrameValid(int frame) const
{
    return frameRecord(frame).isValid();
}

const DcmImageOrientation &DcmImageInfo::frameOrientation(int frame) const
{
    return frameRecord(frame).orientation;
}

bool DcmImageInfo::hasSquarePixels(int frame) const
{
    const QPointF s = pixelSpacing(frame);
    // The tolerance is relative: 0.5 and 0.50004 count as square. Two zero spacings do as well,
    // which keeps displaySize from dividing by zero for them.
    return std::fabs(s.x() - s.y()) <= 1e-4 * std::max(s.x(), s.y());
}

QSize DcmImageInfo::displaySize(int frame) const
{
    if (hasSquarePixels(frame))
        return imageSize;
    const QPointF s = pixelSpacing(frame);
    const double m = minPixelSpacing(frame);
    double width = imageSize.width();
    double height = imageSize.height();
    // Only the axis with the larger spacing is stretched, so no stored samples are dropped. With x
    // 0.5, y 1.0 and 512 x 256 pixels, m is 0.5 and the height becomes 512.
    if (m < s.y())
        height = std::trunc(s.y() * height / m);
    else
        width = std::trunc(s.x() * width / m);
    // Negative, zero or huge ratios come only from broken spacing values.
    if (!std::isfinite(width) || !std::isfinite(height) || width < 0.0 || height < 0.0
        || width > maxDisplayDimension || height > maxDisplayDimension)
        return QSize();
    return QSize(int(width), int(height));
}

static qint64 frameBytes(const QSize &size, int samples, int bitsAllocated)
{
    if (!size.isValid() || samples <= 0 || bitsAllocated <= 0)
        return -1;
    // Below 2^49 for any header; the bit count itself could pass 2^63.
    const qint64 values = qint64(size.width()) * size.height() * samples;
    // Dividing the limit instead of multiplying the values keeps this test itself from
    // overflowing.
    if (values > DcmImageInfo::maxFrameBytes * 8 / bitsAllocated)
        return -1;
    // Rounds up to whole bytes: 9 one-bit values need 2.
    return (values * bitsAllocated + 7) / 8;
}

qint64 DcmImageInfo::displayFrameBytes(int frame) const
{
    return frameBytes(displaySize(frame), samplesPerPixel, bitsAllocated);
}

qint64 DcmImageInfo::storedFrameBytes() const
{
    return frameBytes(imageSize, samplesPerPixel, bitsAllocated);
}

void DcmImageInfo::framePosition(int frame, double out[3]) const
{
    if (frame >= 0 && frame < frames.size() && frames.at(frame).isValid()) {
        std::copy(frames.at(frame).position, frames.at(frame).position + 3, out);
        return;
    }
    std::copy(position, position + 3, out);
    // Without a valid record, frames are stacked against the normal. With thickness 5, normal (0,
    // 0, 1) and z = 100, frame 3 lies at z = 85.
    if (frame > 0 && sliceThickness > 0.0f) {
        double n[3];
        orientation.normal(n);
        for (int i = 0; i < 3; ++i)
            out[i] -= double(frame) * double(sliceThickness) * n[i];
    }
}

double DcmImageInfo::framePositionAlongNormal(int frame) const
{
    if (frame >= 0 && frame < frames.size() && frames.at(frame).isValid())
        return frames.at(frame).positionAlongNormal();
    return double(sliceLocation - float(frame) * sliceThickness);
}

static QVector3D toVector(const double p[3])
{
    return QVector3D(float(p[0]), float(p[1]), float(p[2]));
}

// Succeeds only if all frames share the first one's orientation and step evenly along its normal.
// The spacing is signed, negative when frames run against the normal, and is left unwritten on
// failure.
bool DcmImageInfo::uniformFrameSpacing(double &spacing) const
{
    if (frames.size() < 2 || !isFrameValid(0))
        return false;
    double p[3];
    framePosition(0, p);
    QVector3D previous = toVector(p);
    const DcmImageOrientation &ref = frameOrientation(0);
    const QVector3D r = ref.rowVector();
    const QVector3D c = ref.columnVector();
    const QVector3D n = QVector3D::crossProduct(r, c);
    float first = 0.0f;
    for (int i = 1; i < frames.size(); ++i) {
        framePosition(i, p);
        const QVector3D current = toVector(p);
        // Uses the same fallback as framePosition, so position and orientation come from the same
        // record.
        const DcmImageOrientation &o = frames.at(i).isValid() ? frames.at(i).orientation : orientation;
        if (std::fabs(QVector3D::dotProduct(r, o.rowVector()) - 1.0f) > 1e-4f
            || std::fabs(QVector3D::dotProduct(c, o.columnVector()) - 1.0f) > 1e-4f)
            return false;
        const float step = QVector3D::dotProduct(n, current - previous);
        if (i == 1) {
            // Frames on one spot have no spacing, and a zero step cannot be compared against.
            if (step == 0.0f || !std::isfinite(step))
                return false;
            first = step;
        } else if (!(std::fabs(first - step) / std::fabs(first) <= 1e-4f)) {
            // Written so that a step that is not a number fails too.
            return false;
        }
        // Steps are measured between neighbours but compared with the first one: after a first
        // step of 5 mm, each later one may differ by 0.0005 mm.
        previous = current;
    }
    spacing = double(first);
    return true;
}

bool DcmImageInfo::storedRange(int bits, bool isSigned, qint32 &minimum, qint32 &maximum)
{
    // Unsigned values stop at 31 bits because the maximum must fit a qint32. Twelve bits give 0 to
    // 4095, or -2048 to 2047 when signed.
    if (bits <= 0 || bits > (isSigned ? 32 : 31))
        return false;
    const qint64 span = qint64(1) << (isSigned ? bits - 1 : bits);
    minimum = isSigned ? qint32(-span) : 0;
    maximum = qint32(span - 1);
    return true;
}

void DcmImageInfo::defaultWindow(float &center, float &width) const
{
    float a = slope;
    float b = intercept;
    bool found = false;
    float low = 0.0f;
    float high = 0.0f;
    for (const DcmImageFrameInfo &f : frames) {
        // A slope of zero means the image has no rescale of its own; the first frame's then
        // becomes the common scale.
        if (a == 0.0f) {
            a = f.rescaleSlope();
            b = f.rescaleIntercept();
        }
        if (f.windowWidth > 0.0f) {
            const float s = f.rescaleSlope();
            const float t = f.rescaleIntercept();
            // Undoes the frame's rescale and applies the common one, so windows can be merged.
            // Center 40 and width 400 at slope 1, intercept -1024 become -320 to 480 at slope 2,
            // intercept -2048.
            const float c = (f.windowCenter - t) / s * a + b;
            const float half = f.windowWidth * a / s * 0.5f;
            if (!found) {
                low = c - half;
                high = c + half;
                found = true;
            } else {
                low = std::min(low, c - half);
                high = std::max(high, c + half);
            }
        }
    }
    if (found && low != high) {
        center = (low + high) * 0.5f;
        width = high - low + 1.0f;
        return;
    }
    if (smallestPixelValue != 0 || largestPixelValue != 0) {
        low = float(smallestPixelValue);
        high = float(largestPixelValue);
    } else {
        // ldexp instead of a shift: the bit count comes from the file. Counts beyond 32 bits
        // are not pixel data this viewer can show; they are read as 32.
        const int bits = std::min<int>(bitsStored, 32);
        // Handled apart because the signed formula would give -0.5 for zero bits.
        if (bits == 0) {
            low = high = 0.0f;
        } else if (pixelRepresentation != 0) {
            low = -float(std::ldexp(1.0, bits - 1));
            high = float(std::ldexp(1.0, bits - 1) - 1.0);
        } else {
            low = 0.0f;
            high = float(std::ldexp(1.0, bits) - 1.0);
        }
    }
    // These limits are still stored values, unlike the frame windows above. Unsigned 12-bit data
    // with slope 1 and intercept -1024 gives -1024 to 3071, so center 1023.5 and width 4096.
    if (a != 0.0f) {
        low = a * low + b;
        high = a * high + b;
    }
    center = (high + low) * 0.5f;
    width = high - low + 1.0f;
}
