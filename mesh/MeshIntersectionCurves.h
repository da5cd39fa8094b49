#pragma once

// The closed curves along which two triangle meshes cross. Mesh A is the mesh being cut, mesh
// B the cutting surface. Every curve point is named by the triangle, edge or vertex of each
// mesh on which it lies, so that both meshes can be re-triangulated along the same curves
// without ever comparing coordinates.

#include "mesh/MeshKernel.h"

// One crossing point: A's triple, then B's (-1 = none). A point on an edge or at a vertex of a
// mesh has that edge or vertex set; inside a triangle only the triangle is set. In a finished
// curve the triangles are those of the pair in which the segment leaving the point lies.
struct CurvePoint {
    int triangleA, edgeA, vertexA;
    int triangleB, edgeB, vertexB;
};

// Closed: the last point joins the first, which is not repeated.
struct IntersectionCurve {
    int pointCount;
    CurvePoint *points;  // owned
};

// Bits of the trace options.
enum : int {
    CurveTraceKeepGoing = 1,    // go on scanning after a curve that cannot be completed
    CurveTraceNearestOnly = 2,  // keep only the curve nearest to a given point (findCutCurves)
};

// Trace error codes.
enum : int {
    CurveErrorNone = 0,
    CurveErrorMemory = 1,      // out of memory, or the octree walk could not be completed
    CurveErrorOpenEdge = 4,    // a curve runs into an edge without a second triangle
    CurveErrorStuck = 5,       // a curve cannot be continued
    CurveErrorDegenerate = 6,  // more than two crossings of a triangle pair, an unclean coplanar
                               // contact, or a segment that does not join the curve
};

struct MeshCurvePoint {
    double x, y, z;
    int triangle, edge, vertex;  // this mesh's triple of the curve point
    int previous, next;          // cyclic within the curve; -1 until the re-triangulation
    int spare;
};

struct CurveSpan {
    int first, count;
    int interiorTriangle;  // -1 until the re-triangulation
};

// One mesh's copy of all curves, one after the other.
struct MeshCurvePoints {
    TriMesh *mesh;  // not owned
    MeshCurvePoint *points;
    CurveSpan *spans;
    int pointCount;
    int curveCount;
};

// One split of a mesh by a cutting mesh.
struct MeshCutState {
    TriMesh *meshA, *meshB;  // not owned
    IntersectionCurve *curves;
    int curveCount;
    MeshCurvePoints curvePointsA, curvePointsB;
    TriMesh *cutA, *cutB;        // re-triangulated meshes, owned
    int *vertexMapA, *vertexMapB;  // one vertex per curve point
    int *regionLabelsA;
    int regionCountA;
    int *regionLabelsB;
    int regionCountB;
    int *regionPairsA, *regionPairsB;  // two regions per curve
    double point[3];
    int options;  // CurveTrace* bits
    int error;    // CurveError*
};

void initMeshCutState(TriMesh *a, TriMesh *b, MeshCutState *state);
void freeMeshCutState(MeshCutState *state);

// The curves where A and B cross, or null when none was completed or the trace was abandoned
// (*count 0). A needs its triangle octree; both meshes need links and edges. *error starts at 0
// and keeps the last error met. Free the list with freeIntersectionCurves.
IntersectionCurve *traceIntersectionCurves(TriMesh *a, TriMesh *b, int *count, int options, int *error);
void freeIntersectionCurves(IntersectionCurve *curves, int count);

// The 0, 1 or 2 points where the sides of triangle x of X cross triangle y of Y (X's triple
// first in each point), or -1 for a degenerate contact; 0 for a deleted or broken triangle.
int intersectTriangleEdges(const TriMesh *x, int triangleX, const TriMesh *y, int triangleY,
                           CurvePoint *first, CurvePoint *second);
// The 0, 1 or 2 crossing points of triangle a of A and triangle b of B, or -1.
int intersectTrianglePair(const TriMesh *a, int triangleA, const TriMesh *b, int triangleB,
                          CurvePoint *first, CurvePoint *second);
// Where the line of X's edge meets the plane of Y's triangle; false (position untouched) when
// the edge is parallel to that plane or an index is out of range.
bool edgePlanePoint(const TriMesh *x, int edge, const TriMesh *y, int triangle, double *position);

// Traces the state's meshes with its options into its curves and fills both MeshCurvePoints.
// 1 when at least one curve was found, else 0 (the state's error tells failure from no contact).
int findCutCurves(MeshCutState *state);
// Fills one mesh's copy (view 0: A, 1: B); false, the record empty, when out of memory.
bool buildMeshCurvePoints(MeshCurvePoints *out, const IntersectionCurve *curves, int curveCount,
                          TriMesh *a, TriMesh *b, int view);
// The position that buildMeshCurvePoints gives a point in the view's mesh: its own vertex, else
// its own edge where it meets the other mesh's triangle, else the other mesh's vertex, else the
// other edge where it meets this mesh's triangle. A point of two coplanar edges, which carries
// no triangle, lies at the closest point of its own edge to the other edge.
void curvePointPosition(double *position, const CurvePoint *point, const TriMesh *a, const TriMesh *b,
                        int view);
void freeMeshCurvePoints(MeshCurvePoints *record);

// Plane n.x = d through a, b, c with n = (b - a) x (c - a), not normalised.
struct CurvePlane {
    double n[3];
    double d;
};
void planeFromPoints(const double *a, const double *b, const double *c, CurvePlane *plane);
// 1 with *t the crossing parameter (0 at p, 1 at q) when the segment is not parallel to the
// plane, 2 when it lies in the plane, else 0.
int classifySegmentPlane(const CurvePlane *plane, const double *p, const double *q, double *t);
// The same, answering 1 only for -tolerance <= t <= 1 + tolerance (0 for a crossing outside).
int classifySegmentPlaneWithin(const CurvePlane *plane, const double *p, const double *q, double *t,
                               double tolerance);
