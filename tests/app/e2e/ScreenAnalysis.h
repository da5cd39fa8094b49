#pragma once

// Measurements on screenshots of the X server: whether a view shows anything, the extent of the
// bright phantom through its centre, and how much of a colour a region holds.

#include <QImage>
#include <QRect>
#include <QSize>

namespace screentest {

inline int luminance(QRgb c)
{
    return (qRed(c) * 299 + qGreen(c) * 587 + qBlue(c) * 114) / 1000;
}

// The spread of luminance in the inner part of rect (a margin of a tenth on each side).
inline int contrast(const QImage &image, const QRect &rect)
{
    const QRect inner = rect.adjusted(rect.width() / 10, rect.height() / 10, -rect.width() / 10, -rect.height() / 10)
                            .intersected(image.rect());
    int low = 255, high = 0;
    for (int y = inner.top(); y <= inner.bottom(); y += 2)
        for (int x = inner.left(); x <= inner.right(); x += 2) {
            const int l = luminance(image.pixel(x, y));
            low = qMin(low, l);
            high = qMax(high, l);
        }
    return high >= low ? high - low : 0;
}

// The width and height of the bright blob through its centroid: the runs of bright pixels along
// the row and the column through the centroid of every bright pixel of the inner region.
inline QSize blobExtent(const QImage &image, const QRect &rect)
{
    const QRect inner = rect.adjusted(rect.width() / 20, rect.height() / 20, -rect.width() / 20, -rect.height() / 20)
                            .intersected(image.rect());
    int low = 255, high = 0;
    for (int y = inner.top(); y <= inner.bottom(); ++y)
        for (int x = inner.left(); x <= inner.right(); ++x) {
            const int l = luminance(image.pixel(x, y));
            low = qMin(low, l);
            high = qMax(high, l);
        }
    const int threshold = (low + high) / 2;
    qint64 sx = 0, sy = 0, n = 0;
    for (int y = inner.top(); y <= inner.bottom(); ++y)
        for (int x = inner.left(); x <= inner.right(); ++x)
            if (luminance(image.pixel(x, y)) > threshold) {
                sx += x;
                sy += y;
                ++n;
            }
    if (n == 0)
        return QSize();
    const int cx = int(sx / n), cy = int(sy / n);
    const auto bright = [&](int x, int y) { return luminance(image.pixel(x, y)) > threshold; };
    if (!bright(cx, cy))
        return QSize();
    int left = cx, right = cx, top = cy, bottom = cy;
    while (left > inner.left() && bright(left - 1, cy))
        --left;
    while (right < inner.right() && bright(right + 1, cy))
        ++right;
    while (top > inner.top() && bright(cx, top - 1))
        --top;
    while (bottom < inner.bottom() && bright(cx, bottom + 1))
        ++bottom;
    return QSize(right - left + 1, bottom - top + 1);
}

// How many pixels of rect are clearly of the hue of color (its strongest channel well above the
// others, as a lit surface of that colour is).
inline int reddishPixels(const QImage &image, const QRect &rect)
{
    int count = 0;
    const QRect r = rect.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb c = image.pixel(x, y);
            if (qRed(c) > 60 && qRed(c) > qGreen(c) * 3 / 2 && qRed(c) > qBlue(c) * 3 / 2)
                ++count;
        }
    return count;
}

// Mean absolute difference of two images over rect.
inline double meanDifference(const QImage &a, const QImage &b, const QRect &rect)
{
    const QRect r = rect.intersected(a.rect()).intersected(b.rect());
    double sum = 0;
    qint64 n = 0;
    for (int y = r.top(); y <= r.bottom(); y += 2)
        for (int x = r.left(); x <= r.right(); x += 2) {
            sum += qAbs(luminance(a.pixel(x, y)) - luminance(b.pixel(x, y)));
            ++n;
        }
    return n ? sum / double(n) : 0.0;
}

} // namespace screentest
