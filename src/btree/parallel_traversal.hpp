#pragma once
// The parallel traversal: visits a whole tree when the order of the visits does not matter, keeping many node
// acquisitions in flight so that disk reads overlap. A helper chooses which children of every node are visited and
// is shown every visited leaf and every internal node once its chosen children are queued. At most
// MAX_IN_FLIGHT_PER_LEVEL nodes per level are queued or held at once, and the deepest level is always served first,
// so that leaves are finished before more of the upper levels are opened.
//
// Levels: the superblock is level 0, the root level 1, the root's children level 2, and so on.

#include <stdint.h>

#include <memory>
#include <optional>

#include "base/containers/counted.hpp"
#include "btree/nodes/keys.hpp"
#include "btree/superblock.hpp"
#include "buffer_cache/alt.hpp"
#include "core/concurrency/access.hpp"
#include "serializer_types/types.hpp"

class signal_t;
struct internal_node_t;
class interesting_children_callback_t;
class traversal_state_t;

constexpr int MAX_IN_FLIGHT_PER_LEVEL = 16;
constexpr int PARALLEL_TRAVERSAL_WORKERS = 4;

// The children of one parent: a copy of the parent internal node, or the root alone for the superblock, with the
// parent's key bounds (absent: unbounded on that side).
class node_children_t : public single_threaded_countable_t<node_children_t> {
 public:
  // The children of an internal node at `level`, whose bytes (block_size.value() of them) are copied.
  node_children_t(block_size_t block_size, const internal_node_t *node, const btree_key_t *left_excl_or_null,
                  const btree_key_t *right_incl_or_null, int level);
  // The one child of the superblock (level 0): the root, unbounded.
  explicit node_children_t(block_id_t root_block_id);
  node_children_t(const node_children_t &) = delete;
  node_children_t &operator=(const node_children_t &) = delete;

  // The node's number of pairs, or 1 without a node.
  int count() const;
  // Child i: its block id and key bounds (null: unbounded), valid as long as this object lives.
  void child(int i, block_id_t *block_id_out, const btree_key_t **left_excl_or_null_out,
             const btree_key_t **right_incl_or_null_out) const;
  // The parent's level.
  int level() const { return level_; }

 private:
  const internal_node_t *node() const { return reinterpret_cast<const internal_node_t *>(node_.get()); }
  static const btree_key_t *key_or_null(const std::optional<store_key_t> &key) {
    return key.has_value() ? key->btree_key() : nullptr;
  }

  block_size_t block_size_;
  std::unique_ptr<uint8_t[]> node_;
  block_id_t block_id_;
  std::optional<store_key_t> left_excl_;
  std::optional<store_key_t> right_incl_;
  int level_;
};

// What the traversal is told about a tree. All calls come from the traversal's coroutines on the transaction's
// thread.
class btree_traversal_helper_t {
 public:
  // The statistics block locked for read, or null when the tree has none; called before anything else.
  virtual void take_stat_block(buf_lock_t *stat_block);
  // One leaf with its bounds (null: unbounded on that side). *population_change starts at 0; with write node
  // access, what the helper leaves there is added to the statistics block's population. An interrupted_exc_t
  // thrown here ends only this call.
  virtual void visit_leaf(buf_lock_t *leaf, const btree_key_t *left_excl_or_null, const btree_key_t *right_incl_or_null,
                          signal_t *interruptor, int *population_change) = 0;
  // An internal node whose chosen children have all been queued, just before its lock is given up.
  virtual void after_internal_node(buf_lock_t *internal_node) = 0;
  // Chooses the children of a node to visit: cb->add_child(i) for each chosen index, then cb->children_done()
  // once (now or later, as long as children and cb are not used after children_done).
  virtual void choose_children(buf_parent_t parent, node_children_t *children, interesting_children_callback_t *cb) = 0;
  // The access the caller wants on the superblock; the traversal itself does not consult it.
  virtual access_t superblock_access() = 0;
  // The access in which every node is locked.
  virtual access_t node_access() = 0;
  virtual ~btree_traversal_helper_t() {}
};

// Told when a lock request has been queued in the cache behind its parent.
class lock_in_line_callback_t {
 public:
  virtual void on_in_line() = 0;

 protected:
  virtual ~lock_in_line_callback_t() {}
};

// The holder of a parent: the lock under which its children are locked, given up once they are all queued.
class parent_releaser_t {
 public:
  virtual buf_parent_t parent_buf() = 0;
  virtual void release() = 0;
  virtual ~parent_releaser_t() {}
};

// One parent's chosen children. It counts down from 1: each added child adds one, each child's lock queued (or
// cancelled) and children_done take one away. At 0 the parent is released and this object goes away.
class interesting_children_callback_t : public lock_in_line_callback_t {
 public:
  interesting_children_callback_t(traversal_state_t *state, std::unique_ptr<parent_releaser_t> releaser,
                                  int child_level, counted_t<node_children_t> children);
  interesting_children_callback_t(const interesting_children_callback_t &) = delete;
  interesting_children_callback_t &operator=(const interesting_children_callback_t &) = delete;

  buf_parent_t parent_buf() { return releaser_->parent_buf(); }
  node_children_t *children() const { return children_.get(); }

  void add_child(int i);
  // After this the callback may be gone.
  void children_done();
  void on_in_line() override;

 private:
  ~interesting_children_callback_t() override;
  void decr_acquisition_countdown();

  traversal_state_t *state_;
  std::unique_ptr<parent_releaser_t> releaser_;
  int level_;
  int acquisition_countdown_;
  counted_t<node_children_t> children_;
};

// Returns once every chosen node has been processed. When the interruptor is pulsed, no waiting acquisition starts
// any more, and interrupted_exc_t is thrown after the ones already started have ended. With RELEASE the superblock
// is released once the root's lock is queued (or at once for an empty tree).
void btree_parallel_traversal(superblock_t *superblock, btree_traversal_helper_t *helper, signal_t *interruptor,
                              release_superblock_t release);
