#pragma once
// The tree operations: descents to the leaf that holds a key, for reading or for changing it, and the change at the
// leaf. On the way down every full node is split before it is entered and every underfull node is merged with or
// levelled against a sibling; after a change the same two tests run on the leaf. All of it runs inside one
// page-cache transaction, on the cache's home thread.

#include <stdint.h>

#include <memory>

#include "base/repli_timestamp.hpp"
#include "btree/nodes/keys.hpp"
#include "btree/nodes/value_sizer.hpp"
#include "btree/superblock.hpp"
#include "btree/value_deleter.hpp"
#include "buffer_cache/alt.hpp"
#include "core/concurrency/promise.hpp"

class btree_stats_t;
namespace profile {
class trace_t;
}

// How a deletion is applied.
enum class delete_mode_t {
  // Records a deletion entry when the key had a value.
  regular = 0,
  // Removes the key's entry without a deletion record and without touching the leaf's recency.
  erase = 1,
  // Records a deletion entry even when the key had no value.
  force_deletion_entry = 2,
};

// The result of a descent: the locks on a leaf and its parent, the value found and, near the top of the tree, the
// superblock. Destroying it releases what it holds.
struct leaf_location_t {
  leaf_location_t();
  ~leaf_location_t();
  leaf_location_t(const leaf_location_t &) = delete;
  leaf_location_t &operator=(const leaf_location_t &) = delete;

  // Held until released or passed back; null afterwards. A location destroyed while it still holds the superblock
  // passes it back (or releases it) then.
  superblock_t *superblock = nullptr;
  // When given, the superblock is handed back through it instead of released.
  promise_t<superblock_t *> *pass_back_superblock = nullptr;
  // The leaf's parent (empty when the leaf is the root) and the leaf.
  buf_lock_t parent_lock;
  buf_lock_t leaf_lock;
  bool had_live_value = false;
  // The value found, in a buffer of the sizer's maximum value size; on a write, the new value to store, or null
  // for a deletion.
  std::unique_ptr<char[]> value;
  block_id_t stat_block = NULL_BLOCK_ID;
};

// The table store's and the metadata file's hook, called once per change before the leaf is touched.
class key_modification_callback_t {
 public:
  virtual ~key_modification_callback_t() {}
  virtual void value_modification(leaf_location_t *location, const btree_key_t *key) = 0;
};

// The hook of callers that need none.
class null_key_modification_callback_t : public key_modification_callback_t {
 public:
  void value_modification(leaf_location_t *, const btree_key_t *) override {}
};

// Fills the location's leaf lock, had_live_value and value only when the key has a live value. Releases the
// superblock once the root is locked.
void btree_find_leaf_for_read(const value_sizer_t *sizer, superblock_t *superblock, const btree_key_t *key,
                              leaf_location_t *location_out, btree_stats_t *stats, profile::trace_t *trace);

// Leaves the leaf and its parent write-locked in the location. The superblock is given up (through the promise when
// one is given) once the descent is below the root's children.
void btree_find_leaf_for_write(const value_sizer_t *sizer, superblock_t *superblock, const btree_key_t *key,
                               repli_timestamp_t timestamp, const value_deleter_t *detacher,
                               leaf_location_t *location_out, profile::trace_t *trace,
                               promise_t<superblock_t *> *pass_back_superblock = nullptr);

// Stores the location's value for the key, or deletes the key when the location has none.
void btree_apply_change_at_leaf(const value_sizer_t *sizer, leaf_location_t *location, const btree_key_t *key,
                                repli_timestamp_t timestamp, const value_deleter_t *detacher,
                                key_modification_callback_t *km_callback, delete_mode_t delete_mode);

// Splits the node when it is full (for a leaf: when the key and the new value would not fit), continuing in the half
// that holds the key. new_value is null for internal nodes.
void split_node_if_full(const value_sizer_t *sizer, buf_lock_t *node_lock, buf_lock_t *parent_lock,
                        superblock_t *superblock, const btree_key_t *key, const void *new_value,
                        const value_deleter_t *detacher);

// Merges an underfull node (not the root) with its sibling or levels it against the sibling.
void merge_node_if_underfull(const value_sizer_t *sizer, buf_lock_t *node_lock, buf_lock_t *parent_lock,
                             superblock_t *superblock, const btree_key_t *key, const value_deleter_t *detacher);

// A write lock on the root, creating an empty root leaf when the tree has none.
buf_lock_t get_root(const value_sizer_t *sizer, superblock_t *superblock);

// A new statistics block below the parent holding a zero count.
block_id_t create_stat_block(buf_parent_t parent);
