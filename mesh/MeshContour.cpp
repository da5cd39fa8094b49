/*
 * Cuts an indexed triangle mesh with a plane and returns one loose segment per crossed triangle.
 * The octree walk offers candidate triangles, a sign test on corner distances keeps those that
 * reach the plane, a second step names the two edges where the crossing starts and ends, and
 * interpolation along those edges gives the points. The normal need not have unit length for these
 * steps, because they use only signs and ratios of distances.
 */
#include "mesh/MeshContour.h"

#include "mesh/MeshKernel.h"

#include <vector>

namespace {

double distance(const IndexedMesh *mesh, int vertex, const double *plane)
{
    double p[3];
    indexedVertex(mesh, vertex, p);
    return plane[0] * p[0] + plane[1] * p[1] + plane[2] * p[2] - plane[3];
}

bool crosses(const IndexedMesh *mesh, int t, const double *plane)
{
    const int *v = mesh->triangles + 3 * size_t(t);
    const double d0 = distance(mesh, v[0], plane), d1 = distance(mesh, v[1], plane), d2 = distance(mesh, v[2], plane);
    // A corner exactly on the plane makes a product zero, so a triangle that merely touches the
    // plane passes here and is dropped later, when it gives no segment.
    return d2 * d0 <= 0 || d0 * d1 <= 0 || d1 * d2 <= 0;
}

} // namespace

QVector<int> findIndexedTrianglesOnPlane(const IndexedMesh *mesh, const MeshOctree *octree, const double *plane)
{
    QVector<int> found;
    if (!mesh || !octree || mesh->triangleCount <= 0)
        return found;
    // One bit per triangle, rounded up to whole words (33 triangles take 2), keeps a triangle that
    // turns up in several leaves from being returned twice.
    std::vector<uint32_t> visited(size_t(mesh->triangleCount - 1) / 32 + 1, 0u);
    found.reserve(10000);
    OctreeTraversalFrame frames[OctreeMaxFrames];
    int top = beginOctreeTraversal(octree, frames), k;
    while ((k = nextOctreeLeafOnPlane(frames, top, plane[0], plane[1], plane[2], plane[3])) >= 0) {
        const OctreeLeafList *list = octreeFrameList(&frames[k]);
        for (int i = 0; i < list->count; ++i) {
            const int t = list->items[i];
            if (t < 0 || t >= mesh->triangleCount || (visited[size_t(t) >> 5] & (1u << (t & 31))))
                continue;
            if (crosses(mesh, t, plane)) {
                visited[size_t(t) >> 5] |= 1u << (t & 31);
                found.append(t);
            }
        }
        top = k - 1;
    }
    if (k == OctreeWalkOverflow) {
        // A tree too deep for the walk's frames: test every triangle rather than return part.
        found.clear();
        for (int t = 0; t < mesh->triangleCount; ++t)
            if (crosses(mesh, t, plane))
                found.append(t);
    }
    return found;
}

QPair<int, int> intersectIndexedTriangleWithPlane(const IndexedMesh *mesh, int triangle, const double *plane,
                                                  double *params)
{
    const int *v = mesh->triangles + 3 * size_t(triangle);
    const double d[3] = {distance(mesh, v[0], plane), distance(mesh, v[1], plane), distance(mesh, v[2], plane)};
    int onPlane[3], zeros = 0;
    for (int c = 0; c < 3; ++c)
        if (d[c] == 0)
            onPlane[zeros++] = c;
    if (zeros == 3)
        return {-1, -1};
    if (zeros == 2) {
        // Corner k is the start of edge k, so parameter 0 on the two edges names exactly the two
        // corners on the plane.
        params[0] = params[1] = 0;
        return {onPlane[0], onPlane[1]};
    }
    int edges[3], n = 0;
    double t[3];
    if (zeros == 1) {
        edges[n] = onPlane[0];
        t[n++] = 0;
    }
    for (int e = 0; e < 3; ++e) {
        const double a = d[e], b = d[(e + 1) % 3];
        if (a * b < 0) {
            edges[n] = e;
            // The signs differ, so the divisor is not zero and the parameter lies between 0 and 1:
            // distances 1 and -3 give 0.25.
            t[n++] = a / (a - b);
        }
    }
    // One corner on the plane with the other two on the same side leaves a single point, which
    // makes no segment.
    if (n != 2)
        return {-1, -1};
    params[0] = t[0];
    params[1] = t[1];
    return {edges[0], edges[1]};
}

QVector<ContourSegment> intersectIndexedMeshWithPlane(const IndexedMesh *mesh, const MeshOctree *octree,
                                                      const double *plane, QVector<QPair<int, int>> *tags, int tag)
{
    QVector<ContourSegment> segments;
    const QVector<int> candidates = findIndexedTrianglesOnPlane(mesh, octree, plane);
    if (candidates.isEmpty())
        return segments;
    segments.reserve(candidates.size());
    if (tags) {
        tags->clear();
        tags->reserve(candidates.size());
    }
    auto point = [mesh](int t, int edge, double s, double *out) {
        const int *v = mesh->triangles + 3 * size_t(t);
        double a[3], b[3];
        indexedVertex(mesh, v[edge], a);
        indexedVertex(mesh, v[(edge + 1) % 3], b);
        for (int k = 0; k < 3; ++k)
            out[k] = a[k] + s * (b[k] - a[k]);
    };
    for (int t : candidates) {
        double params[2];
        const QPair<int, int> edges = intersectIndexedTriangleWithPlane(mesh, t, plane, params);
        if (edges.first < 0)
            continue;
        ContourSegment segment;
        point(t, edges.first, params[0], segment.start);
        point(t, edges.second, params[1], segment.end);
        segments.append(segment);
        // Tags are added only together with a segment, which keeps both lists aligned by index.
        if (tags)
            tags->append({tag, tag});
    }
    return segments;
}
