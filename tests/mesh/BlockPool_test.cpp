/*
 * Exercises the kernel's message output, its pool of fixed-size slots held in chained blocks, the
 * allocators for octree elements and the pointer list that takes its nodes from a pool. A pool is
 * set up with initBlockPool, hands out and takes back slots in any order, and gives up its blocks
 * together in freeBlockPool. The tests pin down the spacing and reuse of slots, the walk over
 * blocks and which bytes of an element are cleared.
 */
#include "mesh/MeshKernel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

TEST(MeshDiagnostics, VerboseAndQuietOutput)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(printMessage("%s\n", "abcdefgh"), 9);
    EXPECT_EQ(printVerbose("v%d\n", 1), 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "abcdefgh\nv1\n");

    // With the flag at 0 printMessage writes a single dot in place of the text and returns 1,
    // while printVerbose writes nothing and returns 0.
    meshVerboseFlag = 0;
    testing::internal::CaptureStdout();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(printMessage("ERROR: %d\n", i), 1);
    EXPECT_EQ(printVerbose("hidden\n"), 0);
    const std::string quiet = testing::internal::GetCapturedStdout();
    // The flag is global, so it goes back to 1 for the tests that follow.
    meshVerboseFlag = 1;
    EXPECT_EQ(quiet, "...");
}

TEST(BlockPool, SlotsAreAlignedAndReused)
{
    struct Case {
        // The distance is the element size rounded up to a multiple of 8: 4 gives 8, 12 gives 16
        // and 164 gives 168. Even the smallest slot can then hold the 8-byte free-list link.
        int elementSize, distance;
    } cases[] = {{4, 8}, {8, 8}, {12, 16}, {164, 168}};
    for (const Case &c : cases) {
        BlockPool pool;
        ASSERT_EQ(initBlockPool(&pool, c.elementSize, 10), 1);
        char *a = static_cast<char *>(allocFromPool(&pool));
        char *b = static_cast<char *>(allocFromPool(&pool));
        EXPECT_EQ(b - a, c.distance) << c.elementSize;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);
        // The slot given back last is the next one handed out.
        releaseToPool(&pool, a);
        EXPECT_EQ(allocFromPool(&pool), a);
        freeBlockPool(&pool);
        EXPECT_EQ(pool.blocks, nullptr);
    }

    BlockPool pool;
    // Two slots per block and three elements force a second block.
    ASSERT_EQ(initBlockPool(&pool, 16, 2), 1);
    void *e[3];
    for (void *&p : e)
        p = allocFromPool(&pool);
    int blocks = 0;
    // A block begins with the pointer to the next one, so the chain can be followed through the
    // first word of each.
    for (void *b = pool.blocks; b; b = *static_cast<void **>(b))
        ++blocks;
    EXPECT_EQ(blocks, 2);
    EXPECT_EQ(std::set<void *>(e, e + 3).size(), 3u);
    releaseToPool(&pool, e[1]);
    EXPECT_EQ(allocFromPool(&pool), e[1]);
    // The one released slot is taken again by now, so this call has to find another.
    EXPECT_NE(allocFromPool(&pool), e[1]);
    freeBlockPool(&pool);

    // A pool with no elements per block is refused.
    EXPECT_EQ(initBlockPool(&pool, 8, 0), 0);
}

TEST(BlockPool, BlocksWalkInAllocationOrderOnceReversed)
{
    BlockPool pool;
    ASSERT_EQ(initBlockPool(&pool, 24, 2), 1);
    std::vector<void *> elements;
    for (int i = 0; i < 5; ++i)
        elements.push_back(allocFromPool(&pool));
    // The chain starts out with the newest block first; without this step the walk would not match
    // the order of allocation.
    reversePoolBlocks(&pool);
    std::vector<void *> walked;
    std::vector<int> counts;
    for (void *b = firstPoolBlock(&pool); b; b = nextPoolBlock(b)) {
        char *slots = nullptr;
        int stride = 0;
        // Counts the slots handed out, not the capacity: five elements at two per block give 2, 2
        // and 1.
        const int n = poolBlockSlots(&pool, b, &slots, &stride);
        EXPECT_EQ(stride, 24);
        counts.push_back(n);
        for (int i = 0; i < n; ++i)
            walked.push_back(slots + i * stride);
    }
    EXPECT_EQ(counts, (std::vector<int>{2, 2, 1}));
    EXPECT_EQ(walked, elements);
    EXPECT_NE(allocFromPool(&pool), nullptr) << "still usable";
    freeBlockPool(&pool);
}

TEST(BlockPool, OctreeElementsComeWithTheirHeadZeroed)
{
    // zeroed is the number of leading bytes the allocator must clear. The lambdas only turn typed
    // pointers into void *, so that one table serves all three allocators.
    struct Case {
        const char *name;
        void *(*take)(MeshOctree *);
        void (*give)(MeshOctree *, void *);
        std::size_t elementSize, zeroed;
    } cases[] = {
        {"child block", [](MeshOctree *o) -> void * { return allocOctreeChildren(o); }, releaseOctreeChildren,
         8 * sizeof(MeshOctreeNode *), 64},
        {"leaf list", [](MeshOctree *o) -> void * { return allocOctreeList(o); }, releaseOctreeList,
         sizeof(OctreeLeafList), 4},
        {"node", [](MeshOctree *o) -> void * { return allocOctreeNode(o); }, releaseOctreeNode,
         sizeof(MeshOctreeNode), 16},
    };
    MeshOctree *octree = createOctreeUnbounded(nullptr, OctreeOwnerTriMesh, OctreeTriangles, 2);
    ASSERT_NE(octree, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh slots and a released one that still holds what its last user wrote.
        std::vector<unsigned char *> taken;
        for (int i = 0; i < 3; ++i) {
            auto *element = static_cast<unsigned char *>(c.take(octree));
            ASSERT_NE(element, nullptr);
            for (std::size_t b = 0; b < c.zeroed; ++b)
                ASSERT_EQ(element[b], 0) << b;
            // Fills the whole element, so zeros seen after its reuse must come from the allocator
            // and not from fresh memory.
            std::memset(element, 0xab, c.elementSize);
            taken.push_back(element);
        }
        c.give(octree, taken[1]);
        auto *again = static_cast<unsigned char *>(c.take(octree));
        ASSERT_EQ(again, taken[1]);
        // The free-list link took the first 8 bytes; the rest beyond the head is left as it was.
        for (std::size_t b = 0; b < c.elementSize; ++b) {
            // A leaf list has only 4 bytes cleared; its bytes 4 to 7 are left unchecked, as the
            // link may have overwritten them.
            if (b < c.zeroed) {
                EXPECT_EQ(again[b], 0) << b;
            } else if (b >= 8) {
                EXPECT_EQ(again[b], 0xab) << b;
            }
        }
    }
    freeOctree(octree);
}

TEST(PointerList, AppendRemoveAndRelease)
{
    BlockPool pool;
    ASSERT_EQ(initBlockPool(&pool, sizeof(PointerListNode), 4), 1);
    PointerList list;
    EXPECT_EQ(initPointerList(&list, &pool), 1);
    int a = 1, b = 2, c = 3;
    PointerListNode *first = appendToPointerList(&list, &a);
    appendToPointerList(&list, &b);
    // Removing the last node must move tail back to the first, or the next append would attach to
    // a released node.
    removeFromPointerList(&list, &b);
    EXPECT_EQ(list.head, first);
    EXPECT_EQ(list.tail, first);
    EXPECT_EQ(first->next, nullptr);
    removeFromPointerList(&list, &c);  // absent: nothing happens
    appendToPointerList(&list, &c);
    EXPECT_EQ(list.tail->value, &c);
    removeFromPointerList(&list, &a);
    EXPECT_EQ(list.head->value, &c);
    // The nodes belong to the pool, so the list is released before the pool is freed.
    EXPECT_EQ(releasePointerList(&list), nullptr);
    freeBlockPool(&pool);
}
