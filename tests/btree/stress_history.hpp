#pragma once
// What the randomized stresses of a tree under writers share: every change in a write transaction of its own,
// logged in the order in which the writers were granted the superblock (the order every read sees them in), the
// contents that the log gives at any position, reads (snapshotted or not) that know their position in the log, and
// pauses of random lengths.

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "btree/btree_test_fixture.hpp"
#include "btree/nodes/key_range.hpp"
#include "btree/superblock.hpp"
#include "buffer_cache/alt.hpp"
#include "support/contents_difference.hpp"

namespace btree_test {

typedef std::map<std::string, std::string> contents_t;

// One change: a value to store, or none for a deletion.
struct logged_change_t {
  std::string key;
  std::optional<std::string> value;
};

void apply_change(contents_t *contents, const logged_change_t &change);
// The changes in [from, to) of the log, applied to *contents.
void replay(const std::vector<logged_change_t> &log, size_t from, size_t to, contents_t *contents);
// The contents' keys inside the range.
contents_t restricted(const contents_t &contents, const key_range_t &range);

// The changes of a run and the contents they give.
class stress_history_t {
 public:
  // The contents as of a log position, replayed forward as the position grows.
  class cursor_t {
   public:
    explicit cursor_t(const stress_history_t *history) : history_(history) {}
    const contents_t &at(size_t position);

   private:
    const stress_history_t *history_;
    size_t position_ = 0;
    contents_t contents_;
  };

  std::vector<logged_change_t> log;
  // The contents after every logged change.
  contents_t current;
  // Set when the writers are to stop.
  bool writers_stop = false;
};

// What a change did to its leaf's place in the tree.
enum class leaf_reshape_t { none, split, merged };

// Applies the change in a write transaction of its own. It is logged, and gets its timestamp (its position in the
// log, from 1), once the superblock is granted for write: in that order the changes reach every node, and so every
// snapshot.
leaf_reshape_t write_logged(tree_env_t *tree, stress_history_t *history, const logged_change_t &change,
                            write_durability_t durability);

// A read transaction with the superblock granted for read (charged to the account when one is given); returns the
// number of changes the read sees. With snapshotted, the superblock lock becomes a snapshot, as a backfill pass or a
// range read of the store takes one, and the writers behind it go on; without, they wait until the read has left
// every block they need.
size_t start_read(tree_env_t *tree, const stress_history_t *history, alt::cache_account_t *account, bool snapshotted,
                  std::unique_ptr<txn_t> *txn, std::unique_ptr<real_superblock_t> *superblock);

// Waits a while in the calling coroutine, as a consumer sending over a network would: mostly not at all, else for
// other coroutines' turns, a few milliseconds (in which flushes finish and pages get evicted) or until the writers
// have made a number of changes.
void pause_at_random(std::mt19937 *rng, const stress_history_t *history);

}  // namespace btree_test
