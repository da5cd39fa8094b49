/*
 * Keeps nodes sorted by key in a height-balanced binary tree, with equal keys chained behind a
 * single tree node. A node's balance is the height of its right subtree minus that of its left and
 * rests between -1 and 1. Insertion and removal relink nodes first, then climb the parent links,
 * correcting balances and rotating until a subtree's height is unchanged. The root is passed by
 * address because rotations and removals can replace it. OrderedTree joins such a root to the
 * block pool its nodes come from.
 */
#include "mesh/MeshKernel.h"

#include <algorithm>
#include <cstdlib>

namespace {

using Node = OrderedTreeNode;

// A null parent means oldChild was the root. newChild may be null, which just empties the slot.
void replaceChild(Node **root, Node *parent, Node *oldChild, Node *newChild)
{
    if (!parent)
        *root = newChild;
    else if (parent->left == oldChild)
        parent->left = newChild;
    else
        parent->right = newChild;
    if (newChild)
        newChild->parent = parent;
}

// x must have a right child, which takes its place.
Node *rotateLeft(Node **root, Node *x)
{
    Node *y = x->right;
    Node *parent = x->parent;
    x->right = y->left;
    if (y->left)
        y->left->parent = x;
    replaceChild(root, parent, x, y);
    y->left = x;
    x->parent = y;
    // The order matters: x uses y's old balance, and y then uses x's new one. Balances 2 and 1
    // become 2 - 1 - 1 = 0 and 1 - 1 + 0 = 0.
    x->balance = x->balance - 1 - std::max(y->balance, 0);
    y->balance = y->balance - 1 + std::min(x->balance, 0);
    return y;
}

Node *rotateRight(Node **root, Node *x)
{
    Node *y = x->left;
    Node *parent = x->parent;
    x->left = y->right;
    if (y->right)
        y->right->parent = x;
    replaceChild(root, parent, x, y);
    y->right = x;
    x->parent = y;
    x->balance = x->balance + 1 - std::min(y->balance, 0);
    y->balance = y->balance + 1 + std::max(x->balance, 0);
    return y;
}

// Restores a subtree whose balance reached +-2; answers its new root.
Node *rebalance(Node **root, Node *node)
{
    if (node->balance > 1) {
        // A right child leaning left is turned first. One rotation alone, from balances 2 and -1,
        // would leave the new root at -2.
        if (node->right->balance < 0)
            rotateRight(root, node->right);
        return rotateLeft(root, node);
    }
    if (node->left->balance > 0)
        rotateLeft(root, node->left);
    return rotateRight(root, node);
}

bool isChainFollower(const Node *node)
{
    // In a chain, parent points to the previous chain node, whose next points back; a tree child
    // is never its parent's next.
    return node->parent && node->parent->next == node;
}

// Walks up from parent after its subtree on one side lost a level.
void shrinkUpward(Node **root, Node *parent, bool leftShrank)
{
    Node *p = parent;
    while (p) {
        p->balance += leftShrank ? 1 : -1;
        // The balance was 0 before, so the other side still holds the height and nothing changes
        // further up.
        if (p->balance == 1 || p->balance == -1)
            return;
        if (p->balance == 2 || p->balance == -2) {
            p = rebalance(root, p);
            // A nonzero balance after the rotation means the subtree kept its height; at 0 it
            // became one level lower and the climb goes on.
            if (p->balance != 0)
                return;
        }
        Node *up = p->parent;
        if (!up)
            return;
        // The side is read from the subtree's current root, which a rotation may have replaced.
        leftShrank = up->left == p;
        p = up;
    }
}

void clearLinks(Node *node)
{
    node->left = node->right = node->parent = node->next = nullptr;
    node->balance = 0;
}

} // namespace

OrderedTreeNode *insertOrderedNode(OrderedTreeNode **root, OrderedTreeNode *node)
{
    clearLinks(node);
    Node *parent = nullptr;
    Node *cursor = *root;
    while (cursor) {
        parent = cursor;
        if (node->key < cursor->key) {
            cursor = cursor->left;
        } else if (node->key > cursor->key) {
            cursor = cursor->right;
        } else {
            // Equal keys chain behind the tree node, most recent first.
            node->next = cursor->next;
            if (node->next)
                node->next->parent = node;
            // The tree's shape is unchanged, so no balance needs correcting.
            cursor->next = node;
            node->parent = cursor;
            return node;
        }
    }
    node->parent = parent;
    if (!parent) {
        *root = node;
        return node;
    }
    if (node->key < parent->key)
        parent->left = node;
    else
        parent->right = node;
    Node *child = node;
    Node *p = parent;
    while (p) {
        p->balance += (p->left == child) ? -1 : 1;
        // The new node filled the shorter side, so the height above is unaffected.
        if (p->balance == 0)
            break;
        // One rebalance brings the subtree back to its height before the insertion, so the climb
        // can stop.
        if (p->balance == 2 || p->balance == -2) {
            rebalance(root, p);
            break;
        }
        child = p;
        p = p->parent;
    }
    return node;
}

void removeOrderedNode(OrderedTreeNode **root, OrderedTreeNode *node)
{
    // Removing a chained node leaves the tree itself alone.
    if (isChainFollower(node)) {
        Node *before = node->parent;
        before->next = node->next;
        if (node->next)
            node->next->parent = before;
        clearLinks(node);
        return;
    }
    // The next node of equal key takes over the links and balance. The rest of the chain already
    // hangs behind it, and no height changes.
    if (node->next) {
        Node *heir = node->next;
        heir->left = node->left;
        heir->right = node->right;
        heir->balance = node->balance;
        if (heir->left)
            heir->left->parent = heir;
        if (heir->right)
            heir->right->parent = heir;
        replaceChild(root, node->parent, node, heir);
        clearLinks(node);
        return;
    }
    Node *parent = node->parent;
    if (!node->left || !node->right) {
        Node *child = node->left ? node->left : node->right;
        // Must be read before replaceChild overwrites the parent's link.
        const bool leftSide = parent && parent->left == node;
        replaceChild(root, parent, node, child);
        if (parent)
            shrinkUpward(root, parent, leftSide);
        clearLinks(node);
        return;
    }
    // With two children, the smallest node of the right subtree takes the place. It has no left
    // child, so it can be lifted out easily.
    Node *successor = node->right;
    while (successor->left)
        successor = successor->left;
    Node *start;
    bool leftShrank;
    if (successor == node->right) {
        // The successor keeps its own right subtree, so it is its own right side that lost a
        // level. Removing 2 from 2 with children 1 and 3 leaves 3 with balance -1.
        start = successor;
        leftShrank = false;
    } else {
        start = successor->parent;
        leftShrank = true;
        start->left = successor->right;
        if (successor->right)
            successor->right->parent = start;
        successor->right = node->right;
        successor->right->parent = successor;
    }
    successor->left = node->left;
    successor->left->parent = successor;
    // Must come before shrinkUpward, which may start at the successor and adjust this copied
    // balance.
    successor->balance = node->balance;
    replaceChild(root, parent, node, successor);
    shrinkUpward(root, start, leftShrank);
    clearLinks(node);
}

OrderedTreeNode *firstOrderedNode(OrderedTreeNode *root)
{
    if (!root)
        return nullptr;
    // Answers the tree node of the smallest key; others with the same key follow through next.
    while (root->left)
        root = root->left;
    return root;
}

OrderedTreeNode *lastOrderedNode(OrderedTreeNode *root)
{
    if (!root)
        return nullptr;
    while (root->right)
        root = root->right;
    return root;
}

OrderedTree *createOrderedTree(int nodesPerBlock)
{
    auto *tree = static_cast<OrderedTree *>(std::calloc(1, sizeof(OrderedTree)));
    if (!tree)
        return nullptr;
    // Zero or a negative block size falls back to 1000 nodes.
    if (!initBlockPool(&tree->pool, sizeof(OrderedTreeNode), nodesPerBlock > 0 ? nodesPerBlock : 1000)) {
        std::free(tree);
        return nullptr;
    }
    return tree;
}

OrderedTreeNode *addOrderedKey(OrderedTree *tree, double key, void *payload)
{
    auto *node = static_cast<OrderedTreeNode *>(allocFromPool(&tree->pool));
    if (!node)
        return nullptr;
    node->key = key;
    node->payload = payload;
    return insertOrderedNode(&tree->root, node);
}

void removeOrderedKeyNode(OrderedTree *tree, OrderedTreeNode *node)
{
    // Unlinks before releasing, since neighbours still point to the node.
    removeOrderedNode(&tree->root, node);
    releaseToPool(&tree->pool, node);
}

void freeOrderedTree(OrderedTree *tree)
{
    if (!tree)
        return;
    // The nodes live in the pool, so the tree is not walked and payloads are not visited.
    freeBlockPool(&tree->pool);
    std::free(tree);
}

// The root is passed by value, so the caller must keep the answer as its new root.
OrderedTreeNode *removeOrderedNodeFromRoot(OrderedTreeNode *root, OrderedTreeNode *node)
{
    removeOrderedNode(&root, node);
    return root;
}

int childSide(const OrderedTreeNode *node, const OrderedTreeNode *child)
{
    if (node->left == child)
        return 0;
    if (node->right == child)
        return 1;
    return -1;
}

OrderedTreeNode **linkSlotOf(OrderedTreeNode *node, const OrderedTreeNode *target)
{
    // A null target matches the first empty slot, in the order left, right, next.
    if (node->left == target)
        return &node->left;
    if (node->right == target)
        return &node->right;
    if (node->next == target)
        return &node->next;
    return nullptr;
}
