#pragma once

// The mesh kernel: plain records that the kernel allocates zero-filled and frees itself, and
// free functions over them. Indices are 32-bit signed ints, -1 meaning "none". Side s of a
// triangle runs from corner s to corner (s + 1) mod 3 and owns edge slot s and neighbour slot s.
// Deleted elements keep their slots (flag 1) until a compaction. Failures come back as null, 0,
// -1 or false after freeing what the call made; nothing throws and nothing takes a lock.
// Arrays handed to or taken from the kernel are malloc-allocated.

#include <cstdint>

template <typename T>
class QVector;
struct MeshOctree;

// ---------------------------------------------------------------------------------------------
// Diagnostics and block pools

// Process-wide verbose flag of the library's diagnostics; set at start and never cleared.
extern int meshVerboseFlag;

// Prints to standard output when verbose (answers the printf result); otherwise prints "." and
// answers 1.
int printMessage(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Prints only when verbose; answers 0 otherwise.
int printVerbose(const char *format, ...) __attribute__((format(printf, 1, 2)));

struct BlockPool {
    void *blocks;     // most recently added block; each links to the one before
    void *current;    // block still being cut, null when used up
    void *freeList;   // most recently released element
    int elementSize;  // as passed at initialisation
    int elementsPerBlock;
};

// Slots are 8-byte aligned and at least 8 bytes (a released slot holds the free-list link).
int initBlockPool(BlockPool *pool, int elementSize, int elementsPerBlock);
void *addPoolBlock(BlockPool *pool, int elementSize, int elementsPerBlock);
void *allocFromPool(BlockPool *pool);
void releaseToPool(BlockPool *pool, void *element);
void freeBlockPool(BlockPool *pool);
// Walks the blocks of a pool whose elements are never released: the block list's first block,
// the one after a block, and the slots cut from a block so far (answers their count, with the
// first slot and the slot size in bytes). reversePoolBlocks turns the list into allocation order;
// the pool stays usable and freeable.
void *firstPoolBlock(const BlockPool *pool);
void *nextPoolBlock(const void *block);
int poolBlockSlots(const BlockPool *pool, void *block, char **slots, int *stride);
void reversePoolBlocks(BlockPool *pool);

struct PointerListNode {
    PointerListNode *next;
    void *value;
};

struct PointerList {
    PointerListNode *head;
    PointerListNode *tail;
    BlockPool *pool;
};

int initPointerList(PointerList *list, BlockPool *pool);
PointerListNode *appendToPointerList(PointerList *list, void *value);
void removeFromPointerList(PointerList *list, void *value);
PointerListNode *releasePointerList(PointerList *list);
// Frees a chain of individually malloc-allocated nodes whose first 8 bytes are the next pointer.
void freeNodeChain(void *first);

// ---------------------------------------------------------------------------------------------
// Triangle mesh

enum : int {
    MeshDeleted = 1,
    MeshTriangleVisited = 2,       // component walk
    MeshHighValence = 0x10,        // vertex with 40+ triangles / triangle touching one
    MeshCollected = 0x80,          // box queries, cutting code
    MeshCutEdge = 0x100,
};

constexpr int MeshTrackingCapacity = 128;

struct TriMeshVertex {
    double position[3];
    double normal[3];
    int counter;   // scratch: valence while the triangle octree is built
    int triangle;  // one incident triangle, -1 when none
    int flags;
};

struct TriMeshTriangle {
    int vertices[3];
    int edges[3];
    int neighbours[3];
    int flags;
};

struct TriMeshEdge {
    int a, b;          // side's start and end in the first triangle
    int opposite[2];   // third vertex of the first / second triangle (-1)
    int triangles[2];  // first / second triangle (-1 for an open side)
    int flags;
};

struct TriMesh {
    TriMeshVertex *vertices;
    TriMeshTriangle *triangles;
    TriMeshEdge *edges;
    int vertexCount, vertexCapacity, vertexGrowth;
    int triangleCount, triangleCapacity, triangleGrowth;
    int edgeCount, edgeCapacity, edgeGrowth;
    MeshOctree *vertexOctree, *triangleOctree, *edgeOctree;
    int vertexOctreeDepth, triangleOctreeDepth, edgeOctreeDepth;
    double bounds[6];  // min x, y, z, max x, y, z
    int trackCount;    // tracking is on while not negative
    int tracked[MeshTrackingCapacity];
};

// The spare int per element that follows each array's last slot (capacity entries); queries
// that return index lists write them there.
int *meshVertexScratch(TriMesh *mesh);
int *meshTriangleScratch(TriMesh *mesh);
int *meshEdgeScratch(TriMesh *mesh);

enum : int {
    MeshLinkFlag = 1,
    MeshEdgesFlag = 2,
    MeshStrictFlag = 4,
};

TriMesh *createMeshRaw(int isDouble, const void *vertices, int vertexStride, int vertexCount,
                       const void *triangles, int triangleStride, int triangleCount);
TriMesh *createMeshEx(int isDouble, const void *vertices, int vertexStride, int vertexCount,
                      const void *triangles, int triangleStride, int triangleCount,
                      const int *neighbours, int flags);
TriMesh *createMesh(const void *vertices, int vertexStride, int vertexCount, const void *triangles,
                    int triangleStride, int triangleCount, const int *neighbours);
TriMesh *createMeshFlags(const void *vertices, int vertexStride, int vertexCount,
                         const void *triangles, int triangleStride, int triangleCount,
                         const int *neighbours, int flags);
TriMesh *createMeshUnlinked(const void *vertices, int vertexStride, int vertexCount,
                            const void *triangles, int triangleStride, int triangleCount);
struct IndexedMesh;
TriMesh *createMeshFromIndexed(const IndexedMesh *mesh, int flags);
void freeMesh(TriMesh *mesh);

// Appends answer the new index, or -1 (nothing changed) when the array cannot grow or, for
// triangles, a vertex index lies outside the vertex count.
int addMeshVertex(TriMesh *mesh, double x, double y, double z);
int addMeshVertexNormal(TriMesh *mesh, const double *position, const double *normal);
bool setMeshVertex(TriMesh *mesh, int index, double x, double y, double z);
int addMeshTriangle(TriMesh *mesh, int v0, int v1, int v2);
bool setMeshTriangle(TriMesh *mesh, int index, int v0, int v1, int v2);
int addMeshEdge(TriMesh *mesh, int triangle, int neighbour, int a, int b);
bool setMeshEdge(TriMesh *mesh, int edge, int triangle, int neighbour, int a, int b);
bool reserveMeshVertices(TriMesh *mesh, int n);
bool reserveMeshTriangles(TriMesh *mesh, int n);
bool reserveMeshEdges(TriMesh *mesh, int n);
void shrinkMesh(TriMesh *mesh);

bool linkMeshTriangles(TriMesh *mesh, int strict);
bool linkMeshTrianglesStrict(TriMesh *mesh);
// 0x20 reset links first (strict), 0x10 skip non-manifold and inconsistent candidates,
// 0x08 allow open sides; 0x38 is lenient.
bool linkMeshTrianglesFlags(TriMesh *mesh, int flags);
bool buildMeshEdges(TriMesh *mesh);
bool rebuildMeshEdges(TriMesh *mesh);
void computeMeshNormals(TriMesh *mesh);
void computeMeshNormalsWeighted(TriMesh *mesh);
void triangleNormal(const double *p0, const double *p1, const double *p2, double *normal);
float triangleNormalF(const float *p0, const float *p1, const float *p2, float *normal);
void computeMeshBounds(TriMesh *mesh);
int countMeshVertices(const TriMesh *mesh);
int countMeshTriangles(const TriMesh *mesh);
int clearTriangleFlags(TriMesh *mesh, int bits);
void setVertexFlags(TriMesh *mesh, int bits);
bool setEdgesDeleted(TriMesh *mesh, const int *indices, int count, int on);
bool setTrianglesDeleted(TriMesh *mesh, const int *indices, int count, int on);
void flagVerticesDeleted(TriMesh *mesh, const int *indices, int count);
int cornerOfVertex(const int *triple, int vertex);
bool isIndexTripleValid(const int *triple, int limit);
bool isMeshTriangleValid(const TriMesh *mesh, int triangle);
int flagCoincidentVertices(TriMesh *mesh, int value);

// ---------------------------------------------------------------------------------------------
// Mesh files (OBJ text and binary little-endian PLY), by narrow paths

// A linked TriMesh with edges, normals and bounds, or null (after a message) for a file that
// cannot be opened, a malformed line, header or corner, a short file, memory running out or a
// failed linking (strict: links reset and every side matched; else lenient). OBJ corners count
// from 1 up to the vertices read so far; two equal corners give a deleted triangle.
TriMesh *loadTriMeshObj(const char *path, int strict);
TriMesh *loadTriMeshPly(const char *path, int strict);
// Every vertex slot, deleted ones included. OBJ writes a deleted triangle as "f 1 1 1", PLY
// leaves it out. False when the file cannot be created or any write, the flush or the close
// fails.
bool saveTriMeshObj(const TriMesh *mesh, const char *path);
bool saveTriMeshPly(const TriMesh *mesh, const char *path);
// The OBJ file as read (precision 0 float, 1 double), without neighbours or normals; null for
// another precision and as loadTriMeshObj.
IndexedMesh *loadIndexedMeshObj(const char *path, int precision);

// ---------------------------------------------------------------------------------------------
// Indexed mesh

struct IndexedMesh {
    void *vertices;     // vertexCount triples, double or float by isDouble
    void *normals;      // same layout, or null
    int *triangles;     // triangleCount index triples
    int *neighbours;    // triangleCount triples (-1 open), or null
    int isDouble;
    int vertexCount, triangleCount;
    int vertexCapacity, triangleCapacity;  // 0 for handed-over arrays
    double vertexGrowth, triangleGrowth;   // not above 1 means 1.4

    // Umbrella smoothing: every vertex moves to the plain average of its neighbours' positions
    // (a closed mesh lists each edge neighbour twice, an open border its border neighbours once),
    // iterations times. blockEnds is the running triangle count per block that marching cubes
    // makes, in which only neighbouring blocks share vertices; it lets the neighbour lists be
    // built in parallel. An empty list, or one that does not fit the triangles, builds them
    // serially. A vertex that no triangle uses keeps its position. True with iterations below 1
    // (nothing changes); false, with the mesh unchanged, without vertices, for a precision flag
    // other than 0 and 1, for more neighbour entries than 32-bit offsets hold, or when memory
    // runs out.
    bool smooth(int iterations, const QVector<int> &blockEnds);
    bool smoothFloat(int iterations, const QVector<int> &blockEnds);
    bool smoothDouble(int iterations, const QVector<int> &blockEnds);
};

struct VertexRingIterator {
    int start;
    int next;
    int corner;
    int phase;  // 0 forward, 2 backward
    int lastTriangle;  // the triangle last visited, for the vertex before the centre at a border
};

// Takes over the arrays (malloc-allocated); null when the vertex array cannot be resized, the
// arrays then staying the caller's.
IndexedMesh *createIndexedMesh(int targetDouble, int sourceDouble, void *vertices, int vertexCount,
                               int *triangles, int triangleCount, int *neighbours);
void freeIndexedMesh(IndexedMesh *mesh);
bool reserveIndexedVertices(IndexedMesh *mesh, int n);
bool reserveIndexedTriangles(IndexedMesh *mesh, int n);
bool linkIndexedMesh(IndexedMesh *mesh, int flags);
bool computeIndexedNormals(IndexedMesh *mesh, uint32_t *bitSet);
void computeIndexedBounds(const IndexedMesh *mesh, double *box);
void indexedTriangleBounds(const IndexedMesh *mesh, int triangle, double *box);
int beginIndexedVertexRing(const IndexedMesh *mesh, int vertex, int startTriangle,
                           VertexRingIterator *it);
int nextIndexedVertexRing(const IndexedMesh *mesh, int vertex, VertexRingIterator *it);
IndexedMesh *indexedMeshFromMesh(const TriMesh *mesh, int isDouble, int options);
bool averageIndexedVertices(IndexedMesh *mesh, uint32_t *bitSet);
// One vertex of either precision, widened to double.
void indexedVertex(const IndexedMesh *mesh, int vertex, double *out);

// ---------------------------------------------------------------------------------------------
// Ordered tree and record sorts

struct OrderedTreeNode {
    double key;
    OrderedTreeNode *left, *right;
    OrderedTreeNode *parent;  // in an equal-key chain: the node before it
    OrderedTreeNode *next;    // next node with an equal key
    void *payload;
    int balance;              // height(right) - height(left)
};

struct OrderedTree {
    OrderedTreeNode *root;
    BlockPool pool;
};

OrderedTreeNode *insertOrderedNode(OrderedTreeNode **root, OrderedTreeNode *node);
void removeOrderedNode(OrderedTreeNode **root, OrderedTreeNode *node);
OrderedTreeNode *firstOrderedNode(OrderedTreeNode *root);
OrderedTreeNode *lastOrderedNode(OrderedTreeNode *root);
OrderedTree *createOrderedTree(int nodesPerBlock);
OrderedTreeNode *addOrderedKey(OrderedTree *tree, double key, void *payload);
void removeOrderedKeyNode(OrderedTree *tree, OrderedTreeNode *node);
void freeOrderedTree(OrderedTree *tree);
OrderedTreeNode *removeOrderedNodeFromRoot(OrderedTreeNode *root, OrderedTreeNode *node);
int childSide(const OrderedTreeNode *node, const OrderedTreeNode *child);
OrderedTreeNode **linkSlotOf(OrderedTreeNode *node, const OrderedTreeNode *target);

struct DoubleKeyRecord {
    double key;
    uint64_t payload;
};
struct IntKeyRecord {
    int key;
    uint32_t payload;
};
struct Int64KeyRecord {
    int64_t key;
    uint64_t payload;
};

void sortByDoubleKey(DoubleKeyRecord *records, int count);
void sortByIntKey(IntKeyRecord *records, int count);
void sortByInt64Key(Int64KeyRecord *records, int count);

// ---------------------------------------------------------------------------------------------
// Octrees

constexpr int OctreeLeafCapacity = 40;
constexpr int OctreeMaxFrames = 128;
// Answer of a walk step that would need more than OctreeMaxFrames frames: the walk is cut
// short and the leaves returned so far are not the whole answer.
constexpr int OctreeWalkOverflow = -2;

enum : int { OctreeInternal = 1, OctreeLeaf = 2 };
enum : int { OctreeOwnerTriMesh = 1, OctreeOwnerTetMesh = 2, OctreeOwnerIndexedMesh = 3 };
enum : int { OctreeVertices = 1, OctreeTriangles = 2, OctreeEdges = 3, OctreeTetrahedra = 4 };

struct MeshOctreeNode {
    void *pointer;  // internal: 8 child slots (MeshOctreeNode *); leaf: OctreeLeafList
    int kind;
};

struct OctreeLeafList {
    int count;
    int items[OctreeLeafCapacity];  // the out-of-tree list holds as many as were reserved
};

struct OctreeTraversalFrame {
    MeshOctreeNode **slot;
    double box[6];
    int depth;  // during insertion; the root is at depth 1
};

struct MeshOctree {
    MeshOctreeNode *root;
    int ownerKind;
    int itemMode;
    void *owner;
    double bounds[6];
    MeshOctreeNode *outOfTree;  // leaf node with its list in the same allocation, or null
    BlockPool nodePool, listPool, childPool;
};

// Null when the pools cannot be set up.
MeshOctree *createOctree(void *owner, int ownerKind, int itemMode, int blockSize, const double *bounds);
MeshOctree *createOctreeUnbounded(void *owner, int ownerKind, int itemMode, int blockSize);
void freeOctree(MeshOctree *octree);
void destroyOctree(MeshOctree *octree);
// Gives the octree an out-of-tree list with room for capacity items; false when out of memory.
bool reserveOctreeOutOfTree(MeshOctree *octree, int capacity);
bool appendOctreeOutOfTree(MeshOctree *octree, int item);
MeshOctreeNode *insertOctreeItem(MeshOctree *octree, MeshOctreeNode *root, const double *box,
                                 const double *itemBox, int item, int *depth);
bool splitOctreeLeaf(MeshOctree *octree, MeshOctreeNode *node, const double *box);
MeshOctreeNode *removeOctreeItem(MeshOctree *octree, MeshOctreeNode *node, const double *box,
                                 const double *itemBox, int item);
void releaseOctreeChildren(MeshOctree *octree, void *children);
void releaseOctreeList(MeshOctree *octree, void *list);
void releaseOctreeNode(MeshOctree *octree, void *node);
// One element from one of the octree's pools with its head zeroed: the eight slots of a child
// block (64 bytes), the count of a leaf list (4 bytes), a whole node (16 bytes). Null when the
// pool runs out of memory.
MeshOctreeNode **allocOctreeChildren(MeshOctree *octree);
OctreeLeafList *allocOctreeList(MeshOctree *octree);
MeshOctreeNode *allocOctreeNode(MeshOctree *octree);
double octreeInfinity();
// The box of one item of the octree's owner; false for an item kind the owner does not have.
bool octreeItemBounds(const MeshOctree *octree, int item, double *box);

bool buildMeshOctree(TriMesh *mesh, int blockSize);
MeshOctree *buildIndexedMeshOctree(IndexedMesh *mesh, int blockSize);
int flagHighValenceTriangles(TriMesh *mesh);
int flagIndexedHighValence(const IndexedMesh *mesh, uint32_t *bitSet);
void meshTriangleBounds(const TriMesh *mesh, int triangle, double *box);
void meshEdgeBounds(const TriMesh *mesh, int edge, double *box);
// A failed insertion keeps the tree as it was reached and answers false.
bool insertMeshTriangleOctree(TriMesh *mesh, int triangle);
bool insertMeshVertexOctree(TriMesh *mesh, int vertex);
bool insertMeshEdgeOctree(TriMesh *mesh, int edge);
void removeMeshTriangleOctree(TriMesh *mesh, int triangle);
void removeMeshVertexOctree(TriMesh *mesh, int vertex);
void removeMeshEdgeOctree(TriMesh *mesh, int edge);

// Answers of classifyRayBox: -1 miss, 0 behind the start, 1 beyond the end, 2 on the segment.
int classifyRayBox(const double *box, const double *start, const double *inverseDirection,
                   double *entry, double *exit);

// Walks over arrays of OctreeMaxFrames frames. Each next step answers the index of the next
// leaf frame, -1 at the end of the walk, or OctreeWalkOverflow.
int beginOctreeTraversal(const MeshOctree *octree, OctreeTraversalFrame *frames);
int nextOctreeLeafOnRay(OctreeTraversalFrame *frames, int top, const double *start,
                        const double *end, int minimumClass);
int nextOctreeLeafOnPlane(OctreeTraversalFrame *frames, int top, double a, double b, double c, double d);
int nextOctreeLeafInBox(OctreeTraversalFrame *frames, int top, const double *box);
int nextOctreeLeafInSphere(OctreeTraversalFrame *frames, int top, const double *centre, double radius);
// The item list of the leaf at a frame.
const OctreeLeafList *octreeFrameList(const OctreeTraversalFrame *frame);

// ---------------------------------------------------------------------------------------------
// Topology walks and editing of a linked TriMesh

// Answer of the ring collectors when the ring does not fit the caller's capacity.
constexpr int MeshRingOverflow = -0x7fffffff - 1;

int beginVertexRing(const TriMesh *mesh, int vertex, VertexRingIterator *it);
int nextVertexRing(const TriMesh *mesh, int vertex, VertexRingIterator *it);
// Ring vertex count, negated for an open ring; 0 without an incident triangle; MeshRingOverflow
// when more than capacity entries would be written.
int collectVertexRing(const TriMesh *mesh, int vertex, int *vertices, int capacity);
int collectVertexRingTriangles(const TriMesh *mesh, int vertex, int *triangles, int *vertices,
                               int capacity);
int collectVertexRingEdges(const TriMesh *mesh, int vertex, int *edges, int capacity);
int findMeshEdgeByRing(const TriMesh *mesh, int first, int second);
int findMeshEdge(const TriMesh *mesh, int first, int second);

bool collapseMeshEdge(TriMesh *mesh, int edge, int survivor, int checkLinks);
void replaceMeshVertex(TriMesh *mesh, int oldVertex, int newVertex, int startTriangle);
bool canCollapseWithoutFold(const TriMesh *mesh, int removed, int kept, int startTriangle,
                            const int *exemptEdges);
bool addLinkedMeshTriangle(TriMesh *mesh, const int *vertices, const int *edges, const int *neighbours);
bool deleteMeshTriangles(TriMesh *mesh, const int *indices, int count);
bool deleteMeshEdges(TriMesh *mesh, const int *indices, int count);
// False when the list already holds MeshTrackingCapacity entries.
bool trackMeshTriangle(TriMesh *mesh, int triangle);
void untrackMeshTriangle(TriMesh *mesh, int triangle);
bool compactMeshVertices(TriMesh *mesh);
void compactMeshEdges(TriMesh *mesh);
void compactMeshTriangles(TriMesh *mesh);
bool keepLargestComponent(TriMesh *mesh);
void smoothMeshVertices(TriMesh *mesh);
