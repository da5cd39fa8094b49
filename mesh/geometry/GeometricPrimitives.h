#pragma once

// Geometric primitives of the mesh kernel over points given as arrays of doubles
// (two for x, y; three for x, y, z). Distances are squared. None keeps state.
//
// Zero-length sides never divide by zero: a segment of length 0 counts as its start point, a
// degenerate triangle is hit by nothing, and no output receives a NaN.

// --- Frames and point tests ------------------------------------------------------------------

// Triangle frame: rows X, Y, Z (nine doubles). X runs from P0 to P1, Z is the unit normal of
// (P1 - P0) x (P2 - P0), Y = Z x X. False (all nine zero) for a degenerate triangle.
bool triangleFrame(const double *p0, const double *p1, const double *p2, double *frame);
// p expressed in a frame, without translation: (X.p, Y.p, Z.p).
void toFrame(const double *frame, const double *p, double *out);

// frameTriangle: the corners P0, P1, P2 in their own frame (nine doubles, x y z each); p is
// (x, y). The closed test counts the border as inside, the open one as outside.
bool pointInFrameTriangle(const double *frameTriangle, const double *p);
bool pointInFrameTriangleOpen(const double *frameTriangle, const double *p);
// Closed 2-D test, either orientation.
bool pointInTriangle2D(const double *a, const double *b, const double *c, const double *p);
// Whether p projects along the triangle's normal into the closed triangle.
bool pointInTrianglePrism(const double *a, const double *b, const double *c, const double *p);

// --- Intersections -----------------------------------------------------------------------------

// Whether the line S0-S1 crosses the closed triangle; *t is the crossing parameter (0 at S0,
// 1 at S1, not limited to [0, 1]). False, t untouched, when the segment is parallel to the
// triangle's plane or the triangle is degenerate.
bool segmentHitsTriangle(const double *p0, const double *p1, const double *p2, const double *s0,
                         const double *s1, double *t);
// The same, writing the crossing point.
bool segmentTrianglePoint(const double *p0, const double *p1, const double *p2, const double *s0,
                          const double *s1, double *point);
// *t is the parameter on B0-B1 where the line of A0-A1 crosses it. A first segment of length 0
// is a point, tested for lying on the second segment.
bool intersectSegments2D(const double *a0, const double *a1, const double *b0, const double *b1, double *t);
// Closest points of the two lines: s on P0-P1, t on Q0-Q1. False, nothing written, when the
// lines are parallel (or a segment has length 0).
bool closestLineParameters(const double *p0, const double *p1, const double *q0, const double *q1,
                           double *s, double *t);
// For coplanar segments: whether the closest points of their lines lie on both segments.
bool segmentsCross3D(const double *p0, const double *p1, const double *q0, const double *q1);
// The segment against the faces (0 1 2), (0 3 1), (0 2 3), (1 3 2) of a tetrahedron: *entry and
// *exit get the smallest and the largest crossing parameter. Answers 0 without a crossing, -1
// when the exit lies before S0, 1 when the entry lies beyond S1, 3 when exactly one of entry and
// exit lies in [0, 1], else 2.
int classifySegmentTetra(const double *c0, const double *c1, const double *c2, const double *c3,
                         const double *s0, const double *s1, double *entry, double *exit);

// Segments against a triangle in its own frame: frameTriangle as for pointInFrameTriangle, s0
// and s1 in the same frame coordinates.
// Whether the segment passes through the triangle's plane (its ends on opposite sides, or one
// in the plane) with the crossing point in the closed triangle; *t gets the crossing parameter
// (0 at s0, 1 at s1). False for a segment that lies in the plane.
bool segmentCrossesFrameTriangleZ(const double *frameTriangle, const double *s0, const double *s1, double *t);
// Whether the segment meets the closed triangle: through its plane as above, or, lying in the
// plane, with an end in the triangle or crossing one of its sides.
bool segmentCrossesFrameTriangle(const double *frameTriangle, const double *s0, const double *s1);
enum : int {
    FrameSegmentApart = 0,
    FrameSegmentThroughInterior = 1,  // through the plane, strictly inside the triangle
    FrameSegmentThroughBorder = 2,    // through the plane on a side or a corner
    FrameSegmentInPlane = 3,          // in the plane and meeting the triangle
};
int classifySegmentFrameTriangle(const double *frameTriangle, const double *s0, const double *s1);

// --- Distances and projections ---------------------------------------------------------------

// Squared distance from p to the segment a-b; *t receives the parameter of the closest point,
// clamped to [0, 1] (0 at a, 1 at b). A segment of length 0 counts as the point a.
double pointSegmentDistanceSq2D(const double *a, const double *b, const double *p, double *t);
double pointSegmentDistanceSq(const double *a, const double *b, const double *p, double *t);
// The same to the whole line through a and b: t is not clamped.
double pointLineDistanceSq2D(const double *a, const double *b, const double *p, double *t);
double pointLineDistanceSq(const double *a, const double *b, const double *p, double *t);
// Integer points: the products in 64-bit integers, the parameter and the result in double.
double pointSegmentDistanceSqInt(const int *a, const int *b, const int *p);

struct LineRecord {
    double origin[3];
    double direction[3];
    double inverseLengthSq;  // 0 for a line of length 0
};
void prepareLine(const double *a, const double *b, LineRecord *line);
double pointLineRecordDistanceSq(const LineRecord *line, const double *p, double *t);
// ((p - a).(b - a)) / |b - a|^2, 0 when a = b.
double linePointParameter(const double *a, const double *b, const double *p);

// |distance| of p to the plane of a, b, c; -1 for a degenerate triangle.
double pointTrianglePlaneDistance(const double *a, const double *b, const double *c, const double *p);
// The foot of the perpendicular and the squared distance; 0 (foot = p) for a degenerate triangle.
double projectPointToTrianglePlane(const double *a, const double *b, const double *c, const double *p,
                                   double *foot);
// The squared height of p above the triangle's plane when p projects into the closed triangle,
// else -1 (also for a degenerate triangle).
double pointPrismDistanceSq(const double *a, const double *b, const double *c, const double *p);

// Feature codes of segmentSegmentDistanceSq.
enum : int {
    SegmentInterior = 0,
    SegmentStart = 1,  // P0 / Q0
    SegmentEnd = 2,    // P1 / Q1
    SegmentWhole = 3,  // the whole second segment
};
// Squared distance between the segments P0-P1 and Q0-Q1 with the feature of each that is
// nearest the other.
double segmentSegmentDistanceSq(const double *p0, const double *p1, const double *q0, const double *q1,
                                int *codeP, int *codeQ);
// Weights of a, b, c for p (summing to 1 for points in the plane). A degenerate triangle
// interpolates between its two outermost corners along its longer side.
void barycentricCoordinates(const double *a, const double *b, const double *c, const double *p,
                            double *weights);
double signedTetraVolume(const double *a, const double *b, const double *c, const double *d);

void sortPair(int *a, int *b);
void sortTriple(int *a, int *b, int *c);
