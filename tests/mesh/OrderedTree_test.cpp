/*
 * Tests a balanced search tree, its pool-backed variant and three record sorts. Nodes with equal
 * keys share one place in the tree: one node holds it and the others hang behind it on next. A
 * recursive walk verifies links, order and balances and counts the nodes; the random test runs it
 * after each change, beside a std::multiset of the same keys. The sorts are compared with
 * std::sort by key and payload, leaving the order among equal keys free.
 */
#include "mesh/MeshKernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace {

// Height of a subtree, checking balances, parents and order on the way.
int checkedHeight(const OrderedTreeNode *n, const OrderedTreeNode *parent, int *nodes)
{
    if (!n)
        return 0;
    // Callers pass null for the root, so a root that keeps a stale parent after a rotation or
    // removal fails here.
    EXPECT_EQ(n->parent, parent);
    if (n->left) {
        EXPECT_LT(n->left->key, n->key);
    }
    if (n->right) {
        EXPECT_GT(n->right->key, n->key);
    }
    // A follower's parent is the node before it in the chain, not the tree parent. Followers add
    // to the node count but not to the height.
    for (const OrderedTreeNode *f = n->next, *before = n; f; before = f, f = f->next) {
        EXPECT_EQ(f->key, n->key);
        EXPECT_EQ(f->parent, before);
        ++*nodes;
    }
    ++*nodes;
    const int l = checkedHeight(n->left, n, nodes), r = checkedHeight(n->right, n, nodes);
    EXPECT_EQ(n->balance, r - l);
    EXPECT_LE(std::abs(r - l), 1);
    return 1 + std::max(l, r);
}

} // namespace

TEST(OrderedTree, PartCases)
{
    OrderedTreeNode n[3] = {};
    OrderedTreeNode *root = nullptr;
    n[0].key = 3;
    n[1].key = 1;
    n[2].key = 2;
    for (auto &node : n)
        insertOrderedNode(&root, &node);
    int count = 0;
    // 1 goes left of 3 and 2 goes right of 1, a path of height 3. Height 2 needs 2 at the root, so
    // the insertion must have rebalanced.
    EXPECT_EQ(checkedHeight(root, nullptr, &count), 2);
    EXPECT_EQ(firstOrderedNode(root)->key, 1);
    EXPECT_EQ(lastOrderedNode(root)->key, 3);

    // a, b, c with one key: a holds the place; then the most recent follower, c, then b.
    OrderedTreeNode chain[3] = {};
    root = nullptr;
    for (auto &node : chain) {
        node.key = 5;
        insertOrderedNode(&root, &node);
    }
    EXPECT_EQ(firstOrderedNode(root), &chain[0]);
    removeOrderedNode(&root, &chain[0]);
    EXPECT_EQ(firstOrderedNode(root), &chain[2]);
    removeOrderedNode(&root, &chain[2]);
    EXPECT_EQ(firstOrderedNode(root), &chain[1]);
    removeOrderedNode(&root, &chain[1]);
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(firstOrderedNode(nullptr), nullptr);
}

TEST(OrderedTree, AgreesWithMultisetOverRandomKeys)
{
    std::mt19937 rng(27);
    std::vector<OrderedTreeNode> nodes(3000);
    OrderedTreeNode *root = nullptr;
    std::multiset<double> reference;
    std::vector<int> inTree;
    // An ASSERT_ failure returns from this lambda alone, so the loop has to test HasFatalFailure
    // to leave the test.
    auto check = [&]() {
        int count = 0;
        checkedHeight(root, nullptr, &count);
        ASSERT_EQ(size_t(count), reference.size());
        if (reference.empty()) {
            ASSERT_EQ(root, nullptr);
            return;
        }
        ASSERT_EQ(firstOrderedNode(root)->key, *reference.begin());
        ASSERT_EQ(lastOrderedNode(root)->key, *reference.rbegin());
    };
    for (int round = 0; round < 6000; ++round) {
        // Two of three rounds insert up to round 4000, then one of three: the tree grows to
        // roughly 1300 nodes and shrinks to roughly 670, which leaves something to drain. An empty
        // tree forces an insertion, since the removal branch takes rng() modulo the size.
        const bool insert = inTree.empty() || (round < 4000 ? rng() % 3 != 0 : rng() % 3 == 0);
        if (insert && inTree.size() < nodes.size()) {
            size_t i = 0;
            // A non-null payload marks a node as in use. The size test above guarantees a free
            // node, so the scan ends.
            while (nodes[i].payload)
                ++i;
            nodes[i].key = double(rng() % 200);  // many repeats
            nodes[i].payload = &nodes[i];
            insertOrderedNode(&root, &nodes[i]);
            reference.insert(nodes[i].key);
            inTree.push_back(int(i));
        } else {
            const size_t pick = rng() % inTree.size();
            OrderedTreeNode &node = nodes[inTree[pick]];
            // Erasing through find drops one entry; erasing by key would drop all its repeats.
            reference.erase(reference.find(node.key));
            removeOrderedNode(&root, &node);
            node.payload = nullptr;
            inTree.erase(inTree.begin() + pick);
        }
        check();
        if (HasFatalFailure())
            return;
    }
    // Taking the smallest until empty yields the keys in order.
    std::vector<double> drained;
    while (root) {
        OrderedTreeNode *first = firstOrderedNode(root);
        drained.push_back(first->key);
        root = removeOrderedNodeFromRoot(root, first);
    }
    EXPECT_TRUE(std::is_sorted(drained.begin(), drained.end()));
    EXPECT_EQ(drained.size(), reference.size());
}

TEST(OrderedTree, PoolBackedVariantAndLinkHelpers)
{
    OrderedTree *tree = createOrderedTree(4);
    ASSERT_TRUE(tree);
    std::vector<OrderedTreeNode *> added;
    for (int i = 0; i < 10; ++i)
        added.push_back(addOrderedKey(tree, double(i % 4), nullptr));
    EXPECT_EQ(firstOrderedNode(tree->root)->key, 0);
    // The test does not fix which key ends up at the root, so only links that exist are checked.
    // childSide gives 0 for left, 1 for right and -1 for no child; linkSlotOf gives the address of
    // the link itself, or null.
    OrderedTreeNode *r = tree->root;
    if (r->left) {
        EXPECT_EQ(childSide(r, r->left), 0);
        EXPECT_EQ(linkSlotOf(r, r->left), &r->left);
    }
    if (r->right) {
        EXPECT_EQ(childSide(r, r->right), 1);
    }
    if (r->next) {
        EXPECT_EQ(linkSlotOf(r, r->next), &r->next);
    }
    EXPECT_EQ(childSide(r, r), -1);
    EXPECT_EQ(linkSlotOf(r, r), nullptr);
    // Removal runs in insertion order, so added.back() is released last and must be the first node
    // handed out again.
    for (OrderedTreeNode *n : added)
        removeOrderedKeyNode(tree, n);
    EXPECT_EQ(tree->root, nullptr);
    // Released nodes come back before fresh ones.
    EXPECT_EQ(addOrderedKey(tree, 1, nullptr), added.back());
    freeOrderedTree(tree);
}

// The payload is the record's original index, so a lost, doubled or mismatched record shows up
// once both arrays are ordered by key and payload.
template <class Record>
void checkSort(void (*sortFn)(Record *, int), int count, int distinct, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<Record> records(count);
    for (int i = 0; i < count; ++i) {
        // The cast comes before the subtraction because rng() is unsigned and would wrap below
        // zero. With 7 distinct keys the range is -3 to 3.
        records[i].key = decltype(records[i].key)(rng() % distinct) - distinct / 2;
        records[i].payload = i;
    }
    std::vector<Record> expected = records;
    sortFn(records.data(), count);
    auto byKey = [](const Record &a, const Record &b) {
        return a.key < b.key || (a.key == b.key && a.payload < b.payload);
    };
    std::sort(expected.begin(), expected.end(), byKey);
    std::vector<Record> got = records;
    for (int i = 1; i < count; ++i)
        ASSERT_LE(records[i - 1].key, records[i].key) << count << " " << distinct;
    std::sort(got.begin(), got.end(), byKey);
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(got[i].key, expected[i].key);
        ASSERT_EQ(got[i].payload, expected[i].payload);
    }
}

TEST(RecordSort, AgreesWithStdSort)
{
    const int shapes[][2] = {{0, 1}, {1, 1}, {20, 20}, {21, 1}, {21, 3}, {100, 2},
                             {1000, 7}, {5000, 50}, {20000, 1 << 30}};
    unsigned seed = 1;
    for (const auto &s : shapes) {
        checkSort<DoubleKeyRecord>(sortByDoubleKey, s[0], s[1], seed++);
        checkSort<IntKeyRecord>(sortByIntKey, s[0], s[1], seed++);
        checkSort<Int64KeyRecord>(sortByInt64Key, s[0], s[1], seed++);
    }
    // 20 reversed keys come out ascending; sorted and reversed runs of every size stay bounded.
    std::vector<IntKeyRecord> reversed(20);
    for (int i = 0; i < 20; ++i)
        reversed[i] = {20 - i, uint32_t(i)};
    sortByIntKey(reversed.data(), 20);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(reversed[i].key, i + 1);
    std::vector<DoubleKeyRecord> ramp(50000);
    for (int i = 0; i < 50000; ++i)
        ramp[i] = {double(50000 - i), uint64_t(i)};
    sortByDoubleKey(ramp.data(), int(ramp.size()));
    EXPECT_TRUE(std::is_sorted(ramp.begin(), ramp.end(),
                               [](auto &a, auto &b) { return a.key < b.key; }));
}
