#include "mesh/MeshOctreeRayPick.h"

#include "mesh/SceneGeometry.h"

bool pickIndexedMeshRay(const MeshOctree *octree, const IndexedMesh *mesh, const QVector3D &origin,
                        const QVector3D &direction, const std::function<bool(const QVector3D &)> &accept,
                        QVector3D *point, int *triangle)
{
    if (!octree || !mesh || mesh->isDouble)
        return false;
    const float *vertices = static_cast<const float *>(mesh->vertices);
    const auto vertex = [vertices](int v) {
        return QVector3D(vertices[3 * v], vertices[3 * v + 1], vertices[3 * v + 2]);
    };
    OctreeTraversalFrame frames[OctreeMaxFrames];
    const int top = beginOctreeTraversal(octree, frames);
    const double start[3] = {origin.x(), origin.y(), origin.z()};
    const double end[3] = {origin.x() + direction.x(), origin.y() + direction.y(), origin.z() + direction.z()};
    bool found = false;
    float best = 0.0f;
    QVector3D bestPoint;
    int bestTriangle = -1;
    for (int leaf = nextOctreeLeafOnRay(frames, top, start, end, 1); leaf >= 0;
         leaf = nextOctreeLeafOnRay(frames, leaf - 1, start, end, 1)) {
        const OctreeLeafList *list = octreeFrameList(&frames[leaf]);
        if (!list)
            continue;
        for (int k = 0; k < list->count; ++k) {
            const int t = list->items[k];
            if (t < 0 || t >= mesh->triangleCount)
                continue;
            const int *corners = mesh->triangles + 3 * t;
            QVector3D hit;
            if (!intersectRayTriangle(origin, direction, vertex(corners[0]), vertex(corners[1]), vertex(corners[2]),
                                      true, &hit))
                continue;
            if (!accept(hit))
                continue;
            const float distance = (hit - origin).length();
            if (!found || distance < best) {
                found = true;
                best = distance;
                bestPoint = hit;
                bestTriangle = t;
            }
        }
    }
    if (!found)
        return false;
    *point = bestPoint;
    *triangle = bestTriangle;
    return true;
}
