#pragma once
// Operations on a node of either kind, dispatched by the node's magic: internal nodes start with "inte", every other
// node is a leaf of the sizer's magic.

#include <vector>

#include "btree/nodes/keys.hpp"
#include "btree/nodes/value_sizer.hpp"
#include "btree/value_deleter.hpp"

class buf_lock_t;

namespace node {

bool is_internal(const void *node);
bool is_leaf(const value_sizer_t *sizer, const void *node);

bool is_underfull(const value_sizer_t *sizer, const void *node);
// parent is consulted for internal nodes only.
bool can_merge_with(const value_sizer_t *sizer, const void *node, const void *sibling, const void *parent);
// Moves the upper half of node into the empty block rnode; returns the median key.
void split(const value_sizer_t *sizer, void *node, void *rnode, store_key_t *median_out);
// Merges node into its right neighbour rnode; parent is consulted for internal nodes only.
void merge(const value_sizer_t *sizer, void *node, void *rnode, const void *parent);

// Detaches from the node's lock every child block of an internal node, or through the detacher every live value of a
// leaf.
void detach_children(const value_sizer_t *sizer, const void *node, buf_lock_t *lock, const value_deleter_t *detacher);

}  // namespace node
