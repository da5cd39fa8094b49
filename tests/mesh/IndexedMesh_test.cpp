/*
 * Exercises the indexed mesh kernel: array growth, neighbour linking, precision chosen at
 * creation, conversion to and from TriMesh, normals, bounds, ring walks, averaging and smoothing.
 * Meshes come from Shape fixtures whose vectors are copied into malloc'd arrays and handed to the
 * created mesh, and the smart pointers give them back through the kernel's own free functions.
 * Linking has to succeed before a ring walk or a ring-based averaging. The smoothing tests read
 * results through positions(), which yields doubles for either precision.
 */
#include "mesh/MeshKernel.h"
#include "tests/mesh/MeshFixtures.h"

#include <gtest/gtest.h>

#include <QVector>

#include <cstdlib>
#include <cstring>
#include <memory>

using namespace meshfixtures;

namespace {

struct Deleter {
    void operator()(IndexedMesh *m) const { freeIndexedMesh(m); }
    void operator()(TriMesh *m) const { freeMesh(m); }
};
using IndexedPtr = std::unique_ptr<IndexedMesh, Deleter>;
using MeshPtr = std::unique_ptr<TriMesh, Deleter>;

// Asks for room for at least one element, because malloc(0) may return null and an empty vector
// would then look like a missing array. The caller owns the block and passes it on to the mesh.
template <class T>
T *copyToHeap(const std::vector<T> &v)
{
    T *p = static_cast<T *>(std::malloc(std::max<size_t>(v.size(), 1) * sizeof(T)));
    // data() of an empty vector may be null, and memcpy must not get a null pointer even for zero
    // bytes.
    if (!v.empty())
        std::memcpy(p, v.data(), v.size() * sizeof(T));
    return p;
}

// The first flag of createIndexedMesh picks the stored precision and the second tells the
// precision of the array passed in, so the pair must match the element type copied here: 1, 1 with
// doubles and 0, 0 with floats.
IndexedPtr makeIndexed(const Shape &s, bool isDouble = true)
{
    if (isDouble)
        return IndexedPtr(createIndexedMesh(1, 1, copyToHeap(s.vertices), s.vertexCount(),
                                            copyToHeap(s.triangles), s.triangleCount(), nullptr));
    return IndexedPtr(createIndexedMesh(0, 0, copyToHeap(s.floatVertices()), s.vertexCount(),
                                        copyToHeap(s.triangles), s.triangleCount(), nullptr));
}

} // namespace

TEST(IndexedMesh, CapacityGrowth)
{
    struct Case {
        int count, capacity;
        double factor;
        int n, expected;
    } cases[] = {
        {10, 0, 0, 1, 1000},        // handed-over arrays grow to at least 1000
        {1500, 0, 0, 1, 1501},      // or count + n
        {1000, 1000, 2.0, 1, 2000}, // factor 2 doubles
        {1000, 1000, 1.0, 1, 1400}, // factor 1 and 0 mean 1.4
        {1000, 1000, 0.0, 1, 1400},
        {10, 1000, 2.0, 5, 1000},   // room enough: unchanged
    };
    for (const Case &c : cases) {
        Shape s;
        // The blocks really hold max(count, capacity) triples, so the capacity written into the
        // mesh below is true of the memory. With count 10 and capacity 1000 that is 3000 doubles.
        s.vertices.assign(size_t(std::max(c.count, c.capacity)) * 3, 1.0);
        s.triangles.assign(size_t(std::max(c.count, c.capacity)) * 3, 0);
        IndexedPtr m(createIndexedMesh(1, 1, copyToHeap(s.vertices), c.count, copyToHeap(s.triangles),
                                       c.count, nullptr));
        // Set by hand to start each case from an exact state. Vertices and triangles get the same
        // numbers because both reserve functions must follow the same growth rule.
        m->vertexCapacity = m->triangleCapacity = c.capacity;
        m->vertexGrowth = m->triangleGrowth = c.factor;
        ASSERT_TRUE(reserveIndexedVertices(m.get(), c.n));
        ASSERT_TRUE(reserveIndexedTriangles(m.get(), c.n));
        EXPECT_EQ(m->vertexCapacity, c.expected) << c.count << " " << c.factor;
        EXPECT_EQ(m->triangleCapacity, c.expected) << c.count << " " << c.factor;
        // Touches the last component of the last reserved element, index 4199 for a capacity of
        // 1400, so that a capacity raised without the memory behind it shows up under a memory
        // checker.
        static_cast<double *>(m->vertices)[3 * size_t(m->vertexCapacity) - 1] = 2.0;
        m->triangles[3 * size_t(m->triangleCapacity) - 1] = 1;
    }
}

TEST(IndexedMesh, LinkingOutcomes)
{
    IndexedPtr oct = makeIndexed(octahedron());
    ASSERT_TRUE(linkIndexedMesh(oct.get(), 0x20));
    // Eight triangles with three sides each give 24 entries, and on a closed surface none of them
    // may be -1.
    for (int i = 0; i < 24; ++i)
        EXPECT_GE(oct->neighbours[i], 0);
    // Links are mutual across reversed sides.
    for (int t = 0; t < 8; ++t)
        for (int s = 0; s < 3; ++s) {
            // The triangle across side s of t. One of its own three entries has to name t again,
            // whichever side that is.
            const int u = oct->neighbours[3 * t + s];
            bool back = false;
            for (int h = 0; h < 3; ++h)
                back |= oct->neighbours[3 * u + h] == t;
            EXPECT_TRUE(back);
        }

    // Two triangles sharing the side 0-1 in the same direction.
    Shape same{{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -1, 0}, {0, 1, 2, 0, 1, 3}};
    // The same mesh gives two outcomes: 0x28 refuses it and leaves no array, while 0x38 accepts it
    // and leaves the clashing side unlinked, so all six entries are -1.
    IndexedPtr bad = makeIndexed(same);
    EXPECT_FALSE(linkIndexedMesh(bad.get(), 0x28));
    EXPECT_EQ(bad->neighbours, nullptr);
    ASSERT_TRUE(linkIndexedMesh(bad.get(), 0x38));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(bad->neighbours[i], -1);

    // An open mesh fails strict linking and drops even an existing neighbour array.
    Shape open = tetrahedron();
    // Nine indices keep three triangles, so the three sides of the dropped one have no partner.
    open.triangles.resize(9);
    IndexedPtr tet = makeIndexed(open);
    // This tolerant call comes first so that a neighbour array exists for the strict call to drop.
    ASSERT_TRUE(linkIndexedMesh(tet.get(), 0x38));
    EXPECT_FALSE(linkIndexedMesh(tet.get(), 0x20));
    EXPECT_EQ(tet->neighbours, nullptr);

    // A corner beyond the vertices fails instead of indexing past the incidence table.
    Shape wild = tetrahedron();
    // The third corner of the second triangle now names vertex 40 of a mesh with four vertices.
    wild.triangles[5] = 40;
    IndexedPtr w = makeIndexed(wild);
    EXPECT_FALSE(linkIndexedMesh(w.get(), 0x38));
    EXPECT_EQ(w->neighbours, nullptr);
}

TEST(IndexedMesh, PrecisionConversionInPlace)
{
    Shape s = uvSphere(3, 5, 7);
    // The flags differ here on purpose: floats go in and doubles are stored, and the mesh f below
    // does the reverse.
    IndexedPtr d(createIndexedMesh(1, 0, copyToHeap(s.floatVertices()), s.vertexCount(),
                                   copyToHeap(s.triangles), s.triangleCount(), nullptr));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->isDouble, 1);
    IndexedPtr f(createIndexedMesh(0, 1, copyToHeap(s.vertices), s.vertexCount(),
                                   copyToHeap(s.triangles), s.triangleCount(), nullptr));
    EXPECT_EQ(f->isDouble, 0);
    for (int i = 0; i < s.vertexCount() * 3; ++i) {
        // The expected value passes through float, since precision lost in the source cannot come
        // back: 0.1 is stored as about 0.1000000015. Widening a float to double is exact, so the
        // comparison can be exact too.
        EXPECT_EQ(static_cast<double *>(d->vertices)[i], double(float(s.vertices[i])));
        EXPECT_EQ(static_cast<float *>(f->vertices)[i], float(s.vertices[i]));
    }
}

TEST(IndexedMesh, TriMeshRoundTripsLinkLikeCreateMesh)
{
    Shape s = octahedron(2);
    IndexedPtr im = makeIndexed(s, false);
    MeshPtr fromIndexed(createMeshFromIndexed(im.get(), 7));
    MeshPtr direct(createMesh(s.vertices.data(), 0, s.vertexCount(), s.triangles.data(), 0,
                              s.triangleCount(), nullptr));
    ASSERT_TRUE(fromIndexed);
    EXPECT_EQ(createMeshFromIndexed(nullptr, 7), nullptr);
    // One mesh had float vertices and the other doubles, so only edge numbers and neighbours are
    // compared, and these depend on the triangle indices alone.
    ASSERT_EQ(fromIndexed->edgeCount, direct->edgeCount);
    for (int t = 0; t < 8; ++t) {
        EXPECT_TRUE(isMeshTriangleValid(fromIndexed.get(), t));
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(fromIndexed->triangles[t].neighbours[k], direct->triangles[t].neighbours[k]);
            EXPECT_EQ(fromIndexed->triangles[t].edges[k], direct->triangles[t].edges[k]);
        }
    }
    IndexedPtr back(indexedMeshFromMesh(direct.get(), 0, 1));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->triangleCount, 8);
    // Byte equality over 8 * 3 indices means that the triangle order and the first corner of each
    // triangle survive the round trip.
    EXPECT_EQ(std::memcmp(back->triangles, s.triangles.data(), 24 * sizeof(int)), 0);
    EXPECT_EQ(back->neighbours[0], direct->triangles[0].neighbours[0]);
    EXPECT_EQ(static_cast<float *>(back->vertices)[0], 2.0f);

    // Given neighbour triples are taken as they are, without linking.
    IndexedPtr linked = makeIndexed(s);
    // Fills the neighbour array before the conversion, so that there are triples to take over.
    ASSERT_TRUE(linkIndexedMesh(linked.get(), 0x20));
    MeshPtr withLinks(createMeshFromIndexed(linked.get(), 2));
    for (int t = 0; t < 8; ++t)
        EXPECT_TRUE(isMeshTriangleValid(withLinks.get(), t));
}

TEST(IndexedMesh, NormalsBoundsAndRingWalk)
{
    Shape s = octahedron();
    s.vertices.insert(s.vertices.end(), {7, 7, 7});  // a vertex no triangle uses
    IndexedPtr m = makeIndexed(s);
    ASSERT_TRUE(computeIndexedNormals(m.get(), nullptr));
    const double *n = static_cast<double *>(m->normals);
    EXPECT_NEAR(n[0], 1.0, 1e-12);  // +x corner points along +x
    EXPECT_NEAR(n[1], 0.0, 1e-12);
    // Vertex 6, at offset 6 * 3 = 18, gets no triangle's share, so its normal stays zero instead
    // of becoming NaN through a division by zero length.
    EXPECT_EQ(n[18], 0.0);

    double box[6];
    computeIndexedBounds(m.get(), box);
    // The box is widened on each side by a thousandth of its extent. The unused vertex counts too:
    // z runs from -1 to 7, so the margin is 0.001 * 8 = 0.008.
    EXPECT_NEAR(box[0], -1 - 0.008, 1e-12);
    EXPECT_NEAR(box[5], 7 + 0.008, 1e-12);
    // Bounds of a single triangle get no margin, hence the exact comparison.
    indexedTriangleBounds(m.get(), 0, box);
    const double tri0[] = {0, 0, 0, 1, 1, 1};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(box[k], tri0[k]);

    Shape flat{{0, 0, 5, 10, 0, 5, 0, 4, 5}, {0, 1, 2}};
    IndexedPtr f = makeIndexed(flat, false);
    computeIndexedBounds(f.get(), box);
    // The margin is taken per axis: extent 0 in z adds nothing, 10 in x adds 0.01 and 4 in y adds
    // 0.004.
    EXPECT_EQ(box[2], 5.0);
    EXPECT_EQ(box[5], 5.0);
    EXPECT_NEAR(box[3], 10.01, 1e-9);
    EXPECT_NEAR(box[1], -0.004, 1e-9);

    // The ring of the +z corner: four vertices, each once, in forward order.
    ASSERT_TRUE(linkIndexedMesh(m.get(), 0x20));
    VertexRingIterator it;
    std::vector<int> ring;
    // A negative vertex ends the walk. The size limit stops a ring that never closes, so a broken
    // walk fails the comparison instead of hanging.
    for (int v = beginIndexedVertexRing(m.get(), 4, 0, &it); v >= 0 && ring.size() < 10;
         v = nextIndexedVertexRing(m.get(), 4, &it))
        ring.push_back(v);
    EXPECT_EQ(ring, (std::vector<int>{0, 3, 1, 2}));
}

TEST(IndexedMesh, AveragingMovesVerticesToTheirNeighbours)
{
    Shape s = octahedron();
    s.vertices.insert(s.vertices.end(), {7, 7, 7});
    // Runs the averaging both ways: on an unlinked mesh with a null bit array, then on a linked
    // mesh with a bit array.
    for (bool rings : {false, true}) {
        IndexedPtr m = makeIndexed(s);
        uint32_t bits[1] = {0};
        if (rings) {
            ASSERT_TRUE(linkIndexedMesh(m.get(), 0x20));
        }
        ASSERT_TRUE(averageIndexedVertices(m.get(), rings ? bits : nullptr));
        const double *v = static_cast<double *>(m->vertices);
        // Every corner's four neighbours average to the centre.
        for (int i = 0; i < 18; ++i)
            EXPECT_NEAR(v[i], 0.0, 1e-12) << rings;
        // The vertex without neighbours has nothing to average and stays where it was.
        EXPECT_EQ(v[18], 7.0);
    }
}

namespace {

// Flattens the mesh to three doubles per vertex, so vertex v starts at 3 * v.
std::vector<double> positions(const IndexedMesh *m)
{
    std::vector<double> out;
    for (int v = 0; v < m->vertexCount; ++v) {
        double p[3];
        indexedVertex(m, v, p);
        out.insert(out.end(), p, p + 3);
    }
    return out;
}

} // namespace

TEST(IndexedMeshSmooth, EveryVertexMovesToTheAverageOfItsListedNeighbours)
{
    // Two triangles of a unit square: vertex 0 lists 1, 2 from the first and 2, 3 from the second.
    Shape square{{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 3}};
    for (bool isDouble : {true, false}) {
        IndexedPtr m = makeIndexed(square, isDouble);
        ASSERT_TRUE(m->smooth(1, {}));
        const std::vector<double> p = positions(m.get());
        // Vertex 2 is listed by both triangles and counts twice: x is (1 + 1 + 1 + 0) / 4.
        // Counting each neighbour once would give 2/3.
        EXPECT_DOUBLE_EQ(p[0], 0.75);
        EXPECT_DOUBLE_EQ(p[1], 0.75);
        // Vertex 1 has only 2 and 0: (0.5, 0.5).
        EXPECT_DOUBLE_EQ(p[3], 0.5);
        // The average must use the position vertex 0 had before the pass, (0, 0). With its new
        // 0.75 the result would be 0.875. The fractions are exact in float, so both precisions
        // pass the same check.
        EXPECT_DOUBLE_EQ(p[4], 0.5);
        for (int v = 0; v < 4; ++v)
            EXPECT_EQ(p[size_t(3 * v + 2)], 0.0) << "a flat mesh stays flat";
    }
}

TEST(IndexedMeshSmooth, IterationsAddUpAndRefusalsLeaveTheMeshAlone)
{
    const Shape s = uvSphere(3, 9, 13);
    IndexedPtr once = makeIndexed(s), twice = makeIndexed(s);
    ASSERT_TRUE(once->smooth(1, {}));
    ASSERT_TRUE(once->smooth(1, {}));
    ASSERT_TRUE(twice->smooth(2, {}));
    // Exact equality: two single passes must do the same arithmetic as one call with two
    // iterations.
    EXPECT_EQ(positions(once.get()), positions(twice.get()));

    IndexedPtr m = makeIndexed(s);
    const std::vector<double> before = positions(m.get());
    // Zero or negative iterations count as success with nothing to do, unlike the refusals below.
    EXPECT_TRUE(m->smooth(0, {}));
    EXPECT_TRUE(m->smooth(-3, {}));
    // A precision flag other than 0 or 1 is refused. It is put back before positions() reads the
    // mesh.
    m->isDouble = 2;
    EXPECT_FALSE(m->smooth(1, {}));
    m->isDouble = 1;
    EXPECT_EQ(positions(m.get()), before);

    // Six neighbour entries per triangle beyond what 32-bit offsets hold: refused before any
    // triangle is read.
    const int savedCount = m->triangleCount;
    // 6 * 400000000 is 2400000000, above the 32-bit limit of 2147483647. The arrays are far
    // smaller than this count, so the refusal must come before the first read, and the true count
    // must be restored afterwards.
    m->triangleCount = 400000000;
    EXPECT_FALSE(m->smooth(1, {}));
    m->triangleCount = savedCount;
    EXPECT_EQ(positions(m.get()), before);

    // A mesh without vertices and triangles can be created, but smoothing it is a refusal rather
    // than an empty success.
    IndexedPtr none(createIndexedMesh(1, 1, copyToHeap(std::vector<double>{}), 0, copyToHeap(std::vector<int>{}), 0, nullptr));
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->smooth(1, {}));
}

TEST(IndexedMeshSmooth, AVertexNoTriangleUsesKeepsItsPosition)
{
    Shape s = tetrahedron();
    s.vertices.insert(s.vertices.end(), {5, 6, 7});
    IndexedPtr m = makeIndexed(s);
    ASSERT_TRUE(m->smooth(3, {}));
    const std::vector<double> p = positions(m.get());
    // The added vertex has index 4, so its coordinates start at 12. It lists no neighbours, and
    // three passes must leave it exactly as it was.
    EXPECT_EQ(p[12], 5.0);
    EXPECT_EQ(p[13], 6.0);
    EXPECT_EQ(p[14], 7.0);
}
