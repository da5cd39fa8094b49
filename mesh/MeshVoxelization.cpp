/*
 * Fills mask bits for a closed mesh by cutting it with one plane per z slice. voxelizeMesh turns
 * the voxel transform into an origin and grid axes; sliceMeshSpans builds the plane, has the
 * octree candidates cut into 3D segments, projects these into grid coordinates and files them
 * under each row they cross. buildRowSpans then pairs the ordered crossings of a row into
 * inclusive column runs. A failed octree walk travels back through the ok flags, and bits are set
 * only after every slice has succeeded.
 */
#include "mesh/MeshVoxelization.h"

#include "foundation/Matrix4x4d.h"
#include "mesh/MaskVolume.h"
#include "mesh/MeshKernel.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Widens the range of rows a segment covers, in row units: a lower end at y = 3.000000005 still
// counts in row 3 despite rounding.
constexpr double RowTolerance = 1e-8;
// Crossings closer than this, in columns, are treated as one boundary point. The insertion order
// in sliceMeshSpans and the pairing in buildRowSpans must use the same value.
constexpr double XTolerance = 1e-5;

double signedDistance(const VoxelPlane &plane, const double *p)
{
    return plane.n[0] * p[0] + plane.n[1] * p[1] + plane.n[2] * p[2] - plane.w;
}

const double *vertexPosition(const TriMesh *mesh, int triangle, int corner)
{
    return mesh->vertices[mesh->triangles[triangle].vertices[corner]].position;
}

double maxX(const QLineF &s) { return std::max(s.x1(), s.x2()); }
double minX(const QLineF &s) { return std::min(s.x1(), s.x2()); }

// The end y of the segment farther from the row.
double farY(const QLineF &s, double y) { return std::fabs(s.y1() - y) > std::fabs(s.y2() - y) ? s.y1() : s.y2(); }

// Walks along horizontal segments that continue at x, from index i on.
void extendAlongHorizontals(const QVector<QLineF> &list, int &i, double &x)
{
    // A chain of horizontals from 2 to 5 and from 5 to 7 moves x from 2 to 7. This needs the list
    // ordered so that each piece directly follows the one it continues.
    while (i < list.size() && std::fabs(x - minX(list[i])) <= XTolerance
           && std::fabs(list[i].y1() - list[i].y2()) <= XTolerance) {
        x = maxX(list[i]);
        ++i;
    }
}

} // namespace

double segmentXAtRow(const QLineF &s, double y)
{
    // A horizontal segment has no single crossing and would divide by zero below, so its left end
    // stands for it.
    if (s.y1() == s.y2())
        return minX(s);
    return s.x1() + (s.x2() - s.x1()) * ((y - s.y1()) / (s.y2() - s.y1()));
}

void setMaskBitRange(uint32_t *bits, uint64_t first, uint64_t last)
{
    setBitRange(bits, first, last);
}

void mapVectorLinear(const Matrix4x4d &t, const float *v, float *out)
{
    for (int r = 0; r < 3; ++r)
        out[r] = float(t(r, 0) * double(v[0]) + t(r, 1) * double(v[1]) + t(r, 2) * double(v[2]));
}

bool intersectTriangleWithPlane(const TriMesh *mesh, int triangle, const VoxelPlane &plane,
                                int *corners, double *parameters)
{
    double d[3];
    for (int k = 0; k < 3; ++k)
        d[k] = signedDistance(plane, vertexPosition(mesh, triangle, k));
    int onPlane[3], on = 0;
    for (int k = 0; k < 3; ++k)
        if (d[k] == 0)
            onPlane[on++] = k;
    // A triangle lying in the plane has no single crossing line.
    if (on == 3)
        return false;
    // An edge lies in the plane: parameter 0 places both ends exactly on its corners.
    if (on == 2) {
        corners[0] = onPlane[0], parameters[0] = 0;
        corners[1] = onPlane[1], parameters[1] = 0;
        return true;
    }
    int found = 0;
    int c[4];
    double t[4];
    // With one corner on the plane, only the opposite edge can add a second point. If the other
    // two corners are on the same side, found stays 1 and the touch is refused below.
    if (on == 1)
        c[found] = onPlane[0], t[found++] = 0;
    for (int e = 0; e < 3; ++e) {
        const double a = d[e], b = d[(e + 1) % 3];
        // The strict test skips edges that end on the plane, so a corner already recorded is not
        // counted twice.
        if (a * b < 0) {
            c[found] = e;
            // Distances -1 and 3 give 1 / 4 = 0.25, a quarter of the way from corner e to the next
            // one.
            t[found++] = b == a ? 0.0 : -a / (b - a);
        }
    }
    if (found != 2)
        return false;
    for (int k = 0; k < 2; ++k)
        corners[k] = c[k], parameters[k] = t[k];
    return true;
}

QVector<int> findTrianglesOnPlane(const TriMesh *mesh, const MeshOctree *octree, const VoxelPlane &plane, bool *ok)
{
    QVector<int> found;
    if (ok)
        *ok = true;
    if (!mesh || !octree || mesh->triangleCount <= 0)
        return found;
    // One bit per triangle keeps a triangle listed in several leaves from being reported twice. 32
    // triangles need one word, 33 need two.
    std::vector<uint32_t> visited(size_t(mesh->triangleCount - 1) / 32 + 1, 0u);
    OctreeTraversalFrame frames[OctreeMaxFrames];
    int top = beginOctreeTraversal(octree, frames), k;
    // The walk hands out one leaf at a time; a negative k ends it, either because it is finished
    // or because it overflowed, which is told apart after the loop.
    while ((k = nextOctreeLeafOnPlane(frames, top, plane.n[0], plane.n[1], plane.n[2], plane.w)) >= 0) {
        const OctreeLeafList *list = octreeFrameList(&frames[k]);
        for (int i = 0; i < list->count; ++i) {
            const int t = list->items[i];
            if (t < 0 || t >= mesh->triangleCount || (visited[size_t(t) >> 5] & (1u << (t & 31))))
                continue;
            visited[size_t(t) >> 5] |= 1u << (t & 31);
            double d[3];
            for (int c = 0; c < 3; ++c)
                d[c] = signedDistance(plane, vertexPosition(mesh, t, c));
            // Passes unless all three corners are strictly on one side. Triangles in the plane or
            // touching it pass too; intersectTriangleWithPlane drops them later.
            if (d[2] * d[0] <= 0 || d[0] * d[1] <= 0 || d[1] * d[2] <= 0)
                found.append(t);
        }
        // Continues below the frame of the leaf just handled.
        top = k - 1;
    }
    if (k == OctreeWalkOverflow) {
        // A partial cross-section would fill the wrong rows: the caller gives the mask up.
        found.clear();
        if (ok)
            *ok = false;
    }
    return found;
}

QVector<Segment3D> intersectMeshWithPlane(const TriMesh *mesh, const MeshOctree *octree, const VoxelPlane &plane,
                                          bool *ok)
{
    QVector<Segment3D> segments;
    for (int t : findTrianglesOnPlane(mesh, octree, plane, ok)) {
        int corners[2];
        double params[2];
        if (!intersectTriangleWithPlane(mesh, t, plane, corners, params))
            continue;
        Segment3D s;
        float *ends[2] = {s.p, s.q};
        for (int k = 0; k < 2; ++k) {
            const TriMeshTriangle &tri = mesh->triangles[t];
            // A corner number also names the edge from that corner to the next, wrapping from 2 to
            // 0.
            int from = tri.vertices[corners[k]], to = tri.vertices[(corners[k] + 1) % 3];
            double along = params[k];
            // The two triangles of an edge compute its crossing from the same end, so that their
            // segments meet exactly: a crossing point that lands on a grid row then counts in
            // both segments' rows or in neither, and the row's crossings still pair up.
            if (along != 0 && from > to) {
                std::swap(from, to);
                const double d0 = signedDistance(plane, mesh->vertices[from].position);
                const double d1 = signedDistance(plane, mesh->vertices[to].position);
                // Computed afresh rather than as 1 - along, so that both triangles do the same
                // arithmetic and round alike.
                along = d1 == d0 ? 0.0 : -d0 / (d1 - d0);
            }
            const double *a = mesh->vertices[from].position, *b = mesh->vertices[to].position;
            const float tk = float(along);
            for (int i = 0; i < 3; ++i)
                ends[k][i] = float(a[i]) + (float(b[i]) - float(a[i])) * tk;
        }
        segments.append(s);
    }
    return segments;
}

// Expects the order made by sliceMeshSpans. Each outer pass opens a span at a crossing g and looks
// for the crossing l that closes it, skipping vertices the row merely touches.
QVector<RowSpan> buildRowSpans(int y, const QVector<QLineF> &list, int width)
{
    QVector<RowSpan> spans;
    const int n = list.size();
    int i = 0;
    while (i < n) {
        const QLineF &a = list[i];
        double g = segmentXAtRow(a, y);
        ++i;
        extendAlongHorizontals(list, i, g);
        bool emitted = false, touched = false;
        while (!emitted && !touched) {
            if (i >= n)
                return spans; // the open span is dropped
            const QLineF &b = list[i];
            double l = segmentXAtRow(b, y);
            ++i;
            if (std::fabs(g - l) < XTolerance) {
                // The signs tell a touch from a passage. At row 5, far ends at 7 and 8 give 2 * 3
                // > 0, so the boundary turns back; 7 and 2 give 2 * -3 < 0, so it passes through
                // and the span stays open.
                if ((farY(b, y) - y) * (farY(a, y) - y) > 0)
                    touched = true; // the row only touches a vertex: no span opens here
                continue;           // otherwise b continues the opening crossing
            }
            extendAlongHorizontals(list, i, l);
            // A second segment at l means the closing crossing falls on a vertex, so the same side
            // test decides whether the boundary really passes there.
            if (i < n && std::fabs(segmentXAtRow(list[i], y) - l) < XTolerance) {
                const QLineF &c = list[i];
                ++i;
                if ((farY(c, y) - y) * (farY(b, y) - y) > 0)
                    continue; // touches a vertex from one side at l: look further
            }
            // Only whole columns between the crossings count: 2.3 to 6.8 gives 3 to 6, while 2.3
            // to 2.8 gives 3 to 2 and no span.
            const int first = std::max(0, int(std::ceil(g)));
            const int last = std::min(int(std::floor(l)), width - 1);
            if (first <= last)
                spans.append({first, last});
            emitted = true;
        }
    }
    return spans;
}

QVector<QVector<RowSpan>> sliceMeshSpans(const TriMesh *mesh, const MeshOctree *octree, int width, int height,
                                         const float *origin, const float *u, const float *v, bool *ok)
{
    QVector<QVector<RowSpan>> result;
    // The slice normal is u x v. The axes must be non-zero and not parallel, or length becomes 0
    // and the plane is not finite.
    float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (float &c : n)
        c /= length;
    const VoxelPlane plane{{n[0], n[1], n[2]}, double(n[0] * origin[0] + n[1] * origin[1] + n[2] * origin[2])};
    const QVector<Segment3D> cut = intersectMeshWithPlane(mesh, octree, plane, ok);
    // Both a miss and a failed walk end here with an empty answer; only ok tells them apart.
    if (cut.isEmpty())
        return result;

    QVector<QLineF> flat;
    flat.reserve(cut.size());
    const auto project = [&](const float *p, const float *axis) {
        return double((p[0] - origin[0]) * axis[0] + (p[1] - origin[1]) * axis[1] + (p[2] - origin[2]) * axis[2]);
    };
    for (const Segment3D &s : cut)
        flat.append(QLineF(project(s.p, u), project(s.p, v), project(s.q, u), project(s.q, v)));
    // Sorting by midpoint x lets many segments simply be appended to their rows below. It is not
    // yet the order within a row, as slanted segments may cross a row in another order.
    std::sort(flat.begin(), flat.end(), [](const QLineF &a, const QLineF &b) { return a.x1() + a.x2() < b.x1() + b.x2(); });

    QVector<QVector<QLineF>> rows(height);
    for (const QLineF &s : flat) {
        // A segment from y = 2.4 to 5.1 enters rows 3, 4 and 5. One lying between two rows gives
        // lo > hi and enters none.
        const int lo = std::max(0, int(std::ceil(std::min(s.y1(), s.y2()) - RowTolerance)));
        const int hi = std::min(int(std::floor(std::max(s.y1(), s.y2()) + RowTolerance)), height - 1);
        for (int r = lo; r <= hi; ++r) {
            QVector<QLineF> &row = rows[r];
            const double x = segmentXAtRow(s, r);
            if (row.isEmpty() || x > segmentXAtRow(row.last(), r) + XTolerance) {
                row.append(s);
                continue;
            }
            // Searches back from the right for the insertion place. Crossings at the same x are
            // ordered by their right ends.
            int at = row.size() - 1;
            for (; at >= 0; --at) {
                const double xe = segmentXAtRow(row[at], r);
                if (x > xe + XTolerance || (std::fabs(x - xe) <= XTolerance && maxX(s) > maxX(row[at])))
                    break;
            }
            row.insert(at + 1, s);
        }
    }
    result.resize(height);
    for (int r = 0; r < height; ++r)
        if (!rows[r].isEmpty())
            result[r] = buildRowSpans(r, rows[r], width);
    return result;
}

int64_t voxelizeMesh(const MaskVolume *mask, uint32_t *bits, const TriMesh *mesh, const Matrix4x4d &transform)
{
    if (!mesh || !mesh->triangleOctree || !mask || !bits)
        return -1;
    float o[3];
    // The mesh position of the mask's first voxel, translation included; the axis vectors below
    // leave the translation out.
    for (int r = 0; r < 3; ++r)
        o[r] = float(transform(r, 0) * mask->x0 + transform(r, 1) * mask->y0 + transform(r, 2) * mask->z0
                     + transform(r, 3));
    const float unit[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    float ex[3], ey[3], ez[3], e[3];
    mapVectorLinear(transform, unit[0], ex);
    mapVectorLinear(transform, unit[1], ey);
    mapVectorLinear(transform, unit[2], ez);
    const float sample[3] = {0.001f, 0.001f, 0.001f};
    mapVectorLinear(transform, sample, e);
    const auto squared = [](const float *a) { return a[0] * a[0] + a[1] * a[1] + a[2] * a[2]; };
    float u[3], v[3];
    const float lx = squared(ex), ly = squared(ey);
    // Dividing by the squared length makes a dot product count voxels: with a step of 2 mesh units
    // u has length 0.5, so a point 6 units along lies at column 3.
    for (int i = 0; i < 3; ++i)
        u[i] = ex[i] / lx, v[i] = ey[i] / ly;

    // Spans are written only once every slice has been cut, so that a failed walk leaves the plane
    // as it was.
    struct SliceRows {
        int z;
        QVector<QVector<RowSpan>> rows;
    };
    std::vector<SliceRows> slices;
    for (int z = mask->z0; z <= mask->z1; ++z) {
        float q[3];
        // Each slice starts again from o, so rounding does not build up from slice to slice.
        for (int i = 0; i < 3; ++i)
            q[i] = e[i] + (o[i] + float(z - mask->z0) * ez[i]);
        bool ok = true;
        QVector<QVector<RowSpan>> rows = sliceMeshSpans(mesh, mesh->triangleOctree, mask->sizeX, mask->sizeY, q, u, v, &ok);
        if (!ok)
            return -1;
        // Slices the plane missed are left out, so each stored entry has sizeY rows and can be
        // indexed below.
        if (!rows.isEmpty())
            slices.push_back({z, std::move(rows)});
    }
    int64_t count = 0;
    for (const SliceRows &slice : slices)
        for (int y = mask->y0; y <= mask->y1; ++y)
            for (const RowSpan &span : slice.rows[y - mask->y0]) {
                // Bits run along x, then y, then z. With sizeX 10 and sizeY 5, slice offset 2 and
                // row offset 1 give base (2 * 5 + 1) * 10 = 110, so span 3 to 6 sets bits 113 to
                // 116.
                const uint64_t base = (uint64_t(slice.z - mask->z0) * uint64_t(mask->sizeY) + uint64_t(y - mask->y0))
                                      * uint64_t(mask->sizeX);
                setMaskBitRange(bits, base + uint64_t(span.first), base + uint64_t(span.last));
                count += span.last - span.first + 1;
            }
    return count;
}
