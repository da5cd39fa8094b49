#pragma once

// Cutting one closed mesh by another: both meshes are re-triangulated along their intersection
// curves, split into regions bounded by the curves, and reassembled into an inner and an outer
// closed part, each capped by the piece of the cutting surface that lies between them.

#include "mesh/MeshIntersectionCurves.h"

// A new mesh in which every curve of the record runs along edges flagged MeshCutEdge, or null.
// vertexMap receives the new mesh's vertex of every curve point; sourceMap (when not null, one
// int per new triangle, malloc-allocated and owned by the caller) the input triangle each new
// triangle comes from. The input mesh's vertices keep their indices. Fills the points'
// previous/next links and the spans' interior triangles.
TriMesh *retriangulateAlongCurves(MeshCurvePoints *record, int *vertexMap, int **sourceMap);

// 1 when every point of the curve agrees with its predecessor on the triangles, edge and vertex
// it names, else 0.
int checkCurveConsistency(const TriMesh *mesh, const MeshCurvePoint *points, int count);

// The triangulation of a counter-clockwise polygon of 2-D points (x, y pairs) by ear clipping:
// the number of triangles written (three indices into the polygon each), or -1.
int earClipPolygon2D(const double *coordinates, const int *ids, int count, int *triangles);

// 0 outside, 1 inside, 2 on the boundary of the polygon of 2-D points.
int pointInPolygon2D(const double *point, const double *polygon, int count);

// Splits closed A (with its triangle octree, links and edges) by closed B (links and edges).
// True with both parts made (owned by the caller), or with both outputs untouched when the
// meshes do not cross; false with nothing returned. With a point only the curve nearest to it
// cuts.
bool splitMeshByMesh(TriMesh *a, TriMesh *b, TriMesh **inner, TriMesh **outer, const double *point);

// Stages of the split, over one cut state.
int retriangulateBothMeshes(MeshCutState *state);
int computeCutRegions(MeshCutState *state);
int labelMeshRegions(const TriMesh *mesh, int *labels, int *scratch);
int regionPairsAlongCurves(const TriMesh *mesh, const int *labels, const MeshCurvePoints *record,
                           const int *vertexMap, int *pairs);
// Region flags (1 inner, 2 outer) of every region of the re-triangulated A, malloc-allocated.
int *classifyCutRegions(const TriMesh *a, const TriMesh *b, const TriMesh *cutA,
                        const IntersectionCurve *curves, int curveCount, const int *labels,
                        int regionCount);
int collectCapRegions(const int *pairs, int curveCount, int regionCount, uint32_t *visited, int start,
                      int *regions);
TriMesh *extractCutPart(MeshCutState *state, const int *regionsA, int countA, const int *regionsB,
                        int countB);
int collapseShortCurveEdges(TriMesh *part, const MeshCurvePoints *record, const int *vertexMap,
                            const int *partVertexOfCut, double threshold);
// Half the summed cross-product lengths of the triangles carrying the label.
double labeledTriangleArea(const IndexedMesh *mesh, const int *labels, int label);
