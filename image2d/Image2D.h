#pragma once

#include "image2d/ImagePixelType.h"
#include "presets/WindowLevel.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QVector>

#include <cstdint>

class QTransform;
class RenderConfig;
class RescaleSlopeIntercept;
struct SeriesFrame;

// First and last column (both inclusive) of one row of an image's region; last < first is an
// empty row.
struct RowSpan {
    int first = 0;
    int last = -1;
    bool operator==(const RowSpan &o) const { return first == o.first && last == o.last; }
};

// A typed 2-D image: grey values of 8, 16 or 32 bits (signed or not) or 8-bit RGB, row-major
// without padding, with the rescale to modality values, a default window/level and a region (the
// rows and column spans that hold meaningful pixels and that the renderers draw). Pixel bytes and
// region are implicitly shared between copies; every writer detaches first.
class Image2D {
public:
    // The empty image: no size, no type, slope 1, intercept 0.
    Image2D();
    // Zeroed pixels of width x height x bytesPerPixel bytes (none for an invalid size or type or
    // a zero area), copied from pixels when given. A slope of 0 is kept as it is.
    Image2D(const QSize &size, ImagePixelType type, float rescaleSlope = 1.0f,
            float rescaleIntercept = 0.0f, const void *pixels = nullptr);
    // One series frame with its pixel block; without a block the image stays empty.
    Image2D(const SeriesFrame &frame, const void *pixels);
    // An RGB image of a 32-bit ARGB picture (alpha dropped); other formats give no pixel bytes.
    explicit Image2D(const QImage &picture);
    // A zeroed image of the given size with the other image's type, rescale and window/level.
    Image2D(const QSize &size, const Image2D &like);

    QSize size() const { return m_size; }
    int width() const { return m_size.width(); }
    int height() const { return m_size.height(); }
    ImagePixelType pixelType() const { return m_type; }
    bool isValid() const { return !m_bits.isEmpty(); }
    const char *constBits() const { return m_bits.constData(); }
    char *bits() { return m_bits.data(); }
    int byteCount() const { return m_bits.size(); }

    float rescaleSlope() const { return m_slope; }
    float rescaleIntercept() const { return m_intercept; }
    WindowLevel windowLevel() const { return m_windowLevel; }
    void setWindowLevel(const WindowLevel &windowLevel) { m_windowLevel = windowLevel; }

    bool isSigned() const;
    int bitsPerSample() const;
    int samplesPerPixel() const { return m_type == ImagePixelRgb ? 3 : 1; }
    int channelCount() const { return channelCountOfType(m_type); }
    float minimumValue() const { return float(imagePixelMinimum(m_type)); }
    float maximumValue() const { return float(imagePixelMaximum(m_type)); }
    QString photometricInterpretation() const;

    // Stored value at (column, row); the channel matters only for RGB. No bounds check.
    float pixelValue(int column, int row, int channel = 0) const;
    // Stores the value truncated toward zero, keeping the low bits of the type. No clamping and
    // no bounds check.
    void setPixelValue(int column, int row, int channel, float value);

    // Region: rows regionFirstRow() to regionLastRow(), span k belonging to row first + k. An
    // empty span vector is an empty region.
    int regionFirstRow() const { return m_regionFirstRow; }
    int regionLastRow() const { return m_regionLastRow; }
    const QVector<RowSpan> &regionSpans() const { return m_regionSpans; }
    bool hasRegion() const { return !m_regionSpans.isEmpty(); }
    // The rectangle widened to whole pixels and clipped to the image.
    void setRegion(const QRectF &rect);

    // Size, rescale, pixel type and default window/level of a frame. Pixel bytes are kept while
    // their count still fits the new size and type, the region while the size stays. True when
    // the frame's format is a valid pixel type.
    bool initFromImageInfo(const SeriesFrame &frame);

    // Where other > threshold and this > threshold, this becomes 2 x threshold - this (raised to
    // the type's minimum). Grey images of equal size and type only.
    bool reflectAboveThreshold(const Image2D &other, int threshold);
    // this(x, y) - other(x - dx, y - dy) over the area (the whole image when null), as signed
    // 16-bit (8/16-bit sources), 32-bit (32-bit sources) or RGB offset by 128.
    bool subtract(const Image2D &other, const QPoint &offset, const QRect &area);

    // Resamples source into this image (same pixel type) through an affine map of source pixel
    // coordinates to target pixel coordinates; the region becomes the covered part.
    bool transform(const Image2D &source, const QTransform &transform, int filterKind);

    // A picture of the region through the preset's colour table and the window/level (the
    // default one when windowLevel is not valid); RGB images are drawn whole.
    QImage toQImage(const RenderConfig &preset, const WindowLevel &windowLevel) const;
    // Composites the region over a premultiplied ARGB picture of the image's size.
    bool renderInto(QImage &picture, const RenderConfig &preset,
                    const WindowLevel &windowLevel) const;
    // An unsigned 8-bit copy of the region windowed linearly (RGB: luminance of every pixel).
    Image2D toWindowedGray8(const WindowLevel &windowLevel) const;

    // Replaces the pixels by s x ln(p / q) / (b - a) as signed 16-bit, p of the smaller parameter.
    bool logRatio(const Image2D &other, float a, float b, float scale);
    // Mean over the (2r + 1) x (2r + 1) block around each pixel, clipped to the image.
    bool boxMean(int radius);
    // Whole-pixel shift (dx, dy) that best lays other over this inside the area: this(x, y) is
    // matched with other(x - dx, y - dy).
    QPoint findShift(const Image2D &other, const QRect &area) const;
    // Bounding box of the pixels that differ from pixel (0, 0); null when none differs.
    QRect contentRect() const;
    // Interpolated value at a position in pixel units into out (one float per channel); nothing
    // is written for kinds other than 0 (linear) and 1 (cubic).
    void sampleAt(float out[3], const QPointF &position, int filterKind) const;

private:
    friend class TransformSimpleThread;

    void setRegionRows(int firstRow, int lastRow, const QVector<RowSpan> &spans);
    RescaleSlopeIntercept rescale() const;
    WindowLevel chooseWindowLevel(const WindowLevel &windowLevel) const;
    bool transformSeparable(const Image2D &source, const QTransform &m, int filterKind);
    bool transformGeneral(const Image2D &source, const QTransform &m, int filterKind);
    // Writes the fill value of the pixel type into the part of the area inside the image.
    void fillArea(const QRect &area);

    QSize m_size;
    ImagePixelType m_type = ImagePixelNone;
    QVector<char> m_bits;
    int m_regionFirstRow = 0;
    int m_regionLastRow = -1;
    QVector<RowSpan> m_regionSpans;
    float m_slope = 1.0f;
    float m_intercept = 0.0f;
    WindowLevel m_windowLevel;
};

// The premultiplied B, G, R, A table of a preset over the stored values first to last (one
// 32-bit ARGB premultiplied pixel per value), allocated with malloc; null when last < first.
uint8_t *createPremultipliedBgraLut(const WindowLevel &windowLevel, const RenderConfig &preset,
                                    int first, int last, const RescaleSlopeIntercept &rescale);

// The source resampled through the transform into a picture of the given size (the source's size
// when it is not valid), then rendered.
QImage renderTransformedImage(const Image2D &source, const QSize &size, const QTransform &transform,
                              int filterKind, const WindowLevel &windowLevel,
                              const RenderConfig &preset);
bool renderTransformedImageInto(const Image2D &source, QImage &picture, const QTransform &transform,
                                int filterKind, const WindowLevel &windowLevel,
                                const RenderConfig &preset);

// True for transforms without rotation, shear or projection whose two scale factors are positive.
bool isPositiveScaleTranslation(const QTransform &transform);

// Whether the resampling and colour passes take their AVX2 kernels on a processor that has them
// (the default). Both kernels give the same bytes; off, every pass takes the plain one.
void image2dSetAvx2(bool on);
bool image2dUsesAvx2();
