// A randomized stress of range reads through the concurrent traversal while writers reshape the tree under them.
// The tree holds stable keys that no writer touches; writers insert, overwrite and delete keys beside and between
// them, with small and large values and in runs of neighbours, so that the leaves holding the stable keys split and
// merge, in small nodes over a cache too small for the tree. Several readers read random ranges forward and
// backward, each read in batches that stop after a number of pairs and resume from the last key as a client's
// stream does, each batch on a snapshot of its own (as the store reads) or under plain read locks. The readers'
// pairs are visited on the traversal's coroutine or in coroutines of their own: the reader says at random that a
// pair may wait, and then it does, pairs behind it pause at random before their turn, and some yield in it.
//
// Every batch must see exactly the pairs of its span as the log stood when it started, and every read must return
// each key of its range at most once, in strict order, nothing outside its range, and every stable key of its
// range once with its value.

#include <gtest/gtest.h>
#include <stdio.h>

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

#include "btree/btree_test_fixture.hpp"
#include "btree/concurrent_traversal.hpp"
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
namespace concurrent_traversal_stress_test {

using btree_test::contents_t;
using btree_test::key_string;
using btree_test::leaf_reshape_t;
using btree_test::logged_change_t;
using btree_test::pause_at_random;
using btree_test::restricted;
using btree_test::stress_history_t;
using btree_test::tree_env_t;
using btree_test::tree_options_t;
using test_support::first_difference;
using test_support::value_text;

// The run under way, for the crash report of a check inside the cache or the tree.
char run_under_way[160] = "";
std::string backtrace_naming_the_run() { return std::string(run_under_way) + "\n" + format_backtrace(true); }

struct stress_case_t {
  // The stored size of the tree's nodes: leaves of the test sizer merge only in nodes above 1100 bytes or so.
  uint32_t node_size;
  // The cache's memory budget in blocks of 4096 bytes.
  int64_t cache_blocks;
  // Keys are numbered from 0 up to four times this; every fourth number is a stable key.
  int stable_keys;
  // Keys written beside the stable ones before the readers start.
  int initial_churn;
  int writers;
  int readers;
  // Of 16 pairs that the traversal asks, how many say they may wait (and then wait).
  int waiting_of_16;
  // The writers stop after this many changes in all.
  size_t changes;
};

std::string case_text(const stress_case_t &c) {
  return "nodes of " + std::to_string(c.node_size) + " bytes, cache of " + std::to_string(c.cache_blocks) +
         " blocks, " + std::to_string(c.stable_keys) + " stable keys, " + std::to_string(c.writers) + " writers, " +
         std::to_string(c.readers) + " readers, " + std::to_string(c.waiting_of_16) + "/16 pairs wait";
}

std::string key(int n) {
  char buf[16];
  snprintf(buf, sizeof(buf), "k%05d", n);
  return buf;
}

// What the readers saw happen, over all seeds of a case.
struct coverage_t {
  size_t reads = 0;
  size_t backward_reads = 0;
  size_t plain_reads = 0;
  // Batches after the first of a read, which start from the key their predecessor stopped at.
  size_t resumed_batches = 0;
  // Batches of more than 100 pairs, in which the traversal yields on its own.
  size_t long_batches = 0;
  size_t pairs_on_traversal = 0;
  size_t pairs_that_waited = 0;
  size_t pairs_spawned_behind_others = 0;
  size_t leaf_splits_during_reads = 0;
  size_t leaf_merges_during_reads = 0;
};

// The run's log, the stable keys and what the readers have seen.
struct run_state_t {
  stress_history_t history;
  std::set<std::string> stable;
  int reads_in_flight = 0;
  coverage_t coverage;
};

// One reader: reads of random ranges in batches until the writers stop, each checked once it is done.
class range_reader_t : public concurrent_traversal_callback_t {
 public:
  range_reader_t(tree_env_t *tree, run_state_t *state, const stress_case_t &c, uint32_t seed)
      : tree_(tree), state_(state), case_(c), rng_(seed), at_read_(&state->history) {}

  void read_until_writers_stop() {
    while (!state_->history.writers_stop && !testing::Test::HasFailure()) {
      ++state_->reads_in_flight;
      read_once();
      --state_->reads_in_flight;
    }
  }

  bool pair_may_wait(scoped_key_value_t *keyvalue) override {
    EXPECT_EQ(traversal_, coro_t::self()) << "a pair was asked off the traversal's coroutine in " << read_text_;
    asked_key_ = key_string(keyvalue->key());
    asked_answer_ = static_cast<int>(rng_() % 16) < case_.waiting_of_16;
    return asked_answer_;
  }

  continue_bool_t visit_pair(scoped_key_value_t &&keyvalue, concurrent_traversal_turn_signal_t turn) override {
    const std::string key = key_string(keyvalue.key());
    const std::string value = test_value_sizer_t::read(keyvalue.value());
    const bool asked = asked_key_ == key;
    asked_key_.reset();
    const bool on_traversal = coro_t::self() == traversal_;
    // A pair goes without a coroutine of its own exactly when it was asked and said it would not wait.
    EXPECT_EQ(asked && !asked_answer_, on_traversal) << key << " in " << read_text_;
    if (on_traversal) {
      ++state_->coverage.pairs_on_traversal;
    } else if (asked) {
      // It said it may wait, and it does.
      ++state_->coverage.pairs_that_waited;
      coro_t::yield();
      if (rng_() % 8 == 0)
        pause();
    } else {
      ++state_->coverage.pairs_spawned_behind_others;
      if (rng_() % 8 == 0)
        pause();
    }
    // The pair's leaf stays locked, and its bytes unchanged, until the pair lets it go.
    EXPECT_EQ(value, test_value_sizer_t::read(keyvalue.value()))
        << "the leaf of " << key << " changed under a pair in " << read_text_;
    if (rng_() % 2 == 0)
      keyvalue.reset();
    if (rng_() % 4 == 0) {
      turn.wait();
    } else {
      turn.wait_or_fail();
    }
    // A pair behind the one that ended the batch can still be given its turn by wait().
    if (batch_ended_)
      return continue_bool_t::ABORT;
    // The work in turn may yield too (a row's transforms do), and no later pair's turn comes meanwhile.
    if (rng_() % 16 == 0)
      coro_t::yield();
    batch_.emplace_back(key, value);
    if (--batch_room_ == 0) {
      batch_ended_ = true;
      return continue_bool_t::ABORT;
    }
    return continue_bool_t::CONTINUE;
  }

 private:
  // A pause of a random length; under plain read locks never one for the writers, which wait for the read.
  void pause() {
    if (snapshotted_) {
      pause_at_random(&rng_, &state_->history);
    } else {
      for (uint32_t n = rng_() % 8; n > 0; --n) coro_t::yield();
    }
  }

  key_range_t random_range() {
    const int space = 4 * case_.stable_keys;
    const int a = static_cast<int>(rng_() % space);
    const int b = std::min(space, a + 1 + static_cast<int>(rng_() % (space / 3)));
    key_range_t range = btree_test::make_range(key(a), key(b));
    switch (rng_() % 8) {
      case 0:
        return key_range_t::universe();
      case 1:
        range.right = key_range_t::right_bound_t();
        break;
      case 2:
        // A bound between two numbered keys, among the written ones.
        range.left = store_key_t(key(a) + std::string(1 + rng_() % 40, 'x'));
        break;
      default:
        break;
    }
    return range;
  }

  // One read of a range in batches: each batch stops after a number of pairs, and the next one starts past the
  // last key it returned, as a client's stream goes on.
  void read_once() {
    const key_range_t range = random_range();
    const traversal_direction_t direction =
        rng_() % 2 == 0 ? traversal_direction_t::forward : traversal_direction_t::backward;
    snapshotted_ = rng_() % 4 != 0;
    const int batch_size = rng_() % 3 == 0 ? -1 : 1 + static_cast<int>(rng_() % 60);
    // Named in the checks and not traced across the read: the readers' coroutines share the trace of their thread.
    read_text_ = std::string(direction == traversal_direction_t::forward ? "a forward" : "a backward") +
                 (snapshotted_ ? " snapshotted" : " plain") + " read of " + key_range_to_string(range) +
                 " in batches of " + std::to_string(batch_size);
    std::vector<std::pair<std::string, std::string>> returned;
    key_range_t rest = range;
    bool done = rest.is_empty();
    for (int batch = 0; !done; ++batch) {
      if (batch == 10000) {
        ADD_FAILURE() << "the read makes no progress";
        return;
      }
      batch_.clear();
      batch_room_ = batch_size;
      batch_ended_ = false;
      std::unique_ptr<txn_t> txn;
      std::unique_ptr<real_superblock_t> superblock;
      const size_t position = btree_test::start_read(tree_, &state_->history, nullptr, snapshotted_, &txn, &superblock);
      traversal_ = coro_t::self();
      const continue_bool_t result =
          btree_concurrent_traversal(superblock.get(), rest, this, direction, release_superblock_t::RELEASE);
      superblock.reset();
      txn.reset();
      SCOPED_TRACE(read_text_);
      EXPECT_EQ(batch_ended_, result == continue_bool_t::ABORT);
      state_->coverage.resumed_batches += batch > 0;
      state_->coverage.long_batches += batch_.size() > 100;

      // The span the batch covered: all of the rest, or up to and with the last key it returned.
      key_range_t span = rest;
      if (batch_ended_) {
        ASSERT_FALSE(batch_.empty());
        const store_key_t last(batch_.back().first);
        if (direction == traversal_direction_t::forward) {
          store_key_t next = last;
          ASSERT_TRUE(next.increment());
          span.right = key_range_t::right_bound_t(next);
          rest.left = next;
        } else {
          span.left = last;
          rest.right = key_range_t::right_bound_t(last);
        }
      } else {
        done = true;
      }
      contents_t seen;
      for (const auto &[k, v] : batch_) seen.emplace(k, v);
      EXPECT_EQ(batch_.size(), seen.size()) << "a batch returned a key twice";
      EXPECT_EQ("", first_difference(restricted(at_read_.at(position), span), seen))
          << "batch " << batch << " over " << key_range_to_string(span) << " after " << position << " changes";
      returned.insert(returned.end(), batch_.begin(), batch_.end());
      if (testing::Test::HasFailure())
        return;
    }
    SCOPED_TRACE(read_text_);
    check_read(range, direction, returned);
    ++state_->coverage.reads;
    state_->coverage.backward_reads += direction == traversal_direction_t::backward;
    state_->coverage.plain_reads += !snapshotted_;
  }

  // Strict order, nothing outside the range, and every stable key of the range once with its value.
  void check_read(const key_range_t &range, traversal_direction_t direction,
                  const std::vector<std::pair<std::string, std::string>> &returned) {
    for (size_t i = 0; i < returned.size(); ++i) {
      const std::string &k = returned[i].first;
      EXPECT_TRUE(range.contains_key(store_key_t(k))) << k << " lies outside the range";
      if (i > 0) {
        const std::string &before = returned[i - 1].first;
        EXPECT_TRUE(direction == traversal_direction_t::forward ? before < k : k < before)
            << k << " came after " << before;
      }
    }
    std::map<std::string, std::string> stable_seen;
    for (const auto &[k, v] : returned) {
      if (state_->stable.count(k) != 0) {
        EXPECT_TRUE(stable_seen.emplace(k, v).second) << "the stable key " << k << " came twice";
      }
    }
    for (auto it = state_->stable.lower_bound(range.left.as_string()); it != state_->stable.end(); ++it) {
      if (!range.contains_key(store_key_t(*it)))
        break;
      const auto seen = stable_seen.find(*it);
      if (seen == stable_seen.end()) {
        ADD_FAILURE() << "the stable key " << *it << " is missing";
      } else {
        EXPECT_EQ(value_text(state_->history.current.at(*it)), value_text(seen->second)) << *it;
      }
    }
  }

  tree_env_t *tree_;
  run_state_t *state_;
  const stress_case_t case_;
  std::mt19937 rng_;
  stress_history_t::cursor_t at_read_;
  // The read under way, whether it reads snapshots, and the coroutine its traversals run on.
  std::string read_text_;
  bool snapshotted_ = false;
  coro_t *traversal_ = nullptr;
  // The pair the traversal asked last, and what it was told.
  std::optional<std::string> asked_key_;
  bool asked_answer_ = false;
  // The batch's pairs in their turns, the pairs it may still take (negative: no limit), and whether it has ended.
  std::vector<std::pair<std::string, std::string>> batch_;
  int batch_room_ = -1;
  bool batch_ended_ = false;
};

// One run: the tree with its stable keys, the writers and the readers.
class stress_run_t {
 public:
  stress_run_t(tree_env_t *tree, const stress_case_t &c, uint32_t seed, coverage_t *coverage)
      : tree_(tree), case_(c), rng_(seed), coverage_(coverage) {}

  void run() {
    fill();
    const btree_test::tree_shape_t shape = tree_->check_tree();
    ASSERT_EQ("", shape.problem);
    ASSERT_GE(shape.depth, 3) << "the tree is too shallow for the case";
    int running = case_.writers + case_.readers;
    cond_t all_done;
    const auto spawn = [&](std::function<void()> fn) {
      coro_t::spawn_sometime([fn = std::move(fn), &running, &all_done]() {
        fn();
        if (--running == 0)
          all_done.pulse();
      });
    };
    for (int w = 0; w < case_.writers; ++w) {
      const uint32_t seed = rng_();
      spawn([this, seed]() { write_until_done(seed); });
    }
    std::vector<std::unique_ptr<range_reader_t>> readers;
    for (int r = 0; r < case_.readers; ++r) {
      readers.push_back(std::make_unique<range_reader_t>(tree_, &state_, case_, rng_()));
      spawn([reader = readers.back().get()]() { reader->read_until_writers_stop(); });
    }
    all_done.wait_lazily_unordered();
    check_tree_against_log();

    coverage_t &total = *coverage_;
    const coverage_t &run = state_.coverage;
    total.reads += run.reads;
    total.backward_reads += run.backward_reads;
    total.plain_reads += run.plain_reads;
    total.resumed_batches += run.resumed_batches;
    total.long_batches += run.long_batches;
    total.pairs_on_traversal += run.pairs_on_traversal;
    total.pairs_that_waited += run.pairs_that_waited;
    total.pairs_spawned_behind_others += run.pairs_spawned_behind_others;
    total.leaf_splits_during_reads += run.leaf_splits_during_reads;
    total.leaf_merges_during_reads += run.leaf_merges_during_reads;
  }

 private:
  // A key that no stable key is: a number that is not a multiple of four, or any number with a tail, which sorts
  // between it and the next.
  std::string churn_key(std::mt19937 *rng) {
    const int n = static_cast<int>((*rng)() % (4 * case_.stable_keys));
    if (n % 4 == 0 || (*rng)() % 3 == 0)
      return key(n) + std::string(1 + (*rng)() % 40, 'x');
    return key(n);
  }

  // A written key that exists now, near a random one; a random one when there is none.
  std::string existing_churn_key(std::mt19937 *rng) {
    const std::string k = churn_key(rng);
    for (auto it = state_.history.current.lower_bound(k); it != state_.history.current.end(); ++it) {
      if (state_.stable.count(it->first) == 0)
        return it->first;
    }
    return k;
  }

  // Mostly small values; a quarter of them large enough that a small node holds only a few. Each is unique.
  std::string churn_value(std::mt19937 *rng) {
    const size_t size = (*rng)() % 4 == 0 ? 100 + (*rng)() % 156 : (*rng)() % 16;
    std::string value = "#" + std::to_string(++values_made_) + ":";
    value.resize(std::max(size, value.size()), static_cast<char>('a' + (*rng)() % 26));
    return value;
  }

  void write(const logged_change_t &change, write_durability_t durability) {
    const leaf_reshape_t reshape = btree_test::write_logged(tree_, &state_.history, change, durability);
    if (state_.reads_in_flight > 0) {
      state_.coverage.leaf_splits_during_reads += reshape == leaf_reshape_t::split;
      state_.coverage.leaf_merges_during_reads += reshape == leaf_reshape_t::merged;
    }
  }

  void fill() {
    for (int i = 0; i < case_.stable_keys; ++i) {
      const std::string k = key(4 * i);
      const size_t size = rng_() % 4 == 0 ? 100 + rng_() % 150 : rng_() % 24;
      std::string value = "stable " + k + " ";
      value.resize(std::max(size, value.size()), 's');
      state_.stable.insert(k);
      write(logged_change_t{k, value}, write_durability_t::soft);
    }
    for (int i = 0; i < case_.initial_churn; ++i) {
      write(logged_change_t{churn_key(&rng_), churn_value(&rng_)}, write_durability_t::soft);
    }
    // Written out, so that every page is backed by the disk and may be evicted.
    write(logged_change_t{churn_key(&rng_), churn_value(&rng_)}, write_durability_t::hard);
  }

  void write_until_done(uint32_t seed) {
    std::mt19937 rng(seed);
    stress_history_t &history = state_.history;
    const size_t end = history.log.size() + case_.changes;
    while (history.log.size() < end && !testing::Test::HasFailure()) {
      const uint32_t r = rng() % 100;
      const write_durability_t durability = rng() % 32 == 0 ? write_durability_t::hard : write_durability_t::soft;
      if (r < 10) {
        // A run of neighbouring keys: large values split the leaves, deletions empty them until they merge.
        const bool deleting = rng() % 2 == 0;
        std::string k = deleting ? existing_churn_key(&rng) : churn_key(&rng);
        for (int n = 5 + static_cast<int>(rng() % 25); n > 0 && history.log.size() < end; --n) {
          if (deleting) {
            write(logged_change_t{k, std::nullopt}, durability);
            auto next = history.current.upper_bound(k);
            while (next != history.current.end() && state_.stable.count(next->first) != 0) ++next;
            if (next == history.current.end())
              break;
            k = next->first;
          } else {
            write(logged_change_t{k, std::string(150 + rng() % 100, 'L') + "#" + std::to_string(++values_made_)},
                  durability);
            k.push_back('y');
            if (k.size() > 60)
              break;
          }
          if (rng() % 2 == 0)
            coro_t::yield();
        }
      } else if (r < 45) {
        write(logged_change_t{churn_key(&rng), churn_value(&rng)}, durability);
      } else if (r < 60) {
        write(logged_change_t{existing_churn_key(&rng), churn_value(&rng)}, durability);
      } else {
        write(logged_change_t{existing_churn_key(&rng), std::nullopt}, durability);
      }
      for (uint32_t n = rng() % 4; n > 0; --n) coro_t::yield();
    }
    history.writers_stop = true;
  }

  // The tree's checks pass and its entries are the log's.
  void check_tree_against_log() {
    const btree_test::tree_shape_t shape = tree_->check_tree();
    ASSERT_EQ("", shape.problem);
    EXPECT_EQ("", first_difference(state_.history.current, contents_t(shape.entries.begin(), shape.entries.end())))
        << "the tree differs from its changes";
  }

  tree_env_t *tree_;
  const stress_case_t case_;
  std::mt19937 rng_;
  coverage_t *coverage_;
  run_state_t state_;
  uint64_t values_made_ = 0;
};

// Runs the case for the seeds [first, first + count) (QM_TRAVERSAL_STRESS_SEEDS sets another count for a longer
// search, QM_TRAVERSAL_STRESS_SEED runs that one seed alone), each over a fresh file. A seed fixes every draw, but the
// interleaving also follows the disk and the timers, so a replay may take another course.
void run_seeds(const stress_case_t &c, uint32_t first, uint32_t count) {
  coverage_t coverage;
  for (uint32_t seed : test_support::stress_seeds("QM_TRAVERSAL_STRESS", first, count)) {
    serializer_test::run_with_disk(
        [&](serializer_test::disk_env_t *env) {
          // On the pool's thread, where the checks run.
          SCOPED_TRACE(case_text(c));
          SCOPED_TRACE(testing::Message()
                       << "seed " << seed << " (QM_TRAVERSAL_STRESS_SEED=" << seed << " replays it)");
          set_crash_report_hooks({&get_thread_id, &backtrace_naming_the_run});
          snprintf(run_under_way, sizeof(run_under_way),
                   "Traversal stress run of seed %u; QM_TRAVERSAL_STRESS_SEED=%u replays it", seed, seed);
          tree_options_t options;
          options.sizer_block_size = c.node_size;
          options.cache.budget = c.cache_blocks * cache_test::BLOCK_SER_SIZE;
          tree_env_t tree(env, options);
          stress_run_t(&tree, c, seed, &coverage).run();
        },
        2);
    if (testing::Test::HasFailure())
      return;
  }
  // The runs did what they are for.
  EXPECT_GT(coverage.reads, 0u);
  EXPECT_GT(coverage.backward_reads, 0u);
  EXPECT_GT(coverage.plain_reads, 0u);
  EXPECT_GT(coverage.resumed_batches, 0u);
  EXPECT_GT(coverage.long_batches, 0u) << "no batch was long enough for the traversal to yield";
  EXPECT_GT(coverage.pairs_on_traversal, 0u);
  EXPECT_GT(coverage.pairs_that_waited, 0u);
  EXPECT_GT(coverage.pairs_spawned_behind_others, 0u);
  EXPECT_GT(coverage.leaf_splits_during_reads, 0u) << "no leaf split during a read";
  EXPECT_GT(coverage.leaf_merges_during_reads, 0u) << "no leaf merged during a read";
}

TEST(ConcurrentTraversalStressTest, ReadsReturnEveryStableKeyOnceWhileLeavesSplitAndMerge) {
  run_seeds({2048, 4096, 600, 1500, 3, 3, 4, 6000}, 1, 3);
}

// Most pairs wait, so that many are in flight at once and the pipeline's width moves.
TEST(ConcurrentTraversalStressTest, ReadsWithMostPairsWaitingReturnEveryStableKeyOnce) {
  run_seeds({2048, 4096, 600, 1500, 3, 3, 13, 6000}, 101, 3);
}

// The tree is several times the cache: the pages of the reads' snapshots are evicted and loaded again.
TEST(ConcurrentTraversalStressTest, ReadsFromASmallCacheReturnEveryStableKeyOnce) {
  run_seeds({2048, 40, 600, 1500, 3, 3, 6, 3000}, 201, 2);
}

}  // namespace concurrent_traversal_stress_test
}  // namespace
