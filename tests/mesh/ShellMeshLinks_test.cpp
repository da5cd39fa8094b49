#include "mesh/ShellMesh.h"

#include "mesh/MaskVolume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct ShellDeleter {
    void operator()(ShellMesh *s) const
    {
        if (!s)
            return;
        MaskVolume *mask = s->mask;
        freeShellMesh(s);
        freeMask(mask);
    }
};
using ShellPtr = std::unique_ptr<ShellMesh, ShellDeleter>;

// A shell of the given triangles over centre codes (voxel indices of a row of 8 voxels),
// numbered and with its incidence lists.
ShellPtr handShell(const std::vector<int64_t> &codes)
{
    MaskVolume *mask = createMask(0, 7, 0, 0, 0, 0, MaskNoAux1 | MaskNoAux2 | MaskNoAux4);
    ShellPtr shell(createShellMesh(mask));
    shell->triangleCount = int32_t(codes.size() / 3);
    shell->triangles = static_cast<int64_t *>(std::malloc(codes.size() * sizeof(int64_t)));
    std::memcpy(shell->triangles, codes.data(), codes.size() * sizeof(int64_t));
    EXPECT_EQ(indexShellVertices(shell.get(), 0), 1);
    return shell;
}

// The shell of one voxel with all its triangles, linked.
ShellPtr octahedronShell()
{
    MaskVolume *m = createMask(0, 2, 0, 2, 0, 2, 0);
    m->bits[0] |= 1u << 13;
    MaskVolume *padded = padMaskForShell(m);
    ShellPtr shell(buildShellSurface(padded, ShellKeepAllShells));
    EXPECT_TRUE(shell);
    return shell;
}

// Incidence lists sorted and matching the triangles; links unset or reciprocal.
::testing::AssertionResult consistent(const ShellMesh *s)
{
    int64_t listed = 0;
    for (int32_t v = 0; v < s->vertexCount; ++v) {
        const int32_t *list = s->incidenceLists + s->incidentOffsets[v];
        const int32_t n = s->incidentCounts[v];
        listed += n;
        if (!std::is_sorted(list, list + n))
            return ::testing::AssertionFailure() << "list of " << v << " unsorted";
        for (int32_t i = 0; i < n; ++i) {
            const int64_t *t = s->triangles + 3 * int64_t(list[i]);
            if (list[i] >= s->triangleCount || (t[0] != v && t[1] != v && t[2] != v))
                return ::testing::AssertionFailure() << "list of " << v << " names " << list[i];
        }
    }
    if (listed != 3 * int64_t(s->triangleCount))
        return ::testing::AssertionFailure() << listed << " list entries";
    for (int32_t t = 0; t < s->triangleCount; ++t)
        for (int k = 0; k < 3; ++k) {
            const int32_t u = s->links[3 * t + k];
            if (u >= 0 && std::count(s->links + 3 * u, s->links + 3 * u + 3, t) != 1)
                return ::testing::AssertionFailure() << "link " << t << "-" << u << " one-sided";
        }
    return ::testing::AssertionSuccess();
}

TEST(ShellMeshLinks, DuplicatedTrianglesAreRemovedAndMarked)
{
    // Opposite copies link to each other on all three edges; equal copies link nowhere.
    const std::vector<int64_t> cases[] = {{0, 1, 2, 0, 2, 1}, {0, 1, 2, 0, 1, 2}};
    for (const auto &codes : cases) {
        ShellPtr s = handShell(codes);
        EXPECT_EQ(buildShellMeshLinks(s.get(), 0), 2);
        EXPECT_EQ(s->triangleCount, 0);
        for (int v = 0; v < 3; ++v)
            EXPECT_EQ(s->vertexMarks[v] & 1, 1);
        EXPECT_EQ(s->incidentCounts[0] + s->incidentCounts[1] + s->incidentCounts[2], 0);
    }
}

TEST(ShellMeshLinks, AClosedBubbleOfFourIsRemoved)
{
    // Triangle t = (0, 1, 2) closes a tetrahedron with each of the apexes 3, 4 (the other way
    // round) and 5: its edges have three partners each. The bubble of t and apex 3 goes; apexes 4
    // and 5 remain as a closed double pyramid.
    ShellPtr s = handShell({0, 1, 2,                     // t
                            1, 0, 3, 0, 2, 3, 2, 1, 3,   // apex 3
                            0, 1, 4, 1, 2, 4, 2, 0, 4,   // apex 4
                            1, 0, 5, 0, 2, 5, 2, 1, 5}); // apex 5
    EXPECT_EQ(buildShellMeshLinks(s.get(), 0), 2);
    EXPECT_EQ(s->triangleCount, 6);
    EXPECT_EQ(std::count(s->links, s->links + 18, -1), 0);
    EXPECT_TRUE(consistent(s.get()));
    for (int v = 0; v < 6; ++v)
        EXPECT_EQ(s->vertexMarks[v] & 1, v < 4 ? 1 : 0) << v;
    for (int t = 0; t < 6; ++t)
        EXPECT_NE(std::count(s->triangles + 3 * t, s->triangles + 3 * t + 3, 3), 1) << "apex 3 gone";
}

TEST(ShellMeshLinks, AnEdgeWithoutPartnerFailsTheLinking)
{
    ShellPtr s = handShell({0, 1, 2});
    EXPECT_EQ(buildShellMeshLinks(s.get(), 0), 0);
    EXPECT_EQ(s->links, nullptr);
}

TEST(ShellMeshLinks, AClosedOctahedronLinksWithoutChanges)
{
    ShellPtr s = octahedronShell();
    ASSERT_TRUE(s);
    EXPECT_EQ(buildShellMeshLinks(s.get(), ShellCheckFans), 1);
    EXPECT_EQ(std::count(s->links, s->links + 24, -1), 0);
    EXPECT_TRUE(consistent(s.get()));
}

TEST(ShellMeshLinks, RemovingATriangleKeepsLinksAndListsConsistent)
{
    ShellPtr s = octahedronShell();
    ASSERT_TRUE(s);
    // The last triangle: only the count shrinks (and its neighbours lose their link to it).
    std::vector<int64_t> before(s->triangles, s->triangles + 24);
    removeShellTriangle(s.get(), 7);
    EXPECT_EQ(s->triangleCount, 7);
    EXPECT_EQ(std::vector<int64_t>(s->triangles, s->triangles + 21), std::vector<int64_t>(before.begin(), before.begin() + 21));
    EXPECT_EQ(std::count(s->links, s->links + 21, -1), 3);
    EXPECT_TRUE(consistent(s.get()));

    // A middle one: the last moves into its place with its links.
    const std::vector<int64_t> last(s->triangles + 18, s->triangles + 21);
    removeShellTriangle(s.get(), 2);
    EXPECT_EQ(s->triangleCount, 6);
    EXPECT_EQ(std::vector<int64_t>(s->triangles + 6, s->triangles + 9), last);
    EXPECT_TRUE(consistent(s.get()));
    removeShellTriangle(s.get(), 6);
    EXPECT_EQ(s->triangleCount, 6) << "no such triangle";
}

TEST(ShellMeshLinks, LargestShellIsKeptAndRenumbered)
{
    // Two voxels at x 1 and 3 give two octahedra meeting in one vertex. With equal triangle counts
    // the shell of triangle 0 (the lower x) stays; with two triangles of the first removed the
    // second one stays.
    for (int removed : {0, 2}) {
        MaskVolume *m = createMask(0, 4, 0, 2, 0, 2, 0);
        for (int x : {1, 3}) {
            const int i = (1 * 3 + 1) * 5 + x;
            m->bits[i >> 5] |= 1u << (i & 31);
        }
        MaskVolume *padded = padMaskForShell(m);
        ShellPtr s(buildShellSurface(padded, ShellKeepAllShells));
        ASSERT_TRUE(s);
        ASSERT_EQ(s->triangleCount, 16);
        // Triangles of the first octahedron: those at its vertex of lowest x (x 1 of the padded box).
        std::vector<int32_t> first;
        for (int32_t t = 0; t < s->triangleCount; ++t)
            for (int k = 0; k < 3; ++k)
                if (s->vertexCodes[s->triangles[3 * t + k]] % s->mask->sizeX == 1)
                    first.push_back(t);
        ASSERT_EQ(first.size(), 4u);
        for (int i = 0; i < removed; ++i)
            removeShellTriangle(s.get(), first[size_t(3 - i)]);
        EXPECT_EQ(selectMaxShell(s.get(), 0), 1);
        EXPECT_EQ(s->triangleCount, 8) << removed;
        EXPECT_EQ(s->vertexCount, 6);
        EXPECT_TRUE(consistent(s.get()));
        EXPECT_EQ(std::count(s->links, s->links + 24, -1), 0);
        // Voxel 1 lies at x 2 of the padded box, voxel 3 at x 4.
        for (int v = 0; v < s->vertexCount; ++v) {
            const int64_t x = s->vertexCodes[v] % s->mask->sizeX;
            EXPECT_EQ(removed ? x >= 3 : x <= 3, true) << removed << " " << x;
        }
    }
}

} // namespace
