// Linking a generated shell into a 2-manifold: neighbours across every edge, removal of duplicated
// triangles and closed bubbles, conflict marks for the repair, and the largest shell.
#include "mesh/ShellMesh.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Linking works on the triangles, the links and the per-vertex triangle lists, which have to agree
// after each removal. The triangles must already hold vertex numbers, since a code may not fit 32
// bits. trianglesAt gives only the start of a list; its length is incidentCounts[v].
inline int32_t vertexOf(const ShellMesh *s, int32_t t, int k) { return int32_t(s->triangles[3 * int64_t(t) + k]); }
inline int32_t *linksOf(const ShellMesh *s, int32_t t) { return s->links + 3 * int64_t(t); }
inline const int32_t *trianglesAt(const ShellMesh *s, int32_t v) { return s->incidenceLists + s->incidentOffsets[v]; }
// Sets the bit repairMarkedVertices tests. Marks go by vertex number and so outlast removals,
// which renumber triangles but not vertices.
inline void markVertex(ShellMesh *s, int32_t v) { s->vertexMarks[v] |= 1; }

// Corner of vertex v in triangle t, or -1.
int vertexPosition(const ShellMesh *s, int32_t t, int32_t v)
{
    for (int k = 0; k < 3; ++k)
        if (vertexOf(s, t, k) == v)
            return k;
    return -1;
}

// Side k of triangle t that runs from a to b, or -1.
int edgePosition(const ShellMesh *s, int32_t t, int32_t a, int32_t b)
{
    // Direction counts: triangle (5, 8, 2) holds 8 -> 2 as side 1 and 2 -> 5 as side 2, but
    // answers -1 for 2 -> 8. Neighbours of matching orientation hold their common edge in opposite
    // directions.
    const int k = vertexPosition(s, t, a);
    return k >= 0 && vertexOf(s, t, (k + 1) % 3) == b ? k : -1;
}

// Removes triangles in decreasing number, each once, so that lower numbers stay valid.
void removeGroup(ShellMesh *s, int32_t *group, int n)
{
    // removeShellTriangle moves the last triangle into the gap. With ten triangles and the group
    // {2, 9}, removing 2 first would move 9 to place 2 and leave 9 out of range; removing 9 first
    // leaves 2 where it was.
    std::sort(group, group + n, [](int32_t a, int32_t b) { return a > b; });
    for (int i = 0; i < n; ++i)
        if (i == 0 || group[i] != group[i - 1])
            removeShellTriangle(s, group[i]);
}

// A triangle at vertex `from` (other than the excluded ones) with the side from -> to whose third
// vertex is apex, or -1.
int32_t findTriangle(const ShellMesh *s, int32_t from, int32_t to, int32_t apex)
{
    const int32_t *list = trianglesAt(s, from);
    for (int32_t i = 0; i < s->incidentCounts[from]; ++i) {
        const int k = edgePosition(s, list[i], from, to);
        if (k >= 0 && vertexOf(s, list[i], (k + 2) % 3) == apex)
            return list[i];
    }
    return -1;
}

// Links of the edges that have exactly one partner running the other way.
void linkUniqueEdges(ShellMesh *s)
{
    // The list of a is enough, since a triangle on the edge also touches a. Candidates count in
    // either direction, so an edge with three or more triangles is left for linkRemainingEdges.
    // Both link entries are written together, and the partner's side is then skipped at its turn.
    for (int32_t t = 0; t < s->triangleCount; ++t)
        for (int k = 0; k < 3; ++k) {
            if (linksOf(s, t)[k] != -1)
                continue;
            const int32_t a = vertexOf(s, t, k), b = vertexOf(s, t, (k + 1) % 3);
            const int32_t *list = trianglesAt(s, a);
            int32_t u = -1, candidates = 0;
            for (int32_t i = 0; i < s->incidentCounts[a]; ++i)
                if (list[i] != t && vertexPosition(s, list[i], b) >= 0) {
                    u = list[i];
                    ++candidates;
                }
            if (candidates != 1)
                continue;
            const int j = edgePosition(s, u, b, a);
            if (j >= 0 && linksOf(s, u)[j] == -1) {
                linksOf(s, t)[k] = u;
                linksOf(s, u)[j] = t;
            }
        }
}

// Triangles over the same three vertices as another; answers how many were removed.
int removeDuplicateTriangles(ShellMesh *s)
{
    int removed = 0;
    for (int32_t t = 0; t < s->triangleCount;) {
        const int32_t *l = linksOf(s, t);
        const int32_t v0 = vertexOf(s, t, 0), v1 = vertexOf(s, t, 1), v2 = vertexOf(s, t, 2);
        int32_t *group = nullptr;
        int n = 0;
        // An open side can come from a crowded edge, so the list of v0 is searched for triangles
        // that also hold v1 and v2. The group has room for that list plus t.
        if (l[0] == -1 || l[1] == -1 || l[2] == -1) {
            group = static_cast<int32_t *>(std::malloc(size_t(s->incidentCounts[v0] + 1) * sizeof(int32_t)));
            if (!group)
                return -1;
            const int32_t *list = trianglesAt(s, v0);
            for (int32_t i = 0; i < s->incidentCounts[v0]; ++i)
                if (list[i] != t && vertexPosition(s, list[i], v1) >= 0 && vertexPosition(s, list[i], v2) >= 0)
                    group[n++] = list[i];
        } else if (l[0] == l[1] && l[1] == l[2]) {
            // All three links lead to one neighbour: two triangles back to back over the same
            // vertices.
            group = static_cast<int32_t *>(std::malloc(2 * sizeof(int32_t)));
            if (!group)
                return -1;
            group[n++] = l[0];
        }
        if (n > 0) {
            markVertex(s, v0);
            markVertex(s, v1);
            markVertex(s, v2);
            // t goes as well, so the whole group disappears and not just the extra copies; the
            // marks tell the repair where this happened.
            group[n++] = t;
            removeGroup(s, group, n);
            removed += n;
        }
        std::free(group);
        // After a removal another triangle may have moved to number t, so t is looked at again.
        if (n == 0)
            ++t;
    }
    return removed;
}

// Closed bubbles of four triangles; answers 2 per bubble removed.
int removeClosedBubbles(ShellMesh *s)
{
    int count = 0;
    for (int32_t t = 0; t < s->triangleCount;) {
        const int32_t *l = linksOf(s, t);
        const bool allLinked = l[0] != -1 && l[1] != -1 && l[2] != -1;
        bool removed = false;
        for (int j = 0; j < 3 && !removed; ++j) {
            const int32_t d = vertexOf(s, t, j), e = vertexOf(s, t, (j + 1) % 3), f = vertexOf(s, t, (j + 2) % 3);
            if (allLinked) {
                const int32_t u = l[j], w = l[(j + 1) % 3];
                // Two sides of t must share one neighbour w, and u must have the same form with
                // x1: two back-to-back pairs joined at the edge d-e. The form is symmetric in t
                // and u, so starting from the lower number is enough. A tetrahedron linked on all
                // sides has three different neighbours and is passed over.
                if (u < t || w != l[(j + 2) % 3])
                    continue;
                int p = -1;
                for (int k = 0; k < 3 && p < 0; ++k)
                    if (linksOf(s, u)[k] == t)
                        p = k;
                if (p < 0)
                    continue;
                const int32_t x1 = linksOf(s, u)[(p + 1) % 3], x2 = linksOf(s, u)[(p + 2) % 3];
                if (x1 != -1 && x2 != -1) {
                    if (x1 == x2) {
                        markVertex(s, d);
                        markVertex(s, e);
                        markVertex(s, f);
                        markVertex(s, vertexOf(s, u, (p + 2) % 3));
                        int32_t group[4] = {u, w, x1, t};
                        removeGroup(s, group, 4);
                        removed = true;
                    }
                    continue;
                }
            }
            // The three other faces of a tetrahedron over this edge: h = (e, d, a), (d, f, a), (f, e, a).
            const int32_t *list = trianglesAt(s, d);
            // Reached when t or its neighbour u has an open side. For t = (1, 2, 3) and j = 0, h =
            // (2, 1, 4) holds the side 2 -> 1 and gives a = 4; the bubble is complete if (1, 3, 4)
            // and (3, 2, 4) exist too.
            for (int32_t i = 0; i < s->incidentCounts[d] && !removed; ++i) {
                const int32_t h = list[i];
                const int k = h == t ? -1 : edgePosition(s, h, e, d);
                if (k < 0)
                    continue;
                const int32_t a = vertexOf(s, h, (k + 2) % 3);
                const int32_t x1 = findTriangle(s, d, f, a), x2 = findTriangle(s, f, e, a);
                if (x1 < 0 || x2 < 0)
                    continue;
                markVertex(s, d);
                markVertex(s, e);
                markVertex(s, f);
                markVertex(s, a);
                int32_t group[4] = {h, x1, x2, t};
                removeGroup(s, group, 4);
                removed = true;
            }
        }
        if (removed)
            count += 2;
        else
            ++t;
    }
    return count;
}

// Links of the edges still open, choosing among several partners; answers the conflicts, or -1
// after printing why an edge cannot be linked.
int linkRemainingEdges(ShellMesh *s)
{
    int conflicts = 0;
    for (int32_t t = 0; t < s->triangleCount; ++t)
        for (int k = 0; k < 3; ++k) {
            if (linksOf(s, t)[k] != -1)
                continue;
            const int32_t p = vertexOf(s, t, k), q = vertexOf(s, t, (k + 1) % 3);
            const int32_t *list = trianglesAt(s, p);
            int32_t candidates = 0, first = -1, chosen = -1;
            for (int32_t i = 0; i < s->incidentCounts[p]; ++i) {
                const int32_t c = list[i];
                if (c == t || vertexPosition(s, c, q) < 0)
                    continue;
                if (first < 0)
                    first = c;
                const int j = edgePosition(s, c, q, p);
                if (chosen < 0 && j >= 0 && linksOf(s, c)[j] == -1)
                    chosen = c;
                ++candidates;
            }
            if (candidates == 0) {
                printMessage("ERROR: shell mesh triangle #%d edge {%d,%d} has no links!\n", t, p, q);
                return -1;
            }
            if (candidates == 1) {
                // A lone candidate is taken without a look at its direction; the check below
                // rejects it if it runs the same way or is already linked there.
                chosen = first;
            } else {
                markVertex(s, p);
                markVertex(s, q);
                // Three candidates mean four triangles on the edge, which can be split into two
                // pairs. Other counts above one, or no free partner in the opposite direction, end
                // the linking. Such an edge is counted once per pair, hence the halving in the
                // caller's message.
                if (candidates != 3 || chosen < 0) {
                    printMessage("ERROR: shell mesh triangle #%d edge {%d,%d} has %d links!\n", t, p, q, candidates);
                    return -1;
                }
                ++conflicts;
            }
            // The partner must hold the edge q -> p with a free link there.
            const int j = vertexPosition(s, chosen, q);
            if (j < 0 || linksOf(s, chosen)[j] != -1 || vertexOf(s, chosen, (j + 1) % 3) != p) {
                printMessage("buildShellMeshLinks(): something wrong\n");
                return -1;
            }
            linksOf(s, t)[k] = chosen;
            linksOf(s, chosen)[j] = t;
        }
    return conflicts;
}

// Vertices whose fan, walked across the links, closes before it has met all their triangles.
int markPinchedVertices(ShellMesh *s)
{
    int pinched = 0;
    for (int32_t v = 0; v < s->vertexCount; ++v) {
        const int32_t count = s->incidentCounts[v];
        if (count == 0)
            continue;
        const int32_t first = trianglesAt(s, v)[0];
        int32_t t = first, visited = 0;
        // Side c leaves v, so crossing it leads to the next triangle around v. Two fans of four
        // triangles meeting at v give count 8, but the walk is back at its start after 4. The
        // bound on visited ends a walk that does not return to first.
        do {
            ++visited;
            const int c = vertexPosition(s, t, v);
            t = c < 0 ? -1 : linksOf(s, t)[c];
        } while (t >= 0 && t != first && visited <= count);
        if (visited != count) {
            markVertex(s, v);
            ++pinched;
        }
    }
    return pinched;
}

} // namespace

// Order matters: unambiguous edges come first, so that the removals can read links. Removals
// reopen sides of the neighbours, and linkRemainingEdges closes these along with the crowded ones.
// The lists and zeroed marks must come from indexShellVertices; without them the answer is 0.
int buildShellMeshLinks(ShellMesh *shell, int flags)
{
    if (!shell || !shell->incidenceLists || !shell->vertexMarks)
        return 0;
    std::free(shell->links);
    shell->links = static_cast<int32_t *>(std::malloc(size_t(std::max(shell->triangleCount, 1)) * 3 * sizeof(int32_t)));
    if (!shell->links)
        return 0;
    std::memset(shell->links, 0xFF, size_t(std::max(shell->triangleCount, 1)) * 3 * sizeof(int32_t));

    linkUniqueEdges(shell);
    const int duplicates = removeDuplicateTriangles(shell);
    if (duplicates < 0) {
        std::free(shell->links);
        shell->links = nullptr;
        return 0;
    }
    printMessage("buildShellMeshLinks(): %d duplicate triangles removed(%d triangles left)\n", duplicates,
                 shell->triangleCount);
    const int bubbles = removeClosedBubbles(shell);
    printMessage("buildShellMeshLinks(): %d duplicate triangles pairs removed(%d triangles left)\n", bubbles,
                 shell->triangleCount);
    int conflicts = linkRemainingEdges(shell);
    if (conflicts < 0) {
        std::free(shell->links);
        shell->links = nullptr;
        return 0;
    }
    // With conflicts present the answer is 2 already, so fans are walked only on a shell without
    // them.
    if ((flags & ShellCheckFans) && conflicts == 0)
        conflicts += markPinchedVertices(shell);
    printMessage("buildShellMeshLinks(): %d conflictsResolved\n", conflicts / 2);
    // Removals count too, because their vertices were marked and buildShellSurface repairs only on
    // an answer other than 1.
    return duplicates > 0 || bubbles > 0 || conflicts > 0 ? 2 : 1;
}

// Detaches t from its neighbours and lists, then gives the last triangle the number t in links,
// corners and lists. Links or lists may be absent. Of the numbers a caller holds, only t and the
// last one change meaning. A number out of range is ignored.
void removeShellTriangle(ShellMesh *shell, int triangle)
{
    ShellMesh *s = shell;
    const int32_t t = triangle;
    if (!s || t < 0 || t >= s->triangleCount)
        return;
    if (s->links)
        for (int k = 0; k < 3; ++k) {
            // Neighbours get -1 back, which opens those sides for linkRemainingEdges. This has to
            // precede the move, so that a last triangle adjacent to t does not carry along a link
            // to the removed one.
            const int32_t n = linksOf(s, t)[k];
            if (n >= 0)
                for (int j = 0; j < 3; ++j)
                    if (linksOf(s, n)[j] == t)
                        linksOf(s, n)[j] = -1;
            linksOf(s, t)[k] = -1;
        }
    if (s->incidenceLists)
        for (int k = 0; k < 3; ++k) {
            const int32_t v = vertexOf(s, t, k);
            int32_t *list = s->incidenceLists + s->incidentOffsets[v];
            int32_t &count = s->incidentCounts[v];
            int32_t *at = std::find(list, list + count, t);
            if (at == list + count)
                continue;
            // Shifting keeps the list sorted. The offsets do not change, so the freed entry stays
            // unused behind the list's end.
            std::memmove(at, at + 1, size_t(list + count - at - 1) * sizeof(int32_t));
            --count;
        }
    const int32_t last = s->triangleCount - 1;
    if (last != t) {
        if (s->links) {
            for (int k = 0; k < 3; ++k) {
                const int32_t n = linksOf(s, last)[k];
                if (n >= 0)
                    for (int j = 0; j < 3; ++j)
                        if (linksOf(s, n)[j] == last)
                            linksOf(s, n)[j] = t;
            }
            std::memcpy(linksOf(s, t), linksOf(s, last), 3 * sizeof(int32_t));
        }
        std::memcpy(s->triangles + 3 * int64_t(t), s->triangles + 3 * int64_t(last), 3 * sizeof(int64_t));
        // The last triangle is the last entry of its vertices' lists; t goes where it sorts.
        if (s->incidenceLists)
            for (int k = 0; k < 3; ++k) {
                const int32_t v = vertexOf(s, t, k);
                int32_t *list = s->incidenceLists + s->incidentOffsets[v];
                const int32_t count = s->incidentCounts[v];
                int32_t *at = std::find(list, list + count, last);
                if (at == list + count)
                    continue;
                // For the list {3, 8, 20} with last = 20 and t = 5, the slot is that of 8; 8 moves
                // over 20 and the list becomes {3, 5, 8}.
                int32_t *slot = std::lower_bound(list, at, t);
                std::memmove(slot + 1, slot, size_t(at - slot) * sizeof(int32_t));
                *slot = t;
            }
    }
    --s->triangleCount;
}

// Labels the triangles by connected shell, packs those of the largest to the front and numbers the
// vertices again. With no links, no triangles or a single shell it changes nothing and answers 1.
int selectMaxShell(ShellMesh *shell, int flags)
{
    ShellMesh *s = shell;
    const int32_t n = s->triangleCount;
    if (!s->links || n == 0)
        return 1;
    auto *label = static_cast<int32_t *>(std::calloc(size_t(n), sizeof(int32_t)));
    auto *order = static_cast<int32_t *>(std::malloc(size_t(n) * sizeof(int32_t)));
    auto *place = static_cast<int32_t *>(std::malloc(size_t(n) * sizeof(int32_t)));
    if (!label || !order || !place) {
        std::free(label);
        std::free(order);
        std::free(place);
        return 0;
    }
    // order is a permutation with the labelled triangles in front, and place is its inverse, so a
    // swap has to update both.
    for (int32_t i = 0; i < n; ++i)
        order[i] = place[i] = i;
    // Breadth-first over the links; a newly labelled triangle is swapped in behind the labelled
    // ones, and the next component starts from the first place after them.
    int32_t labelled = 0, components = 0;
    while (labelled < n) {
        label[order[labelled]] = ++components;
        int32_t next = labelled++;
        while (next < labelled) {
            const int32_t t = order[next++];
            for (int k = 0; k < 3; ++k) {
                const int32_t u = linksOf(s, t)[k];
                if (u < 0 || label[u])
                    continue;
                label[u] = components;
                const int32_t from = place[u], other = order[labelled];
                order[labelled] = u;
                place[u] = labelled;
                order[from] = other;
                place[other] = from;
                ++labelled;
            }
        }
    }
    std::free(order);
    if (components <= 1) {
        std::free(label);
        std::free(place);
        return 1;
    }
    auto *sizes = static_cast<int32_t *>(std::calloc(size_t(components) + 1, sizeof(int32_t)));
    if (!sizes) {
        std::free(label);
        std::free(place);
        return 0;
    }
    for (int32_t t = 0; t < n; ++t)
        ++sizes[label[t]];
    // The strict comparison lets the shell labelled first win a tie. Label 0 stays out, as
    // components count from 1.
    int32_t best = 1;
    for (int32_t c = 2; c <= components; ++c)
        if (sizes[c] > sizes[best])
            best = c;
    std::free(sizes);

    // place has done its work and is reused. Labels 1, 2, 2, 1, 2 with best = 2 give -1, 0, 1, -1,
    // 2 and kept = 3.
    int32_t *renumber = place;
    int32_t kept = 0;
    for (int32_t t = 0; t < n; ++t)
        renumber[t] = label[t] == best ? kept++ : -1;
    // A new number is at most the old one, so packing in place does not overwrite a triangle still
    // to be read. Corners turn back from numbers into codes, because indexShellVertices expects
    // codes and discards vertexCodes.
    for (int32_t t = 0; t < n; ++t) {
        if (renumber[t] < 0)
            continue;
        const int32_t to = renumber[t];
        for (int k = 0; k < 3; ++k) {
            const int32_t u = linksOf(s, t)[k];
            linksOf(s, to)[k] = u >= 0 ? renumber[u] : -1;
            s->triangles[3 * int64_t(to) + k] = s->vertexCodes[s->triangles[3 * int64_t(t) + k]];
        }
    }
    std::free(label);
    std::free(place);
    s->triangleCount = kept;
    printMessage("selectMaxShell(): %d triangles left\n", kept);
    // Vertices used only by the dropped shells disappear here. The links stay valid, since
    // numbering keeps the triangle order.
    return indexShellVertices(s, flags);
}
