// The triangle octree on fine and unusual meshes: small versions of a torus, two UV spheres and a
// sphere with every other ring turned half a step, whose thin triangles around the poles share
// points that no split parts.
#include "mesh/MeshKernel.h"
#include "mesh/MeshOctreeQueries.h"
#include "mesh/MeshOctreeRayPick.h"
#include "mesh/SceneGeometry.h"
#include "mesh/geometry/GeometricPrimitives.h"
#include "tests/mesh/TriMeshFixtures.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace meshfixtures;

namespace {

struct NamedShape {
    const char *name;
    Shape shape;
};

std::vector<NamedShape> shapes()
{
    // The turned sphere differs from the one before it only in the last argument.
    return {{"torus 200 x 100", torus(50, 20, 200, 100)},
            {"sphere 100 x 200", uvSphere(100, 100, 200)},
            {"sphere 150 x 300", uvSphere(100, 150, 300)},
            {"turned sphere 150 x 300", uvSphere(100, 150, 300, 0, 0, 0, true)}};
}

// Travels through a pipe as raw bytes, so it must stay a plain struct without pointers, strings or
// containers.
struct TreeSize {
    double bytes = 0;
    long long entries = 0;
    int deepest = 0;
};

// The memory that the tree below a node holds: nodes, child blocks and lists with their room.
void measure(const MeshOctreeNode *node, int depth, TreeSize &size)
{
    // An empty octant has no node; it costs only its slot in the parent's block, counted below.
    if (!node)
        return;
    size.bytes += sizeof(MeshOctreeNode);
    size.deepest = std::max(size.deepest, depth);
    if (node->kind == OctreeLeaf) {
        const auto *list = static_cast<const OctreeLeafList *>(node->pointer);
        // A triangle is counted once for every leaf that lists it, so this total shows how much
        // the splits duplicate.
        size.entries += list->count;
        // A list within the capacity has the fixed size of OctreeLeafList. A longer one is counted
        // as its items plus three more ints, with 3.0 moving the sum to double.
        size.bytes += list->count > OctreeLeafCapacity ? sizeof(int) * (list->count + 3.0) : sizeof(OctreeLeafList);
        return;
    }
    // Every internal node has room for eight child pointers, whether or not the children exist.
    size.bytes += 8 * sizeof(MeshOctreeNode *);
    auto *children = static_cast<MeshOctreeNode *const *>(node->pointer);
    // Callers start at the root with depth 1, so the deepest value counts levels and not steps
    // between them. The outOfTree node is not visited from there.
    for (int c = 0; c < 8; ++c)
        measure(children[c], depth + 1, size);
}

// Builds the octree in a child process that a minute ends, so that a build without bound fails
// the test instead of holding it; answers the tree's size, or why the build gave none.
std::string buildInChild(const Shape &s, bool indexed, TreeSize &size)
{
    int pipes[2];
    if (pipe(pipes) != 0)
        return "no pipe";
    // The child gets a copy of the whole process, so the shape needs no passing on; only the
    // result has to travel back.
    const pid_t child = fork();
    if (child < 0)
        return "no child process";
    if (child == 0) {
        close(pipes[0]);
        // The signal's default action ends the process, so a build that never returns needs no
        // cooperation to be stopped, and the parent can tell this from an ordinary failure.
        alarm(60);
        TreeSize measured;
        bool built = false;
        if (indexed) {
            // Each step runs only if the one before gave a result, so any failure ends as a null
            // octree and built stays false.
            TriMeshPtr m = linkedMesh(s);
            IndexedMeshPtr im(m ? indexedMeshFromMesh(m.get(), 0, 0) : nullptr);
            OctreePtr o(im ? buildIndexedMeshOctree(im.get(), 0) : nullptr);
            built = o != nullptr;
            if (built)
                measure(o->root, 1, measured);
        } else {
            TriMeshPtr m = linkedMesh(s);
            built = m && buildMeshOctree(m.get(), 0);
            if (built)
                measure(m->triangleOctree->root, 1, measured);
        }
        // The struct is far smaller than a pipe's buffer, so the write does not have to wait for
        // the parent to read.
        const bool written = built && write(pipes[1], &measured, sizeof measured) == ssize_t(sizeof measured);
        // Leaves without running exit handlers or flushing buffers copied from the parent, so the
        // child neither prints the parent's pending output again nor goes on into the remaining
        // tests.
        _exit(written ? 0 : 1);
    }
    // The parent must close its own write end before reading. A pipe reports its end only when no
    // writer is left, so otherwise a child that died without writing would leave the read waiting
    // for ever.
    close(pipes[1]);
    // Blocks until the child has written or ended; a short or empty read marks the result as
    // unusable.
    const bool read_ = read(pipes[0], &size, sizeof size) == ssize_t(sizeof size);
    close(pipes[0]);
    int status = 0;
    // Collects the child's status and keeps it from staying behind as a zombie.
    waitpid(child, &status, 0);
    // Looked at first, because a killed child also leaves the read empty and would otherwise be
    // reported only as a failed build.
    if (WIFSIGNALED(status))
        return "the build was ended by signal " + std::to_string(WTERMSIG(status));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !read_)
        return "the build failed";
    return {};
}

// A few copies of each triangle at most, and no leaf below the depth a walk's frames hold.
TEST(MeshOctreeShapes, BuildsStayWithinTimeAndMemory)
{
    // Every shape is built twice, once through the TriMesh and once through the indexed mesh,
    // under the same limits.
    for (const NamedShape &named : shapes())
        for (bool indexed : {false, true}) {
            SCOPED_TRACE(std::string(named.name) + (indexed ? ", indexed mesh" : ", TriMesh"));
            TreeSize size;
            const std::string failure = buildInChild(named.shape, indexed, size);
            // A failed build leaves size without usable numbers, so the test stops here and shows
            // the reason.
            ASSERT_EQ(failure, "");
            const int n = named.shape.triangleCount();
            // The limits grow with the mesh: 1000 triangles may take 6000 leaf entries and 150000
            // bytes.
            EXPECT_LE(size.entries, 6LL * n);
            EXPECT_LE(size.bytes, 150.0 * n);
            EXPECT_LE(size.deepest, 18);
        }
}

// Answers where the ray start + t * d meets the triangle, or -1 for a miss. t counts in lengths of
// d, so 1 is the end point, and hits beyond it are returned as well.
double rayHit(const double *start, const double *d, const double *a, const double *b, const double *c)
{
    double e1[3], e2[3], s[3];
    for (int k = 0; k < 3; ++k) {
        e1[k] = b[k] - a[k];
        e2[k] = c[k] - a[k];
        s[k] = start[k] - a[k];
    }
    const double p[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
    // Its sign depends on the side the ray comes from. Only zero, a ray parallel to the plane or a
    // triangle without area, is refused, so both faces can be hit.
    const double det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
    if (det == 0)
        return -1;
    const double u = (s[0] * p[0] + s[1] * p[1] + s[2] * p[2]) / det;
    const double q[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]};
    const double v = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) / det;
    const double t = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) / det;
    // Hits on an edge or corner count. For the triangle (0, 0, 0), (1, 0, 0), (0, 1, 0), a start
    // at (0.25, 0.25, 1) and d = (0, 0, -1), det is 1, u and v are 0.25 and t is 1.
    return u < 0 || v < 0 || u + v > 1 || t < 0 ? -1 : t;
}

const double *corner(const TriMesh *m, int t, int c) { return m->vertices[m->triangles[t].vertices[c]].position; }

// Every item of every leaf a walk returns, or -1 in the set when the walk overflowed.
template <typename Next>
std::set<int> walked(const MeshOctree *o, Next next)
{
    OctreeTraversalFrame frames[OctreeMaxFrames];
    std::set<int> items;
    // The walk's state lives entirely in frames. Starting again at leaf - 1 removes the leaf just
    // read and goes on with what lies below it on the stack.
    int leaf = next(frames, beginOctreeTraversal(o, frames));
    for (; leaf >= 0; leaf = next(frames, leaf - 1)) {
        const OctreeLeafList *list = octreeFrameList(&frames[leaf]);
        // A triangle can be listed in several leaves; the set keeps it once.
        items.insert(list->items, list->items + list->count);
    }
    // A finished walk ends at exactly -1, and any other negative value means it broke off. No
    // triangle has the index -1, so callers can look for it in the set.
    if (leaf != -1)
        items.insert(-1);
    return items;
}

bool boxesMeet(const double *a, const double *b)
{
    // Touching counts: 0 to 1 and 1 to 2 meet.
    for (int k = 0; k < 3; ++k)
        if (a[k] > b[k + 3] || b[k] > a[k + 3])
            return false;
    return true;
}

// The ray walk's nearest hit, nearest points and the plane and box walks, against a scan of every
// triangle.
TEST(MeshOctreeShapes, QueriesEqualABruteForceScan)
{
    for (const NamedShape &named : shapes()) {
        SCOPED_TRACE(named.name);
        TriMeshPtr m = linkedMesh(named.shape);
        ASSERT_TRUE(m && buildMeshOctree(m.get(), 0));
        const MeshOctree *o = m->triangleOctree;
        // Seeded anew for each shape, so a failure can be repeated without running the shapes
        // before it.
        std::mt19937 rng(11);
        std::normal_distribution<double> normal(0, 1);
        std::uniform_real_distribution<double> unit(0, 1);
        // Towards the poles (z = +-100) and anywhere else in the box.
        const auto target = [&](double *p) {
            // One draw decides both things: below 0.25 the point goes near z = 100, from there to
            // 0.5 near z = -100, and otherwise anywhere in the mesh's box.
            const double pole = unit(rng);
            for (int k = 0; k < 3; ++k)
                p[k] = pole < 0.5 ? normal(rng) * (k == 2 ? 2 : 1.5) : m->bounds[k] + unit(rng) * (m->bounds[k + 3] - m->bounds[k]);
            if (pole < 0.5)
                p[2] += pole < 0.25 ? 100 : -100;
        };
        // Each round tests one ray, one nearest point, one plane and one box, the last two placed
        // around the same point p.
        for (int q = 0; q < 40; ++q) {
            double start[3], end[3], d[3];
            target(end);
            for (int k = 0; k < 3; ++k) {
                start[k] = normal(rng) * 150;
                d[k] = end[k] - start[k];
            }
            // Hits have t of at least 0, so -1 can stand for no hit yet.
            double walkBest = -1, scanBest = -1;
            const std::set<int> met = walked(o, [&](OctreeTraversalFrame *f, int top) {
                return nextOctreeLeafOnRay(f, top, start, end, 1);
            });
            // A walk that broke off would make every comparison below meaningless, so the test
            // stops here.
            ASSERT_FALSE(met.count(-1));
            for (int t = 0; t < m->triangleCount; ++t) {
                const double h = rayHit(start, d, corner(m.get(), t, 0), corner(m.get(), t, 1), corner(m.get(), t, 2));
                if (h < 0)
                    continue;
                // rayHit also accepts hits past end, so the walk has to reach the leaves beyond
                // that point too.
                EXPECT_TRUE(met.count(t)) << "ray " << q << " misses triangle " << t;
                if (scanBest < 0 || h < scanBest)
                    scanBest = h;
                if (met.count(t) && (walkBest < 0 || h < walkBest))
                    walkBest = h;
            }
            // Exact equality is right, since both values are picked from the same computed
            // numbers.
            EXPECT_EQ(walkBest, scanBest) << "ray " << q;

            double p[3];
            target(p);
            // Every fourth point is scattered widely and often ends up far from the surface; the
            // others stay close to their target.
            for (double &x : p)
                x += normal(rng) * (q % 4 == 0 ? 60 : 3);
            double nearest[3];
            const int found = findNearestMeshPoint(m.get(), p, nearest);
            ASSERT_GE(found, 0);
            double best = std::numeric_limits<double>::infinity();
            for (int t = 0; t < m->triangleCount; ++t) {
                // The triangle's corners in its own frame, with the first corner as the origin, so
                // only the other two are filled in below.
                double frame[9], local[9] = {0, 0, 0}, rel[3], e1[3], e2[3], r[3];
                const double *a = corner(m.get(), t, 0), *b = corner(m.get(), t, 1), *c = corner(m.get(), t, 2);
                double dist = std::numeric_limits<double>::infinity();
                // A triangle that has no frame gets its distance from its edges alone.
                if (triangleFrame(a, b, c, frame)) {
                    for (int k = 0; k < 3; ++k) {
                        rel[k] = p[k] - a[k];
                        e1[k] = b[k] - a[k];
                        e2[k] = c[k] - a[k];
                    }
                    toFrame(frame, e1, local + 3);
                    toFrame(frame, e2, local + 6);
                    toFrame(frame, rel, r);
                    // When the foot of p falls inside the triangle, the third frame coordinate is
                    // the height above its plane, and its square is the whole squared distance.
                    if (pointInFrameTriangle(local, r))
                        dist = r[2] * r[2];
                }
                const double *cs[3] = {a, b, c};
                // The edges decide only while the face has given no distance. The first pass makes
                // dist finite, which ends the loop.
                for (int s = 0; s < 3 && !std::isfinite(dist); ++s) {
                    double u = 0, side = std::numeric_limits<double>::infinity();
                    // Corners need no case of their own, as they are the ends of the segments.
                    for (int e = 0; e < 3; ++e)
                        side = std::min(side, pointSegmentDistanceSq(cs[e], cs[(e + 1) % 3], p, &u));
                    dist = side;
                }
                best = std::min(best, dist);
            }
            const double got = (nearest[0] - p[0]) * (nearest[0] - p[0]) + (nearest[1] - p[1]) * (nearest[1] - p[1]) +
                               (nearest[2] - p[2]) * (nearest[2] - p[2]);
            // Compares plain distances, with a tolerance that is absolute close to the surface and
            // grows with the distance. The triangle's index is not compared, because several may
            // share the nearest point.
            EXPECT_NEAR(std::sqrt(got), std::sqrt(best), 1e-9 * (1 + std::sqrt(best))) << "point " << q;

            const double n[3] = {normal(rng), normal(rng), normal(rng)};
            // Puts the plane through p. The normal is not of unit length, so the heights below are
            // scaled by its length, but only their signs are used.
            const double level = n[0] * p[0] + n[1] * p[1] + n[2] * p[2];
            double box[6];
            // Each side is moved out separately by up to 4, so the box holds p but is seldom
            // centred on it.
            for (int k = 0; k < 3; ++k) {
                box[k] = p[k] - 4 * unit(rng);
                box[k + 3] = p[k] + 4 * unit(rng);
            }
            const std::set<int> onPlane = walked(o, [&](OctreeTraversalFrame *f, int top) {
                return nextOctreeLeafOnPlane(f, top, n[0], n[1], n[2], level);
            });
            const std::set<int> inBox = walked(o, [&](OctreeTraversalFrame *f, int top) {
                return nextOctreeLeafInBox(f, top, box);
            });
            ASSERT_FALSE(onPlane.count(-1) || inBox.count(-1));
            std::set<int> scanned;
            for (int t = 0; t < m->triangleCount; ++t) {
                double b[6];
                meshTriangleBounds(m.get(), t, b);
                // Starting from opposite infinities lets the first corner set both ends.
                double low = std::numeric_limits<double>::infinity(), high = -low;
                for (int c = 0; c < 3; ++c) {
                    const double *v = corner(m.get(), t, c);
                    const double h = n[0] * v[0] + n[1] * v[1] + n[2] * v[2] - level;
                    low = std::min(low, h);
                    high = std::max(high, h);
                }
                // The plane meets the triangle when its corners do not all lie strictly on one
                // side, as with heights from -0.2 to 0.3. A corner exactly on the plane is enough.
                if (low <= 0 && high >= 0) {
                    EXPECT_TRUE(onPlane.count(t)) << "plane " << q << " misses triangle " << t;
                }
                if (boxesMeet(b, box)) {
                    // A walk returns whole leaves, so it may contain triangles that do not meet
                    // the box; it just must not miss any that do.
                    EXPECT_TRUE(inBox.count(t)) << "box " << q << " misses triangle " << t;
                    scanned.insert(t);
                }
            }
            int *list = nullptr, count = 0;
            ASSERT_TRUE(collectMeshInBox(m.get(), box, -1, &list, &count, nullptr, nullptr));
            // Unlike the walk, the collected list has to match the scan exactly, since it is
            // filtered by the triangles' own boxes.
            EXPECT_EQ(std::set<int>(list, list + count), scanned) << "box " << q;
        }
    }
}

// The scene's octree over an indexed mesh gives the same walks as the TriMesh one.
TEST(MeshOctreeShapes, IndexedOctreeWalksMatchTheTriMeshOctree)
{
    const Shape s = uvSphere(100, 150, 300, 0, 0, 0, true);
    TriMeshPtr m = linkedMesh(s);
    ASSERT_TRUE(m && buildMeshOctree(m.get(), 0));
    IndexedMeshPtr im(indexedMeshFromMesh(m.get(), 1, 0));
    OctreePtr io(buildIndexedMeshOctree(im.get(), 0));
    ASSERT_TRUE(io);
    ASSERT_TRUE(io->outOfTree);
    // The 300 triangles around each of the two poles share the pole's point, which no split can
    // part: 2 * 300 = 600.
    EXPECT_EQ(static_cast<const OctreeLeafList *>(io->outOfTree->pointer)->count, 600);
    // Heights close to the poles cut through the separately kept triangles; the others cut the
    // rest of the sphere, 0.0 right through its middle.
    for (double z : {99.99, 99.5, 97.0, 0.0, -99.9}) {
        const auto plane = [z](OctreeTraversalFrame *f, int top) { return nextOctreeLeafOnPlane(f, top, 0, 0, 1, z); };
        std::set<int> crossing;
        for (int t = 0; t < m->triangleCount; ++t) {
            double b[6];
            meshTriangleBounds(m.get(), t, b);
            // For a plane of constant z, a triangle's extent in z decides alone whether they meet,
            // touching included.
            if (b[2] <= z && z <= b[5])
                crossing.insert(t);
        }
        // One scan serves both trees, which relies on the indexed mesh numbering its triangles as
        // the TriMesh does.
        for (const MeshOctree *o : {static_cast<const MeshOctree *>(m->triangleOctree), static_cast<const MeshOctree *>(io.get())}) {
            const std::set<int> found = walked(o, plane);
            ASSERT_FALSE(found.count(-1));
            for (int t : crossing)
                EXPECT_TRUE(found.count(t)) << "z " << z << " triangle " << t;
        }
    }
}

} // namespace

// The nearest of the hits the scene's triangle test finds on some triangles, the lowest of equally
// near ones, refused hits passed over.
struct NearestHit {
    const IndexedMesh *mesh;
    // These are references, so the ray and the accept function must outlive this object. A lambda
    // passed directly would be turned into a temporary std::function that is gone after the
    // constructor.
    const QVector3D &origin, &direction;
    const std::function<bool(const QVector3D &)> &accept;
    bool found = false;
    // The distance and the point mean something only once found is true.
    float distance = 0;
    QVector3D point;
    int triangle = -1;

    NearestHit(const IndexedMesh *m, const QVector3D &o, const QVector3D &d,
               const std::function<bool(const QVector3D &)> &a)
        : mesh(m), origin(o), direction(d), accept(a)
    {
    }

    // Takes one triangle into account. Ties go to the lowest index, so the result does not depend
    // on the order or repetition of the calls.
    void consider(int t)
    {
        // Reads the vertices as packed float triples, so the mesh must hold its positions as
        // floats.
        const auto *v = static_cast<const float *>(mesh->vertices);
        const auto vertex = [v](int i) { return QVector3D(v[3 * i], v[3 * i + 1], v[3 * i + 2]); };
        const int *c = mesh->triangles + 3 * t;
        QVector3D hit;
        // accept runs only after a hit, when the point has been filled in.
        if (!intersectRayTriangle(origin, direction, vertex(c[0]), vertex(c[1]), vertex(c[2]), true, &hit) ||
            !accept(hit))
            return;
        // A length has no sign, so a hit behind the origin competes with those ahead by its
        // distance alone.
        const float d = (hit - origin).length();
        // With hits at distance 5 on triangles 9 and 4, triangle 4 is kept whichever comes first.
        if (!found || d < distance || (d == distance && t < triangle)) {
            found = true;
            distance = d;
            point = hit;
            triangle = t;
        }
    }
};

// The scene's pick, over the octree of the float mesh as the scene builds it, against every
// triangle of every leaf the ray crosses and, from outside the octree's box, against every
// triangle of the mesh: the same point and triangle (of equally near hits the lowest), also when
// the hits above z = 0 do not count as outside a clip box. The triangle test finds hits behind
// the origin as well, so from inside the box the pick takes those of the leaves the ray crosses.
// Rays come from anywhere towards the poles, the box and the vertices (where many triangles
// tie), and along the axes from the box's centre (on the mid planes) and from outside.
TEST(MeshOctreeShapes, ScenePicksEqualTheWalkOverEveryLeafAndABruteForceScan)
{
    struct Counting {
        const char *name;
        std::function<bool(const QVector3D &)> accept;
    };
    // The second rule makes the pick pass over a nearer hit it refuses and go on to a farther one
    // that counts. The functions are stored here for the whole test because NearestHit only refers
    // to them.
    const Counting countings[] = {{"every hit counts", [](const QVector3D &) { return true; }},
                                  {"hits above z = 0 do not count", [](const QVector3D &p) { return p.z() <= 0; }}};
    for (const NamedShape &named : shapes()) {
        SCOPED_TRACE(named.name);
        TriMeshPtr m = linkedMesh(named.shape);
        ASSERT_TRUE(m);
        IndexedMeshPtr im(indexedMeshFromMesh(m.get(), 0, 0));
        ASSERT_TRUE(im);
        OctreePtr o(buildIndexedMeshOctree(im.get(), 0));
        ASSERT_TRUE(o);
        const double *b = o->bounds;
        const auto *vertices = static_cast<const float *>(im->vertices);
        const auto vertex = [vertices](int v) {
            return QVector3D(vertices[3 * v], vertices[3 * v + 1], vertices[3 * v + 2]);
        };
        const QVector3D centre((b[0] + b[3]) / 2, (b[1] + b[4]) / 2, (b[2] + b[5]) / 2);
        std::vector<std::pair<QVector3D, QVector3D>> rays;  // origin, direction
        for (const QVector3D &axis : {QVector3D(0, 0, -1), QVector3D(1, 0, 0), QVector3D(0, 1, 0), QVector3D(0, 0, 1)}) {
            rays.push_back({centre, axis});
            // The start lies 300 units back along the axis, well outside these shapes, and the ray
            // then passes through the centre.
            rays.push_back({centre - 300 * axis, axis});
        }
        std::mt19937 rng(5);
        std::normal_distribution<float> normal(0, 1);
        std::uniform_real_distribution<double> unit(0, 1);
        std::uniform_int_distribution<int> anyVertex(0, im->vertexCount - 1);
        for (int q = 0; q < 240; ++q) {
            // The order in which constructor arguments are evaluated is left open by the language,
            // so compilers may build other rays from the same seed. The pick and the scans get the
            // same ray in any case.
            const QVector3D origin(normal(rng) * 150, normal(rng) * 150, normal(rng) * 150);
            QVector3D target;
            // The four kinds of target take turns. In the first, q = 0, 8, 16 and so on aim at z =
            // -100 and q = 4, 12, 20 at z = 100.
            switch (q % 4) {
            case 0:
                target = QVector3D(normal(rng), normal(rng), (q % 8 ? 100 : -100) + normal(rng));
                break;
            case 1:
                target = QVector3D(b[0] + unit(rng) * (b[3] - b[0]), b[1] + unit(rng) * (b[4] - b[1]),
                                   b[2] + unit(rng) * (b[5] - b[2]));
                break;
            case 2:
                target = vertex(q % 8 ? anyVertex(rng) : 0);
                break;
            default:
                // Alternates between the last vertex, for q = 3, 11 and so on, and a random one.
                target = vertex(q % 8 == 3 ? im->vertexCount - 1 : anyVertex(rng));
            }
            rays.push_back({origin, (target - origin).normalized()});
        }
        int hits = 0, scanned = 0;
        for (const Counting &counting : countings)
            for (size_t r = 0; r < rays.size(); ++r) {
                SCOPED_TRACE(std::string(counting.name) + ", ray " + std::to_string(r));
                const QVector3D &origin = rays[r].first, &direction = rays[r].second;
                NearestHit walk(im.get(), origin, direction, counting.accept);
                const double start[3] = {origin.x(), origin.y(), origin.z()};
                // The end point is just one unit along the ray, so the hits wanted usually lie
                // beyond it, and the walk has to continue past it.
                const double end[3] = {start[0] + direction.x(), start[1] + direction.y(), start[2] + direction.z()};
                const std::set<int> met = walked(o.get(), [&](OctreeTraversalFrame *f, int top) {
                    return nextOctreeLeafOnRay(f, top, start, end, 1);
                });
                ASSERT_FALSE(met.count(-1));
                for (int t : met)
                    walk.consider(t);
                QVector3D point(-1, -1, -1);
                // No pick returns -2, so the value shows whether the output was written; a miss
                // has to leave it alone.
                int triangle = -2;
                const bool found = pickIndexedMeshRay(o.get(), im.get(), origin, direction, counting.accept, &point,
                                                      &triangle);
                ASSERT_EQ(found, walk.found);
                hits += found;
                if (found) {
                    // Triangle and point are compared without tolerance, so the pick must also
                    // settle ties in favour of the lowest index.
                    EXPECT_EQ(triangle, walk.triangle);
                    EXPECT_EQ(point, walk.point);
                } else {
                    EXPECT_EQ(triangle, -2);
                }
                // The sides of the box count as inside. Such rays skip only the scan of the whole
                // mesh; the comparison with the walk has already been made.
                bool inside = true;
                for (int k = 0; k < 3; ++k)
                    inside = inside && start[k] >= b[k] && start[k] <= b[k + 3];
                if (inside)
                    continue;
                NearestHit scan(im.get(), origin, direction, counting.accept);
                for (int t = 0; t < im->triangleCount; ++t)
                    scan.consider(t);
                // Counted before the comparison, so this is the number of rays that start outside
                // the box.
                ++scanned;
                ASSERT_EQ(found, scan.found);
                if (found) {
                    EXPECT_EQ(triangle, scan.triangle);
                    EXPECT_EQ(point, scan.point);
                }
            }
        // There are 8 axis rays and 240 random ones, each tried under both rules, which makes 496
        // picks. More than 248 must hit, and more than 248 must start outside, so the comparisons
        // cannot pass on misses alone.
        EXPECT_GT(hits, int(rays.size()));
        EXPECT_GT(scanned, int(rays.size()));
    }
}
