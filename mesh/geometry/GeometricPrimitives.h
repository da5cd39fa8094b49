#pragma once

// Geometric primitives of the mesh kernel over points given as arrays of doubles
// (two for x, y; three for x, y, z). Distances are squared.

// Squared distance from p to the segment a-b; *t receives the parameter of the closest point,
// clamped to [0, 1] (0 at a, 1 at b). A segment of length 0 counts as the point a.
double pointSegmentDistanceSq2D(const double *a, const double *b, const double *p, double *t);
double pointSegmentDistanceSq(const double *a, const double *b, const double *p, double *t);
