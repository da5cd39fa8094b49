// OBJ and PLY files of the mesh kernel's TriMesh and IndexedMesh.

#include "mesh/KernelFileWriter.h"
#include "mesh/MeshKernel.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>

using meshkernel::KernelFileWriter;
using meshkernel::scanDouble;
using meshkernel::scanInt;

namespace {

// Turns OBJ text and binary PLY into meshes and writes meshes out again in the same two forms.
// Both OBJ loaders share readObjFile, which pulls lines from ObjLines and hands parsed vertices
// and faces to two callbacks, so the loaders differ in how they store them. The PLY loader reads a
// fixed header, then the whole body as one block, and checks its size and corners before it builds
// a mesh. A TriMesh needs finishMesh after its last triangle is stored. Loaders return null on
// failure and otherwise leave the mesh to the caller; the input is held in a File, so early
// returns close it too.
struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The lines of a text file, read in large blocks; a line holds at most 254 characters before
// its line feed (the kernel's line buffer).
class ObjLines {
public:
    static constexpr int MaxLine = 254;

    // The file is borrowed, so it must stay open for as long as lines are read.
    explicit ObjLines(std::FILE *file) : m_file(file), m_buffer(new char[BlockSize]) {}

    // TooLong and ReadError leave *line and *length unfit for use; End comes only after an
    // unterminated last line has been handed out.
    enum Result { Line, End, TooLong, ReadError };

    // The next line without its line feed.
    Result next(const char **line, int *length)
    {
        // Each pass either answers from the buffered bytes or refills the buffer and searches
        // again. The pointer handed out lies inside the buffer and holds only until the next call,
        // which may move or overwrite those bytes. The line is not zero-terminated, so callers
        // must go by its length.
        for (;;) {
            const char *feed = static_cast<const char *>(std::memchr(m_buffer.get() + m_at, '\n', m_end - m_at));
            if (feed) {
                *line = m_buffer.get() + m_at;
                *length = int(feed - *line);
                m_at = size_t(feed + 1 - m_buffer.get());
                return *length > MaxLine ? TooLong : Line;
            }
            // Over 254 unread bytes without a line feed can only be the start of a line that is
            // too long. Stopping here also keeps the leftover small, so the refill below has room
            // to read into.
            if (m_end - m_at > size_t(MaxLine))
                return TooLong;
            if (m_eof) {
                // A file that ends in a line feed has nothing left here, so no empty extra line is
                // reported.
                if (m_at == m_end)
                    return End;
                // The last line without a line feed.
                *line = m_buffer.get() + m_at;
                *length = int(m_end - m_at);
                m_at = m_end;
                return Line;
            }
            // The unfinished line moves to the front so that its rest is read right behind it.
            // With 100 bytes left over, the next block is read to offset 100 and the line comes
            // out in one piece.
            std::memmove(m_buffer.get(), m_buffer.get() + m_at, m_end - m_at);
            m_end -= m_at;
            m_at = 0;
            const size_t got = std::fread(m_buffer.get() + m_end, 1, BlockSize - m_end, m_file);
            m_end += got;
            // At least one byte was asked for, so zero means the end or an error, and ferror tells
            // them apart. At the end the loop runs once more to deliver what is left.
            if (got == 0) {
                if (std::ferror(m_file))
                    return ReadError;
                m_eof = true;
            }
        }
    }

private:
    // Must stay larger than MaxLine, or a refill behind a leftover line would have no room.
    static constexpr size_t BlockSize = 1 << 20;
    std::FILE *m_file;
    std::unique_ptr<char[]> m_buffer;
    // The unread bytes are those from m_at up to, but not including, m_end.
    size_t m_at = 0, m_end = 0;
    bool m_eof = false;
};

// Reads an OBJ file line by line: vertices go to vertex(x, y, z), faces to face(a, b, c) with
// 0-based corners already checked against the vertices read so far. Both answer false when
// memory runs out. False (after a message) for anything the kernel's OBJ files do not hold.
template <typename Vertex, typename Face>
bool readObjFile(const char *path, const char *caller, Vertex vertex, Face face)
{
    File file(path ? std::fopen(path, "rt") : nullptr);
    if (!file) {
        printMessage("ERROR: %s() - unable open file: %s\n", caller, path ? path : "(null)");
        return false;
    }
    ObjLines lines(file.get());
    // Counts blank and comment lines too, so that messages give the line number an editor shows.
    long long number = 0;
    int vertices = 0;
    const char *line;
    int length;
    for (;;) {
        const ObjLines::Result r = lines.next(&line, &length);
        ++number;
        if (r == ObjLines::End)
            return true;
        if (r == ObjLines::TooLong) {
            printMessage("ERROR: %s() - line %lld longer than %d characters\n", caller, number, ObjLines::MaxLine);
            return false;
        }
        if (r == ObjLines::ReadError) {
            printMessage("ERROR: %s() - error reading file: %s\n", caller, path);
            return false;
        }
        const char *end = line + length;
        // A line that starts with a carriage return is taken as a blank line with a CR LF ending.
        if (length == 0 || line[0] == '\r' || line[0] == '#')
            continue;
        if (line[0] == 'v') {
            const bool normal = length > 1 && line[1] == 'n';
            const char *at = line + (normal ? 2 : 1);
            double xyz[3];
            // A failed scan leaves `at` null, which is what the check below tests. Text after the
            // third number is not looked at.
            for (double &c : xyz)
                if (at && !(at = scanDouble(at, end, &c)))
                    break;
            if (!at) {
                printMessage("ERROR: %s() - line %lld: a vertex of fewer than three numbers\n", caller, number);
                return false;
            }
            // Normals must still parse as three numbers, but they are dropped and do not count as
            // vertices, so corner numbers are unaffected.
            if (normal)
                continue;
            // The limit test comes first so that the count below cannot overflow.
            if (vertices == std::numeric_limits<int>::max() || !vertex(xyz[0], xyz[1], xyz[2])) {
                printMessage("ERROR: %s() - no memory!\n", caller);
                return false;
            }
            ++vertices;
        } else if (line[0] == 'f') {
            // "f a b c" or "f a//n b//n c//n"; further corners are ignored.
            int corner[3];
            const char *at = line + 1;
            for (int &c : corner)
                if (at && !(at = scanInt(at, end, &c)))
                    break;
            // The plain form failed, so the line is scanned again from just after the 'f' in the
            // slashed form. "f 1//4 2//4 3//4" gives corners 1, 2 and 3; the normal numbers are
            // read and dropped, without a range check.
            if (!at) {
                at = line + 1;
                for (int k = 0; k < 3 && at; ++k) {
                    int normalIndex;
                    at = scanInt(at, end, &corner[k]);
                    // The length test comes first so that both slashes are looked for inside the
                    // line.
                    if (at && (end - at < 2 || at[0] != '/' || at[1] != '/'))
                        at = nullptr;
                    if (at)
                        at = scanInt(at + 2, end, &normalIndex);
                }
            }
            if (!at) {
                printMessage("ERROR: %s() - line %lld: a face that is not three vertex numbers\n", caller, number);
                return false;
            }
            // Corners count from 1 in the file and from 0 in the mesh: with 5 vertices read so
            // far, 5 becomes 4, while 0, 6 and negative numbers are refused. A face must therefore
            // come after the vertices it uses.
            for (int &c : corner) {
                if (c < 1 || c > vertices) {
                    printMessage("ERROR: %s() - line %lld: corner %d outside the %d vertices\n", caller, number, c,
                                 vertices);
                    return false;
                }
                --c;
            }
            if (!face(corner[0], corner[1], corner[2])) {
                printMessage("ERROR: %s() - no memory!\n", caller);
                return false;
            }
        } else {
            printMessage("ERROR: %s() - line %lld: '%c' lines are not read\n", caller, number, line[0]);
            return false;
        }
    }
}

// A triangle slot that is deleted (flag 1, corners -1), appended.
bool addDeletedTriangle(TriMesh *mesh)
{
    // Room has to be secured before the count goes up, so a failure leaves the triangle count as
    // it was.
    if (!reserveMeshTriangles(mesh, 1))
        return false;
    TriMeshTriangle &t = mesh->triangles[mesh->triangleCount++];
    for (int c = 0; c < 3; ++c)
        t.vertices[c] = t.edges[c] = t.neighbours[c] = -1;
    t.flags = MeshDeleted;
    return true;
}

// Links, edges, normals and bounds of a mesh just read; false when the linking fails.
bool finishMesh(TriMesh *mesh, int strict, const char *caller)
{
    // A mesh without triangles has nothing to link and goes straight to its normals and bounds. On
    // failure the mesh is not freed here; that is left to the loader.
    if (mesh->triangleCount > 0) {
        if (!linkMeshTrianglesFlags(mesh, strict ? 0x20 : 0x38)) {
            printMessage("ERROR: %s() - the triangles cannot be linked\n", caller);
            return false;
        }
        // Each triangle has three sides and two triangles share a side in a closed mesh, so 12
        // triangles give 18 edges. The product is taken in 64 bits because three times the count
        // leaves the int range above 715,827,882 triangles.
        if (!reserveMeshEdges(mesh, int((long long)mesh->triangleCount * 3 / 2)) || !buildMeshEdges(mesh)) {
            printMessage("ERROR: %s() - no memory!\n", caller);
            return false;
        }
    }
    computeMeshNormals(mesh);
    computeMeshBounds(mesh);
    return true;
}

} // namespace

TriMesh *loadTriMeshObj(const char *path, int strict)
{
    TriMesh *mesh = createMeshRaw(0, nullptr, 0, 0, nullptr, 0, 0);
    if (!mesh)
        return nullptr;
    mesh->edgeGrowth = 10000;
    const bool read = readObjFile(
        path, "loadTriMeshObj",
        [mesh](double x, double y, double z) { return addMeshVertex(mesh, x, y, z) >= 0; },
        [mesh](int a, int b, int c) {
            // A face that repeats a corner still takes a slot, so triangle numbers keep matching
            // the order of the faces in the file. "f 1 1 1", which saveTriMeshObj writes for a
            // deleted triangle, comes back as a deleted one this way.
            if (a == b || b == c || a == c)
                return addDeletedTriangle(mesh);
            return addMeshTriangle(mesh, a, b, c) >= 0;
        });
    if (!read || !finishMesh(mesh, strict, "loadTriMeshObj")) {
        freeMesh(mesh);
        return nullptr;
    }
    return mesh;
}

// Precision 0 stores float coordinates and 1 stores doubles; any other value gives null without a
// message. Unlike loadTriMeshObj, this keeps faces with repeated corners as ordinary triangles and
// does no linking, normals or bounds.
IndexedMesh *loadIndexedMeshObj(const char *path, int precision)
{
    if (precision != 0 && precision != 1)
        return nullptr;
    // Zeroed memory gives the counts the zero from which the appends below start.
    auto *mesh = static_cast<IndexedMesh *>(std::calloc(1, sizeof(IndexedMesh)));
    if (!mesh)
        return nullptr;
    mesh->isDouble = precision;
    if (!reserveIndexedVertices(mesh, 10000) || !reserveIndexedTriangles(mesh, 20000)) {
        freeIndexedMesh(mesh);
        return nullptr;
    }
    const bool read = readObjFile(
        path, "loadIndexedMeshObj",
        [mesh](double x, double y, double z) {
            if (!reserveIndexedVertices(mesh, 1))
                return false;
            const int v = mesh->vertexCount++;
            if (mesh->isDouble) {
                // The storage is untyped, so isDouble must be set before the first vertex arrives.
                // The index is widened before it is tripled, which keeps large vertex numbers from
                // overflowing an int.
                double *p = static_cast<double *>(mesh->vertices) + 3 * size_t(v);
                p[0] = x, p[1] = y, p[2] = z;
            } else {
                float *p = static_cast<float *>(mesh->vertices) + 3 * size_t(v);
                p[0] = float(x), p[1] = float(y), p[2] = float(z);
            }
            return true;
        },
        [mesh](int a, int b, int c) {
            if (!reserveIndexedTriangles(mesh, 1))
                return false;
            int *t = mesh->triangles + 3 * size_t(mesh->triangleCount++);
            t[0] = a, t[1] = b, t[2] = c;
            return true;
        });
    if (!read) {
        freeIndexedMesh(mesh);
        return nullptr;
    }
    return mesh;
}

namespace {

// The line feed counts towards this limit, so a header line may have at most 1,022 characters
// before it.
constexpr int MaxPlyHeaderLine = 1023;
// More elements than any mesh record can hold with the room it reserves.
constexpr long long MaxPlyCount = 1000000000;

// The words of one header line (read through a buffer of 1,023 characters); false at the end
// of the file, for a longer line and for one holding a zero byte.
bool plyHeaderLine(std::FILE *file, char *buffer, const char **words, int *count, int capacity)
{
    // fgets keeps the line feed, so its absence at the end shows a line that was cut off or is
    // unterminated. A zero byte ends strlen early and fails the same test.
    if (!std::fgets(buffer, MaxPlyHeaderLine + 1, file))
        return false;
    const size_t n = std::strlen(buffer);
    if (n == 0 || buffer[n - 1] != '\n')
        return false;
    *count = 0;
    // Words are cut in place by overwriting the blanks with zeros, so they point into the buffer
    // and last only until the next line is read into it. "element vertex 8" gives three words; a
    // blank line gives none and still succeeds.
    char *at = buffer;
    while (*at) {
        while (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n')
            *at++ = '\0';
        if (!*at)
            break;
        // More words than the caller has room for make the line fail instead of being dropped.
        if (*count == capacity)
            return false;
        words[(*count)++] = at;
        while (*at && *at != ' ' && *at != '\t' && *at != '\r' && *at != '\n')
            ++at;
    }
    return true;
}

bool wordsAre(const char *const *words, int count, std::initializer_list<const char *> expected)
{
    // Comparing the counts first keeps the loop within the words that were filled in.
    if (count != int(expected.size()))
        return false;
    int k = 0;
    for (const char *e : expected)
        if (std::strcmp(words[k++], e) != 0)
            return false;
    return true;
}

// A count of the header: digits only, up to MaxPlyCount; -1 otherwise.
long long plyCount(const char *word)
{
    int value;
    const char *end = word + std::strlen(word);
    const char *after = scanInt(word, end, &value);
    // The scan must end exactly at the end of the word, so "12x" gives -1. As valid counts are
    // never negative, callers need only test for less than zero.
    return after == end && value >= 0 && value <= MaxPlyCount ? value : -1;
}

// Puts the value together byte by byte because corners in 13-byte records are mostly unaligned.
// Bytes 05 01 00 00 give 261, and FF FF FF FF gives -1, which the corner check refuses.
inline int32_t littleInt(const unsigned char *p)
{
    const uint32_t u = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    int32_t s;
    std::memcpy(&s, &u, 4);
    return s;
}

} // namespace

TriMesh *loadTriMeshPly(const char *path, int strict)
{
    const char *caller = "loadTriMeshPly";
    File file(path ? std::fopen(path, "rb") : nullptr);
    if (!file) {
        printMessage("ERROR: %s() - unable open file: %s\n", caller, path ? path : "(null)");
        return nullptr;
    }
    char buffer[MaxPlyHeaderLine + 1];
    const char *w[8];
    int n = 0;
    // Each call replaces the buffer, the words and their count, so a line has to be checked before
    // the next is read.
    auto line = [&] { return plyHeaderLine(file.get(), buffer, w, &n, 8); };
    auto mismatch = [&](const char *what) {
        printMessage("ERROR: %s() - the header differs at %s\n", caller, what);
        return nullptr;
    };
    // The header is matched line by line in one fixed order, so a comment line anywhere in it is a
    // mismatch.
    if (!line() || !wordsAre(w, n, {"ply"}))
        return mismatch("\"ply\"");
    if (!line() || !wordsAre(w, n, {"format", "binary_little_endian", "1.0"}))
        return mismatch("the format");
    long long vertexCount = -1;
    if (!line() || n != 3 || std::strcmp(w[0], "element") || std::strcmp(w[1], "vertex") ||
        (vertexCount = plyCount(w[2])) < 0)
        return mismatch("the vertex element");
    for (const char *axis : {"x", "y", "z"})
        if (!line() || !wordsAre(w, n, {"property", "float", axis}))
            return mismatch("the coordinates");
    // One-byte vertex properties after the coordinates (colours), skipped.
    int extra = 0;
    // The first line that is not a three-word property ends the loop and stays in `w` and `n`,
    // where the face element check after the loop picks it up.
    for (;;) {
        if (!line())
            return mismatch("the face element");
        if (n != 3 || std::strcmp(w[0], "property"))
            break;
        if (std::strcmp(w[1], "char") && std::strcmp(w[1], "uchar"))
            return mismatch("a vertex property that is not one byte");
        // Together with MaxPlyCount this bounds the sizes computed below: a stride of at most
        // 4,108 bytes times a billion vertices is far inside the 64-bit range.
        if (++extra > 4096)
            return mismatch("more than 4096 vertex property bytes");
    }
    long long faceCount = -1;
    if (n != 3 || std::strcmp(w[0], "element") || std::strcmp(w[1], "face") || (faceCount = plyCount(w[2])) < 0)
        return mismatch("the face element");
    // The last two header lines are compared whole, line feed included, so extra blanks or a
    // carriage return are refused. After "end_header" the file position is the first byte of the
    // body.
    if (!std::fgets(buffer, sizeof buffer, file.get()) || std::strcmp(buffer, "property list uchar int vertex_indices\n"))
        return mismatch("the face list");
    if (!std::fgets(buffer, sizeof buffer, file.get()) || std::strcmp(buffer, "end_header\n"))
        return mismatch("\"end_header\"");

    // The counts must fit the bytes of the file before anything is allocated for them.
    struct stat info;
    const long at = std::ftell(file.get());
    if (at < 0 || fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode)) {
        printMessage("ERROR: %s() - unable stat file: %s\n", caller, path);
        return nullptr;
    }
    // A vertex takes three 4-byte floats plus the skipped bytes, and a face one count byte plus
    // three 4-byte corners. With 3 colour bytes, 8 vertices take 8 * 15 = 120 bytes and 12 faces
    // 12 * 13 = 156, so 276 bytes must follow the header; anything beyond that is ignored.
    const long long stride = 12 + extra;
    const long long vertexBytes = vertexCount * stride, bodyBytes = vertexBytes + faceCount * 13;
    if (bodyBytes > (long long)info.st_size - at) {
        printMessage("ERROR: %s() - the file is shorter than its %lld vertices and %lld faces\n", caller,
                     vertexCount, faceCount);
        return nullptr;
    }
    // The spare byte matters when there are no faces: `faces + 1`, passed on below, then still
    // points no further than the end of the array.
    std::unique_ptr<unsigned char[]> body(new (std::nothrow) unsigned char[size_t(bodyBytes) + 1]);
    if (!body) {
        printMessage("ERROR: %s() - no memory!\n", caller);
        return nullptr;
    }
    if (std::fread(body.get(), 1, size_t(bodyBytes), file.get()) != size_t(bodyBytes)) {
        printMessage("ERROR: %s() - error reading file: %s\n", caller, path);
        return nullptr;
    }
    const unsigned char *faces = body.get() + vertexBytes;
    for (long long f = 0; f < faceCount; ++f) {
        const unsigned char *record = faces + 13 * f;
        // The fixed 13-byte step holds only while every face has three corners, so any other count
        // ends the load.
        if (record[0] != 3) {
            printMessage("ERROR: %s() - face %lld has %d corners\n", caller, f, int(record[0]));
            return nullptr;
        }
        // The corners are checked here, before createMeshRaw is given the records.
        for (int c = 0; c < 3; ++c) {
            const int32_t corner = littleInt(record + 1 + 4 * c);
            if (corner < 0 || corner >= vertexCount) {
                printMessage("ERROR: %s() - face %lld: corner %d outside the %lld vertices\n", caller, f, corner,
                             vertexCount);
                return nullptr;
            }
        }
    }
    // The records are little-endian, as this machine's ints and floats.
    TriMesh *mesh = createMeshRaw(0, body.get(), int(stride), int(vertexCount), faces + 1, 13, int(faceCount));
    if (!mesh) {
        printMessage("ERROR: %s() - no memory!\n", caller);
        return nullptr;
    }
    // At a billion faces this is 1.5 billion, which still fits an int.
    mesh->edgeGrowth = int(faceCount * 3 / 2);
    if (!finishMesh(mesh, strict, caller)) {
        freeMesh(mesh);
        return nullptr;
    }
    return mesh;
}

namespace {

// A coordinate narrowed to float; beyond the float range it becomes infinite.
float narrow(double value)
{
    // Converting a double outside the float range is undefined in C++, so the range is tested
    // first: 1e39 becomes infinity. A NaN fails both comparisons and goes through the plain
    // conversion.
    const double limit = std::numeric_limits<float>::max();
    if (value > limit)
        return std::numeric_limits<float>::infinity();
    if (value < -limit)
        return -std::numeric_limits<float>::infinity();
    return float(value);
}

// Shifting out the bytes gives the file's order whatever the machine's own is: 1.0f, with bits
// 0x3F800000, is written as 00 00 80 3F.
void putLittle(KernelFileWriter *out, uint32_t u)
{
    const unsigned char b[4] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
    out->bytes(b, 4);
}

bool opened(const KernelFileWriter &out, const char *caller, const char *path)
{
    if (!out.isOpen())
        printMessage("ERROR: %s() - unable open file: %s\n", caller, path ? path : "(null)");
    return out.isOpen();
}

} // namespace

bool saveTriMeshObj(const TriMesh *mesh, const char *path)
{
    if (!mesh)
        return false;
    KernelFileWriter out(path, "wt");
    if (!opened(out, "saveTriMeshObj", path))
        return false;
    for (int v = 0; v < mesh->vertexCount; ++v) {
        out.text("v ");
        for (int k = 0; k < 3; ++k) {
            if (k)
                out.character(' ');
            out.real(mesh->vertices[v].position[k]);
        }
        out.character('\n');
    }
    for (int t = 0; t < mesh->triangleCount; ++t) {
        const TriMeshTriangle &tri = mesh->triangles[t];
        // The placeholder keeps the numbers of the triangles after it, and loadTriMeshObj turns it
        // back into a deleted slot. loadIndexedMeshObj reads it as a triangle with corners 0, 0,
        // 0.
        if (tri.flags & MeshDeleted) {
            out.text("f 1 1 1\n");
            continue;
        }
        out.character('f');
        for (int c = 0; c < 3; ++c) {
            out.character(' ');
            // Back to numbering from 1, widened first so that the addition cannot overflow an int.
            out.integer((long long)tri.vertices[c] + 1);
        }
        out.character('\n');
    }
    // Single writes are not checked here; the answer is the one close() gives.
    return out.close();
}

bool saveTriMeshPly(const TriMesh *mesh, const char *path)
{
    if (!mesh)
        return false;
    KernelFileWriter out(path, "wb");
    if (!opened(out, "saveTriMeshPly", path))
        return false;
    // A deleted triangle is left out: its reader would take any corners for a live triangle.
    int live = 0;
    for (int t = 0; t < mesh->triangleCount; ++t)
        if (!(mesh->triangles[t].flags & MeshDeleted))
            ++live;
    char header[256];
    // The text stays under 200 characters even with ten-digit counts. Its last two lines must
    // match, character for character, what loadTriMeshPly compares them with.
    std::snprintf(header, sizeof header,
                  "ply\nformat binary_little_endian 1.0\nelement vertex %d\nproperty float x\nproperty float y\n"
                  "property float z\nelement face %d\nproperty list uchar int vertex_indices\nend_header\n",
                  mesh->vertexCount, live);
    out.text(header);
    // All vertices are written, including ones that only deleted triangles use, so the corner
    // numbers below need no renumbering.
    for (int v = 0; v < mesh->vertexCount; ++v) {
        for (int k = 0; k < 3; ++k) {
            const float f = narrow(mesh->vertices[v].position[k]);
            uint32_t u;
            std::memcpy(&u, &f, 4);
            putLittle(&out, u);
        }
    }
    for (int t = 0; t < mesh->triangleCount; ++t) {
        const TriMeshTriangle &tri = mesh->triangles[t];
        if (tri.flags & MeshDeleted)
            continue;
        // The corner count is a single byte, which with three 4-byte corners makes the 13-byte
        // record the loader expects.
        out.character(3);
        for (int c = 0; c < 3; ++c)
            putLittle(&out, uint32_t(tri.vertices[c]));
    }
    return out.close();
}
