// A randomized stress of a store's backfill while writers change its rows: rows small and large (the large ones in
// blobs below their leaves) are written and deleted with versions that count the writes, while the backfill hands
// its items and empty ranges to a consumer that pauses at random, in calls ended early by small memory budgets, in a
// cache large or small. Each call comes with the versions of the pass's snapshot, and every item must hold exactly
// the rows of its range at that version; the stream with the writes made after each call's version must give the
// store's final rows.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "backfill_test_peer.hpp"
#include "core/concurrency/cond_var.hpp"
#include "runtime/coroutines.hpp"
#include "store_background_fixture.hpp"
#include "support/stress_seeds.hpp"

namespace {
namespace store_backfill_stress_test {

using backfill_test::right_bound_t;
using serializer_test::disk_env_t;
using serializer_test::run_with_disk;
using store_background_test::row_doc;
using store_background_test::row_key;
using store_background_test::row_write;
using store_background_test::store_env_t;

// Key bytes to the row's stored serialization.
typedef std::map<std::string, std::vector<char>> rows_t;

// One write, in the order of the store's write tokens, which is the order of the versions it claims.
struct change_t {
  std::string key;
  // Absent for a deletion.
  std::optional<std::vector<char>> value;
};

void apply_change(rows_t *rows, const change_t &change) {
  if (change.value.has_value()) {
    (*rows)[change.key] = *change.value;
  } else {
    rows->erase(change.key);
  }
}

rows_t restricted(const rows_t &rows, const key_range_t &range) {
  rows_t out;
  for (auto it = rows.lower_bound(range.left.as_string()); it != rows.end(); ++it) {
    if (!range.contains_key(store_key_t(it->first)))
      break;
    out.insert(*it);
  }
  return out;
}

// The first key where the two differ, as a failure message; empty when they are equal.
std::string first_difference(const rows_t &expected, const rows_t &actual) {
  auto e = expected.begin();
  auto a = actual.begin();
  while (e != expected.end() || a != actual.end()) {
    if (a == actual.end() || (e != expected.end() && e->first < a->first))
      return store_key_t(e->first).to_quoted_string() + " is missing";
    if (e == expected.end() || a->first < e->first)
      return store_key_t(a->first).to_quoted_string() + " is there but should be absent";
    if (e->second != a->second)
      return store_key_t(e->first).to_quoted_string() + " has another value";
    ++e;
    ++a;
  }
  return "";
}

// The version that write n (from 1) claims for the whole store.
region_map_t<binary_blob_t> version_map(size_t n) {
  const std::string text = std::to_string(n);
  return region_map_t<binary_blob_t>(region_t::universe(), binary_blob_t(text.data(), text.size()));
}

struct stress_case_t {
  // The memory budget of the store's cache.
  int64_t cache_bytes;
  // Rows are drawn from this many keys.
  int key_space;
  int initial_rows;
  int writers;
  // The backfill reports the changes after the version of this write (none: a full backfill).
  bool since_a_reference;
};

// One run: the writers, and the backfill's calls from where the last one stopped until the key space is done; the run
// is also the calls' consumer.
class stress_run_t : public store_view_t::backfill_item_consumer_t {
 public:
  stress_run_t(store_env_t *source, const stress_case_t &c, uint32_t seed) : source_(source), case_(c), rng_(seed) {}

  void run() {
    for (int i = 0; i < case_.initial_rows; ++i) write(&rng_, false);
    const size_t reference = case_.since_a_reference ? log_.size() / 2 + rng_() % (log_.size() / 2) : 0;
    for (size_t i = 0; i < reference; ++i) apply_change(&at_reference_, log_[i]);

    int running = case_.writers;
    cond_t writers_done;
    for (int w = 0; w < case_.writers; ++w) {
      coro_t::spawn_sometime([this, seed = static_cast<uint32_t>(rng_()), &running, &writers_done]() {
        std::mt19937 rng(seed);
        while (!stop_) {
          write(&rng, rng() % 5 < 2);
          for (uint32_t n = rng() % 4; n > 0; --n) coro_t::yield();
        }
        if (--running == 0)
          writers_done.pulse();
      });
    }
    const size_t before = log_.size();
    backfill_test::arrived_pre_items_t no_pre_items({});
    cond_t never;
    for (int calls = 0; !testing::Test::HasFailure(); ++calls) {
      if (calls == 10000) {
        ADD_FAILURE() << "the backfill makes no progress";
        break;
      }
      key_range_t rest = key_range_t::universe();
      rest.left = threshold_.key();
      const int32_t budgets[] = {20000, 200000, INT32_MAX};
      backfill_memory_budget_t budget(budgets[rng_() % 3]);
      const region_map_t<state_timestamp_t> start_point(region_t(rest), state_timestamp_t{reference});
      if (source_->store()->produce_backfill_items(start_point, &no_pre_items, this, &budget, &never) ==
          continue_bool_t::CONTINUE)
        break;
    }
    EXPECT_TRUE(threshold_.unbounded);
    stop_ = true;
    writers_done.wait_lazily_unordered();
    EXPECT_GT(log_.size(), before + 100) << "the writers hardly ran beside the backfill";
    check_final_rows();
  }

  void accept_item(const region_map_t<binary_blob_t> &metainfo, backfill_item_t &&item) override {
    const size_t version = version_of(metainfo);
    check_item(item, version);
    rows_t delivered;
    for (const auto &e : item.pairs) {
      if (e.value.has_value())
        delivered[e.key.as_string()] = *e.value;
    }
    // Below the item, back to the last call, nothing changed since the reference.
    key_range_t gap;
    gap.left = threshold_.key();
    gap.right = right_bound_t(item.range.left);
    if (!gap.is_empty())
      calls_.push_back(call_t{gap, version, restricted(at_reference_, gap)});
    calls_.push_back(call_t{item.range, version, std::move(delivered)});
    threshold_ = item.range.right;
    pause();
  }

  void accept_empty_range(const region_map_t<binary_blob_t> &metainfo, const right_bound_t &new_threshold) override {
    EXPECT_LE(threshold_, new_threshold);
    key_range_t gap;
    gap.left = threshold_.key();
    gap.right = new_threshold;
    if (!gap.is_empty())
      calls_.push_back(call_t{gap, version_of(metainfo), restricted(at_reference_, gap)});
    threshold_ = new_threshold;
    pause();
  }

 private:
  // A span of the key space as one call of the backfill left it, at the call's version.
  struct call_t {
    key_range_t range;
    size_t version;
    rows_t rows;
  };

  // The item lies after the last call and holds exactly the rows of its range at the version.
  void check_item(const backfill_item_t &item, size_t version) {
    SCOPED_TRACE(testing::Message() << "the item " << key_range_to_string(item.range) << " at version " << version);
    EXPECT_LE(threshold_, right_bound_t(item.range.left));
    rows_t delivered;
    for (const auto &e : item.pairs) {
      EXPECT_TRUE(item.range.contains_key(e.key));
      if (e.value.has_value())
        delivered[e.key.as_string()] = *e.value;
    }
    EXPECT_EQ("", first_difference(restricted(state_at(version), item.range), delivered));
  }

  // A write or deletion of a random row in a write of its own; its version is the number of writes so far.
  void write(std::mt19937 *rng, bool deletion) {
    const int n = static_cast<int>((*rng)() % case_.key_space);
    const size_t pad = (*rng)() % 3 == 0 ? 200 + (*rng)() % 6000 : (*rng)() % 60;
    write_token_t token;
    source_->store()->take_write_token(&token);
    const size_t version = log_.size() + 1;
    std::optional<ql::datum_t> doc;
    if (deletion) {
      log_.push_back(change_t{row_key(n).as_string(), std::nullopt});
    } else {
      doc = row_doc(n, static_cast<int>(version), pad);
      log_.push_back(change_t{row_key(n).as_string(), backfill_test::stored_value(*doc)});
    }
    write_response_t response;
    cond_t never;
    source_->store()->write(version_map(version), row_write(n, doc), &response, write_durability_t::soft,
                            state_timestamp_t{version}, order_token_t(), &token, &never);
  }

  // Waits a while, as a consumer sending over a network would: mostly not at all, else for other coroutines'
  // turns or until the writers have made a number of changes.
  void pause() {
    const uint32_t r = rng_() % 16;
    if (r < 8)
      return;
    if (r < 14) {
      for (uint32_t n = 1 + rng_() % 40; n > 0; --n) coro_t::yield();
    } else {
      const size_t target = log_.size() + 10 + rng_() % 100;
      while (log_.size() < target && !stop_) coro_t::yield();
    }
  }

  size_t version_of(const region_map_t<binary_blob_t> &metainfo) {
    std::optional<size_t> version;
    metainfo.visit(region_t::universe(), [&](const region_t &, const binary_blob_t &blob) {
      const size_t v = std::stoul(std::string(static_cast<const char *>(blob.data()), blob.size()));
      EXPECT_TRUE(!version.has_value() || *version == v) << "one call claims two versions";
      version = v;
    });
    return version.value_or(0);
  }

  // The rows at a version, replayed forward: the backfill's passes stand at ever later versions.
  const rows_t &state_at(size_t version) {
    EXPECT_LE(replayed_, version) << "a pass stands at an older version than the one before";
    for (; replayed_ < version; ++replayed_) apply_change(&at_version_, log_[replayed_]);
    return at_version_;
  }

  // The calls' spans with the writes made after their versions give the rows the store holds now.
  void check_final_rows() {
    rows_t now;
    for (const change_t &change : log_) apply_change(&now, change);
    std::set<std::string> in_store;
    for (const auto &entry : source_->primary_tree(false).refs) in_store.insert(entry.first);
    std::set<std::string> logged;
    for (const auto &entry : now) logged.insert(entry.first);
    EXPECT_EQ(logged, in_store) << "the store's rows are not its writes'";
    rows_t rebuilt;
    for (call_t &call : calls_) {
      for (size_t i = call.version; i < log_.size(); ++i) {
        if (call.range.contains_key(store_key_t(log_[i].key)))
          apply_change(&call.rows, log_[i]);
      }
      rebuilt.insert(call.rows.begin(), call.rows.end());
    }
    EXPECT_EQ("", first_difference(now, rebuilt)) << "the backfill and the later writes miss the store's rows";
  }

  store_env_t *source_;
  const stress_case_t case_;
  std::mt19937 rng_;
  std::vector<change_t> log_;
  bool stop_ = false;
  rows_t at_reference_;
  size_t replayed_ = 0;
  rows_t at_version_;
  right_bound_t threshold_{store_key_t()};
  std::vector<call_t> calls_;
};

// Runs the case for the seeds [first, first + count) (QM_STORE_BACKFILL_STRESS_SEEDS sets another count, and
// QM_STORE_BACKFILL_STRESS_SEED runs that one seed alone), each over a fresh file. The interleaving also follows the
// disk, so a replay may take another course.
void run_seeds(const stress_case_t &c, uint32_t first, uint32_t count) {
  for (uint32_t seed : test_support::stress_seeds("QM_STORE_BACKFILL_STRESS", first, count)) {
    if (testing::Test::HasFailure())
      return;
    run_with_disk([&](disk_env_t *disk) {
      // On the pool's thread, where the checks run.
      SCOPED_TRACE(testing::Message() << "seed " << seed << " (QM_STORE_BACKFILL_STRESS_SEED=" << seed
                                      << " replays it)");
      store_env_t source(disk, "store", update_sindexes_t::LEAVE_ALONE, true, region_t::universe(), c.cache_bytes);
      stress_run_t(&source, c, seed).run();
    });
  }
}

TEST(StoreBackfillStress, EveryItemHoldsTheRowsOfItsVersion) { run_seeds({64 << 20, 8000, 6000, 3, false}, 1, 4); }

TEST(StoreBackfillStress, SinceAReferenceEveryItemHoldsTheRowsOfItsVersion) {
  run_seeds({64 << 20, 8000, 6000, 3, true}, 101, 4);
}

// The cache holds a sixth of the rows' blocks or so: pages that the passes' snapshots hold are evicted and read back.
TEST(StoreBackfillStress, InASmallCacheEveryItemHoldsTheRowsOfItsVersion) {
  run_seeds({1 << 20, 8000, 6000, 3, false}, 201, 2);
}

}  // namespace store_backfill_stress_test
}  // namespace
