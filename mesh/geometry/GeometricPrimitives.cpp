#include "mesh/geometry/GeometricPrimitives.h"

namespace {

template <int N>
double segmentDistanceSq(const double *a, const double *b, const double *p, double *t)
{
    double ab[N];
    double ap[N];
    double lengthSq = 0.0;
    double projection = 0.0;
    for (int i = 0; i < N; ++i) {
        ab[i] = b[i] - a[i];
        ap[i] = p[i] - a[i];
        lengthSq += ab[i] * ab[i];
        projection += ap[i] * ab[i];
    }
    // A degenerate segment would divide by zero; its closest point is a.
    double s = lengthSq > 0.0 ? projection / lengthSq : 0.0;
    // A clamped parameter measures to the end point itself: a + (b - a) need not round to b.
    const double *end = nullptr;
    if (s <= 0.0) {
        s = 0.0;
        end = a;
    } else if (s > 1.0) {
        s = 1.0;
        end = b;
    }
    *t = s;
    double distanceSq = 0.0;
    for (int i = 0; i < N; ++i) {
        const double d = p[i] - (end ? end[i] : a[i] + s * ab[i]);
        distanceSq += d * d;
    }
    return distanceSq;
}

} // namespace

double pointSegmentDistanceSq2D(const double *a, const double *b, const double *p, double *t)
{
    return segmentDistanceSq<2>(a, b, p, t);
}

double pointSegmentDistanceSq(const double *a, const double *b, const double *p, double *t)
{
    return segmentDistanceSq<3>(a, b, p, t);
}
