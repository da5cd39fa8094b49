#include "scene/tools/VesselCutTool.h"

#include "foundation/InputEvent.h"
#include "foundation/ThreadPool.h"
#include "foundation/UndoStep.h"
#include "foundation/Vector3d.h"
#include "gl/GLSLState.h"
#include "mesh/FeatureVolume.h"
#include "mesh/MarchingCubes.h"
#include "mesh/MaskVolume.h"
#include "mesh/MeshCut.h"
#include "mesh/MeshKernel.h"
#include "mesh/MeshVoxelization.h"
#include "mesh/geometry/GeometricPrimitives.h"
#include "mesh/gl/GLMesh.h"
#include "mesh/gl/MeshGeometry.h"
#include "scene/Model3D.h"
#include "scene/Render.h"
#include "scene/Scene.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// Vessel groups of the process; the first group handed out is 1.
int vesselGroupCounter = 0;

constexpr int territoryOctreePool = 10000;

struct TriMeshDeleter {
    void operator()(TriMesh *mesh) const { freeMesh(mesh); }
};
using TriMeshPtr = std::unique_ptr<TriMesh, TriMeshDeleter>;

struct MaskDeleter {
    void operator()(MaskVolume *mask) const { freeMask(mask); }
};

Vector3d vectorOf(const float *p)
{
    return Vector3d(p[0], p[1], p[2]);
}

Vector3d vectorOf(const QVector3D &p)
{
    return Vector3d(p.x(), p.y(), p.z());
}

QVector3D qVectorOf(const Vector3d &v)
{
    return QVector3D(float(v.x), float(v.y), float(v.z));
}

void toArray(const Vector3d &v, double *out)
{
    out[0] = v.x, out[1] = v.y, out[2] = v.z;
}

// Whatever leaves the walk visits, each triangle of the CPU mesh once.
class TriangleVisits {
public:
    explicit TriangleVisits(int count) : m_seen(size_t(std::max(count, 0))) {}
    bool first(int t)
    {
        if (t < 0 || size_t(t) >= m_seen.size() || m_seen[size_t(t)])
            return false;
        m_seen[size_t(t)] = true;
        return true;
    }

private:
    std::vector<bool> m_seen;
};

// The wall opposite p along the line p - n t: the nearest crossing on the side of p where the
// line meets the rest of the surface an odd number of times. That side leads through the
// vessel's inside, whichever way the mesh is wound; a farther crossing there may be another
// branch, and crossings on the outside belong to other branches too. False when both sides
// count alike, or the walk cannot be finished.
bool oppositeWall(const IndexedMesh *mesh, const MeshOctree *octree, int triangle, const Vector3d &p, const Vector3d &n,
                  double &wall)
{
    const float *vertices = static_cast<const float *>(mesh->vertices);
    const int *picked = mesh->triangles + 3 * size_t(triangle);
    const Vector3d q = p - n;
    double start[3], end[3];
    toArray(p, start);
    toArray(q, end);
    std::vector<double> crossings;
    TriangleVisits visits(mesh->triangleCount);
    OctreeTraversalFrame frames[OctreeMaxFrames];
    int leaf = nextOctreeLeafOnRay(frames, beginOctreeTraversal(octree, frames), start, end, 0);
    for (; leaf >= 0; leaf = nextOctreeLeafOnRay(frames, leaf - 1, start, end, 0)) {
        const OctreeLeafList *list = octreeFrameList(&frames[leaf]);
        for (int k = 0; list && k < list->count; ++k) {
            const int t = list->items[k];
            if (!visits.first(t))
                continue;
            const int *corners = mesh->triangles + 3 * size_t(t);
            bool shares = false;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    shares = shares || corners[i] == picked[j];
            if (shares)
                continue;
            double a[3], b[3], c[3], hit = 0;
            toArray(vectorOf(vertices + 3 * size_t(corners[0])), a);
            toArray(vectorOf(vertices + 3 * size_t(corners[1])), b);
            toArray(vectorOf(vertices + 3 * size_t(corners[2])), c);
            if (segmentHitsTriangle(a, b, c, start, end, &hit))
                crossings.push_back(hit);
        }
    }
    if (leaf == OctreeWalkOverflow)
        return false;
    std::sort(crossings.begin(), crossings.end());
    // A line through an edge or a corner meets every triangle there at one point: it counts once.
    std::vector<double> distinct;
    for (double t : crossings)
        if (distinct.empty() || t - distinct.back() > 1e-6)
            distinct.push_back(t);
    int ahead = 0, behind = 0;
    double nearestAhead = 0, nearestBehind = 0;
    for (double t : distinct) {
        if (t > 1e-6) {
            if (ahead++ == 0)
                nearestAhead = t;
        } else if (t < -1e-6) {
            ++behind;
            nearestBehind = t;
        }
    }
    if ((ahead % 2) == (behind % 2))
        return false;
    wall = ahead % 2 ? nearestAhead : nearestBehind;
    return true;
}

// The point of the surface nearest c in the plane n . X = n . c. False without one, or when the
// walk cannot be finished.
bool nearestWallInPlane(const IndexedMesh *mesh, const MeshOctree *octree, const Vector3d &c, const Vector3d &n, Vector3d &wall)
{
    const float *vertices = static_cast<const float *>(mesh->vertices);
    const double level = dot(n, c);
    bool found = false;
    double best = 0;
    TriangleVisits visits(mesh->triangleCount);
    OctreeTraversalFrame frames[OctreeMaxFrames];
    int leaf = nextOctreeLeafOnPlane(frames, beginOctreeTraversal(octree, frames), n.x, n.y, n.z, level);
    for (; leaf >= 0; leaf = nextOctreeLeafOnPlane(frames, leaf - 1, n.x, n.y, n.z, level)) {
        const OctreeLeafList *list = octreeFrameList(&frames[leaf]);
        for (int k = 0; list && k < list->count; ++k) {
            const int t = list->items[k];
            if (!visits.first(t))
                continue;
            const int *corners = mesh->triangles + 3 * size_t(t);
            Vector3d points[2];
            int count = 0;
            for (int e = 0; e < 3 && count < 2; ++e) {
                const Vector3d from = vectorOf(vertices + 3 * size_t(corners[e]));
                const Vector3d to = vectorOf(vertices + 3 * size_t(corners[(e + 1) % 3]));
                const double low = dot(n, from), high = dot(n, to);
                // An edge lying in the plane (equal heights) adds no crossing of its own: its
                // ends come from the triangle's other edges.
                if (low == high)
                    continue;
                const double h = (level - low) / (high - low);
                if (h < -1e-6 || h > 1.000001)
                    continue;
                const Vector3d point = from + (to - from) * h;
                // Both edges at a corner in the plane cross there: one crossing.
                if (count == 1 && (point - points[0]).lengthSquared() <= 1e-18)
                    continue;
                points[count++] = point;
            }
            if (count == 0)
                continue;
            Vector3d candidate = points[0];
            if (count == 2) {
                double a[3], b[3], q[3], s = 0;
                toArray(points[0], a);
                toArray(points[1], b);
                toArray(c, q);
                pointSegmentDistanceSq(a, b, q, &s);
                candidate = points[0] + (points[1] - points[0]) * s;
            }
            const double d = (candidate - c).lengthSquared();
            if (!found || d < best) {
                found = true;
                best = d;
                wall = candidate;
            }
        }
    }
    return found && leaf != OctreeWalkOverflow;
}

void mapMeshVertices(TriMesh *mesh, const Matrix4x4d &matrix)
{
    for (int v = 0; v < mesh->vertexCount; ++v) {
        double *p = mesh->vertices[v].position;
        const Vector3d q = matrix.mapPoint(Vector3d(p[0], p[1], p[2]));
        p[0] = q.x, p[1] = q.y, p[2] = q.z;
    }
}

// A scene model's mesh as a kernel mesh with its triangle octree (node pool of pool), or null.
TriMeshPtr modelTriMesh(Scene *scene, int index, int pool)
{
    MeshGeometry *geometry = scene->model(index)->geometry();
    GLMesh *glMesh = geometry ? geometry->glMesh() : nullptr;
    TriMeshPtr mesh(glMesh ? glMesh->toTriMesh() : nullptr);
    if (!mesh || mesh->triangleCount <= 0 || !buildMeshOctree(mesh.get(), pool))
        return nullptr;
    return mesh;
}

// The organ as a kernel mesh over the model's CPU copy, whose triangles are numbered as the GL
// buffers and the copy's own octree number them. The voxels only walk that octree, so it is
// lent to the kernel mesh instead of building a second one: on a finely tessellated organ a new
// triangle octree takes seconds, while the model has kept this one since it was loaded.
class OrganMesh {
public:
    OrganMesh(Scene *scene, int index)
    {
        MeshGeometry *geometry = scene->model(index)->geometry();
        const QSharedPointer<IndexedMesh> copy = geometry ? geometry->cpuMesh() : QSharedPointer<IndexedMesh>();
        MeshOctree *octree = geometry ? geometry->octree() : nullptr;
        if (!copy || !octree || copy->triangleCount <= 0)
            return;
        m_mesh.reset(createMeshFromIndexed(copy.data(), 0));
        if (m_mesh)
            m_mesh->triangleOctree = octree;
    }
    ~OrganMesh()
    {
        if (m_mesh)
            m_mesh->triangleOctree = nullptr;
    }
    OrganMesh(const OrganMesh &) = delete;
    OrganMesh &operator=(const OrganMesh &) = delete;
    const TriMesh *get() const { return m_mesh.get(); }

private:
    TriMeshPtr m_mesh;
};

// The map from the mesh coordinates of model from into those of model to.
Matrix4x4d meshToMesh(Scene *scene, int from, int to)
{
    const Matrix4x4d source = matrixFromQMatrix4x4(scene->modelMatrix(from));
    const Matrix4x4d target = matrixFromQMatrix4x4(scene->modelMatrix(to));
    return target.inverted() * source;
}

double elapsedMs(QElapsedTimer &clock)
{
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    clock.restart();
    return ms;
}

bool bitSet(const uint32_t *words, int64_t bit)
{
    return (words[bit >> 5] >> (bit & 31)) & 1u;
}

} // namespace

QVector4D vesselCrossSection(const IndexedMesh *mesh, const MeshOctree *octree, int triangle, const QVector3D &p,
                             QVector3D &centre, float &radius)
{
    if (!mesh || !octree || mesh->isDouble || triangle < 0 || triangle >= mesh->triangleCount)
        return QVector4D();
    const float *vertices = static_cast<const float *>(mesh->vertices);
    const int *corners = mesh->triangles + 3 * size_t(triangle);
    float normal[3];
    triangleNormalF(vertices + 3 * size_t(corners[0]), vertices + 3 * size_t(corners[1]),
                    vertices + 3 * size_t(corners[2]), normal);
    const Vector3d n = vectorOf(normal);
    if (n.lengthSquared() == 0)
        return QVector4D();
    const Vector3d point = vectorOf(p);
    double t = 0;
    if (!oppositeWall(mesh, octree, triangle, point, n, t))
        return QVector4D();
    const Vector3d f = point - n * t;
    const Vector3d c = (point + f) * 0.5;
    Vector3d s;
    if (!nearestWallInPlane(mesh, octree, c, n, s))
        return QVector4D();
    const Vector3d across = f - point, side = s - c;
    const Vector3d axis = cross(across, side);
    const double length = axis.length();
    if (!(length > 1e-12 * across.length() * side.length()) || length == 0)
        return QVector4D();
    const Vector3d a = axis * (1.0 / length);
    centre = qVectorOf(c);
    radius = float(std::max(side.length(), across.length() / 2));
    return QVector4D(qVectorOf(a), float(dot(a, c)));
}

void perpendicularAxes(const QVector3D &axis, QVector3D &u, QVector3D &v)
{
    const QVector3D candidates[3] = {QVector3D::crossProduct(axis, QVector3D(1, 0, 0)),
                                     QVector3D::crossProduct(axis, QVector3D(0, 1, 0)),
                                     QVector3D::crossProduct(axis, QVector3D(0, 0, 1))};
    u = candidates[0];
    for (int i = 1; i < 3; ++i)
        if (candidates[i].length() > u.length())
            u = candidates[i];
    u.normalize();
    v = QVector3D::crossProduct(axis, u).normalized();
}

TriMesh *createPlateMesh(const QVector3D &corner, const QVector3D &firstEdge, const QVector3D &secondEdge, int rows,
                         int columns)
{
    if (rows < 1 || columns < 1)
        return nullptr;
    std::vector<double> vertices;
    vertices.reserve(3 * size_t(rows + 1) * size_t(columns + 1));
    for (int i = 0; i <= rows; ++i)
        for (int j = 0; j <= columns; ++j) {
            const QVector3D q = corner + firstEdge * (float(j) / float(columns)) + secondEdge * (float(i) / float(rows));
            vertices.insert(vertices.end(), {double(q.x()), double(q.y()), double(q.z())});
        }
    std::vector<int> triangles;
    triangles.reserve(6 * size_t(rows) * size_t(columns));
    const auto at = [columns](int i, int j) { return i * (columns + 1) + j; };
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j)
            triangles.insert(triangles.end(), {at(i, j), at(i, j + 1), at(i + 1, j), at(i, j + 1), at(i + 1, j + 1),
                                               at(i + 1, j)});
    TriMesh *plate = createMeshUnlinked(vertices.data(), 0, int(vertices.size() / 3), triangles.data(), 0,
                                        int(triangles.size() / 3));
    if (plate && !rebuildMeshEdges(plate)) {
        freeMesh(plate);
        return nullptr;
    }
    return plate;
}

double triMeshVolume(const TriMesh *mesh)
{
    if (!mesh)
        return 0;
    const double origin[3] = {0, 0, 0};
    double sum = 0;
    for (int t = 0; t < mesh->triangleCount; ++t) {
        const TriMeshTriangle &triangle = mesh->triangles[t];
        if (triangle.flags & MeshDeleted)
            continue;
        sum += signedTetraVolume(mesh->vertices[triangle.vertices[0]].position,
                                 mesh->vertices[triangle.vertices[1]].position,
                                 mesh->vertices[triangle.vertices[2]].position, origin);
    }
    return std::fabs(sum);
}

MaskVolume *territoryMask(const TriMesh *organ, const TerritoryPart &larger, const TerritoryPart &smaller,
                          const QVector<TerritoryPart> &competing, TerritoryStageTimes *times)
{
    if (!organ || organ->vertexCount <= 0 || !larger.mesh || !smaller.mesh)
        return nullptr;
    QElapsedTimer clock;
    clock.start();
    // The vertices' own bounds: the octree's may be wider.
    double b[6] = {organ->vertices[0].position[0], organ->vertices[0].position[1], organ->vertices[0].position[2]};
    std::copy(b, b + 3, b + 3);
    for (int v = 1; v < organ->vertexCount; ++v)
        for (int k = 0; k < 3; ++k) {
            b[k] = std::min(b[k], organ->vertices[v].position[k]);
            b[k + 3] = std::max(b[k + 3], organ->vertices[v].position[k]);
        }
    // Coordinates from a file may be anything: a box the voxel coordinates cannot hold has no
    // territory (the feature transform takes at most 32767 voxels per axis anyway).
    for (double bound : b)
        if (!(std::fabs(bound) < 1e9))
            return nullptr;
    std::unique_ptr<MaskVolume, MaskDeleter> mask(
        createMask(int32_t(std::floor(b[0])) - 1, int32_t(std::ceil(b[3])) + 1, int32_t(std::floor(b[1])) - 1,
                   int32_t(std::ceil(b[4])) + 1, int32_t(std::floor(b[2])) - 1, int32_t(std::ceil(b[5])) + 1,
                   MaskNoAux3 | MaskNoAux4 | MaskNoInterior));
    if (!mask)
        return nullptr;
    // Voxel (x, y, z) stands for the point (x, y, z) of the organ's mesh coordinates. The main
    // plane holds the organ, the second the smaller part, the third every other vessel piece.
    const int64_t organVoxels = voxelizeMesh(mask.get(), mask->bits, organ, Matrix4x4d());
    const int64_t largerVoxels = voxelizeMesh(mask.get(), mask->aux2, larger.mesh, larger.fromOrgan);
    const int64_t smallerVoxels = voxelizeMesh(mask.get(), mask->aux1, smaller.mesh, smaller.fromOrgan);
    for (const TerritoryPart &piece : competing)
        voxelizeMesh(mask.get(), mask->aux2, piece.mesh, piece.fromOrgan);
    // A larger part that could not be voxelised would leave its voxels to the branch.
    if (organVoxels <= 0 || smallerVoxels <= 0 || largerVoxels < 0)
        return nullptr;
    // Seeds: every vessel voxel inside the organ; the second plane keeps the smaller part's.
    uint32_t *const organBits = mask->bits, *const branch = mask->aux1, *const seeds = mask->aux2;
    for (int64_t w = 0; w < mask->wordCount; ++w) {
        seeds[w] = (seeds[w] | branch[w]) & organBits[w];
        branch[w] &= organBits[w];
    }
    MaskVolume branchView = *mask;
    branchView.bits = branch;
    if (countMaskVoxels(&branchView) == 0)
        return nullptr;
    if (times)
        times->voxelize = elapsedMs(clock);

    const int dims[3] = {mask->sizeX, mask->sizeY, mask->sizeZ};
    const FeatureVolume features = computeFeatureTransform(dims, seeds);
    if (!features.elements)
        return nullptr;
    if (times)
        times->features = elapsedMs(clock);

    // The organ voxels whose nearest seed belongs to the smaller part, slice by slice. Rows do
    // not start on word boundaries, so a word is or-ed in atomically once it is complete.
    std::fill(seeds, seeds + mask->wordCount, 0u);
    const int64_t sizeX = mask->sizeX, sizeY = mask->sizeY;
    Utils::Multiprocessing::parallelForCount(mask->sizeZ, [&](int64_t fromZ, int64_t toZ) {
        std::vector<uint16_t> runs(size_t(sizeX) + 1);
        int64_t word = -1;
        uint32_t pending = 0;
        const auto flush = [&] {
            if (pending)
                __atomic_fetch_or(seeds + word, pending, __ATOMIC_RELAXED);
            pending = 0;
        };
        for (int64_t z = fromZ; z <= toZ; ++z)
            for (int64_t y = 0; y < sizeY; ++y) {
                const int64_t start = (z * sizeY + y) * sizeX;
                const int64_t count = encodeMaskRuns(organBits, uint64_t(start), sizeX, runs.data());
                bool set = runs[0] != 0;
                int64_t x = 0;
                for (int64_t r = 1; r <= count; x += runs[size_t(r)], set = !set, ++r) {
                    if (!set)
                        continue;
                    for (int64_t i = x; i < x + runs[size_t(r)]; ++i) {
                        const FeatureElement f = features.at(int(i), int(y), int(z));
                        if (f.x < 0 || !bitSet(branch, (int64_t(f.z) * sizeY + f.y) * sizeX + f.x))
                            continue;
                        const int64_t bit = start + i;
                        if (bit >> 5 != word) {
                            flush();
                            word = bit >> 5;
                        }
                        pending |= 1u << (bit & 31);
                    }
                }
            }
        flush();
    });
    if (times)
        times->partition = elapsedMs(clock);

    std::swap(mask->bits, mask->aux2);
    return mask.release();
}

TriMesh *territorySurface(MaskVolume *mask, const Matrix4x4d &toResult, TerritoryStageTimes *times)
{
    if (!mask)
        return nullptr;
    QElapsedTimer clock;
    clock.start();
    QVector<int> blockEnds;
    IndexedMesh *surface = marchingCubes(mask, blockEnds);
    freeMask(mask);
    if (!surface)
        return nullptr;
    if (times)
        times->surface = elapsedMs(clock);
    // The layers' triangle counts only let the neighbour lists be built in parallel; the
    // smoothing itself is the same.
    const bool smoothed = surface->smooth(3, blockEnds);
    if (times)
        times->smooth = elapsedMs(clock);
    TriMesh *result = smoothed ? createMeshFromIndexed(surface, 0) : nullptr;
    freeIndexedMesh(surface);
    if (!result)
        return nullptr;
    mapMeshVertices(result, toResult);
    computeMeshNormals(result);
    computeMeshBounds(result);
    if (times)
        times->finish = elapsedMs(clock);
    return result;
}

TriMesh *territoryFromMeshes(const TriMesh *organ, const TerritoryPart &larger, const TerritoryPart &smaller,
                             const QVector<TerritoryPart> &competing, const Matrix4x4d &toResult,
                             TerritoryStageTimes *times)
{
    return territorySurface(territoryMask(organ, larger, smaller, competing, times), toResult, times);
}

VesselCutTool::VesselCutTool(Render *render) : Tool(6, render->host()), m_view(render) {}

int VesselCutTool::lastVesselGroup()
{
    return vesselGroupCounter;
}

void VesselCutTool::setPlate(const QVector3D &centre, float radius, const QVector3D &axis)
{
    QVector3D u, v;
    perpendicularAxes(axis, u, v);
    const float h = 4 * radius;
    m_plateCorner = centre - h * (u + v);
    m_plateFirstEdge = 2 * h * u;
    m_plateSecondEdge = 2 * h * v;
}

void VesselCutTool::warnFailed()
{
    QMessageBox::warning(m_view, tr("Error"), tr("Vessel cut operation failed."), QMessageBox::Ok);
}

bool VesselCutTool::handleInput(const InputEvent &event)
{
    if (event.type != InputEvent::Press || !(event.id.isMouse(InputId::LeftButton) || event.id.isTouch()))
        return false;
    Scene *s = scene();
    ScenePick pick;
    if (!s->pick(event.position, pick))
        return false;
    MeshGeometry *geometry = s->model(pick.modelIndex)->geometry();
    const QSharedPointer<IndexedMesh> mesh = geometry ? geometry->cpuMesh() : QSharedPointer<IndexedMesh>();
    const QVector3D point = s->modelMatrix(pick.modelIndex).inverted().map(pick.point);
    QVector3D centre;
    float radius = 0;
    const QVector4D plane =
        vesselCrossSection(mesh.data(), geometry ? geometry->octree() : nullptr, pick.triangle, point, centre, radius);
    if (plane.toVector3D().isNull()) {
        // Without a measured section there is no plate to cut with.
        warnFailed();
        return true;
    }
    setPlate(centre, radius, plane.toVector3D());
    const QVector<int> selection = s->selection();
    const int territory = selection.isEmpty() ? -1 : s->indexOf(selection.first());
    cutVessel(pick.modelIndex, point, territory);
    s->setDirty();
    return true;
}

bool VesselCutTool::cutVessel(int m, const QVector3D &p, int t)
{
    Scene *s = scene();
    GLSL::makeCurrent();
    // A plate wider than any body holds (a section measured on something that is no vessel, or
    // on coordinates from a broken file) is not built: the split fails instead.
    constexpr int maxCells = 1024;
    const auto cells = [](const QVector3D &edge) {
        const double n = std::ceil(double(edge.length()) / 3);
        return n >= 1 && n <= maxCells ? int(n) : n < 1 ? 1 : 0;
    };
    TriMeshPtr plate(createPlateMesh(m_plateCorner, m_plateFirstEdge, m_plateSecondEdge, cells(m_plateFirstEdge),
                                     cells(m_plateSecondEdge)));
    TriMeshPtr vessel = modelTriMesh(s, m, 0);
    TriMesh *first = nullptr, *second = nullptr;
    const double seed[3] = {p.x(), p.y(), p.z()};
    if (!plate || !vessel || !splitMeshByMesh(vessel.get(), plate.get(), &first, &second, seed)) {
        GLSL::doneCurrent();
        warnFailed();
        return false;
    }
    TriMeshPtr a(first), b(second);
    vessel.reset();
    plate.reset();
    if (!a || !b) {
        GLSL::doneCurrent();
        return false;
    }
    if (triMeshVolume(a.get()) < triMeshVolume(b.get()))
        std::swap(a, b);

    // Copied: creating models moves the records.
    const SceneModel vesselRecord = s->modelInfo(m);
    TriMeshPtr territory;
    // The vessel itself as the organ would have it supply itself: no territory.
    if (t >= 0 && t < s->count() && t != m && buildMeshOctree(a.get(), territoryOctreePool)
        && buildMeshOctree(b.get(), territoryOctreePool))
        territory.reset(buildTerritory(a.get(), b.get(), t, m, vesselRecord.vesselGroup));
    const int group = vesselRecord.vesselGroup >= 0 ? vesselRecord.vesselGroup : ++vesselGroupCounter;

    const QMatrix4x4 vesselMatrix = s->modelMatrix(m);
    const GLSLMaterial material = s->model(m)->material();
    const int before = s->count();
    const TriMesh *parts[3] = {a.get(), b.get(), territory.get()};
    QVector<int> ids;
    for (int i = 0; i < 3 && parts[i]; ++i) {
        const int index = s->createNextModel();
        SceneModel &info = s->modelInfo(index);
        GLMesh upload;
        upload.setFromTriMesh(parts[i]);
        info.model->geometry()->copyFrom(&upload, vesselMatrix);
        // One arg call per text: a name holding "%1" or "%2" stays as it is.
        info.name = tr("%1 (%2)").arg(vesselRecord.name, QString::number(i < 2 ? i + 1 : 2));
        if (i == 2)
            info.name = tr("%1 territory").arg(info.name);
        info.structurePath = QStringLiteral("%1 index %2").arg(info.name, QString::number(before + i));
        info.segmentationMatrix = vesselRecord.segmentationMatrix;
        info.meshMatrix = vesselRecord.meshMatrix;
        info.seriesUid = vesselRecord.seriesUid;
        info.visible = true;
        info.vesselGroup = i < 2 ? group : -1;
        info.model->material() = material;
        QColor color = material.diffuse;
        if (i > 0) {
            QRandomGenerator *random = QRandomGenerator::global();
            const int blue = int(random->generate() % 255), green = int(random->generate() % 255),
                      red = int(random->generate() % 255);
            color = QColor(red, green, blue, 255);
            if (i == 2)
                color.setAlphaF(0.3);
        }
        s->setModelColor(index, color);
        ids.append(info.id);
    }
    const QList<UndoStep *> steps = m_view->pushUndoEntries(ids.size() + 1);
    for (int i = 0; i < ids.size(); ++i)
        s->saveUndo(1, ids[i], steps[i]);
    s->saveUndo(0, vesselRecord.id, steps.last());
    s->removeModel(s->indexOf(vesselRecord.id));
    GLSL::doneCurrent();
    s->notifyModelsChanged();
    return true;
}

TriMesh *VesselCutTool::buildTerritory(const TriMesh *a, const TriMesh *b, int t, int m, int g)
{
    Scene *s = scene();
    const OrganMesh organ(s, t);
    std::vector<TriMeshPtr> pieces;
    QVector<TerritoryPart> competing;
    GLSL::makeCurrent();
    if (organ.get() && g >= 0) {
        for (int i = 0; i < s->count(); ++i) {
            if (i == m || s->modelInfo(i).vesselGroup != g)
                continue;
            // A piece that cannot be converted does not compete.
            if (TriMeshPtr piece = modelTriMesh(s, i, territoryOctreePool)) {
                competing.append({piece.get(), meshToMesh(s, t, i)});
                pieces.push_back(std::move(piece));
            }
        }
    }
    GLSL::doneCurrent();
    if (!organ.get())
        return nullptr;
    const Matrix4x4d toVessel = meshToMesh(s, t, m);
    return territoryFromMeshes(organ.get(), {a, toVessel}, {b, toVessel}, competing, toVessel);
}
