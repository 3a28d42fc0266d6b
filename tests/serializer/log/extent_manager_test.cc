// Tests of the extent manager: allocation order, the extent filled ahead of an appended one, reference counts,
// trimming the file's tail, stale ids in the free queue, transactions, the opening of an existing file, the
// statistics, and the misuse checks.

#include "serializer/log/extent_manager.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "disk/file.hpp"
#include "perfmon/core.hpp"
#include "runtime/thread_pool.hpp"
#include "serializer/log/stats.hpp"
#include "support/child_process.hpp"

namespace {
namespace extent_manager_test {

constexpr int64_t EXTENT = 4096;

// A file that only has a size. Growing to at least a size rounds up to a multiple of the growth step, as the real
// file's step rule may grow a file further than asked.
class size_only_file_t : public file_t {
 public:
  explicit size_only_file_t(int64_t size, int64_t growth_step = 1) : size_(size), growth_step_(growth_step) {}

  int64_t get_file_size() override { return size_; }
  void set_file_size(int64_t new_size) override { size_ = new_size; }
  void set_file_size_at_least(int64_t size) override {
    if (size_ < size) {
      size_ = (size + growth_step_ - 1) / growth_step_ * growth_step_;
    }
  }
  void read_async(int64_t, size_t, void *, file_account_t *, linux_iocallback_t *) override {
    ADD_FAILURE() << "the extent manager never reads";
  }
  void write_async(int64_t, size_t, const void *, file_account_t *, linux_iocallback_t *, sync_mode_t) override {
    ADD_FAILURE() << "the extent manager never writes";
  }
  void writev_async(int64_t, size_t, std::vector<iovec> &&, file_account_t *, linux_iocallback_t *) override {
    ADD_FAILURE() << "the extent manager never writes";
  }
  void sync_async(file_account_t *, linux_iocallback_t *) override { ADD_FAILURE() << "the extent manager never syncs"; }
  void *create_account(int32_t, int32_t) override { return nullptr; }
  void destroy_account(void *) override {}
  bool self_check() override { return true; }
  bool coop_lock_and_check() override { return true; }
  void fill_ahead(int64_t offset, int64_t length) override {
    EXPECT_LE(offset + length, size_) << "only a range inside the file is filled";
    filled.push_back({offset, length});
  }

  // The ranges asked to be filled ahead, in order.
  std::vector<std::pair<int64_t, int64_t>> filled;

 private:
  int64_t size_;
  int64_t growth_step_;
};

// A manager over a fake file on a pool thread (the statistics live per thread).
struct em_env_t {
  explicit em_env_t(int64_t file_size, int64_t growth_step = 1, uint64_t extent_size = EXTENT)
      : file(file_size, growth_step),
        config{4096, extent_size},
        stats(std::make_unique<log_serializer_stats_t>(&collection)),
        em(&file, &config, stats.get()) {}

  int64_t in_use() { return stats->pm_extents_in_use.get(); }
  int64_t size_stat() { return stats->pm_bytes_in_use.get(); }

  size_only_file_t file;
  log_serializer_on_disk_static_config_t config;
  perfmon_collection_t collection;
  // On the heap: with its counters for every thread it is too large for a coroutine stack.
  std::unique_ptr<log_serializer_stats_t> stats;
  extent_manager_t em;
};

void on_pool(const std::function<void()> &fn) { run_in_thread_pool(fn, 1); }

// An open file whose reconstruction claimed exactly the given extent ids, with start_existing done.
std::vector<extent_ref_t> open_with_claimed(em_env_t *env, const std::vector<int64_t> &ids) {
  std::vector<extent_ref_t> refs;
  for (int64_t id : ids) {
    refs.push_back(env->em.reserve_extent(id * EXTENT));
  }
  env->em.start_existing(nullptr);
  return refs;
}

void release_all(extent_manager_t *em, std::vector<extent_ref_t> *refs) {
  for (extent_ref_t &ref : *refs) {
    if (ref.has()) {
      em->release_extent(std::move(ref));
    }
  }
}

TEST(ExtentManager, ReusesLowestFreeIdThenAppends) {
  on_pool([] {
    em_env_t env(10 * EXTENT);
    std::vector<extent_ref_t> refs = open_with_claimed(&env, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    EXPECT_EQ(0u, env.em.free_count());

    env.em.release_extent(std::move(refs[7]));
    env.em.release_extent(std::move(refs[3]));
    EXPECT_EQ(2u, env.em.free_count());
    EXPECT_EQ(10 * EXTENT, env.file.get_file_size()) << "freeing extents in the middle keeps the size";

    refs[3] = env.em.allocate_extent();
    refs[7] = env.em.allocate_extent();
    EXPECT_EQ(3 * EXTENT, refs[3].offset());
    EXPECT_EQ(7 * EXTENT, refs[7].offset());
    EXPECT_EQ(0u, env.em.free_count());

    extent_ref_t appended = env.em.allocate_extent();
    EXPECT_EQ(10 * EXTENT, appended.offset());
    EXPECT_EQ(12 * EXTENT, env.file.get_file_size()) << "the file takes in the next extent, filled ahead";
    env.em.release_extent(std::move(appended));
    release_all(&env.em, &refs);
  });
}

// An extent appended at the end has the next one filled ahead, the file growing to hold it where its growth step
// would not (a small file grows by one extent at a time); an extent reused from inside the file has none.
TEST(ExtentManager, AnAppendedExtentHasTheNextOneFilledAhead) {
  on_pool([] {
    em_env_t env(2 * EXTENT, 4 * EXTENT);
    std::vector<extent_ref_t> refs = open_with_claimed(&env, {0, 1});
    refs.push_back(env.em.allocate_extent());
    EXPECT_EQ(2 * EXTENT, refs.back().offset());
    EXPECT_EQ(4 * EXTENT, env.file.get_file_size());
    // The file's last extent: the file grows to hold the next one.
    refs.push_back(env.em.allocate_extent());
    EXPECT_EQ(3 * EXTENT, refs.back().offset());
    EXPECT_EQ(8 * EXTENT, env.file.get_file_size());
    refs.push_back(env.em.allocate_extent());
    EXPECT_EQ(4 * EXTENT, refs.back().offset());
    EXPECT_EQ(8 * EXTENT, env.file.get_file_size());

    env.em.release_extent(std::move(refs[1]));
    refs[1] = env.em.allocate_extent();
    EXPECT_EQ(1 * EXTENT, refs[1].offset());

    const std::vector<std::pair<int64_t, int64_t>> expected = {
        {3 * EXTENT, EXTENT}, {4 * EXTENT, EXTENT}, {5 * EXTENT, EXTENT}};
    EXPECT_EQ(expected, env.file.filled);
    release_all(&env.em, &refs);
  });
}

TEST(ExtentManager, TrimsFreeTailOfTheFile) {
  on_pool([] {
    em_env_t env(6 * EXTENT);
    std::vector<extent_ref_t> refs = open_with_claimed(&env, {0, 1, 2, 3, 4, 5});

    env.em.release_extent(std::move(refs[3]));
    EXPECT_EQ(6 * EXTENT, env.file.get_file_size());
    env.em.release_extent(std::move(refs[5]));
    EXPECT_EQ(5 * EXTENT, env.file.get_file_size());
    // Freeing 4 leaves 3, 4 and 5 free at the end: the file ends after extent 2.
    env.em.release_extent(std::move(refs[4]));
    EXPECT_EQ(3 * EXTENT, env.file.get_file_size());
    EXPECT_EQ(0u, env.em.free_count());
    EXPECT_EQ(3 * EXTENT, env.size_stat());

    // Trimmed ids are not handed out again as free ones: the next extents are appended in order.
    extent_ref_t a = env.em.allocate_extent();
    extent_ref_t b = env.em.allocate_extent();
    EXPECT_EQ(3 * EXTENT, a.offset());
    EXPECT_EQ(4 * EXTENT, b.offset());
    EXPECT_EQ(0u, env.em.free_count());
    env.em.release_extent(std::move(a));
    env.em.release_extent(std::move(b));
    release_all(&env.em, &refs);
  });
}

TEST(ExtentManager, StaleIdsOnlyMeansAppend) {
  on_pool([] {
    em_env_t env(5 * EXTENT);
    std::vector<extent_ref_t> refs = open_with_claimed(&env, {0, 1, 2, 3, 4});
    // One trimmed id is left in the queue as a stale one (one id is too few for a rebuild).
    env.em.release_extent(std::move(refs[4]));
    EXPECT_EQ(4 * EXTENT, env.file.get_file_size());
    EXPECT_EQ(0u, env.em.free_count());

    extent_ref_t again = env.em.allocate_extent();
    EXPECT_EQ(4 * EXTENT, again.offset());
    EXPECT_EQ(0u, env.em.free_count());
    extent_ref_t next = env.em.allocate_extent();
    EXPECT_EQ(5 * EXTENT, next.offset()) << "the stale id must be gone from the queue";
    env.em.release_extent(std::move(again));
    env.em.release_extent(std::move(next));
    release_all(&env.em, &refs);
  });
}

// Gives back a copied reference the way the data-block manager does: pushed into a transaction that commits.
void release_copy(extent_manager_t *em, extent_ref_t &&copy) {
  extent_transaction_t txn;
  em->begin_transaction(&txn);
  txn.push_extent(std::move(copy));
  em->end_transaction(&txn);
  em->commit_transaction(&txn);
}

// Random allocations and releases against a plain model: the lowest free id inside the file, else a new one at the
// end, with the next one taken into the file to be filled ahead; a release that frees the tail ends the file after
// the last extent in use. This exercises the stale ids and the queue rebuilds.
TEST(ExtentManager, MatchesModelUnderRandomUse) {
  on_pool([] {
    em_env_t env(EXTENT);
    std::vector<extent_ref_t> base = open_with_claimed(&env, {0});
    struct held_t {
      extent_ref_t ref;
      bool copy;
    };
    std::map<int64_t, std::vector<held_t> > held;  // id -> references
    std::set<int64_t> model_free;
    int64_t model_table = 1;
    int64_t model_size = EXTENT;
    int64_t counted = 1;  // references that are not copies
    std::mt19937 rng(7);

    for (int step = 0; step < 5000; ++step) {
      const bool allocate = held.empty() || rng() % 100 < 48;
      if (allocate) {
        int64_t expected;
        if (!model_free.empty()) {
          expected = *model_free.begin();
          model_free.erase(model_free.begin());
        } else {
          expected = model_table++;
          model_size = std::max(model_size, (expected + 2) * EXTENT);
        }
        extent_ref_t ref = env.em.allocate_extent();
        ASSERT_EQ(expected * EXTENT, ref.offset()) << "step " << step;
        ++counted;
        held[expected].push_back({std::move(ref), false});
        if (rng() % 4 == 0) {
          held[expected].push_back({env.em.copy_reference(held[expected].front().ref), true});
        }
      } else {
        auto it = held.begin();
        std::advance(it, rng() % held.size());
        const int64_t id = it->first;
        held_t &last = it->second.back();
        if (last.copy) {
          release_copy(&env.em, std::move(last.ref));
        } else {
          env.em.release_extent(std::move(last.ref));
          --counted;
        }
        it->second.pop_back();
        if (it->second.empty()) {
          held.erase(it);
          model_free.insert(id);
          const int64_t table_before = model_table;
          while (!model_free.empty() && *model_free.rbegin() == model_table - 1) {
            model_free.erase(model_table - 1);
            --model_table;
          }
          if (model_table != table_before)
            model_size = model_table * EXTENT;
        }
      }
      ASSERT_EQ(model_size, env.file.get_file_size()) << "step " << step;
      ASSERT_EQ(model_free.size(), env.em.free_count()) << "step " << step;
      ASSERT_EQ(env.file.get_file_size(), env.size_stat()) << "step " << step;
      ASSERT_EQ(counted, env.in_use()) << "step " << step;
    }
    for (auto &entry : held) {
      for (held_t &h : entry.second) {
        if (h.copy) {
          release_copy(&env.em, std::move(h.ref));
        } else {
          env.em.release_extent(std::move(h.ref));
        }
      }
    }
    EXPECT_EQ(EXTENT, env.file.get_file_size());
    EXPECT_EQ(1, env.in_use());
    release_all(&env.em, &base);
  });
}

TEST(ExtentManager, CopiedReferenceKeepsExtentInUse) {
  on_pool([] {
    em_env_t env(EXTENT);
    std::vector<extent_ref_t> refs = open_with_claimed(&env, {0});
    extent_ref_t a = env.em.allocate_extent();
    extent_ref_t keep = env.em.allocate_extent();
    extent_ref_t copy = env.em.copy_reference(a);
    EXPECT_EQ(a.offset(), copy.offset());

    env.em.release_extent(std::move(a));
    EXPECT_FALSE(a.has());
    EXPECT_EQ(0u, env.em.free_count());
    env.em.release_extent(std::move(copy));
    EXPECT_EQ(1u, env.em.free_count());
    extent_ref_t reused = env.em.allocate_extent();
    EXPECT_EQ(EXTENT, reused.offset());
    env.em.release_extent(std::move(reused));
    env.em.release_extent(std::move(keep));
    release_all(&env.em, &refs);
  });
}

TEST(ExtentManager, TransactionHoldsExtentsUntilCommit) {
  on_pool([] {
    em_env_t env(EXTENT);
    std::vector<extent_ref_t> refs = open_with_claimed(&env, {0});
    extent_ref_t a = env.em.allocate_extent();     // 1: freed into the transaction
    extent_ref_t b = env.em.allocate_extent();     // 2: a pushed copy, the original released at once
    extent_ref_t tail = env.em.allocate_extent();  // 3: keeps the others from being trimmed
    EXPECT_EQ(4, env.in_use());

    extent_transaction_t txn;
    env.em.begin_transaction(&txn);
    env.em.release_into_transaction(std::move(a), &txn);
    txn.push_extent(env.em.copy_reference(b));
    env.em.release_extent(std::move(b));
    env.em.end_transaction(&txn);
    EXPECT_EQ(2, env.in_use()) << "references counted out when they enter the transaction";
    EXPECT_EQ(0u, env.em.free_count()) << "nothing is free before the commit";
    extent_ref_t fresh = env.em.allocate_extent();
    EXPECT_EQ(4 * EXTENT, fresh.offset());

    env.em.commit_transaction(&txn);
    EXPECT_EQ(3, env.in_use()) << "the commit does not count again";
    EXPECT_EQ(2u, env.em.free_count());
    extent_ref_t r1 = env.em.allocate_extent();
    extent_ref_t r2 = env.em.allocate_extent();
    EXPECT_EQ(1 * EXTENT, r1.offset());
    EXPECT_EQ(2 * EXTENT, r2.offset());
    for (extent_ref_t *ref : {&r1, &r2, &fresh, &tail}) {
      env.em.release_extent(std::move(*ref));
    }
    release_all(&env.em, &refs);
  });
}

TEST(ExtentManager, StartExistingFreesUnclaimedExtents) {
  on_pool([] {
    em_env_t env(8 * EXTENT);
    std::vector<extent_ref_t> refs = open_with_claimed(&env, {0, 4, 1});
    EXPECT_EQ(2u, env.em.free_count());
    EXPECT_EQ(3, env.in_use());
    // 2 and 3 are free; the table has 5 slots, so extents 5..7 of the file are not tracked and get appended.
    std::vector<extent_ref_t> got;
    for (int i = 0; i < 3; ++i) {
      got.push_back(env.em.allocate_extent());
    }
    EXPECT_EQ(2 * EXTENT, got[0].offset());
    EXPECT_EQ(3 * EXTENT, got[1].offset());
    EXPECT_EQ(5 * EXTENT, got[2].offset());
    EXPECT_EQ(8 * EXTENT, env.file.get_file_size()) << "the untracked tail needs no growth";

    // The next trim cuts the untracked tail off.
    env.em.release_extent(std::move(got[2]));
    EXPECT_EQ(5 * EXTENT, env.file.get_file_size());
    EXPECT_EQ(5 * EXTENT, env.size_stat());
    release_all(&env.em, &got);
    release_all(&env.em, &refs);
  });
}

TEST(ExtentManager, StatisticsFollowReferencesAndFileSize) {
  on_pool([] {
    // The file grows in steps of four extents, further than asked.
    em_env_t env(EXTENT, 4 * EXTENT);
    EXPECT_EQ(EXTENT, env.size_stat());
    std::vector<extent_ref_t> refs = open_with_claimed(&env, {0});
    extent_ref_t a = env.em.allocate_extent();
    EXPECT_EQ(4 * EXTENT, env.file.get_file_size());
    EXPECT_EQ(4 * EXTENT, env.size_stat());
    extent_ref_t b = env.em.allocate_extent();
    extent_ref_t copy = env.em.copy_reference(b);
    EXPECT_EQ(3, env.in_use()) << "copies are not counted";
    release_copy(&env.em, std::move(copy));
    env.em.release_extent(std::move(b));
    EXPECT_EQ(2, env.in_use());
    EXPECT_EQ(2 * EXTENT, env.file.get_file_size());
    EXPECT_EQ(2 * EXTENT, env.size_stat());
    env.em.release_extent(std::move(a));
    release_all(&env.em, &refs);
    EXPECT_EQ(0, env.in_use());

    extent_manager_metablock_mixin_t mb;
    mb.reserved = 12345;
    env.em.fill_metablock(&mb);
    EXPECT_EQ(0, mb.reserved);
    mb.reserved = 12345;
    extent_manager_t::fill_initial_metablock(&mb);
    EXPECT_EQ(0, mb.reserved);
  });
}

TEST(ExtentManager, MoveLeavesSourceEmpty) {
  on_pool([] {
    em_env_t env(EXTENT);
    std::vector<extent_ref_t> refs = open_with_claimed(&env, {0});
    extent_ref_t a = env.em.allocate_extent();
    extent_ref_t b(std::move(a));
    EXPECT_FALSE(a.has());
    EXPECT_TRUE(b.has());
    extent_ref_t c;
    c = std::move(b);
    EXPECT_FALSE(b.has());
    EXPECT_EQ(EXTENT, c.offset());
    env.em.release_extent(std::move(c));
    release_all(&env.em, &refs);
  });
}

// Every misuse stops the process with a broken-invariant report naming the check.
TEST(ExtentManager, MisuseIsABrokenInvariant) {
  struct case_t {
    const char *name;
    std::function<void(em_env_t *)> misuse;
    std::string expected;
  };
  const std::vector<case_t> cases = {
      {"reference destroyed while holding an extent",
       [](em_env_t *env) { extent_ref_t leaked = env->em.allocate_extent(); },
       "Guarantee failed: [extent_offset_ == -1] "},
      {"offset of an empty reference", [](em_env_t *) { (void)extent_ref_t().offset(); },
       "Guarantee failed: [extent_offset_ != -1] "},
      {"moving from an empty reference",
       [](em_env_t *) {
         extent_ref_t empty;
         extent_ref_t moved(std::move(empty));
       },
       "Guarantee failed: [extent_offset_ != -1] "},
      {"releasing an empty reference", [](em_env_t *env) { env->em.release_extent(extent_ref_t()); },
       "Guarantee failed: [extent_offset_ != -1] "},
      {"reserving an extent already in use",
       [](em_env_t *env) {
         extent_ref_t first = env->em.reserve_extent(0);
         extent_ref_t second = env->em.reserve_extent(0);
       },
       "Guarantee failed: [state_ != state_in_use || extent_use_refcount == 0] "},
      {"reserving an offset inside an extent", [](em_env_t *env) { extent_ref_t r = env->em.reserve_extent(100); },
       "Extent offset 100 is not the start of an extent of the file"},
      {"reserving an offset past the file's end",
       [](em_env_t *env) { extent_ref_t r = env->em.reserve_extent(int64_t(1) << 50); },
       "is not the start of an extent of the file (file size 16384)"},
      {"reserving a negative offset", [](em_env_t *env) { extent_ref_t r = env->em.reserve_extent(-EXTENT); },
       "is not the start of an extent of the file"},
      {"transaction begun twice",
       [](em_env_t *env) {
         extent_transaction_t t;
         env->em.begin_transaction(&t);
         env->em.begin_transaction(&t);
       },
       "Guarantee failed: [state_ == uninitialized] "},
      {"transaction ended before it began",
       [](em_env_t *env) {
         extent_transaction_t t;
         env->em.end_transaction(&t);
       },
       "Guarantee failed: [state_ == begun] "},
      {"pushing into a transaction that is not begun",
       [](em_env_t *env) {
         extent_transaction_t t;
         env->em.release_into_transaction(env->em.allocate_extent(), &t);
       },
       "Guarantee failed: [state_ == begun] "},
      {"transaction committed before it ended",
       [](em_env_t *env) {
         extent_transaction_t t;
         env->em.begin_transaction(&t);
         env->em.commit_transaction(&t);
       },
       "Guarantee failed: [state_ == ended] "},
      {"moving into a reference that holds an extent",
       [](em_env_t *env) {
         extent_ref_t a = env->em.allocate_extent();
         extent_ref_t b = env->em.allocate_extent();
         a = std::move(b);
       },
       "Guarantee failed: [extent_offset_ == -1] "},
  };
  for (const case_t &c : cases) {
    test_support::child_result_t res = test_support::run_in_child([&] {
      on_pool([&] {
        em_env_t env(4 * EXTENT);
        c.misuse(&env);
      });
    });
    EXPECT_TRUE(res.crashed()) << c.name;
    EXPECT_NE(std::string::npos, res.err.find(c.expected)) << c.name << ": " << res.err;
  }
}

TEST(ExtentManager, ExtentSizeMustBeMultipleOf512) {
  test_support::child_result_t res = test_support::run_in_child([] { on_pool([] { em_env_t env(EXTENT, 1, 1000); }); });
  EXPECT_TRUE(res.crashed());
  EXPECT_NE(std::string::npos, res.err.find("Guarantee failed: [divides(512, extent_size)] ")) << res.err;
}

}  // namespace extent_manager_test
}  // namespace
