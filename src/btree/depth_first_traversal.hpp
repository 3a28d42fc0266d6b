#pragma once
// The depth-first traversal: visits the pairs of one key range of a tree in key order, ascending or descending,
// holding the locks from the root down to the current node and asking a visitor at every step whether to go on. The
// visitor can skip subtrees by their key bounds before they are locked or by their recency before they are read,
// look at every node before its contents are visited, and stop the traversal.

#include <optional>

#include "base/containers/counted.hpp"
#include "base/containers/recycled_allocation.hpp"
#include "base/repli_timestamp.hpp"
#include "btree/nodes/continue_bool.hpp"
#include "btree/nodes/key_range.hpp"
#include "btree/nodes/keys.hpp"
#include "btree/superblock.hpp"
#include "buffer_cache/alt.hpp"
#include "core/concurrency/access.hpp"

class signal_t;
namespace profile {
class trace_t;
}

enum class traversal_direction_t { forward = 0, backward = 1 };

// One node's lock, shared by the traversal and the pairs handed out of it, with the reader made when the node is
// first read. The reader goes before the lock. Every traversal makes one for each node on its path, so their memory
// is recycled.
class counted_buf_lock_and_read_t : public single_threaded_countable_t<counted_buf_lock_and_read_t>,
                                    public recycled_allocation_t<counted_buf_lock_and_read_t> {
 public:
  counted_buf_lock_and_read_t(buf_parent_t parent, block_id_t block_id, access_t access)
      : lock(parent, block_id, access) {}
  counted_buf_lock_and_read_t(const counted_buf_lock_and_read_t &) = delete;
  counted_buf_lock_and_read_t &operator=(const counted_buf_lock_and_read_t &) = delete;

  buf_lock_t lock;
  std::optional<buf_reader_t> read;
};

// One visited pair: pointers into the leaf, valid (and the leaf locked) for as long as the pair lives.
class scoped_key_value_t {
 public:
  scoped_key_value_t(const btree_key_t *key, const void *value, counted_t<counted_buf_lock_and_read_t> &&buf);
  scoped_key_value_t(scoped_key_value_t &&movee) noexcept;
  scoped_key_value_t &operator=(scoped_key_value_t &&movee) noexcept;
  scoped_key_value_t(const scoped_key_value_t &) = delete;
  scoped_key_value_t &operator=(const scoped_key_value_t &) = delete;

  const btree_key_t *key() const;
  const void *value() const;
  // The leaf's lock, as the parent of blocks below the leaf (a value's blob blocks).
  buf_parent_t expose_buf();
  // Drops the hold on the leaf.
  void reset();

 private:
  const btree_key_t *key_;
  const void *value_;
  counted_t<counted_buf_lock_and_read_t> buf_;
};

// The visitor. Bounds are a left exclusive key (null: no lower bound) and a right inclusive key (never null).
class depth_first_traversal_callback_t {
 public:
  // Called for each child of an internal node before the child is locked; *skip skips its subtree.
  virtual continue_bool_t filter_child_range(const btree_key_t *left_excl_or_null, const btree_key_t *right_incl,
                                             signal_t *interruptor, bool *skip_out);
  // Called for every node once its lock is granted and before its contents are read.
  virtual continue_bool_t filter_by_recency(const btree_key_t *left_excl_or_null, const btree_key_t *right_incl,
                                            repli_timestamp_t recency, signal_t *interruptor, bool *skip_out);
  // Called when a node is a leaf, before its pairs; *skip leaves its pairs unvisited.
  virtual continue_bool_t before_leaf(const counted_t<counted_buf_lock_and_read_t> &buf,
                                      const btree_key_t *left_excl_or_null, const btree_key_t *right_incl,
                                      signal_t *interruptor, bool *skip_out);
  // Called when a node is internal, before its children.
  virtual continue_bool_t before_internal_node(const counted_t<counted_buf_lock_and_read_t> &buf,
                                               const btree_key_t *left_excl_or_null, const btree_key_t *right_incl,
                                               signal_t *interruptor);
  virtual continue_bool_t visit_pair(scoped_key_value_t &&keyvalue, signal_t *interruptor) = 0;
  // Whether to be told of the pairs ahead in a leaf (coming_pair), asked once per leaf.
  virtual bool wants_coming_pairs();
  // The value of a pair of the leaf some steps ahead of the next one visited, first far (more steps), then near, so
  // that the memory its visit will read may be asked for early; the pair may lie past the range and never come.
  virtual void coming_pair(const void *value, buf_parent_t leaf, bool near);
  // Called instead of everything else when the tree has no root.
  virtual continue_bool_t visit_empty_tree(const btree_key_t *left_excl_or_null, const btree_key_t *right_incl,
                                           signal_t *interruptor);
  // The query profile that block waits are recorded in, or null.
  virtual profile::trace_t *profile_trace();
  virtual ~depth_first_traversal_callback_t() {}
};

// ABORT when a visitor call answered ABORT, else CONTINUE. Throws interrupted_exc_t when a wait for a block is
// interrupted.
continue_bool_t btree_depth_first_traversal(superblock_t *superblock, const key_range_t &range,
                                            depth_first_traversal_callback_t *cb, access_t access,
                                            traversal_direction_t direction, release_superblock_t release,
                                            signal_t *interruptor);
