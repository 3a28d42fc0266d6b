// A randomized stress of the backfill scans on snapshots while other coroutines change the tree under them. A
// backfill goes in passes, each on a snapshot of its own taken as the store takes one, ended by its consumer after a
// random number of calls or by a small memory budget; the consumer and the value loads pause at random. Writers
// insert, overwrite and delete small and large values inside and outside the scanned ranges, so that leaves split
// and merge under the snapshots, in caches small enough that pages are evicted while snapshots hold old versions.
// Two backfills, a scan for the changes since a reference and snapshotted reads may run at once and share frozen
// blocks. Every backfill pass must deliver the tree exactly as its snapshot saw it, its items with the writes made
// after its snapshot must give the tree's final content, every pre-item pass must report every change its snapshot
// saw since the reference, and every read must see its snapshot's pairs.

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "btree/backfill.hpp"
#include "btree/btree_test_fixture.hpp"
#include "btree/depth_first_traversal.hpp"
#include "btree/key_helpers.hpp"
#include "btree/stress_history.hpp"
#include "btree/superblock.hpp"
#include "buffer_cache/alt.hpp"
#include "core/concurrency/cond_var.hpp"
#include "runtime/backtrace.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_id.hpp"
#include "support/contents_difference.hpp"
#include "support/stress_seeds.hpp"

namespace {
namespace backfill_snapshot_stress_test {

using btree_test::contents_t;
using btree_test::leaf_reshape_t;
using btree_test::make_range;
using btree_test::pause_at_random;
using btree_test::replay;
using btree_test::restricted;
using btree_test::tree_env_t;
using btree_test::tree_options_t;
using change_t = btree_test::logged_change_t;
using right_bound_t = key_range_t::right_bound_t;
using test_support::first_difference;
using test_support::value_text;

// The run under way, for the crash report of a check inside the cache or the tree.
char run_under_way[160] = "";
std::string backtrace_naming_the_run() { return std::string(run_under_way) + "\n" + format_backtrace(true); }

std::string bound_text(const right_bound_t &b) { return b.unbounded ? "+inf" : b.key().to_quoted_string(); }

void erase_range(contents_t *contents, const key_range_t &range) {
  for (auto it = contents->lower_bound(range.left.as_string()); it != contents->end();) {
    if (!range.contains_key(store_key_t(it->first)))
      break;
    it = contents->erase(it);
  }
}

// The backfillee's pre-items, all of them arrived; the cursor is set back to where each pass starts.
class listed_pre_item_producer_t : public btree_backfill_pre_item_producer_t {
 public:
  explicit listed_pre_item_producer_t(std::vector<backfill_pre_item_t> pre_items) : pre_items_(std::move(pre_items)) {}

  continue_bool_t take_pre_items(right_bound_t *cursor_inout, const right_bound_t &limit,
                                 const std::function<void(const backfill_pre_item_t &)> &callback) override {
    EXPECT_EQ(cursor, *cursor_inout) << "the scan's cursor left the producer's";
    key_range_t span;
    span.left = cursor.key();
    span.right = limit;
    for (const backfill_pre_item_t &pre_item : pre_items_) {
      if (pre_item.range.overlaps(span))
        callback(pre_item);
    }
    cursor = limit;
    *cursor_inout = limit;
    return continue_bool_t::CONTINUE;
  }

  bool skip_empty_range(const key_range_t &range) override {
    if (cursor.unbounded || !(cursor.key() == range.left))
      return false;
    for (const backfill_pre_item_t &pre_item : pre_items_) {
      if (pre_item.range.overlaps(range))
        return false;
    }
    cursor = range.right;
    return true;
  }

  right_bound_t cursor;

 private:
  std::vector<backfill_pre_item_t> pre_items_;
};

// Records one pass's calls and stops the pass after a number of them, as the store's limiting consumer does.
class pausing_item_consumer_t : public btree_backfill_item_consumer_t {
 public:
  pausing_item_consumer_t(std::function<void()> pause, int calls_allowed, right_bound_t *threshold)
      : pause_(std::move(pause)), remaining_(calls_allowed), threshold_(threshold) {}

  continue_bool_t accept_item(backfill_item_t &&item) override {
    EXPECT_LE(*threshold_, right_bound_t(item.range.left))
        << "an item out of order: " << key_range_to_string(item.range);
    *threshold_ = item.range.right;
    items.push_back(std::move(item));
    return answer();
  }
  continue_bool_t accept_empty_range(const right_bound_t &threshold) override {
    EXPECT_LE(*threshold_, threshold) << "an empty range out of order: " << bound_text(threshold);
    *threshold_ = threshold;
    return answer();
  }
  void load_value(buf_parent_t leaf, const void *value_in_leaf, const signal_t *,
                  std::vector<char> *value_out) override {
    EXPECT_FALSE(leaf.empty());
    const std::string value = test_value_sizer_t::read(value_in_leaf);
    pause_();
    // The leaf stays locked, and its snapshot's bytes unchanged, until the copy is made.
    EXPECT_EQ(value, test_value_sizer_t::read(value_in_leaf));
    value_out->assign(value.begin(), value.end());
  }
  int measure_value(buf_parent_t, const void *value_in_leaf) override {
    return static_cast<int>(test_value_sizer_t::read(value_in_leaf).size());
  }

  std::vector<backfill_item_t> items;
  int calls = 0;

 private:
  continue_bool_t answer() {
    ++calls;
    pause_();
    return --remaining_ == 0 ? continue_bool_t::ABORT : continue_bool_t::CONTINUE;
  }

  std::function<void()> pause_;
  int remaining_;
  right_bound_t *threshold_;
};

struct stress_case_t {
  // The stored size of the tree's nodes: small nodes make deep trees and frequent splits and merges. Leaves of
  // the test sizer (values up to 256 bytes) become underfull, and merge, only in nodes above 1100 bytes or so, and
  // a leaf of one large entry is underfull only above 1700 or so, as levelling needs.
  uint32_t node_size;
  // The cache's memory budget in blocks of 4096 bytes.
  int64_t cache_blocks;
  // Keys are drawn from "k00000" up to this number.
  int key_space;
  int initial_keys;
  int writers;
  // Backfill scans at once, over overlapping ranges. The first referenced_backfills of them have a backfillee with
  // a history: they report the changes after a reference timestamp inside the fill, and the backfillee's own
  // changes since then come as pre-items. The others are full scans (reference 0) for an empty backfillee.
  int backfills;
  int referenced_backfills;
  // Scans for the changes since a reference timestamp, as a backfillee runs them, beside the backfills.
  int pre_item_scans;
  // Snapshotted reads of random ranges beside the scans, which share frozen blocks with their snapshots.
  int readers;
};

std::string case_text(const stress_case_t &c) {
  return "nodes of " + std::to_string(c.node_size) + " bytes, cache of " + std::to_string(c.cache_blocks) +
         " blocks, " + std::to_string(c.initial_keys) + " of " + std::to_string(c.key_space) + " keys, " +
         std::to_string(c.writers) + " writers, " + std::to_string(c.backfills) + " backfills (" +
         std::to_string(c.referenced_backfills) + " since a reference), " + std::to_string(c.pre_item_scans) +
         " pre-item scans, " + std::to_string(c.readers) + " readers";
}

// The run's changes, with the snapshots held and the leaves that split or merged meanwhile.
struct history_t : btree_test::stress_history_t {
  int snapshots_held = 0;
  size_t leaf_splits_under_snapshots = 0;
  size_t leaf_merges_under_snapshots = 0;
};

// A snapshot as the store takes one, counted among those held; returns the number of changes it sees.
size_t take_snapshot(tree_env_t *tree, history_t *history, alt::cache_account_t *account, std::unique_ptr<txn_t> *txn,
                     std::unique_ptr<real_superblock_t> *superblock) {
  const size_t position = btree_test::start_read(tree, history, account, true, txn, superblock);
  ++history->snapshots_held;
  return position;
}

// One backfill over a range in passes, as the store runs it: each pass takes its snapshot, scans from where the last
// one stopped, and ends when its consumer or its memory budget stops it.
class backfill_scan_t {
 public:
  backfill_scan_t(tree_env_t *tree, history_t *history, const key_range_t &range, size_t reference_position,
                  std::vector<backfill_pre_item_t> pre_items, contents_t backfillee, uint32_t seed)
      : tree_(tree),
        history_(history),
        range_(range),
        reference_position_(reference_position),
        pre_items_(std::move(pre_items)),
        initial_backfillee_(backfillee),
        backfillee_(std::move(backfillee)),
        rng_(seed),
        at_snapshot_(history) {}

  void scan() {
    listed_pre_item_producer_t producer(pre_items_);
    // As low a priority as the store's backfill reads.
    std::unique_ptr<alt::cache_account_t> account = tree_->cache()->create_cache_account(10);
    right_bound_t threshold(range_.left);
    while (threshold != range_.right) {
      ASSERT_LT(passes_.size(), 5000u) << "the scan makes no progress";
      pass_t pass;
      pass.start = threshold;
      std::unique_ptr<txn_t> txn;
      std::unique_ptr<real_superblock_t> superblock;
      pass.snapshot_position = take_snapshot(tree_, history_, account.get(), &txn, &superblock);

      const int32_t budgets[] = {3000, 30000, INT32_MAX, INT32_MAX};
      backfill_memory_budget_t budget(budgets[rng_() % 4]);
      pausing_item_consumer_t consumer([this]() { pause_at_random(&rng_, history_); },
                                       1 + static_cast<int>(rng_() % 40), &threshold);
      producer.cursor = threshold;
      key_range_t rest;
      rest.left = threshold.key();
      rest.right = range_.right;
      cond_t never;
      const continue_bool_t res =
          btree_produce_backfill_items(superblock.get(), release_superblock_t::RELEASE, tree_->sizer(), rest,
                                       repli_timestamp_t{reference_position_}, &producer, &consumer, &budget, &never);
      superblock.reset();
      txn.reset();
      --history_->snapshots_held;
      if (res == continue_bool_t::CONTINUE) {
        ASSERT_EQ(range_.right, threshold) << "the scan finished short of the range's end";
      } else {
        ASSERT_GT(consumer.calls, 0) << "a pass delivered nothing";
      }
      pass.end = threshold;
      pass.items = std::move(consumer.items);
      check_pass(pass);
      passes_.push_back(std::move(pass));
      if (testing::Test::HasFailure())
        return;
    }
  }

  // The passes' items, each span followed by the changes made after its pass's snapshot, give the range the
  // content that the tree holds now.
  void check_final_content(const contents_t &in_tree) {
    // A scan stopped by a failure has told it already.
    if (passes_.empty() || passes_.back().end != range_.right)
      return;
    SCOPED_TRACE("the backfill of " + key_range_to_string(range_));
    contents_t rebuilt;
    for (const pass_t &pass : passes_) {
      const key_range_t span = span_of(pass);
      contents_t part;
      // Outside the items the backfillee keeps what it had.
      for (const auto &[key, value] : restricted(initial_backfillee_, span)) {
        const bool in_item = std::any_of(pass.items.begin(), pass.items.end(), [&key](const backfill_item_t &item) {
          return item.range.contains_key(store_key_t(key));
        });
        if (!in_item)
          part.emplace(key, value);
      }
      for (const backfill_item_t &item : pass.items) apply_item(&part, item);
      for (size_t i = pass.snapshot_position; i < history_->log.size(); ++i) {
        if (span.contains_key(store_key_t(history_->log[i].key)))
          apply_change(&part, history_->log[i]);
      }
      for (auto &[key, value] : restricted(part, span)) rebuilt.emplace(key, std::move(value));
    }
    EXPECT_EQ("", first_difference(restricted(in_tree, range_), rebuilt))
        << "the backfill and the later changes miss the tree's content";
  }

  size_t passes() const { return passes_.size(); }

 private:
  // What one pass delivered and the log position its snapshot stands at.
  struct pass_t {
    right_bound_t start;
    right_bound_t end;
    size_t snapshot_position;
    std::vector<backfill_item_t> items;
  };

  static key_range_t span_of(const pass_t &pass) {
    key_range_t span;
    span.left = pass.start.key();
    span.right = pass.end;
    return span;
  }

  static void apply_item(contents_t *contents, const backfill_item_t &item) {
    erase_range(contents, item.range);
    for (const auto &e : item.pairs) {
      if (e.value.has_value())
        (*contents)[e.key.as_string()] = std::string(e.value->begin(), e.value->end());
    }
  }

  // The pass's items lie in its span in key order, and applied to the backfillee they give the span exactly the
  // content it had at the snapshot: nothing newer, no key deleted before it, and none missing.
  void check_pass(const pass_t &pass) {
    SCOPED_TRACE(testing::Message() << "the backfill of " << key_range_to_string(range_) << ", pass " << passes_.size()
                                    << " over [" << bound_text(pass.start) << ", " << bound_text(pass.end)
                                    << "), snapshot after " << pass.snapshot_position << " changes");
    const contents_t &at_snapshot = at_snapshot_.at(pass.snapshot_position);
    right_bound_t pos = pass.start;
    for (const backfill_item_t &item : pass.items) {
      SCOPED_TRACE(key_range_to_string(item.range));
      EXPECT_FALSE(item.range.is_empty());
      EXPECT_LE(pos, right_bound_t(item.range.left));
      EXPECT_LE(item.range.right, pass.end);
      pos = item.range.right;
      for (size_t i = 0; i < item.pairs.size(); ++i) {
        const backfill_item_t::entry_t &e = item.pairs[i];
        EXPECT_TRUE(item.range.contains_key(e.key)) << e.key.as_string() << " lies outside its item";
        if (i > 0) {
          EXPECT_LT(item.pairs[i - 1].key, e.key);
        }
        const auto it = at_snapshot.find(e.key.as_string());
        const std::optional<std::string> expected =
            it == at_snapshot.end() ? std::nullopt : std::optional<std::string>(it->second);
        if (e.value.has_value()) {
          const std::string delivered(e.value->begin(), e.value->end());
          EXPECT_EQ(value_text(expected), value_text(delivered))
              << e.key.as_string() << " was delivered with a value it did not have at the snapshot";
        } else {
          EXPECT_FALSE(expected.has_value()) << e.key.as_string() << " was delivered as deleted but had "
                                             << value_text(expected) << " at the snapshot";
        }
      }
      apply_item(&backfillee_, item);
    }
    const key_range_t span = span_of(pass);
    EXPECT_EQ("", first_difference(restricted(at_snapshot, span), restricted(backfillee_, span)))
        << "the backfillee differs from the snapshot after the pass's items";
  }

  tree_env_t *tree_;
  history_t *history_;
  const key_range_t range_;
  const size_t reference_position_;
  const std::vector<backfill_pre_item_t> pre_items_;
  // The backfillee before the scan, and as the passes' items have changed it.
  const contents_t initial_backfillee_;
  contents_t backfillee_;
  // The pauses and limits, drawn also inside the loads.
  std::mt19937 rng_;
  history_t::cursor_t at_snapshot_;
  std::vector<pass_t> passes_;
};

// A scan for what the tree changed since a reference position, in passes as the store runs it, each on a snapshot
// of its own: every key changed after the reference and before a pass's snapshot, inside the span the pass
// reported, is covered by one of its pre-items.
class pre_item_scan_t : public btree_backfill_pre_item_consumer_t {
 public:
  pre_item_scan_t(tree_env_t *tree, history_t *history, const key_range_t &range, size_t reference_position,
                  uint32_t seed)
      : tree_(tree), history_(history), range_(range), reference_position_(reference_position), rng_(seed) {}

  void scan() {
    std::unique_ptr<alt::cache_account_t> account = tree_->cache()->create_cache_account(10);
    threshold_ = right_bound_t(range_.left);
    while (threshold_ != range_.right) {
      ASSERT_LT(passes_, 5000u) << "the scan makes no progress";
      const right_bound_t start = threshold_;
      std::unique_ptr<txn_t> txn;
      std::unique_ptr<real_superblock_t> superblock;
      const size_t position = take_snapshot(tree_, history_, account.get(), &txn, &superblock);
      pre_items_.clear();
      calls_ = 0;
      remaining_ = 1 + static_cast<int>(rng_() % 40);
      key_range_t rest;
      rest.left = threshold_.key();
      rest.right = range_.right;
      cond_t never;
      const continue_bool_t res =
          btree_send_backfill_pre(superblock.get(), release_superblock_t::RELEASE, tree_->sizer(), rest,
                                  repli_timestamp_t{reference_position_}, this, &never);
      superblock.reset();
      txn.reset();
      --history_->snapshots_held;
      ++passes_;
      if (res == continue_bool_t::CONTINUE) {
        ASSERT_EQ(range_.right, threshold_) << "the scan finished short of the range's end";
      } else {
        ASSERT_GT(calls_, 0) << "a pass reported nothing";
      }
      check_pass(start, position);
      if (testing::Test::HasFailure())
        return;
    }
  }

  continue_bool_t accept_pre_item(backfill_pre_item_t &&pre_item) override {
    EXPECT_FALSE(pre_item.range.is_empty());
    EXPECT_LE(threshold_, right_bound_t(pre_item.range.left))
        << "a pre-item out of order: " << key_range_to_string(pre_item.range);
    threshold_ = pre_item.range.right;
    pre_items_.push_back(std::move(pre_item));
    return answer();
  }
  continue_bool_t accept_empty_range(const right_bound_t &threshold) override {
    EXPECT_LE(threshold_, threshold) << "an empty range out of order: " << bound_text(threshold);
    threshold_ = threshold;
    return answer();
  }

  size_t passes() const { return passes_; }

 private:
  continue_bool_t answer() {
    ++calls_;
    pause_at_random(&rng_, history_);
    return --remaining_ == 0 ? continue_bool_t::ABORT : continue_bool_t::CONTINUE;
  }

  void check_pass(const right_bound_t &start, size_t position) {
    SCOPED_TRACE(testing::Message() << "the pre-item scan of " << key_range_to_string(range_) << " since "
                                    << reference_position_ << ", pass " << passes_ << " over [" << bound_text(start)
                                    << ", " << bound_text(threshold_) << "), snapshot after " << position
                                    << " changes");
    key_range_t span;
    span.left = start.key();
    span.right = threshold_;
    for (const backfill_pre_item_t &pre_item : pre_items_) {
      EXPECT_TRUE(span.contains_range(pre_item.range)) << key_range_to_string(pre_item.range);
    }
    // Only coverage is asked for: a leaf that forgot deletions is reported whole, more than the keys that changed
    // (and its part inside the span may be a single key).
    std::set<std::string> changed;
    for (size_t i = reference_position_; i < position; ++i) {
      if (span.contains_key(store_key_t(history_->log[i].key)))
        changed.insert(history_->log[i].key);
    }
    for (const std::string &key : changed) {
      const bool covered = std::any_of(pre_items_.begin(), pre_items_.end(), [&key](const backfill_pre_item_t &p) {
        return p.range.contains_key(store_key_t(key));
      });
      EXPECT_TRUE(covered) << "the change of " << key << " was not reported";
    }
  }

  tree_env_t *tree_;
  history_t *history_;
  const key_range_t range_;
  const size_t reference_position_;
  std::mt19937 rng_;
  right_bound_t threshold_;
  std::vector<backfill_pre_item_t> pre_items_;
  int calls_ = 0;
  int remaining_ = 0;
  size_t passes_ = 0;
};

// Snapshotted traversals of random ranges, forward and backward, pausing inside some visits, until told to stop:
// each must see exactly its snapshot's pairs.
class snapshot_reader_t : public depth_first_traversal_callback_t {
 public:
  snapshot_reader_t(tree_env_t *tree, history_t *history, int key_space, uint32_t seed)
      : tree_(tree), history_(history), key_space_(key_space), rng_(seed), at_snapshot_(history) {}

  void read_until(const bool *stop) {
    while (!*stop && !testing::Test::HasFailure()) {
      const int a = static_cast<int>(rng_() % key_space_);
      const int b = std::min(key_space_, a + 1 + static_cast<int>(rng_() % (key_space_ / 10)));
      char left[16], right[16];
      snprintf(left, sizeof(left), "k%05d", a);
      snprintf(right, sizeof(right), "k%05d", b);
      const key_range_t range = make_range(left, std::string(right));
      const traversal_direction_t direction =
          rng_() % 2 == 0 ? traversal_direction_t::forward : traversal_direction_t::backward;
      std::unique_ptr<txn_t> txn;
      std::unique_ptr<real_superblock_t> superblock;
      const size_t position = take_snapshot(tree_, history_, nullptr, &txn, &superblock);
      seen_.clear();
      cond_t never;
      EXPECT_EQ(continue_bool_t::CONTINUE,
                btree_depth_first_traversal(superblock.get(), range, this, access_t::read, direction,
                                            release_superblock_t::RELEASE, &never));
      superblock.reset();
      txn.reset();
      --history_->snapshots_held;
      ++reads_;
      EXPECT_EQ("", first_difference(restricted(at_snapshot_.at(position), range), seen_))
          << (direction == traversal_direction_t::forward ? "a forward" : "a backward") << " read of "
          << key_range_to_string(range) << " on a snapshot after " << position << " changes";
    }
  }

  continue_bool_t visit_pair(scoped_key_value_t &&keyvalue, signal_t *) override {
    const std::string value = test_value_sizer_t::read(keyvalue.value());
    if (rng_() % 8 == 0)
      pause_at_random(&rng_, history_);
    EXPECT_EQ(value, test_value_sizer_t::read(keyvalue.value())) << "the snapshot's leaf changed under a read";
    seen_.emplace(btree_test::key_string(keyvalue.key()), value);
    return continue_bool_t::CONTINUE;
  }

  size_t reads() const { return reads_; }

 private:
  tree_env_t *tree_;
  history_t *history_;
  const int key_space_;
  std::mt19937 rng_;
  history_t::cursor_t at_snapshot_;
  contents_t seen_;
  size_t reads_ = 0;
};

// One run: the tree and its history, the writers, the backfill scans and the readers.
class stress_run_t {
 public:
  stress_run_t(tree_env_t *tree, const stress_case_t &c, uint32_t seed) : tree_(tree), case_(c), rng_(seed) {}

  void run() {
    fill();
    ASSERT_TRUE(check_tree_against_log());
    ASSERT_GE(tree_->check_tree().depth, 3) << "the tree is too shallow for the case";
    for (int i = 0; i < case_.backfills; ++i) add_backfill(i);

    for (int i = 0; i < case_.pre_item_scans; ++i) {
      const size_t logged = history_.log.size();
      pre_item_scans_.push_back(std::make_unique<pre_item_scan_t>(tree_, &history_, backfill_range(i + 1),
                                                                  logged / 2 + rng_() % (logged / 2), rng_()));
    }

    int running = case_.writers + case_.backfills + case_.pre_item_scans + case_.readers;
    cond_t all_done;
    int scans_running = case_.backfills + case_.pre_item_scans;
    bool scans_done = false;
    const auto spawn = [&](std::function<void()> fn) {
      coro_t::spawn_sometime([fn = std::move(fn), &running, &all_done]() {
        fn();
        if (--running == 0)
          all_done.pulse();
      });
    };
    for (int w = 0; w < case_.writers; ++w) {
      const uint32_t seed = rng_();
      spawn([this, seed]() { write_until_stopped(seed); });
    }
    for (auto &scan : scans_) {
      spawn([this, scan = scan.get(), &scans_running, &scans_done]() {
        scan->scan();
        if (--scans_running == 0) {
          scans_done = true;
          history_.writers_stop = true;
        }
      });
    }
    for (auto &scan : pre_item_scans_) {
      spawn([this, scan = scan.get(), &scans_running, &scans_done]() {
        scan->scan();
        if (--scans_running == 0) {
          scans_done = true;
          history_.writers_stop = true;
        }
      });
    }
    for (int r = 0; r < case_.readers; ++r) {
      readers_.push_back(std::make_unique<snapshot_reader_t>(tree_, &history_, case_.key_space, rng_()));
      spawn([reader = readers_.back().get(), &scans_done]() { reader->read_until(&scans_done); });
    }
    all_done.wait_lazily_unordered();

    EXPECT_EQ(0, history_.snapshots_held);
    if (!check_tree_against_log())
      return;
    contents_t in_tree;
    for (auto &[key, value] : tree_->check_tree().entries) in_tree.emplace(key, value);
    for (auto &scan : scans_) scan->check_final_content(in_tree);
  }

  size_t leaf_splits() const { return history_.leaf_splits_under_snapshots; }
  size_t leaf_merges() const { return history_.leaf_merges_under_snapshots; }

 private:
  std::string key(int i) {
    char buf[16];
    snprintf(buf, sizeof(buf), "k%05d", i);
    return buf;
  }

  std::string random_key(std::mt19937 *rng) {
    std::string k = key(static_cast<int>((*rng)() % case_.key_space));
    if ((*rng)() % 4 == 0)
      k.append(1 + (*rng)() % 40, 'x');
    return k;
  }

  // Mostly small values; a quarter of them large enough that a small node holds only a few.
  static std::string random_value(std::mt19937 *rng) {
    const size_t size = (*rng)() % 4 == 0 ? 100 + (*rng)() % 156 : (*rng)() % 16;
    return std::string(size, static_cast<char>('a' + (*rng)() % 26));
  }

  // One change in a write transaction of its own. It is logged, and gets its timestamp, once the superblock is
  // granted for write: in that order the changes reach every node, and so every snapshot.
  void write(const change_t &change, write_durability_t durability) {
    const leaf_reshape_t reshape = btree_test::write_logged(tree_, &history_, change, durability);
    if (history_.snapshots_held > 0) {
      history_.leaf_splits_under_snapshots += reshape == leaf_reshape_t::split;
      history_.leaf_merges_under_snapshots += reshape == leaf_reshape_t::merged;
    }
  }

  // A key that exists now, near a random one; a random one when the tree is empty.
  std::string existing_key(std::mt19937 *rng) {
    const std::string k = random_key(rng);
    auto it = history_.current.lower_bound(k);
    if (it == history_.current.end())
      it = history_.current.begin();
    return it == history_.current.end() ? k : it->first;
  }

  void fill() {
    for (int i = 0; i < case_.initial_keys; ++i) {
      write(change_t{random_key(&rng_), random_value(&rng_)}, write_durability_t::soft);
    }
    for (int i = 0; i < case_.initial_keys / 8; ++i) {
      write(change_t{existing_key(&rng_), std::nullopt}, write_durability_t::soft);
    }
    // Written out, so that every page is backed by the disk and may be evicted.
    write(change_t{random_key(&rng_), random_value(&rng_)}, write_durability_t::hard);
  }

  // Scan i covers a third of the key space: the middle third first, then thirds shifted by a fifth of the key space
  // each, which overlap it.
  key_range_t backfill_range(int i) {
    const int third = case_.key_space / 3;
    const int first = (third + i * (case_.key_space / 5)) % (case_.key_space - third);
    return make_range(key(first), key(first + third));
  }

  void add_backfill(int i) {
    const key_range_t range = backfill_range(i);
    const bool referenced = i < case_.referenced_backfills;
    const size_t logged = history_.log.size();
    const size_t reference_position = referenced ? logged / 2 + rng_() % (logged / 2) : 0;
    contents_t backfillee;
    replay(history_.log, 0, reference_position, &backfillee);
    std::vector<backfill_pre_item_t> pre_items;
    if (referenced)
      pre_items = add_backfillee_changes(range, &backfillee);
    scans_.push_back(std::make_unique<backfill_scan_t>(tree_, &history_, range, reference_position,
                                                       std::move(pre_items), std::move(backfillee), rng_()));
  }

  // Changes the backfillee made in the range after the reference, reported as pre-items: single keys and short
  // ranges, in key order and apart.
  std::vector<backfill_pre_item_t> add_backfillee_changes(const key_range_t &range, contents_t *backfillee) {
    const int first = atoi(range.left.as_string().c_str() + 1);
    const int end = atoi(range.right.key().as_string().c_str() + 1);
    std::vector<backfill_pre_item_t> pre_items;
    std::set<int> starts;
    while (starts.size() < 12) starts.insert(first + 1 + static_cast<int>(rng_() % (end - first - 20)));
    int last_end = -1;
    for (int start : starts) {
      if (start <= last_end)
        continue;
      const bool single = rng_() % 2 == 0;
      const int stop = single ? start : start + 1 + static_cast<int>(rng_() % 15);
      last_end = stop + 1;
      backfill_pre_item_t pre_item;
      pre_item.range = single ? key_range_t(key_range_t::closed, store_key_t(key(start)), key_range_t::closed,
                                            store_key_t(key(start)))
                              : make_range(key(start), key(stop));
      // A deletion of what it had and values of its own.
      erase_range(backfillee, pre_item.range);
      if (rng_() % 3 != 0)
        (*backfillee)[key(start)] = "backfillee's own";
      pre_items.push_back(pre_item);
    }
    return pre_items;
  }

  void write_until_stopped(uint32_t seed) {
    std::mt19937 rng(seed);
    while (!history_.writers_stop && history_.log.size() < 200000) {
      const uint32_t r = rng() % 100;
      const write_durability_t durability = rng() % 32 == 0 ? write_durability_t::hard : write_durability_t::soft;
      if (r < 8) {
        // A run of neighbouring keys: large values split leaves, deletions empty them until they merge.
        const bool deleting = rng() % 2 == 0;
        std::string k = deleting ? existing_key(&rng) : random_key(&rng);
        for (int n = 5 + static_cast<int>(rng() % 25); n > 0 && !history_.writers_stop; --n) {
          if (deleting) {
            write(change_t{k, std::nullopt}, durability);
            auto next = history_.current.upper_bound(k);
            if (next == history_.current.end())
              break;
            k = next->first;
          } else {
            write(change_t{k, std::string(150 + rng() % 100, 'L')}, durability);
            k.push_back('y');
            if (k.size() > 60)
              break;
          }
          if (rng() % 2 == 0)
            coro_t::yield();
        }
      } else if (r < 40) {
        write(change_t{random_key(&rng), random_value(&rng)}, durability);
      } else if (r < 55) {
        write(change_t{existing_key(&rng), random_value(&rng)}, durability);
      } else {
        write(change_t{existing_key(&rng), std::nullopt}, durability);
      }
      for (uint32_t n = rng() % 4; n > 0; --n) coro_t::yield();
    }
  }

  // The tree's checks pass and its entries are the log's.
  bool check_tree_against_log() {
    const btree_test::tree_shape_t shape = tree_->check_tree();
    if (!shape.problem.empty()) {
      ADD_FAILURE() << shape.problem;
      return false;
    }
    contents_t logged;
    replay(history_.log, 0, history_.log.size(), &logged);
    const std::string difference = first_difference(logged, contents_t(shape.entries.begin(), shape.entries.end()));
    if (!difference.empty()) {
      ADD_FAILURE() << "the tree differs from its changes: " << difference;
      return false;
    }
    return true;
  }

  tree_env_t *tree_;
  const stress_case_t case_;
  std::mt19937 rng_;
  history_t history_;
  std::vector<std::unique_ptr<backfill_scan_t>> scans_;
  std::vector<std::unique_ptr<pre_item_scan_t>> pre_item_scans_;
  std::vector<std::unique_ptr<snapshot_reader_t>> readers_;
};

// Runs the case for the seeds [first, first + count) (QM_BACKFILL_STRESS_SEEDS sets another count for a longer
// search, QM_BACKFILL_STRESS_SEED runs that one seed alone), each over a fresh file. A seed fixes every draw, but the
// interleaving also follows the disk and the timers, so a replay may take another course.
void run_seeds(const stress_case_t &c, uint32_t first, uint32_t count) {
  size_t leaf_splits = 0, leaf_merges = 0;
  for (uint32_t seed : test_support::stress_seeds("QM_BACKFILL_STRESS", first, count)) {
    serializer_test::run_with_disk(
        [&](serializer_test::disk_env_t *env) {
          // On the pool's thread, where the checks run.
          SCOPED_TRACE(case_text(c));
          SCOPED_TRACE(testing::Message() << "seed " << seed << " (QM_BACKFILL_STRESS_SEED=" << seed << " replays it)");
          set_crash_report_hooks({&get_thread_id, &backtrace_naming_the_run});
          snprintf(run_under_way, sizeof(run_under_way),
                   "Backfill stress run of seed %u; QM_BACKFILL_STRESS_SEED=%u replays it", seed, seed);
          tree_options_t options;
          options.sizer_block_size = c.node_size;
          options.cache.budget = c.cache_blocks * cache_test::BLOCK_SER_SIZE;
          tree_env_t tree(env, options);
          stress_run_t run(&tree, c, seed);
          run.run();
          leaf_splits += run.leaf_splits();
          leaf_merges += run.leaf_merges();
        },
        2);
    if (testing::Test::HasFailure())
      return;
  }
  // The runs did what they are for.
  EXPECT_GT(leaf_splits, 0u) << "no leaf split while a snapshot was held";
  EXPECT_GT(leaf_merges, 0u) << "no leaf merged while a snapshot was held";
}

TEST(BackfillSnapshotStressTest, FullScanSeesItsSnapshotsWhileLeavesSplitAndMerge) {
  run_seeds({2048, 4096, 3000, 2500, 3, 1, 0, 0, 0}, 1, 4);
}

TEST(BackfillSnapshotStressTest, ScanSinceAReferenceSeesItsSnapshotsWhileLeavesSplitAndMerge) {
  run_seeds({2048, 4096, 3000, 2500, 3, 1, 1, 0, 0}, 101, 4);
}

// Two backfills over overlapping ranges, a pre-item scan and two snapshotted readers at once: their snapshots share
// the frozen versions of blocks that no writer changed between them.
TEST(BackfillSnapshotStressTest, ConcurrentScansAndReadsSeeTheirOwnSnapshots) {
  run_seeds({2048, 4096, 3000, 2500, 3, 2, 1, 1, 2}, 201, 4);
}

TEST(BackfillSnapshotStressTest, SnapshotPagesEvictedFromASmallCache) {
  run_seeds({2048, 48, 3000, 2500, 3, 1, 0, 0, 1}, 301, 2);
}

TEST(BackfillSnapshotStressTest, ConcurrentScansSinceAReferenceInASmallCache) {
  run_seeds({2048, 40, 4000, 3500, 4, 2, 1, 1, 1}, 401, 2);
}

}  // namespace backfill_snapshot_stress_test
}  // namespace
