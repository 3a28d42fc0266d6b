// The key distribution helper over the parallel traversal.

#include "btree/get_distribution.hpp"

#include "base/errors.hpp"
#include "btree/nodes/internal_node.hpp"
#include "btree/nodes/leaf_node.hpp"
#include "core/concurrency/cond_var.hpp"

void get_distribution_traversal_helper_t::take_stat_block(buf_lock_t *stat_block) {
  guarantee(stat_block != nullptr);
  buf_reader_t read(stat_block);
  uint32_t sb_size;
  const void *data = read.get_data_read(&sb_size);
  guarantee(sb_size == BTREE_STATBLOCK_SIZE);
  key_count_ = static_cast<const btree_statblock_t *>(data)->population;
}

void get_distribution_traversal_helper_t::visit_leaf(buf_lock_t *leaf, const btree_key_t *, const btree_key_t *,
                                                     signal_t *, int *) {
  buf_reader_t read(leaf);
  const leaf_node_t *node = static_cast<const leaf_node_t *>(read.get_data_read());
  for (auto it = leaf::begin(node); it != leaf::end(node); ++it) {
    keys_->emplace_back((*it).first);
  }
}

void get_distribution_traversal_helper_t::after_internal_node(buf_lock_t *internal_node) {
  buf_reader_t read(internal_node);
  const internal_node_t *node = static_cast<const internal_node_t *>(read.get_data_read());
  const block_size_t block_size = internal_node->cache()->max_block_size();
  for (int i = 0; i + 1 < node->npairs; ++i) {
    keys_->emplace_back(&internal_node::get_pair_by_index(block_size, node, i)->key);
  }
}

void get_distribution_traversal_helper_t::choose_children(buf_parent_t, node_children_t *children,
                                                          interesting_children_callback_t *cb) {
  if (children->level() < depth_limit_) {
    for (int i = 0; i < children->count(); ++i) {
      cb->add_child(i);
    }
  }
  cb->children_done();
}

void btree_key_distribution(superblock_t *superblock, int depth_limit, int64_t *key_count_out,
                            std::vector<store_key_t> *keys_out) {
  get_distribution_traversal_helper_t helper(depth_limit, keys_out);
  cond_t never_pulsed;
  btree_parallel_traversal(superblock, &helper, &never_pulsed, release_superblock_t::RELEASE);
  *key_count_out = helper.key_count();
}
