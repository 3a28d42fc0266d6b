// The logged changes of the tree stresses, the contents they give, reads placed in the log, and random pauses.

#include "btree/stress_history.hpp"

#include <string.h>

#include "base/errors.hpp"
#include "btree/nodes/internal_node.hpp"
#include "btree/operations.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/timing.hpp"
#include "runtime/coroutines.hpp"

namespace btree_test {

namespace {

// The pairs of the leaf's parent, 0 for a root leaf: a split of the leaf adds one, a merge takes one away (or the
// parent, when it was the root).
int parent_pairs(leaf_location_t *location) {
  if (location->parent_lock.empty())
    return 0;
  buf_reader_t reader(&location->parent_lock);
  return static_cast<const internal_node_t *>(reader.get_data_read())->npairs;
}

}  // namespace

void apply_change(contents_t *contents, const logged_change_t &change) {
  if (change.value.has_value()) {
    (*contents)[change.key] = *change.value;
  } else {
    contents->erase(change.key);
  }
}

void replay(const std::vector<logged_change_t> &log, size_t from, size_t to, contents_t *contents) {
  for (size_t i = from; i < to; ++i) apply_change(contents, log[i]);
}

contents_t restricted(const contents_t &contents, const key_range_t &range) {
  contents_t out;
  for (auto it = contents.lower_bound(range.left.as_string()); it != contents.end(); ++it) {
    if (!range.contains_key(store_key_t(it->first)))
      break;
    out.insert(*it);
  }
  return out;
}

const contents_t &stress_history_t::cursor_t::at(size_t position) {
  guarantee(position >= position_);
  replay(history_->log, position_, position, &contents_);
  position_ = position;
  return contents_;
}

leaf_reshape_t write_logged(tree_env_t *tree, stress_history_t *history, const logged_change_t &change,
                            write_durability_t durability) {
  txn_t txn(tree->conn(), durability, 1);
  std::unique_ptr<real_superblock_t> superblock;
  acquire_superblock(&txn, access_t::write, &superblock);
  superblock->get()->write_acq_signal()->wait_lazily_unordered();
  const repli_timestamp_t timestamp{history->log.size() + 1};
  history->log.push_back(change);
  apply_change(&history->current, change);

  const key_buf_t key_buf(change.key);
  leaf_location_t location;
  btree_find_leaf_for_write(tree->sizer(), superblock.get(), key_buf.get(), timestamp, tree->detacher, &location,
                            nullptr);
  if (change.value.has_value()) {
    const std::string stored = test_value_sizer_t::make(*change.value);
    location.value.reset(new char[tree->sizer()->max_possible_size()]);
    memcpy(location.value.get(), stored.data(), stored.size());
  } else {
    location.value.reset();
  }
  const int parent_pairs_before = parent_pairs(&location);
  null_key_modification_callback_t callback;
  btree_apply_change_at_leaf(tree->sizer(), &location, key_buf.get(), timestamp, tree->detacher, &callback,
                             delete_mode_t::regular);
  const int parent_pairs_after = parent_pairs(&location);
  if (parent_pairs_after > parent_pairs_before)
    return leaf_reshape_t::split;
  return parent_pairs_after < parent_pairs_before ? leaf_reshape_t::merged : leaf_reshape_t::none;
}

size_t start_read(tree_env_t *tree, const stress_history_t *history, alt::cache_account_t *account, bool snapshotted,
                  std::unique_ptr<txn_t> *txn, std::unique_ptr<real_superblock_t> *superblock) {
  *txn = std::make_unique<txn_t>(tree->conn(), read_access);
  if (account != nullptr)
    (*txn)->set_account(account);
  acquire_superblock(txn->get(), access_t::read, superblock);
  (*superblock)->get()->read_acq_signal()->wait_lazily_unordered();
  // Every change logged so far holds the superblock no more and stands ahead of this read in every block, and every
  // later one waits behind this lock.
  const size_t position = history->log.size();
  if (snapshotted)
    (*superblock)->get()->snapshot_children();
  return position;
}

void pause_at_random(std::mt19937 *rng, const stress_history_t *history) {
  const uint32_t r = (*rng)() % 32;
  if (r < 16)
    return;
  if (r < 27) {
    for (uint32_t n = 1 + (*rng)() % 40; n > 0; --n) coro_t::yield();
  } else if (r < 29) {
    signal_timer_t timer(1 + (*rng)() % 3);
    timer.wait_lazily_unordered();
  } else {
    const size_t target = history->log.size() + 10 + (*rng)() % 150;
    while (history->log.size() < target && !history->writers_stop) coro_t::yield();
  }
}

}  // namespace btree_test
