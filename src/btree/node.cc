// Operations on a node of either kind, dispatched by the node's magic.

#include "btree/node.hpp"

#include <string.h>

#include "base/errors.hpp"
#include "btree/nodes/internal_node.hpp"
#include "btree/nodes/leaf_node.hpp"
#include "buffer_cache/alt.hpp"

namespace node {

bool is_internal(const void *node) {
  return memcmp(node, &internal_node_t::expected_magic, sizeof(block_magic_t)) == 0;
}

bool is_leaf(const value_sizer_t *sizer, const void *node) {
  const block_magic_t magic = sizer->btree_leaf_magic();
  return memcmp(node, &magic, sizeof(block_magic_t)) == 0;
}

bool is_underfull(const value_sizer_t *sizer, const void *node) {
  if (is_leaf(sizer, node)) {
    return leaf::is_underfull(sizer, static_cast<const leaf_node_t *>(node));
  }
  return internal_node::is_underfull(sizer->block_size(), static_cast<const internal_node_t *>(node));
}

bool can_merge_with(const value_sizer_t *sizer, const void *node, const void *sibling, const void *parent) {
  if (is_leaf(sizer, node)) {
    return leaf::can_merge_with(sizer, static_cast<const leaf_node_t *>(node),
                                static_cast<const leaf_node_t *>(sibling));
  }
  return internal_node::can_merge_with(sizer->block_size(), static_cast<const internal_node_t *>(node),
                                       static_cast<const internal_node_t *>(sibling),
                                       static_cast<const internal_node_t *>(parent));
}

void split(const value_sizer_t *sizer, void *node, void *rnode, store_key_t *median_out) {
  if (is_internal(node)) {
    internal_node::split(sizer->block_size(), static_cast<internal_node_t *>(node),
                         static_cast<internal_node_t *>(rnode), median_out);
  } else {
    leaf::split(sizer, static_cast<leaf_node_t *>(node), static_cast<leaf_node_t *>(rnode), median_out);
  }
}

void merge(const value_sizer_t *sizer, void *node, void *rnode, const void *parent) {
  if (is_internal(node)) {
    internal_node::merge(sizer->block_size(), static_cast<const internal_node_t *>(node),
                         static_cast<internal_node_t *>(rnode), static_cast<const internal_node_t *>(parent));
  } else {
    leaf::merge(sizer, static_cast<leaf_node_t *>(node), static_cast<leaf_node_t *>(rnode));
  }
}

void detach_children(const value_sizer_t *sizer, const void *node, buf_lock_t *lock, const value_deleter_t *detacher) {
  if (is_internal(node)) {
    const internal_node_t *internal = static_cast<const internal_node_t *>(node);
    for (int i = 0; i < internal->npairs; ++i) {
      lock->detach_child(internal_node::get_pair_by_index(sizer->block_size(), internal, i)->child_id);
    }
  } else {
    const leaf_node_t *leaf_node = static_cast<const leaf_node_t *>(node);
    for (leaf::iterator it = leaf::begin(leaf_node); !(it == leaf::end(leaf_node)); ++it) {
      detacher->delete_value(buf_parent_t(lock), (*it).second);
    }
  }
}

}  // namespace node
