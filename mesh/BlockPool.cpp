/*
 * Hands out fixed-size elements from malloc'd blocks chained through their headers, and builds
 * pointer lists and zeroed octree elements on top. An allocation takes a released slot first, then
 * the next unused slot of the current block, and adds a block when none is current. Released slots
 * go to the pool's free list; the memory itself goes back only when freeBlockPool walks the whole
 * chain.
 */
#include "mesh/MeshKernel.h"

#include <cstdlib>
#include <cstring>

namespace {

// Header at the start of a block, with the slots directly behind it. remaining counts slots never
// handed out; elementSize is the rounded slot size.
struct PoolBlock {
    PoolBlock *next;
    int remaining;
    int elementSize;
};
static_assert(sizeof(PoolBlock) % 8 == 0, "elements after the header stay 8-byte aligned");

// Released slots hold the free-list link, and slots of odd sizes would leave it misaligned.
int slotSize(int elementSize)
{
    if (elementSize < 8)
        elementSize = 8;
    // Rounds up to a multiple of 8: 12 becomes 19 & ~7 = 16, and 16 stays 16.
    return (elementSize + 7) & ~7;
}

char *blockSlots(PoolBlock *block) { return reinterpret_cast<char *>(block + 1); }

PoolBlock *newBlock(int elementSize, int elementsPerBlock)
{
    // The upper limit keeps the + 7 in slotSize from overflowing an int.
    if (elementSize <= 0 || elementsPerBlock <= 0 || elementSize > (1 << 30))
        return nullptr;
    const int size = slotSize(elementSize);
    const size_t bytes = sizeof(PoolBlock) + size_t(size) * size_t(elementsPerBlock);
    auto *block = static_cast<PoolBlock *>(std::malloc(bytes));
    if (!block)
        return nullptr;
    block->next = nullptr;
    block->remaining = elementsPerBlock;
    block->elementSize = size;
    return block;
}

} // namespace

int initBlockPool(BlockPool *pool, int elementSize, int elementsPerBlock)
{
    PoolBlock *block = newBlock(elementSize, elementsPerBlock);
    if (!block)
        return 0;
    pool->blocks = block;
    pool->current = block;
    pool->freeList = nullptr;
    pool->elementSize = elementSize;
    pool->elementsPerBlock = elementsPerBlock;
    return 1;
}

void *addPoolBlock(BlockPool *pool, int elementSize, int elementsPerBlock)
{
    PoolBlock *block = newBlock(elementSize, elementsPerBlock);
    if (!block)
        return nullptr;
    // Goes in front, so the chain runs from newest to oldest until reversePoolBlocks turns it.
    block->next = static_cast<PoolBlock *>(pool->blocks);
    pool->blocks = block;
    return block;
}

void *allocFromPool(BlockPool *pool)
{
    if (pool->freeList) {
        void *element = pool->freeList;
        pool->freeList = *static_cast<void **>(element);
        return element;
    }
    if (!pool->current) {
        pool->current = addPoolBlock(pool, pool->elementSize, pool->elementsPerBlock);
        if (!pool->current)
            return nullptr;
    }
    auto *block = static_cast<PoolBlock *>(pool->current);
    // Slots go out in ascending order: with 100 per block and 97 remaining, slot 3 is next.
    const int slot = pool->elementsPerBlock - block->remaining;
    void *element = blockSlots(block) + size_t(slot) * size_t(block->elementSize);
    // A full block stays in the chain for walking and freeing; clearing current makes the next
    // call that finds no released slot add a block.
    if (--block->remaining == 0)
        pool->current = nullptr;
    return element;
}

void releaseToPool(BlockPool *pool, void *element)
{
    if (!element)
        return;
    *static_cast<void **>(element) = pool->freeList;
    // The link overwrites the slot's first bytes, so the element's contents are lost, and the slot
    // released last is reused first.
    pool->freeList = element;
}

void freeBlockPool(BlockPool *pool)
{
    auto *block = static_cast<PoolBlock *>(pool->blocks);
    while (block) {
        PoolBlock *next = block->next;
        std::free(block);
        block = next;
    }
    pool->blocks = nullptr;
    pool->freeList = nullptr;
}

void *firstPoolBlock(const BlockPool *pool) { return pool->blocks; }

void *nextPoolBlock(const void *block) { return static_cast<const PoolBlock *>(block)->next; }

// Answers how many slots, counted from the start, were ever handed out. Released ones are
// included, and their first bytes then hold a free-list link.
int poolBlockSlots(const BlockPool *pool, void *block, char **slots, int *stride)
{
    auto *b = static_cast<PoolBlock *>(block);
    *slots = blockSlots(b);
    *stride = b->elementSize;
    return pool->elementsPerBlock - b->remaining;
}

void reversePoolBlocks(BlockPool *pool)
{
    PoolBlock *reversed = nullptr;
    for (auto *block = static_cast<PoolBlock *>(pool->blocks); block;) {
        PoolBlock *next = block->next;
        block->next = reversed;
        reversed = block;
        block = next;
    }
    pool->blocks = reversed;
}

int initPointerList(PointerList *list, BlockPool *pool)
{
    list->head = nullptr;
    list->tail = nullptr;
    list->pool = pool;
    return 1;
}

PointerListNode *appendToPointerList(PointerList *list, void *value)
{
    auto *node = static_cast<PointerListNode *>(allocFromPool(list->pool));
    if (!node)
        return nullptr;
    node->next = nullptr;
    node->value = value;
    if (list->tail)
        list->tail->next = node;
    else
        list->head = node;
    list->tail = node;
    return node;
}

// Unlinks the first match only. When the last node goes, previous becomes the tail, which is null
// if the list is now empty.
void removeFromPointerList(PointerList *list, void *value)
{
    PointerListNode *previous = nullptr;
    for (PointerListNode *node = list->head; node; previous = node, node = node->next) {
        if (node->value != value)
            continue;
        if (previous)
            previous->next = node->next;
        else
            list->head = node->next;
        if (list->tail == node)
            list->tail = previous;
        return;
    }
}

PointerListNode *releasePointerList(PointerList *list)
{
    PointerListNode *node = list->head;
    while (node) {
        // Read before the release, which writes the free-list link into the node.
        PointerListNode *next = node->next;
        releaseToPool(list->pool, node);
        node = next;
    }
    return nullptr;
}

void freeNodeChain(void *first)
{
    while (first) {
        void *next = *static_cast<void **>(first);
        std::free(first);
        first = next;
    }
}

namespace {

// Slots can come back with old contents, so the head is cleared on each allocation; bytes must not
// exceed the slot size.
void *allocZeroedHead(BlockPool *pool, std::size_t bytes)
{
    void *element = allocFromPool(pool);
    if (element)
        std::memset(element, 0, bytes);
    return element;
}

} // namespace

static_assert(8 * sizeof(MeshOctreeNode *) == 64, "a child block is eight slots of 64 bytes");
static_assert(sizeof(OctreeLeafList::count) == 4, "a leaf list starts with its 4-byte count");
static_assert(sizeof(MeshOctreeNode) == 16, "a node is 16 bytes");

MeshOctreeNode **allocOctreeChildren(MeshOctree *octree)
{
    return static_cast<MeshOctreeNode **>(allocZeroedHead(&octree->childPool, 8 * sizeof(MeshOctreeNode *)));
}

OctreeLeafList *allocOctreeList(MeshOctree *octree)
{
    // Clears the count alone; whatever follows it in the slot stays uninitialised.
    return static_cast<OctreeLeafList *>(allocZeroedHead(&octree->listPool, sizeof(OctreeLeafList::count)));
}

MeshOctreeNode *allocOctreeNode(MeshOctree *octree)
{
    return static_cast<MeshOctreeNode *>(allocZeroedHead(&octree->nodePool, sizeof(MeshOctreeNode)));
}
