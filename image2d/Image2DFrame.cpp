#include "image2d/Image2D.h"

// The frame record and its geometry are plain inline records; reading them needs no library.
#include "series/SeriesFrame.h"


Image2D::Image2D(const SeriesFrame &frame, const void *pixels)
{
    if (!pixels || !initFromImageInfo(frame))
        return;
    const Image2D sized(m_size, m_type, m_slope, m_intercept, pixels);
    m_bits = sized.m_bits;
}

bool Image2D::initFromImageInfo(const SeriesFrame &frame)
{
    const QSize oldSize = m_size;
    m_size = frame.displaySize;
    m_slope = frame.frameInfo.rescaleSlope();
    m_intercept = frame.frameInfo.rescaleIntercept();
    m_type = pixelTypeFromFormat(frame.samplesPerPixel, frame.bitsAllocated,
                                 frame.pixelRepresentation);
    float center = 0.0f, width = 0.0f;
    frame.frameInfo.window(center, width);
    m_windowLevel = WindowLevel(center, width, 0.0f);
    // Every kernel takes the byte count and the region from the size and type: bytes or a region
    // of another geometry would be read and written out of bounds.
    if (!m_bits.isEmpty()
        && int64_t(m_size.width()) * m_size.height() * bytesPerPixel(m_type) != m_bits.size())
        m_bits = QVector<char>();
    if (m_size != oldSize)
        setRegionRows(0, -1, {});
    return m_type != ImagePixelNone;
}
