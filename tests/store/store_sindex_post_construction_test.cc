// The construction of a new index from a store's rows: a pass whose queued reports exceed the queue's memory budget
// drains them through the file in push order and stores the range still to build, a store closed after it resumes
// from that range, so does a store closed while its construction runs, writes made while the construction runs end
// up in the index exactly as in the rows, an index on an empty table is complete after one pass, and dropping the
// index ends the construction with its queue gone.

#include "store/store_sindex_post_construction.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "base/serializer_file_path.hpp"
#include "core/concurrency/cond_var.hpp"
#include "disk_queue/disk_backed_queue_wrapper.hpp"
#include "runtime/coroutines.hpp"
#include "store_background_fixture.hpp"

namespace {
namespace store_sindex_post_construction_test {

using serializer_test::disk_env_t;
using serializer_test::run_with_disk;
using store_background_test::row_doc;
using store_background_test::row_key;
using store_background_test::store_env_t;

// The files of index-construction queues left in the directory.
int queue_files(disk_env_t *disk) {
  int count = 0;
  for (const auto &entry : std::filesystem::directory_iterator(disk->dir())) {
    if (entry.path().filename().string().rfind("post_construction_", 0) == 0)
      ++count;
  }
  return count;
}

// Registers the queue for the range as the construction loop does, under the index block and the queue lock.
void register_queue(store_t *store, store_t::sindex_queue_t *queue, const key_range_t &range) {
  write_token_t token;
  store->take_write_token(&token);
  std::unique_ptr<txn_t> txn;
  std::unique_ptr<real_superblock_t> superblock;
  cond_t never;
  store->open_superblock_for_write(1, write_durability_t::soft, &token, &txn, &superblock, &never);
  buf_lock_t sindex_block(superblock->expose_buf(), superblock->get_sindex_block_id(), access_t::write);
  superblock->release();
  rwlock_in_line_t acq;
  store->enter_sindex_queue_lock(&sindex_block, &acq);
  acq.write_signal()->wait_lazily_unordered();
  store->add_sindex_queue(queue, range, &acq);
}

// Thirty changes of row 0 with documents of 300 KB queue about 18 MB of reports, more than twice the queue's memory
// budget. The pass builds row 0 only (more than 16 reports wait), applies the thirty reports in push order, so that
// only the last value is indexed, and drops the reports of rows it has not reached. Closed after that pass, the
// store resumes from the stored range and the index ends up matching the rows.
TEST(SindexPostConstruction, AQueueBeyondItsBudgetDrainsInOrderAndARestartResumesFromTheStoredRange) {
  run_with_disk([](disk_env_t *disk) {
    store_env_t env(disk);
    for (int n = 0; n < 1200; ++n) env.put(row_key(n), row_doc(n, n));
    const uuid_u id = env.create_unbuilt_index("x");

    perfmon_collection_t stats;
    auto queue = std::make_unique<store_t::sindex_queue_t>(
        disk->io(), serializer_file_path_t(base_path_t(disk->dir()), "post_construction_test"), &stats,
        POST_CONSTRUCTION_QUEUE_MEMORY);
    store_t::sindex_queue_t *queue_ptr = queue.get();
    register_queue(env.store(), queue_ptr, key_range_t::universe());
    for (int v = 1; v <= 30; ++v) env.put(row_key(0), row_doc(0, 10000 + v, 300000));
    env.put(row_key(700), row_doc(700, 20000));
    env.put(row_key(900), ql::datum_t());
    EXPECT_TRUE(queue_ptr->is_spilling());
    EXPECT_EQ(32u, queue_ptr->size());
    EXPECT_TRUE(env.index_tree("x").empty());

    key_range_t range = key_range_t::universe();
    qmo_protocol::post_construct_and_drain_queue(env.store()->drainer.lock(), id, &range,
                                                 POST_CONSTRUCTION_ROWS_PER_PASS, env.store(), std::move(queue));
    const key_range_t after_row_0(key_range_t::open, row_key(0), key_range_t::none, store_key_t());
    EXPECT_EQ(after_row_0, range);
    EXPECT_EQ(after_row_0, env.sindex("x")->pending_construction_range);
    const std::map<std::string, std::string> index = env.index_tree("x");
    ASSERT_EQ(1u, index.size());
    EXPECT_EQ(store_background_test::index_key(row_key(0)).as_string(), index.begin()->first);
    // The last of the thirty versions of the row.
    EXPECT_EQ(env.primary_tree(false).refs.at(row_key(0).as_string()), index.begin()->second);
    EXPECT_EQ(0, queue_files(disk));

    env.reopen();
    EXPECT_EQ(after_row_0, env.sindex("x")->pending_construction_range);
    start_sindex_post_construction(id, after_row_0, env.store(), env.store()->drainer.lock());
    EXPECT_TRUE(env.sindex("x")->pending_construction_range.is_empty());
    EXPECT_EQ(env.expected_index(), env.index_tree("x"));
    EXPECT_TRUE(env.store()->sindex_progress.empty());
    EXPECT_TRUE(env.store()->sindex_queues.empty());
    EXPECT_EQ(0, queue_files(disk));
  });
}

// Random writes, deletions included, to rows on both sides of the construction's progress while it runs: the
// finished index holds exactly the entries of the rows as they are, each with the row's own reference.
TEST(SindexPostConstruction, WritesDuringTheConstructionEndUpInTheIndexAsInTheRows) {
  run_with_disk([](disk_env_t *disk) {
    store_env_t env(disk);
    constexpr int ROWS = 1500;
    for (int n = 0; n < ROWS; ++n) env.put(row_key(n), row_doc(n, n % 50));
    const uuid_u id = env.create_unbuilt_index("x");

    cond_t done;
    coro_t::spawn_sometime([&, lock = env.store()->drainer.lock()] {
      start_sindex_post_construction(id, key_range_t::universe(), env.store(), lock);
      done.pulse();
    });
    std::mt19937 rng(3);
    int writes = 0;
    bool backfill_refused_while_running = false;
    // Writes go on until the construction is done, and a little longer.
    for (int after_done = 0; after_done < 20 && writes < 6000; ++writes) {
      const int n = rng() % ROWS;
      env.put(row_key(n), rng() % 5 == 0 ? ql::datum_t() : row_doc(n, rng() % 50, rng() % 3 == 0 ? 400 : 0));
      if (done.is_pulsed()) {
        ++after_done;
      } else if (writes > 0) {
        // The construction holds its place on the lock that backfills into the store wait for.
        backfill_refused_while_running = backfill_refused_while_running || !env.store()->is_backfill_allowed();
      }
    }
    done.wait_lazily_unordered();
    EXPECT_GT(writes, 20);
    EXPECT_TRUE(backfill_refused_while_running);
    EXPECT_TRUE(env.store()->is_backfill_allowed());
    EXPECT_TRUE(env.sindex("x")->pending_construction_range.is_empty());
    EXPECT_EQ(env.expected_index(), env.index_tree("x"));
    EXPECT_EQ(0, queue_files(disk));
  });
}

// The store is closed while the construction runs, after it has committed a pass or more: the stored range starts
// just after a multiple of 512 rows, and the construction resumed over it (clearing that range's entries first)
// completes the index.
TEST(SindexPostConstruction, AConstructionCutShortByClosingTheStoreResumesFromItsLastPass) {
  run_with_disk([](disk_env_t *disk) {
    store_env_t env(disk);
    constexpr int ROWS = 2500;
    for (int n = 0; n < ROWS; ++n) env.put(row_key(n), row_doc(n, n));
    const uuid_u id = env.create_unbuilt_index("x");
    coro_t::spawn_sometime([&, lock = env.store()->drainer.lock()] {
      start_sindex_post_construction(id, key_range_t::universe(), env.store(), lock);
    });
    // The test waits at the construction's own priority, taking turns with it, until it has stored its first pass.
    {
      with_priority_t at_the_constructions_priority(-2);
      int turns = 0;
      for (; turns < 10000000 && env.sindex("x")->pending_construction_range == key_range_t::universe(); ++turns)
        coro_t::yield();
      ASSERT_LT(turns, 10000000);
    }
    env.reopen();

    const key_range_t stored = env.sindex("x")->pending_construction_range;
    ASSERT_FALSE(stored.is_empty());
    bool after_a_pass = false;
    for (int passes = 1; passes * 512 <= ROWS; ++passes) {
      after_a_pass = after_a_pass || stored == key_range_t(key_range_t::open, row_key(passes * 512 - 1),
                                                           key_range_t::none, store_key_t());
    }
    EXPECT_TRUE(after_a_pass) << key_range_to_string(stored);
    EXPECT_TRUE(env.store()->sindex_queues.empty());
    EXPECT_EQ(0, queue_files(disk));

    start_sindex_post_construction(id, stored, env.store(), env.store()->drainer.lock());
    EXPECT_TRUE(env.sindex("x")->pending_construction_range.is_empty());
    EXPECT_EQ(env.expected_index(), env.index_tree("x"));
  });
}

TEST(SindexPostConstruction, AnIndexOnAnEmptyTableIsCompleteAfterOnePass) {
  run_with_disk([](disk_env_t *disk) {
    store_env_t env(disk);
    const uuid_u id = env.create_unbuilt_index("x");
    start_sindex_post_construction(id, key_range_t::universe(), env.store(), env.store()->drainer.lock());
    EXPECT_TRUE(env.sindex("x")->pending_construction_range.is_empty());
    EXPECT_TRUE(env.index_tree("x").empty());
    EXPECT_TRUE(env.store()->sindex_progress.empty());
  });
}

TEST(SindexPostConstruction, DroppingTheIndexEndsTheConstructionWithItsQueueGone) {
  run_with_disk([](disk_env_t *disk) {
    store_env_t env(disk);
    for (int n = 0; n < 3000; ++n) env.put(row_key(n), row_doc(n, n));
    const uuid_u id = env.create_unbuilt_index("x");
    cond_t done;
    coro_t::spawn_sometime([&, lock = env.store()->drainer.lock()] {
      start_sindex_post_construction(id, key_range_t::universe(), env.store(), lock);
      done.pulse();
    });
    // A few writes while the first passes run, then the drop.
    for (int n = 0; n < 50; ++n) env.put(row_key(n * 7), row_doc(n * 7, -n));
    cond_t never;
    env.store()->sindex_drop("x", &never);
    done.wait_lazily_unordered();
    EXPECT_TRUE(env.store()->sindex_progress.empty());
    EXPECT_TRUE(env.store()->sindex_queues.empty());
    EXPECT_EQ(0, queue_files(disk));
  });
}

}  // namespace store_sindex_post_construction_test
}  // namespace
