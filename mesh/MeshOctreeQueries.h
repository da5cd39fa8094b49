#pragma once

// Further queries over a MeshOctree: the walk over the leaves whose boxes project into a screen
// rectangle with its 2-D tests, the descents to the leaf at a point and to the node holding a
// box, the nearest triangle of a TriMesh and the triangles and edges of a TriMesh inside a box.
//
// Boxes are (min x, y, z, max x, y, z); a screen rectangle is (min x, min y, max x, max y); a
// 4x4 matrix is sixteen doubles row by row; 2-D points and polygons are x, y pairs.

#include "mesh/MeshKernel.h"

// --- Screen tests ------------------------------------------------------------------------------

// w = row 3 . (x, y, z, 1); false when w <= 0, else out = (row 0 . p / w, row 1 . p / w, w).
bool projectPointToScreen(double x, double y, double z, double *out, const double *matrix);
// 1 when all eight corners project into the closed rectangle, 2 when some do or (none doing) the
// rectangle meets the projection of a face whose four corners all project, else 0.
int classifyBoxProjection(const double *box, const double *rectangle, const double *matrix);
// 2 on a side, 1 inside, 0 outside (even-odd rule); 1 for a null polygon.
int classifyPointInPolygon2D(double x, double y, const double *polygon, int count);
// Whether a side of the rectangle crosses a side of the closed polygon.
bool polygonCrossesRect2D(const double *rectangle, const double *polygon, int count);
// Whether the closed segments cross; parallel segments never do.
bool segmentsCross2D(const double *a0, const double *a1, const double *b0, const double *b1);
bool pointInRect2D(const double *point, const double *rectangle);

// Walk step over the leaves whose boxes project into the rectangle; outClass (when given)
// receives the leaf box's classifyBoxProjection.
int nextOctreeLeafInProjection(OctreeTraversalFrame *frames, int top, const double *rectangle,
                               const double *matrix, int *outClass);

// --- Descents ----------------------------------------------------------------------------------

// From node (with its box, updated on the way), the child whose half holds the point (the
// lower half on a mid plane) down to a leaf; null at an empty slot.
MeshOctreeNode *findOctreeLeafAtPoint(MeshOctreeNode *node, double *box, const double *point);
// Down while the query box lies wholly on one side of every mid plane; answers the first node
// it straddles or the leaf reached, box ending as that node's box; null at an empty slot.
MeshOctreeNode *findOctreeNodeForBox(MeshOctreeNode *node, double *box, const double *queryBox);

// --- Nearest triangle and box collection -------------------------------------------------------

// An upper bound for the squared distance from the point to the items below the node.
double estimateNearestDistance(const MeshOctreeNode *root, const double *rootBox, const double *point);
// The triangle nearest to the point, through the triangle octree (out-of-tree list included),
// with its nearest point; -1 without triangles or octree, or when a walk runs out of frames.
int findNearestMeshPoint(TriMesh *mesh, const double *point, double *nearest);
// The triangles whose corner bounds meet the box, once each, in the room after the triangle
// array; with edge outputs, their edges whose end-point bounds meet the box, without those at
// the excluded vertex (-1 for none), in the room after the edge array. The lists hold until the
// arrays grow or the next such query. False (counts 0) without a triangle octree, or when a walk
// runs out of frames.
bool collectMeshInBox(TriMesh *mesh, const double *box, int excludedVertex, int **triangles,
                      int *triangleCount, int **edges, int *edgeCount);
