/*
 * Tests the adjacency record of a closed triangle shell: its conversion from a shell mesh, edge
 * flips, removal from a vertex's triangle list, and two OBJ writers. Most cases start from a mask
 * with one set voxel, whose shell is an octahedron small enough to check by hand. A structural
 * check and a snapshot comparison do the main work: a successful flip must leave the record
 * consistent, and a refused one must leave it unchanged. The limit on triangles per vertex needs a
 * hand-built shell. Each test declares its mask before the records made from it, so the mask is
 * destroyed last.
 */
#include "mesh/ShellAdjacency.h"

#include "mesh/MaskVolume.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The deleters matter for failing tests: ASSERT_ returns early, and the record is still released
// by its own free function.
struct MaskDeleter {
    void operator()(MaskVolume *m) const { freeMask(m); }
};
using MaskPtr = std::unique_ptr<MaskVolume, MaskDeleter>;
struct ShellDeleter {
    void operator()(ShellMesh *s) const { freeShellMesh(s); }
};
using ShellPtr = std::unique_ptr<ShellMesh, ShellDeleter>;
struct AdjacencyDeleter {
    void operator()(ShellAdjacency *a) const { freeShellAdjacency(a); }
};
using AdjacencyPtr = std::unique_ptr<ShellAdjacency, AdjacencyDeleter>;

// A padded mask with the one voxel (1, 1, 1) of a 3 x 3 x 3 box set.
MaskPtr oneVoxel()
{
    MaskVolume *m = createMask(0, 2, 0, 2, 0, 2, 0);
    // Bits are stored x first, then y, then z, in words of 32: voxel (1, 1, 1) has index 13, which
    // is bit 13 of word 0.
    const int64_t i = (1 * 3 + 1) * 3 + 1;
    m->bits[i >> 5] |= 1u << (i & 31);
    // If padding fails, the input mask still belongs to this function and has to be freed here;
    // otherwise only the returned mask is kept.
    MaskVolume *padded = padMaskForShell(m);
    if (!padded)
        freeMask(m);
    return MaskPtr(padded);
}

std::vector<std::string> lines(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Everything a flip may change.
struct Snapshot {
    // The arrays are copied, so a snapshot stays as it was while the record changes. The lists are
    // copied with all slots of every vertex, so equality also covers slots beyond a vertex's
    // count.
    std::vector<int> triangles, links, counts, lists;
    explicit Snapshot(const ShellAdjacency *a)
        : triangles(a->triangles, a->triangles + 3 * a->triangleCount), links(a->links, a->links + 3 * a->triangleCount),
          counts(a->incidentCounts, a->incidentCounts + a->vertexCount),
          lists(a->incidenceLists, a->incidenceLists + ShellAdjacencySlots * a->vertexCount)
    {
    }
    bool operator==(const Snapshot &o) const
    {
        return triangles == o.triangles && links == o.links && counts == o.counts && lists == o.lists;
    }
};

// Every side's link holds the side reversed and links back; every vertex lists exactly the
// triangles that use it.
::testing::AssertionResult consistent(const ShellAdjacency *a)
{
    for (int t = 0; t < a->triangleCount; ++t)
        for (int k = 0; k < 3; ++k) {
            // Side k runs from corner k to corner k + 1, wrapping from 2 to 0, and links[3 * t +
            // k] names the triangle across it. In a closed shell with one winding, that neighbour
            // runs the same side from q to p. A negative link leaves back false, so an open side
            // fails.
            const int p = a->triangles[3 * t + k], q = a->triangles[3 * t + (k + 1) % 3];
            const int u = a->links[3 * t + k];
            bool back = false;
            for (int j = 0; j < 3 && u >= 0; ++j)
                if (a->triangles[3 * u + j] == q && a->triangles[3 * u + (j + 1) % 3] == p)
                    back = a->links[3 * u + j] == t;
            if (!back)
                return ::testing::AssertionFailure() << "side " << k << " of triangle " << t;
        }
    for (int v = 0; v < a->vertexCount; ++v) {
        // Multisets rather than sets, so that a triangle listed twice at a vertex is caught. The
        // order within a list is free.
        std::multiset<int> listed(a->incidenceLists + ShellAdjacencySlots * v,
                                  a->incidenceLists + ShellAdjacencySlots * v + a->incidentCounts[v]);
        std::multiset<int> using_;
        for (int t = 0; t < a->triangleCount; ++t)
            for (int k = 0; k < 3; ++k)
                if (a->triangles[3 * t + k] == v)
                    using_.insert(t);
        if (listed != using_)
            return ::testing::AssertionFailure() << "incidence of vertex " << v;
    }
    return ::testing::AssertionSuccess();
}

// The triangle's corners from its smallest vertex on, so that rotations compare equal.
std::vector<int> rotated(const int *t)
{
    // Winding is kept: (5, 2, 7) becomes (2, 7, 5), while the reversed (5, 7, 2) becomes (2, 5, 7)
    // and compares unequal.
    const int s = int(std::min_element(t, t + 3) - t);
    return {t[s], t[(s + 1) % 3], t[(s + 2) % 3]};
}

} // namespace

TEST(ShellAdjacency, OneVoxelShellAndItsRecord)
{
    MaskPtr mask = oneVoxel();
    ASSERT_TRUE(mask);
    testing::internal::CaptureStdout();
    ShellPtr shell(buildShellSurface(mask.get(), 0));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(shell);
    // One vertex for each of the six voxels that share a face with the set one, and one triangle
    // for each of the eight octants.
    ASSERT_EQ(shell->vertexCount, 6);
    ASSERT_EQ(shell->triangleCount, 8);

    zxtest::TempDir dir;
    const std::string obj = dir.filePath(QStringLiteral("shell.obj")).toStdString();
    ASSERT_EQ(writeShellObj(shell.get(), obj.c_str()), 1);
    const std::vector<std::string> written = lines(obj);
    ASSERT_EQ(written.size(), 14u);
    // The order of the vertices is left open, so they are compared as a set. The coordinates are
    // those of the box before padding: the six neighbours of (1, 1, 1).
    std::set<std::string> vertices(written.begin(), written.begin() + 6);
    EXPECT_EQ(vertices, (std::set<std::string>{"v 0 1 1", "v 2 1 1", "v 1 0 1", "v 1 2 1", "v 1 1 0", "v 1 1 2"}));
    for (int t = 0; t < 8; ++t) {
        std::ostringstream face;
        // OBJ counts vertices from 1, the record from 0.
        face << "f " << shell->triangles[3 * t] + 1 << ' ' << shell->triangles[3 * t + 1] + 1 << ' '
             << shell->triangles[3 * t + 2] + 1;
        EXPECT_EQ(written[size_t(6 + t)], face.str());
    }

    AdjacencyPtr adjacency(shellToAdjacency(shell.get()));
    ASSERT_TRUE(adjacency);
    ASSERT_EQ(adjacency->triangleCount, 8);
    ASSERT_EQ(adjacency->vertexCount, 6);
    // The conversion swaps the second and third corner, so the record's winding is the reverse of
    // the shell's.
    for (int t = 0; t < 8; ++t) {
        EXPECT_EQ(adjacency->triangles[3 * t], shell->triangles[3 * t]);
        EXPECT_EQ(adjacency->triangles[3 * t + 1], shell->triangles[3 * t + 2]);
        EXPECT_EQ(adjacency->triangles[3 * t + 2], shell->triangles[3 * t + 1]);
    }
    EXPECT_TRUE(consistent(adjacency.get()));
    // Opposite vertices have codes at equal steps on either side of the set voxel's code. The
    // steps cancel in the sum, so the mean is exactly that code, and two vertices lie opposite
    // each other when their codes add up to twice the mean.
    int64_t centre = 0;
    for (int v = 0; v < 6; ++v)
        centre += adjacency->vertexCodes[v];
    centre /= 6;
    for (int v = 0; v < 6; ++v) {
        EXPECT_EQ(adjacency->incidentCounts[v], 4);
        EXPECT_EQ(adjacency->vertexCodes[v], shell->vertexCodes[v]);
        // The four vertices on neighbouring voxels: all but the one across the set voxel.
        std::set<int> near(adjacency->neighbourVertices + adjacency->neighbourOffsets[v],
                           adjacency->neighbourVertices + adjacency->neighbourOffsets[v + 1]);
        EXPECT_EQ(near.size(), 4u);
        EXPECT_EQ(near.count(v), 0u);
        for (int w : near)
            EXPECT_NE(adjacency->vertexCodes[v] + adjacency->vertexCodes[w], 2 * centre) << v << " and " << w;
    }

    // The wrapper builds the same record from the mask.
    testing::internal::CaptureStdout();
    // The first record was made with flags 0. For a single voxel, ShellEdgeVertices must give the
    // same triangles, links and lists.
    AdjacencyPtr built(buildShellAdjacency(mask.get(), ShellEdgeVertices));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(built);
    EXPECT_EQ(Snapshot(built.get()), Snapshot(adjacency.get()));
}

TEST(ShellAdjacency, FlipsAndRefusals)
{
    MaskPtr mask = oneVoxel();
    testing::internal::CaptureStdout();
    AdjacencyPtr a(buildShellAdjacency(mask.get(), 0));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(a);
    // The edge p-q of triangle 0 = (p, q, r) and its neighbour (q, p, b).
    const int p = a->triangles[0], q = a->triangles[1], r = a->triangles[2];
    // Side 0 of triangle 0 is p-q, so its link is the triangle on the other side; that triangle's
    // remaining corner is b.
    const int U = a->links[0];
    int b = -1;
    for (int k = 0; k < 3; ++k)
        if (a->triangles[3 * U + k] != p && a->triangles[3 * U + k] != q)
            b = a->triangles[3 * U + k];
    const Snapshot before(a.get());
    std::vector<std::vector<int>> pair = {rotated(a->triangles), rotated(a->triangles + 3 * U)};

    testing::internal::CaptureStdout();
    EXPECT_EQ(flipEdge(a.get(), q, p, r, b), 0);  // no triangle of q has q-p followed by r
    EXPECT_EQ(flipEdge(a.get(), p, q, r, r), 0);  // the neighbour's third vertex is b
    EXPECT_EQ(flipEdge(a.get(), p, q, r, 99), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR: unable to flip edge: {" + std::to_string(q) + "," + std::to_string(p) + "}\n" +
                  "ERROR: flipEdge: {" + std::to_string(p) + "," + std::to_string(q) + "} -- invalid parameters\n" +
                  "ERROR: flipEdge: {" + std::to_string(p) + "," + std::to_string(q) + "} -- invalid parameters\n");
    // A refusal has to come before the first write: even a partly updated link or list would show
    // here.
    EXPECT_EQ(Snapshot(a.get()), before);

    ASSERT_EQ(flipEdge(a.get(), p, q, r, b), 1);
    EXPECT_TRUE(consistent(a.get()));
    const int T = 0;
    // Both triangles keep their slots. T was (p, q, r) and keeps p, U was (q, p, b) and keeps q,
    // and the new shared edge is b-r.
    EXPECT_EQ(rotated(a->triangles + 3 * T), rotated(std::vector<int>{p, b, r}.data()));
    EXPECT_EQ(rotated(a->triangles + 3 * U), rotated(std::vector<int>{q, r, b}.data()));
    // Each vertex started with 4 triangles. The ends of the old edge lose one and the ends of the
    // new edge gain one.
    EXPECT_EQ(a->incidentCounts[p], 3);
    EXPECT_EQ(a->incidentCounts[r], 5);
    // Back: the edge b-r of (b, r, p) and (r, b, q) into p-q.
    ASSERT_EQ(flipEdge(a.get(), b, r, p, q), 1);
    EXPECT_TRUE(consistent(a.get()));
    std::vector<std::vector<int>> again = {rotated(a->triangles), rotated(a->triangles + 3 * U)};
    std::sort(pair.begin(), pair.end());
    std::sort(again.begin(), again.end());
    EXPECT_EQ(again, pair);

    // A flip that needs a seventeenth slot is refused and changes nothing.
    while (a->incidentCounts[b] < ShellAdjacencySlots)
        a->incidenceLists[ShellAdjacencySlots * b + a->incidentCounts[b]++] = a->incidenceLists[ShellAdjacencySlots * b];
    const Snapshot full(a.get());
    testing::internal::CaptureStdout();
    EXPECT_EQ(flipEdge(a.get(), p, q, r, b), 0);
    // With position 0, rfind can match only at the very start, so this tests a prefix and leaves
    // the rest of the message open.
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("ERROR: flipEdge: ", 0), 0u);
    EXPECT_EQ(Snapshot(a.get()), full);

    EXPECT_EQ(removeIncidentTriangle(a.get(), p, 12345), 0);
    // Removal moves the last entry into the freed slot, so a list does not keep its order. The
    // check tells something because p has several triangles again after the flip back.
    const int first = a->incidenceLists[ShellAdjacencySlots * p];
    const int last = a->incidenceLists[ShellAdjacencySlots * p + a->incidentCounts[p] - 1];
    EXPECT_EQ(removeIncidentTriangle(a.get(), p, first), 1);
    EXPECT_EQ(a->incidenceLists[ShellAdjacencySlots * p], last);
}

TEST(ShellAdjacency, ObjExports)
{
    MaskPtr mask = oneVoxel();
    testing::internal::CaptureStdout();
    AdjacencyPtr a(buildShellAdjacency(mask.get(), 0));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(a);
    zxtest::TempDir dir;
    const std::string plain = dir.filePath(QStringLiteral("plain.obj")).toStdString();
    const std::string scaled = dir.filePath(QStringLiteral("scaled.obj")).toStdString();
    const double origin[3] = {10, -20, 0.5};
    ASSERT_EQ(writeShellAdjacencyObj(a.get(), origin, 0.5, plain.c_str()), 1);
    ASSERT_EQ(writeShellAdjacencyObjScaled(a.get(), scaled.c_str(), 3), 1);
    const std::vector<std::string> p = lines(plain), s = lines(scaled);
    ASSERT_EQ(p.size(), 14u);
    ASSERT_EQ(s.size(), 14u);
    for (int v = 0; v < 6; ++v) {
        const int64_t code = a->vertexCodes[v];
        // A code is x + sizeX * (y + sizeY * z). In a 5 x 5 x 5 mask, 37 would give x = 2, y = 2,
        // z = 1.
        const int64_t x = code % mask->sizeX, y = code / mask->sizeX % mask->sizeY,
                      z = code / (int64_t(mask->sizeX) * mask->sizeY);
        char expected[128];
        // The mask's offset is added before the spacing is applied: voxel 1 of the original box
        // lands at 1 * 0.5 + 10 = 10.5. The scaled writer below multiplies only the index within
        // the mask and then adds the offset and 1 unscaled: index 2 with offset -1 gives 2 * 3 - 1
        // + 1 = 6.
        std::snprintf(expected, sizeof expected, "v %f %f %f", (x + mask->x0) * 0.5 + 10, (y + mask->y0) * 0.5 - 20,
                      (z + mask->z0) * 0.5 + 0.5);
        EXPECT_EQ(p[size_t(v)], expected);
        std::snprintf(expected, sizeof expected, "v %f %f %f", x * 3.0 + mask->x0 + 1, y * 3.0 + mask->y0 + 1,
                      z * 3.0 + mask->z0 + 1);
        EXPECT_EQ(s[size_t(v)], expected);
    }
    for (int t = 0; t < 8; ++t) {
        const int *c = a->triangles + 3 * t;
        // The writers swap different corners, (b, a, c) here and (a, c, b) below, but these are
        // rotations of each other. Both turn the record's winding back into the shell's.
        EXPECT_EQ(p[size_t(6 + t)], "f " + std::to_string(c[1] + 1) + " " + std::to_string(c[0] + 1) + " " +
                                        std::to_string(c[2] + 1));
        EXPECT_EQ(s[size_t(6 + t)], "f " + std::to_string(c[0] + 1) + " " + std::to_string(c[2] + 1) + " " +
                                        std::to_string(c[1] + 1));
    }
    testing::internal::CaptureStdout();
    // On Linux, /dev/full opens normally and fails on writing, so a writer that checks only the
    // opening would wrongly report success. The last call covers a path whose folder does not
    // exist.
    EXPECT_EQ(writeShellAdjacencyObj(a.get(), origin, 1, "/dev/full"), 0);
    EXPECT_EQ(writeShellAdjacencyObjScaled(a.get(), "/dev/full", 1), 0);
    EXPECT_EQ(writeShellAdjacencyObj(a.get(), origin, 1, dir.filePath(QStringLiteral("no/such.obj")).toStdString().c_str()), 0);
    testing::internal::GetCapturedStdout();
}

namespace {

// A closed shell record by hand: a fan of rim triangles around vertex 0 and one around the
// last vertex, over a rim of the vertices 1 ... rim.
struct FanShell {
    // The vectors own the data and shell only points into them, so shell is valid just as long as
    // this object, and a copy would still point into the original. The pointers are taken at the
    // end of the constructor, when the vectors have stopped growing.
    std::vector<int64_t> triangles, codes;
    std::vector<int32_t> links, counts, offsets, lists;
    ShellMesh shell{};

    FanShell(MaskVolume *mask, int rim) : counts(size_t(rim) + 2, 0)
    {
        const int hub = rim + 1;
        for (int k = 0; k < rim; ++k) {
            // The links follow the sides: the previous triangle of the fan, the one across the
            // rim, the next of the fan. With rim 16, triangle 0 is (0, 1, 2) with links 15, 16 and
            // 1.
            triangles.insert(triangles.end(), {0, 1 + k, 1 + (k + 1) % rim});
            links.insert(links.end(), {(k + rim - 1) % rim, rim + k, (k + 1) % rim});
        }
        for (int k = 0; k < rim; ++k) {
            // The rim side runs the other way here, as a closed shell needs. With rim 16, triangle
            // 16 is (17, 2, 1) with links 17, 0 and 31.
            triangles.insert(triangles.end(), {hub, 1 + (k + 1) % rim, 1 + k});
            links.insert(links.end(), {rim + (k + 1) % rim, k, rim + (k + rim - 1) % rim});
        }
        for (int64_t v : triangles)
            ++counts[size_t(v)];
        // Each offset is the sum of the counts before it. With rim 16, vertex 0 has 16 triangles
        // and each rim vertex 4, so the offsets begin 0, 16, 20.
        for (int v = 0, sum = 0; v <= hub; ++v) {
            offsets.push_back(sum);
            sum += counts[size_t(v)];
            codes.push_back(v);
        }
        // fill holds the next free position for each vertex, while offsets must keep the starts.
        // Corner i belongs to triangle i / 3.
        std::vector<int32_t> fill = offsets;
        lists.resize(triangles.size());
        for (size_t i = 0; i < triangles.size(); ++i)
            lists[size_t(fill[size_t(triangles[i])]++)] = int32_t(i / 3);
        shell.mask = mask;
        shell.triangleCount = 2 * rim;
        shell.vertexCount = hub + 1;
        shell.triangles = triangles.data();
        shell.vertexCodes = codes.data();
        shell.incidentCounts = counts.data();
        shell.incidentOffsets = offsets.data();
        shell.incidenceLists = lists.data();
        shell.links = links.data();
    }
};

} // namespace

// A vertex of more than 16 triangles has no room in the record: no record, nothing leaked.
TEST(ShellAdjacency, AVertexOfSeventeenTrianglesFails)
{
    MaskPtr mask = oneVoxel();
    FanShell sixteen(mask.get(), 16), seventeen(mask.get(), 17);
    testing::internal::CaptureStdout();
    AdjacencyPtr made(shellToAdjacency(&sixteen.shell));
    EXPECT_EQ(shellToAdjacency(&seventeen.shell), nullptr);
    // Both hubs have 17 triangles, but only vertex 0 is reported: the conversion stops at the
    // first vertex that does not fit.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: shellToAdjacency() - vertex 0 has 17 triangles, more than 16\n");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->incidentCounts[0], 16);
    EXPECT_TRUE(consistent(made.get()));
}
