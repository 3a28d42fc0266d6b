#pragma once
// What the tree tests share: a B-tree over a real cache in a test directory (a fresh superblock at SUPERBLOCK_ID,
// with or without a statistics block), the test value sizer, detachers, one-key changes and lookups each in its own
// transaction through the tree operations, a std::map model of what the tree should hold, a walk over the whole
// tree that checks every node and the key bounds between nodes, and a bare cache and blob reads for the tests of
// single blocks.

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/repli_timestamp.hpp"
#include "btree/nodes/keys.hpp"
#include "btree/nodes/leaf_node.hpp"
#include "btree/operations.hpp"
#include "btree/stats.hpp"
#include "btree/test_value_sizer.hpp"
#include "btree/value_deleter.hpp"
#include "buffer_cache/alt.hpp"
#include "buffer_cache/cache_test_fixture.hpp"
#include "serializer/serializer_test_util.hpp"

namespace btree_test {

// A btree_key_t made from a string of at most MAX_KEY_SIZE bytes, for the calls that take one.
class key_buf_t {
 public:
  explicit key_buf_t(const std::string &key);
  explicit key_buf_t(const store_key_t &key);
  const btree_key_t *get() const { return reinterpret_cast<const btree_key_t *>(bytes_); }

 private:
  uint8_t bytes_[1 + MAX_KEY_SIZE];
};

// A detacher that does nothing.
class noop_detacher_t : public value_deleter_t {
 public:
  void delete_value(buf_parent_t, const void *) const override {}
};

// A detacher that records every value it is called for (the value's bytes) with the block it hung below.
class recording_detacher_t : public value_deleter_t {
 public:
  struct call_t {
    block_id_t parent_block;
    std::string value;
  };
  void delete_value(buf_parent_t parent, const void *value) const override;
  mutable std::vector<call_t> calls;
};

struct tree_options_t {
  // Makes a new store file and a fresh superblock; false reopens the tree in the file that is there.
  bool create = true;
  // Gives the new superblock a statistics block (create_stat_block).
  bool with_stat_block = true;
  // The stored block size the test sizer reports; below the cache's 4096 the nodes use only the front of each block,
  // which makes small nodes and deep trees.
  uint32_t sizer_block_size = cache_test::BLOCK_SER_SIZE;
  // The cache under the tree.
  cache_test::cache_options_t cache;
};

// What check_tree found.
struct tree_shape_t {
  // Empty when every check passed, else the first problem.
  std::string problem;
  // 0 for an empty tree, 1 for a root leaf, ...
  int depth = 0;
  size_t internal_nodes = 0;
  // Internal nodes of one pair (small blocks make them).
  size_t single_pair_internal_nodes = 0;
  size_t leaves = 0;
  // Every live entry in key order.
  std::vector<std::pair<std::string, std::string>> entries;
};

// One leaf as the walk meets it.
struct leaf_visit_t {
  // The leaf's read lock and its node.
  buf_lock_t *lock;
  const leaf_node_t *node;
  repli_timestamp_t recency;
  // The keys the leaf is for: above left_exclusive, at most right_inclusive (each unbounded when empty).
  std::optional<store_key_t> left_exclusive;
  std::optional<store_key_t> right_inclusive;
};
typedef std::function<void(const leaf_visit_t &leaf)> leaf_visitor_t;

// A tree over a cache_env_t. Every function runs in the cache's coroutines (inside run_with_disk or the like).
class tree_env_t {
 public:
  tree_env_t(serializer_test::disk_env_t *env, const tree_options_t &options = tree_options_t());
  ~tree_env_t();
  tree_env_t(const tree_env_t &) = delete;
  tree_env_t &operator=(const tree_env_t &) = delete;

  cache_t *cache() const;
  cache_test::cache_env_t *cache_env() const { return cache_env_.get(); }
  cache_connection_t *conn() const { return conn_.get(); }
  const test_value_sizer_t *sizer() const { return &sizer_; }
  btree_stats_t *stats() { return stats_.get(); }

  // The detacher the one-key helpers pass; the no-op one unless the test sets another.
  const value_deleter_t *detacher = &noop_detacher_;

  // Stores key -> value (a value of at most 255 bytes, stored as test_value_sizer_t::make) in a write transaction of
  // its own, and records it in the model. Returns whether the key had a live value before.
  bool set(const std::string &key, const std::string &value, repli_timestamp_t timestamp = repli_timestamp_t{0},
           write_durability_t durability = write_durability_t::soft);
  // Deletes the key in a write transaction of its own with the mode, and removes it from the model. Returns whether
  // the key had a live value before.
  bool erase(const std::string &key, repli_timestamp_t timestamp = repli_timestamp_t{0},
             delete_mode_t mode = delete_mode_t::regular, write_durability_t durability = write_durability_t::soft);
  // One change of a batch: a value to store, or none for a deletion in the mode.
  struct change_t {
    std::string key;
    std::optional<std::string> value;
    repli_timestamp_t timestamp = repli_timestamp_t{0};
    delete_mode_t mode = delete_mode_t::regular;
  };
  // Applies the changes in order in one write transaction, each through its own superblock acquisition and descent,
  // and records them in the model. Returns, for each change, whether its key had a live value before.
  std::vector<bool> apply(const std::vector<change_t> &changes,
                          write_durability_t durability = write_durability_t::soft);

  // The key's value (without its length byte) read through btree_find_leaf_for_read in a read transaction.
  std::optional<std::string> lookup(const std::string &key);

  // The root's block id as the superblock names it.
  block_id_t root_block_id();
  // The statistics block's id, or NULL_BLOCK_ID.
  block_id_t stat_block_id();
  // The count in the statistics block (the tree must have one).
  int64_t population();

  // Walks the whole tree from the root in one read transaction: internal_node::validate and leaf::validate on every
  // node, every key inside the bounds its parents give it, every leaf at the same depth. Calls visit (when given)
  // for every leaf, in key order.
  tree_shape_t check_tree(const leaf_visitor_t &visit = leaf_visitor_t());

  // check_tree, the entries equal to the model's and (with a statistics block) the count equal to its size; false,
  // with a gtest failure naming the problem, otherwise.
  bool check_against_model();

  // What the tree should hold: key -> value (without its length byte).
  std::map<std::string, std::string> model;

 private:
  test_value_sizer_t sizer_;
  noop_detacher_t noop_detacher_;
  // On the heap: with its counters for every thread it is too large for a coroutine stack.
  std::unique_ptr<btree_stats_t> stats_;
  std::unique_ptr<cache_test::cache_env_t> cache_env_;
  std::unique_ptr<cache_connection_t> conn_;
};

// Runs fn with a tree_env_t over a fresh file, in a coroutine of a thread pool.
void with_tree(const std::function<void(tree_env_t *)> &fn, const tree_options_t &options = tree_options_t());

// Runs fn with a bare cache (no tree) over a fresh file, in a coroutine of a pool of two workers.
void with_cache(const std::function<void(cache_test::cache_env_t *)> &fn);

// Runs fn with a bare cache over the store file in dir, which the caller keeps: a new file, or with create false the
// one an earlier run left there.
void with_cache_in(const std::string &dir, bool create, const std::function<void(cache_test::cache_env_t *)> &fn);

// A blob as its reference in a block shows it.
struct blob_contents_t {
  int levels;
  std::string bytes;
};

// The blob whose reference of maxreflen bytes at ref stands in the block the lock holds (the reference is read
// before anything else is locked).
blob_contents_t read_blob(buf_lock_t *lock, const char *ref, int maxreflen);

// Writes a fresh superblock into the block SUPERBLOCK_ID of the cache: no root, no secondary-index block, and a new
// statistics block when asked.
void create_tree(cache_t *cache, bool with_stat_block);

}  // namespace btree_test
