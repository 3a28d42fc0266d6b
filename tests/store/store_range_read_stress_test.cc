// A randomized stress of a store's range reads while writers change its rows. Stable rows that no writer touches
// lie among rows that writers insert, overwrite and delete, small and large (the large ones in blobs below their
// leaves), so that the leaves of the stable rows split and merge. Several readers read random ranges of the
// primary index through the store, forward and backward, in batches of a few rows that resume past the last key
// as a client's stream does, in a cache large or small. Every batch must hold exactly the rows of its span at its
// read's place among the writes, and every read must return each row at most once, in strict order, nothing
// outside its range, and every stable row of its range once.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "btree_read_fixture.hpp"
#include "core/concurrency/cond_var.hpp"
#include "runtime/coroutines.hpp"
#include "store_background_fixture.hpp"
#include "support/contents_difference.hpp"
#include "support/stress_seeds.hpp"

namespace {
namespace store_range_read_stress_test {

using serializer_test::disk_env_t;
using serializer_test::run_with_disk;
using store_background_test::row_doc;
using store_background_test::row_key;
using store_background_test::row_write;
using store_background_test::store_env_t;

// Key bytes to the row's JSON.
typedef std::map<std::string, std::string> rows_t;

// One write, in the order of the store's write tokens, which is the order in which reads see them.
struct change_t {
  std::string key;
  // Absent for a deletion.
  std::optional<std::string> json;
};

struct stress_case_t {
  // The memory budget of the store's cache.
  int64_t cache_bytes;
  // Rows are numbered from 0 up to four times this; every fourth is a stable row.
  int stable_rows;
  int initial_churn;
  int writers;
  int readers;
  // The writers stop after this many writes in all.
  size_t changes;
};

// What the readers did, over all seeds of a case.
struct coverage_t {
  size_t reads = 0;
  size_t backward_reads = 0;
  size_t resumed_batches = 0;
  // Stable rows that lay in another leaf at the end of a run than at its start.
  size_t stable_rows_moved = 0;
};

class stress_run_t {
 public:
  stress_run_t(store_env_t *env, const stress_case_t &c, uint32_t seed, coverage_t *coverage)
      : env_(env), case_(c), rng_(seed), coverage_(coverage) {}

  void run() {
    for (int i = 0; i < case_.stable_rows; ++i) {
      stable_.insert(row_key(4 * i).as_string());
      write(&rng_, 4 * i, false);
    }
    for (int i = 0; i < case_.initial_churn; ++i) write(&rng_, churn_row(&rng_), false);

    const std::map<std::string, block_id_t> leaves_before = stable_leaves();
    int running = case_.writers + case_.readers;
    cond_t all_done;
    const auto spawn = [&](std::function<void()> fn) {
      coro_t::spawn_sometime([fn = std::move(fn), &running, &all_done]() {
        fn();
        if (--running == 0)
          all_done.pulse();
      });
    };
    const size_t end = log_.size() + case_.changes;
    for (int w = 0; w < case_.writers; ++w) {
      spawn([this, seed = static_cast<uint32_t>(rng_()), end]() {
        std::mt19937 rng(seed);
        while (log_.size() < end && !testing::Test::HasFailure()) {
          if (rng() % 16 == 0) {
            // A run of neighbouring rows, all deleted (their leaves empty until they merge) or all written.
            const bool deleting = rng() % 2 == 0;
            const int first = churn_row(&rng);
            for (int n = first; n < first + 40 && n < 4 * case_.stable_rows; ++n) {
              if (n % 4 != 0)
                write(&rng, n, deleting);
            }
          } else {
            write(&rng, churn_row(&rng), rng() % 5 < 2);
          }
          for (uint32_t n = rng() % 4; n > 0; --n) coro_t::yield();
        }
        writers_stop_ = true;
      });
    }
    for (int r = 0; r < case_.readers; ++r) {
      spawn([this, seed = static_cast<uint32_t>(rng_())]() {
        std::mt19937 rng(seed);
        // The rows as of the reader's last read, replayed forward: its reads stand at ever later places.
        rows_t at_read;
        size_t replayed = 0;
        while (!writers_stop_ && !testing::Test::HasFailure()) read_once(&rng, &at_read, &replayed);
      });
    }
    all_done.wait_lazily_unordered();
    const std::map<std::string, block_id_t> leaves_after = stable_leaves();
    for (const auto &[key, leaf] : leaves_before) coverage_->stable_rows_moved += leaves_after.at(key) != leaf;

    rows_t now;
    for (const change_t &change : log_) apply_change(&now, change);
    std::map<std::string, std::string> in_store = env_->primary_tree(true).docs;
    EXPECT_EQ("", test_support::first_difference(now, in_store)) << "the store's rows are not its writes'";
  }

 private:
  // The leaf block each stable row lies in: a row whose leaf split or merged may lie in another one after.
  std::map<std::string, block_id_t> stable_leaves() {
    class leaf_ids_t : public depth_first_traversal_callback_t {
     public:
      explicit leaf_ids_t(const std::set<std::string> *stable) : stable_(stable) {}
      continue_bool_t visit_pair(scoped_key_value_t &&keyvalue, signal_t *) override {
        const std::string key = store_key_t(keyvalue.key()).as_string();
        if (stable_->count(key) != 0)
          leaves[key] = keyvalue.expose_buf().lock_or_null()->block_id();
        return continue_bool_t::CONTINUE;
      }
      std::map<std::string, block_id_t> leaves;

     private:
      const std::set<std::string> *stable_;
    } ids(&stable_);
    read_token_t token;
    std::unique_ptr<txn_t> txn;
    std::unique_ptr<real_superblock_t> superblock;
    cond_t never;
    env_->store()->open_superblock_for_read(&token, &txn, &superblock, &never, true);
    btree_depth_first_traversal(superblock.get(), key_range_t::universe(), &ids, access_t::read,
                                traversal_direction_t::forward, release_superblock_t::RELEASE, &never);
    return std::move(ids.leaves);
  }

  static void apply_change(rows_t *rows, const change_t &change) {
    if (change.json.has_value()) {
      (*rows)[change.key] = *change.json;
    } else {
      rows->erase(change.key);
    }
  }

  int churn_row(std::mt19937 *rng) const {
    const int n = static_cast<int>((*rng)() % (4 * case_.stable_rows));
    return n % 4 == 0 ? n + 1 + static_cast<int>((*rng)() % 3) : n;
  }

  // A write or a deletion of row n in a write of its own, logged once it has its token. A row's x is the number of
  // its write, so that every version of it differs.
  void write(std::mt19937 *rng, int n, bool deletion) {
    const size_t pad = (*rng)() % 3 == 0 ? 200 + (*rng)() % 6000 : (*rng)() % 60;
    write_token_t token;
    env_->store()->take_write_token(&token);
    std::optional<ql::datum_t> doc;
    if (deletion) {
      log_.push_back(change_t{row_key(n).as_string(), std::nullopt});
    } else {
      doc = row_doc(n, static_cast<int>(log_.size() + 1), pad);
      log_.push_back(change_t{row_key(n).as_string(), test_support::to_json(*doc)});
    }
    write_response_t response;
    cond_t never;
    env_->store()->write(region_map_t<binary_blob_t>(), row_write(n, doc), &response, write_durability_t::soft,
                         state_timestamp_t{log_.size()}, order_token_t(), &token, &never);
  }

  key_range_t random_range(std::mt19937 *rng) const {
    const int space = 4 * case_.stable_rows;
    const int a = static_cast<int>((*rng)() % space);
    const int b = std::min(space, a + 1 + static_cast<int>((*rng)() % (space / 3)));
    if ((*rng)() % 6 == 0)
      return key_range_t::universe();
    return key_range_t(key_range_t::closed, row_key(a), key_range_t::open, row_key(b));
  }

  // One read of a range through the store in batches, each past the last key of the one before; every batch is
  // checked against the rows as the writes before its token left them.
  void read_once(std::mt19937 *rng, rows_t *at_read, size_t *replayed) {
    const key_range_t range = random_range(rng);
    const sorting_t sorting = (*rng)() % 2 == 0 ? sorting_t::ASCENDING : sorting_t::DESCENDING;
    const uint64_t batch_rows = (*rng)() % 4 == 0 ? 1000000 : 1 + (*rng)() % 40;
    // Named in the checks and not traced across the read: the readers' coroutines share the trace of their thread.
    const std::string read_text = std::string(sorting == sorting_t::ASCENDING ? "an ascending" : "a descending") +
                                  " read of " + key_range_to_string(range) + " in batches of " +
                                  std::to_string(batch_rows);
    std::vector<std::pair<std::string, std::string>> returned;
    key_range_t rest = range;
    for (int batch = 0;; ++batch) {
      ASSERT_LT(batch, 10000) << "the read makes no progress: " << read_text;
      // The client's next request comes after a while, in which the writers go on.
      for (uint32_t n = batch == 0 ? 0 : (*rng)() % 16; n > 0; --n) coro_t::yield();
      rget_read_t rget;
      rget.region = region_t(rest);
      rget.current_shard = region_t::universe();
      rget.table_name = "tbl";
      rget.batchspec = ql::batchspec_t::all().capped_at(batch_rows);
      rget.sorting = sorting;
      read_token_t token;
      env_->store()->take_read_token(&token);
      const size_t position = log_.size();
      read_response_t response;
      cond_t never;
      env_->store()->read(read_t(rget, ql::profile_flag_t::DONT_PROFILE, read_mode_t::SINGLE), &response, &token,
                          &never);
      SCOPED_TRACE(read_text);
      const read_test::rows_t rows = read_test::rows_of(std::get<rget_read_response_t>(response.response));
      coverage_->resumed_batches += batch > 0;

      // An answer without rows has no stream, and one that read the whole rest says so by its last key.
      const bool finished =
          !rows.last_key.has_value() ||
          *rows.last_key == (sorting == sorting_t::ASCENDING ? store_key_t::max() : store_key_t::min());
      key_range_t span = rest;
      if (!finished) {
        ASSERT_FALSE(rows.items.empty()) << "a batch stopped without a row";
        if (sorting == sorting_t::ASCENDING) {
          store_key_t next = *rows.last_key;
          ASSERT_TRUE(next.increment());
          span.right = key_range_t::right_bound_t(next);
          rest.left = next;
        } else {
          span.left = *rows.last_key;
          rest.right = key_range_t::right_bound_t(*rows.last_key);
        }
      }
      rows_t seen;
      for (const ql::rget_item_t &item : rows.items) {
        const std::string json = test_support::to_json(item.data);
        EXPECT_TRUE(seen.emplace(item.key.as_string(), json).second) << "a batch returned a row twice";
        returned.emplace_back(item.key.as_string(), json);
      }
      for (; *replayed < position; ++*replayed) apply_change(at_read, log_[*replayed]);
      rows_t expected;
      for (auto it = at_read->lower_bound(span.left.as_string());
           it != at_read->end() && span.contains_key(store_key_t(it->first)); ++it)
        expected.insert(*it);
      EXPECT_EQ("", test_support::first_difference(expected, seen))
          << "batch " << batch << " over " << key_range_to_string(span) << " after " << position << " writes";
      if (testing::Test::HasFailure() || finished || rest.is_empty())
        break;
    }
    SCOPED_TRACE(read_text);
    check_read(range, sorting, returned);
    ++coverage_->reads;
    coverage_->backward_reads += sorting == sorting_t::DESCENDING;
  }

  // Strict order, nothing outside the range, and every stable row of the range once.
  void check_read(const key_range_t &range, sorting_t sorting,
                  const std::vector<std::pair<std::string, std::string>> &returned) {
    std::set<std::string> stable_seen;
    for (size_t i = 0; i < returned.size(); ++i) {
      const std::string &key = returned[i].first;
      EXPECT_TRUE(range.contains_key(store_key_t(key))) << store_key_t(key).to_quoted_string() << " is outside";
      if (i > 0) {
        const std::string &before = returned[i - 1].first;
        EXPECT_TRUE(sorting == sorting_t::ASCENDING ? before < key : key < before)
            << store_key_t(key).to_quoted_string() << " came after " << store_key_t(before).to_quoted_string();
      }
      if (stable_.count(key) != 0) {
        EXPECT_TRUE(stable_seen.insert(key).second) << store_key_t(key).to_quoted_string() << " came twice";
      }
    }
    for (auto it = stable_.lower_bound(range.left.as_string());
         it != stable_.end() && range.contains_key(store_key_t(*it)); ++it) {
      EXPECT_EQ(1u, stable_seen.count(*it))
          << "the stable row " << store_key_t(*it).to_quoted_string() << " is missing";
    }
  }

  store_env_t *env_;
  const stress_case_t case_;
  std::mt19937 rng_;
  coverage_t *coverage_;
  std::set<std::string> stable_;
  std::vector<change_t> log_;
  bool writers_stop_ = false;
};

// Runs the case for the seeds [first, first + count) (QM_STORE_RANGE_READ_STRESS_SEEDS sets another count, and
// QM_STORE_RANGE_READ_STRESS_SEED runs that one seed alone), each over a fresh file. The interleaving also follows
// the disk, so a replay may take another course.
void run_seeds(const stress_case_t &c, uint32_t first, uint32_t count) {
  coverage_t coverage;
  for (uint32_t seed : test_support::stress_seeds("QM_STORE_RANGE_READ_STRESS", first, count)) {
    run_with_disk([&](disk_env_t *disk) {
      // On the pool's thread, where the checks run.
      SCOPED_TRACE(testing::Message() << "seed " << seed << " (QM_STORE_RANGE_READ_STRESS_SEED=" << seed
                                      << " replays it)");
      store_env_t env(disk, "store", update_sindexes_t::LEAVE_ALONE, true, region_t::universe(), c.cache_bytes);
      stress_run_t(&env, c, seed, &coverage).run();
    });
    if (testing::Test::HasFailure())
      return;
  }
  EXPECT_GT(coverage.reads, 0u);
  EXPECT_GT(coverage.backward_reads, 0u);
  EXPECT_GT(coverage.resumed_batches, 0u);
  EXPECT_GT(coverage.stable_rows_moved, 0u) << "no leaf of a stable row split or merged";
}

TEST(StoreRangeReadStress, EveryStableRowComesOnceWhileWritersChangeTheRowsAround) {
  run_seeds({64 << 20, 2000, 4000, 3, 3, 6000}, 1, 3);
}

// The cache holds few of the rows' blocks: the leaves and blobs of the reads' snapshots are evicted and
// read back.
TEST(StoreRangeReadStress, InASmallCacheEveryStableRowComesOnce) {
  run_seeds({1 << 20, 2000, 4000, 3, 3, 4000}, 101, 2);
}

}  // namespace store_range_read_stress_test
}  // namespace
