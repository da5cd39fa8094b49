/*
 * Compares chart points, finds the neighbours of a density on a chart, and blends a point with the
 * curve at its density. interpolateChartPoint takes the neighbours from findChartNeighbours,
 * computes the curve's opacity between them, then adds the point's own opacity, colour and
 * lighting with upper limits. The points must be sorted by ascending density.
 */
#include "presets/ChartPoint.h"

bool ChartPoint::operator==(const ChartPoint &other) const
{
    return density == other.density && opacity == other.opacity && r == other.r && g == other.g
           && b == other.b && ambient == other.ambient && diffuse == other.diffuse
           && specular == other.specular;
}

// At or below the first point only upper is set, and at or above the last only lower; an empty
// chart sets neither.
ChartNeighbours findChartNeighbours(const QVector<ChartPoint> &points, const ChartPoint &point)
{
    ChartNeighbours result;
    const int count = points.size();
    const FixedDecimal &x = point.density;
    if (count == 0)
        return result;
    if (x <= points.first().density) {
        result.upper = 0;
        return result;
    }
    if (x >= points.last().density) {
        result.lower = count - 1;
        return result;
    }
    for (int i = 1; i < count; ++i) {
        // The interval includes its lower end only, so its two densities always differ. With
        // densities 0, 50, 50, 100 and x = 50 the result is points 2 and 3, the second of the
        // equal pair being the lower neighbour.
        if (points[i - 1].density <= x && x < points[i].density) {
            result.lower = i - 1;
            result.upper = i;
            break;
        }
    }
    return result;
}

namespace {

FixedDecimal limitedTo(double value, double limit)
{
    return presetNumber(value > limit ? limit : value);
}

} // namespace

ChartPoint interpolateChartPoint(const QVector<ChartPoint> &points, const ChartPoint &point)
{
    if (points.isEmpty())
        return point;
    const ChartNeighbours neighbours = findChartNeighbours(points, point);
    // Outside the chart the missing neighbour is replaced by the end point, so r and s are the
    // same point there.
    const ChartPoint &r = neighbours.lower < 0 ? points.first() : points[neighbours.lower];
    const ChartPoint &s = neighbours.upper < 0 ? points.last() : points[neighbours.upper];

    const double x = point.density.toDouble();
    double weightR;
    double weightS;
    double curveOpacity;
    if (r.density != s.density) {
        const double dr = r.density.toDouble();
        const double ds = s.density.toDouble();
        const double opR = r.opacity.toDouble();
        const double opS = s.opacity.toDouble();
        const double span = ds - dr;
        weightR = (ds - x) / span;
        weightS = (x - dr) / span;
        // The straight line through both neighbours. From opacity 0 at density 0 to 1 at 100,
        // density 25 gives -25 / -100 = 0.25.
        curveOpacity = ((opR - opS) * x + opS * dr - ds * opR) / (dr - ds);
    } else {
        weightR = r.opacity.toDouble();
        weightS = s.opacity.toDouble();
        curveOpacity = r.opacity.toDouble();
    }
    const FixedDecimal q = presetNumber(curveOpacity);

    ChartPoint result = point;
    const FixedDecimal one(1, presetDigits);
    const FixedDecimal opacity = q + point.opacity;
    // Opacities add up to at most 1: 0.7 and 0.6 give 1.
    result.opacity = one < opacity ? one : opacity;

    const bool curveBelow = q <= point.opacity;
    const auto colour = [&](const FixedDecimal &cr, const FixedDecimal &cs, const FixedDecimal &cp) {
        const double curve = cs.toDouble() * weightS + cr.toDouble() * weightR;
        // The side with the lower opacity is scaled by it and the other counts in full. With curve
        // colour 200 at opacity 0.25 and point colour 100 at 0.5, the result is 200 * 0.25 + 100 =
        // 150. On a tie the curve is scaled.
        const double c = curveBelow ? curve * q.toDouble() + cp.toDouble()
                                    : cp.toDouble() * point.opacity.toDouble() + curve;
        return limitedTo(c, 255.0);
    };
    result.r = colour(r.r, s.r, point.r);
    result.g = colour(r.g, s.g, point.g);
    result.b = colour(r.b, s.b, point.b);

    const auto lighting = [&](const FixedDecimal &vr, const FixedDecimal &vs, const FixedDecimal &vp) {
        // Lighting terms are added without regard to opacity and capped at 1.
        return limitedTo(vs.toDouble() * weightS + vr.toDouble() * weightR + vp.toDouble(), 1.0);
    };
    result.ambient = lighting(r.ambient, s.ambient, point.ambient);
    result.diffuse = lighting(r.diffuse, s.diffuse, point.diffuse);
    result.specular = lighting(r.specular, s.specular, point.specular);
    return result;
}
