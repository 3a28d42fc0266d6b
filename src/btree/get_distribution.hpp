#pragma once
// The key distribution of a tree: its key count from the statistics block and a sample of its keys taken from the
// top levels of the tree, read with the parallel traversal.

#include <stdint.h>

#include <vector>

#include "btree/nodes/keys.hpp"
#include "btree/parallel_traversal.hpp"
#include "btree/superblock.hpp"

// Collects the keys of the nodes of levels 1 (the root) to depth_limit: all keys of the leaves among them and the
// separator keys of the internal ones.
class get_distribution_traversal_helper_t : public btree_traversal_helper_t {
 public:
  get_distribution_traversal_helper_t(int depth_limit, std::vector<store_key_t> *keys)
      : depth_limit_(depth_limit), key_count_(0), keys_(keys) {}

  // The tree must have a statistics block.
  void take_stat_block(buf_lock_t *stat_block) override;
  void visit_leaf(buf_lock_t *leaf, const btree_key_t *left_excl_or_null, const btree_key_t *right_incl_or_null,
                  signal_t *interruptor, int *population_change) override;
  void after_internal_node(buf_lock_t *internal_node) override;
  void choose_children(buf_parent_t parent, node_children_t *children, interesting_children_callback_t *cb) override;
  access_t superblock_access() override { return access_t::read; }
  access_t node_access() override { return access_t::read; }

  // The statistics block's population; 0 until it is read.
  int64_t key_count() const { return key_count_; }

 private:
  int depth_limit_;
  int64_t key_count_;
  std::vector<store_key_t> *keys_;
};

// The tree's key count and the keys of its top depth_limit levels, appended to *keys in the order the traversal
// finishes the nodes (not sorted). Releases the superblock.
void btree_key_distribution(superblock_t *superblock, int depth_limit, int64_t *key_count_out,
                            std::vector<store_key_t> *keys_out);
