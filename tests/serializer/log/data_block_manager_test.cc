// The data-block manager's own parts: the read-ahead window, the table of extent entries, and the bookkeeping of
// the extents found while a file is opened (live blocks, garbage, old totals, giving emptied extents back, and the
// checks on what the index and the metablock claim). Placement, reads and collection on a real store are tested
// in data_block_gc_test.cc.

#include "serializer/log/data_block_manager.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "disk/file.hpp"
#include "perfmon/core.hpp"
#include "runtime/thread_pool.hpp"
#include "serializer/log/data_block_manager_read_ahead.hpp"
#include "serializer/log/extent_manager.hpp"
#include "serializer/log/gc_policy.hpp"
#include "serializer/log/stats.hpp"
#include "support/child_process.hpp"

namespace {
namespace data_block_manager_test {

constexpr int64_t MIB2 = 2097152;

// ---- the read-ahead window

// Packed blocks of the given sizes from relative offset 0: their boundaries.
std::vector<uint32_t> packed_boundaries(const std::vector<uint32_t> &sizes) {
  std::vector<uint32_t> boundaries{0};
  for (uint32_t size : sizes) boundaries.push_back(boundaries.back() + (size + 511) / 512 * 512);
  return boundaries;
}

TEST(DataBlockReadAheadWindowTest, Windows) {
  // 31 blocks of 4096 bytes, one of 3072, the wanted one of 2000 at 130048, then one of 4096 at 132096.
  std::vector<uint32_t> sizes(31, 4096);
  sizes.push_back(3072);
  sizes.push_back(2000);
  sizes.push_back(4096);
  const std::vector<uint32_t> around_span_end = packed_boundaries(sizes);
  ASSERT_EQ(130048u, around_span_end[32]);
  ASSERT_EQ(132096u, around_span_end[33]);

  struct case_t {
    const char *name;
    int64_t offset;
    uint32_t size;
    int64_t extent_size;
    std::vector<uint32_t> boundaries;
    int64_t start, end;
  };
  const int64_t x = 5 * MIB2;  // the extent's start
  const case_t cases[] = {
      {"a block crossing the span's end pulls the window to its end", x + 130048, 2000, MIB2, around_span_end, x,
       x + 132096},
      {"a block starting before the span is left out even though it ends inside", x + 132096, 4096, MIB2,
       around_span_end, x + 132096, x + 136192},
      {"the first block of the extent", x, 4096, MIB2, around_span_end, x, x + 132096},
      {"a lone block", x + 8192, 100, MIB2, {8192, 8704}, x + 8192, x + 8704},
      {"a span larger than the extent is cut to the extent", x + 4096, 4096, 16384,
       packed_boundaries({4096, 4096, 4096, 4096}), x, x + 16384},
      {"a sparse extent (only blocks the index pointed at) reads the gaps",
       x + 65536,
       4096,
       MIB2,
       {0, 65536, 200704, 204800},
       x,
       x + 200704},
      {"the window of a second span", x + 262144 + 4096, 4096, MIB2, packed_boundaries(std::vector<uint32_t>(80, 4096)),
       x + 262144, x + 327680},
      {"block boundaries off 512 are widened to 512 multiples", x + 700, 100, MIB2, {100, 700, 1300}, x, x + 1536},
  };
  for (const case_t &c : cases) {
    const std::pair<int64_t, int64_t> window =
        read_ahead_window(c.offset, c.size, c.extent_size, DATA_BLOCK_READ_AHEAD_SIZE, c.boundaries);
    EXPECT_EQ(c.start, window.first) << c.name;
    EXPECT_EQ(c.end, window.second) << c.name;
  }
}

TEST(DataBlockReadAheadWindowTest, RefusedInputs) {
  struct case_t {
    int64_t offset;
    uint32_t size;
    std::vector<uint32_t> boundaries;
    const char *expected;
  };
  const case_t cases[] = {
      {0, 4096, {}, "Guarantee failed: [!boundaries.empty()] "},
      {0, 0, {0, 4096}, "Guarantee failed: [ser_block_size > 0] "},
      {0, 4096, {0, MIB2 + 512}, "Guarantee failed: [boundaries.back() <= extent_size] "},
      // Only the end boundary: no block starts anywhere.
      {0, 4096, {0}, "Guarantee failed: [beg_it < end_it] "},
      // The wanted block is not among the boundaries: it would end past the window.
      {4096, 8192, {0, 4096, 8192}, "Guarantee failed: [end_ret >= block_offset + ser_block_size] "},
  };
  for (const case_t &c : cases) {
    test_support::child_result_t res = test_support::run_in_child(
        [&] { read_ahead_window(c.offset, c.size, MIB2, DATA_BLOCK_READ_AHEAD_SIZE, c.boundaries); });
    EXPECT_TRUE(res.crashed()) << c.expected;
    EXPECT_NE(std::string::npos, res.err.find(c.expected)) << res.err;
  }
}

// ---- the entries table

TEST(DataBlockEntryTableTest, PagesComeAndGo) {
  extent_entry_table_t<int> table;
  int a = 1, b = 2, c = 3;
  EXPECT_EQ(nullptr, table.get(0));
  EXPECT_EQ(nullptr, table.get(1ull << 40));
  // Clearing a slot that was never set allocates nothing.
  table.set(100000, nullptr);
  EXPECT_EQ(0u, table.page_array_size());

  table.set(3, &a);
  table.set(16383, &b);
  table.set(16384 * 5 + 7, &c);
  EXPECT_EQ(6u, table.page_array_size());
  EXPECT_EQ(&a, table.get(3));
  EXPECT_EQ(&b, table.get(16383));
  EXPECT_EQ(&c, table.get(16384 * 5 + 7));
  EXPECT_EQ(nullptr, table.get(16384 * 5 + 8));
  EXPECT_EQ(nullptr, table.get(16384 * 2));

  // The last page goes with its last entry, and so do the missing pages before it.
  table.set(16384 * 5 + 7, nullptr);
  EXPECT_EQ(1u, table.page_array_size());
  table.set(3, nullptr);
  EXPECT_EQ(&b, table.get(16383));
  EXPECT_EQ(1u, table.page_array_size());
  table.set(16383, nullptr);
  EXPECT_EQ(0u, table.page_array_size());
  EXPECT_EQ(nullptr, table.get(16383));
}

// ---- bookkeeping while a file is opened

constexpr int64_t EXTENT = 65536;

// A file that only has a size: the bookkeeping below does no I/O.
class size_only_file_t : public file_t {
 public:
  explicit size_only_file_t(int64_t size) : size_(size) {}
  int64_t get_file_size() override { return size_; }
  void set_file_size(int64_t new_size) override { size_ = new_size; }
  void set_file_size_at_least(int64_t size) override {
    if (size_ < size)
      size_ = size;
  }
  void read_async(int64_t, size_t, void *, file_account_t *, linux_iocallback_t *) override {
    ADD_FAILURE() << "unexpected read";
  }
  void write_async(int64_t, size_t, const void *, file_account_t *, linux_iocallback_t *, sync_mode_t) override {
    ADD_FAILURE() << "unexpected write";
  }
  void writev_async(int64_t, size_t, std::vector<iovec> &&, file_account_t *, linux_iocallback_t *) override {
    ADD_FAILURE() << "unexpected write";
  }
  void sync_async(file_account_t *, linux_iocallback_t *) override { ADD_FAILURE() << "unexpected sync"; }
  void *create_account(int32_t, int32_t) override { return nullptr; }
  void destroy_account(void *) override {}
  bool self_check() override { return true; }
  bool coop_lock_and_check() override { return true; }

 private:
  int64_t size_;
};

struct block_t {
  int64_t offset;
  uint32_t size;
};

// A data-block manager over a file of 8 extents, opened the way the log serializer opens one: extent 0 reserved,
// mark_live for every block, then the managers' start_existing.
struct opened_env_t {
  explicit opened_env_t(int64_t file_size = 8 * EXTENT)
      : file(file_size),
        config{4096, EXTENT},
        stats(std::make_unique<log_serializer_stats_t>(&collection)),
        em(&file, &config, stats.get()),
        extent0(em.reserve_extent(0)),
        dbm(&config, &em, nullptr, stats.get()) {}

  void open(const std::vector<block_t> &blocks, int64_t active_extent_offset) {
    dbm.begin_reconstruction();
    for (const block_t &b : blocks) dbm.mark_live(b.offset, b.size);
    dbm.end_reconstruction();
    data_block_manager_metablock_mixin_t mb{active_extent_offset};
    dbm.start_existing(&file, &mb);
    em.start_existing(nullptr);
  }

  void close() {
    EXPECT_TRUE(dbm.shutdown(nullptr));
    extent0.release();
  }

  int64_t old_total() { return stats->pm_serializer_old_total_block_bytes.get(); }
  int64_t old_garbage() { return stats->pm_serializer_old_garbage_block_bytes.get(); }
  int64_t data_extents() { return stats->pm_serializer_data_extents.get(); }

  // Drops the index's reference to a block in an index write of its own.
  void drop_index_reference(int64_t offset, bool commit = true) {
    extent_transaction_t txn;
    em.begin_transaction(&txn);
    dbm.mark_index_garbage(offset, &txn);
    em.end_transaction(&txn);
    if (commit)
      em.commit_transaction(&txn);
  }

  size_only_file_t file;
  log_serializer_on_disk_static_config_t config;
  perfmon_collection_t collection;
  // On the heap: with its counters for every thread it is too large for a coroutine stack.
  std::unique_ptr<log_serializer_stats_t> stats;
  extent_manager_t em;
  extent_ref_t extent0;
  data_block_manager_t dbm;
};

void on_pool(const std::function<void()> &fn) { run_in_thread_pool(fn, 1); }

TEST(DataBlockManagerTest, ReopenedExtentsBecomeOldAndEmptiedOnesAreGivenBack) {
  on_pool([] {
    opened_env_t env;
    // Extent 1: a full block and a small one; extent 2: one block; extent 3: the saved active extent.
    env.open({{EXTENT + 8192, 100}, {EXTENT, 4096}, {2 * EXTENT, 4096}, {3 * EXTENT + 4096, 4096}}, 3 * EXTENT);

    EXPECT_EQ(3, env.data_extents());
    // Extents 1 and 2 are old; nothing inside the claimed extents is free (4 to 7 lie past them).
    EXPECT_EQ(0u, env.em.free_count());
    EXPECT_EQ(2 * EXTENT, env.old_total());
    const int64_t garbage1 = EXTENT - 4096 - 512, garbage2 = EXTENT - 4096;
    EXPECT_EQ(garbage1 + garbage2, env.old_garbage());
    EXPECT_DOUBLE_EQ(static_cast<double>(garbage1 + garbage2) / (2 * EXTENT), env.dbm.garbage_ratio());
    EXPECT_TRUE(env.dbm.should_start_gc());
    EXPECT_FALSE(env.dbm.is_gc_active());

    data_block_manager_metablock_mixin_t mb{0};
    env.dbm.fill_metablock(&mb);
    EXPECT_EQ(3 * EXTENT, mb.active_extent_offset);

    // The small block of extent 1 becomes garbage: its aligned size joins the old garbage.
    env.drop_index_reference(EXTENT + 8192);
    EXPECT_EQ(2 * EXTENT, env.old_total());
    EXPECT_EQ(garbage1 + garbage2 + 512, env.old_garbage());
    EXPECT_EQ(0u, env.em.free_count());

    // Its last block: the extent leaves the old totals at once and is given back when the index write commits.
    extent_transaction_t txn;
    env.em.begin_transaction(&txn);
    env.dbm.mark_index_garbage(EXTENT, &txn);
    EXPECT_EQ(EXTENT, env.old_total());
    EXPECT_EQ(garbage2, env.old_garbage());
    EXPECT_EQ(2, env.data_extents());
    env.em.end_transaction(&txn);
    EXPECT_EQ(0u, env.em.free_count());
    env.em.commit_transaction(&txn);
    EXPECT_EQ(1u, env.em.free_count());
    // A free extent counts as space that collection could reuse.
    EXPECT_DOUBLE_EQ(static_cast<double>(garbage2) / (EXTENT + EXTENT), env.dbm.garbage_ratio());

    // The active extent is not given back when it empties: it is dealt with when retired.
    env.drop_index_reference(3 * EXTENT + 4096);
    EXPECT_EQ(2, env.data_extents());
    env.dbm.fill_metablock(&mb);
    EXPECT_EQ(3 * EXTENT, mb.active_extent_offset);

    env.dbm.disable_gc();
    EXPECT_FALSE(env.dbm.should_start_gc());

    // At shutdown the remaining extents stay with the file.
    const int64_t size = env.file.get_file_size();
    env.close();
    EXPECT_EQ(0, env.data_extents());
    EXPECT_EQ(size, env.file.get_file_size());
  });
}

TEST(DataBlockManagerTest, ActiveExtentWithoutIndexedBlocksAndNoActiveExtent) {
  on_pool([] {
    // The saved active extent holds nothing the index points at: it gets an entry of its own.
    opened_env_t env;
    env.open({{EXTENT, 4096}}, 2 * EXTENT);
    EXPECT_EQ(2, env.data_extents());
    EXPECT_EQ(EXTENT, env.old_total());
    data_block_manager_metablock_mixin_t mb{0};
    env.dbm.fill_metablock(&mb);
    EXPECT_EQ(2 * EXTENT, mb.active_extent_offset);
    env.close();
  });
  on_pool([] {
    opened_env_t env;
    env.open({{EXTENT, 4096}, {2 * EXTENT, 4096}}, -1);
    EXPECT_EQ(2 * EXTENT, env.old_total());
    data_block_manager_metablock_mixin_t mb{0};
    env.dbm.fill_metablock(&mb);
    EXPECT_EQ(-1, mb.active_extent_offset);
    env.close();
  });
  on_pool([] {
    // No block at all: no old extent, so the ratio is 0 and collection does not start.
    opened_env_t env;
    env.open({}, -1);
    EXPECT_EQ(0.0, env.dbm.garbage_ratio());
    EXPECT_FALSE(env.dbm.should_start_gc());
    env.close();
  });
}

TEST(DataBlockManagerTest, CollectionStartsOnlyAboveGarbageOfHalf) {
  on_pool([] {
    // Ten old extents of 16 blocks' room, each half full, so 80 of 160 blocks (50%) are garbage.
    opened_env_t env(12 * EXTENT);
    std::vector<block_t> blocks;
    for (int64_t extent = 1; extent <= 10; ++extent) {
      const int64_t count = 8;
      for (int64_t i = 0; i < count; ++i) blocks.push_back({extent * EXTENT + i * 4096, 4096});
    }
    env.open(blocks, 11 * EXTENT);
    EXPECT_EQ(10 * EXTENT, env.old_total());
    EXPECT_EQ(0.5, env.dbm.garbage_ratio());
    EXPECT_FALSE(env.dbm.should_start_gc());
    env.drop_index_reference(EXTENT);
    EXPECT_GT(env.dbm.garbage_ratio(), 0.5);
    EXPECT_TRUE(env.dbm.should_start_gc());
    env.close();
  });
}

TEST(DataBlockManagerTest, BlocksOfEverySizeAreFoundByTheirOffset) {
  on_pool([] {
    // Extent 1 holds blocks of many sizes, found out of order: several in one 4 KB stretch, some across two or more,
    // stretches with none. Extent 2 holds one block, so that extent 1 stays old when it empties.
    const std::vector<block_t> blocks = {
        {EXTENT + 20480, 8192}, {EXTENT, 100},          {EXTENT + 512, 512},    {EXTENT + 1024, 1024},
        {EXTENT + 2048, 2000},  {EXTENT + 4096, 4096},  {EXTENT + 8192, 3000},  {EXTENT + 11264, 5000},
        {EXTENT + 16384, 512},  {EXTENT + 40960, 4096}, {EXTENT + 61440, 4096}, {EXTENT + 17408, 512},
    };
    opened_env_t env;
    std::vector<block_t> found = blocks;
    found.push_back({2 * EXTENT, 4096});
    env.open(found, -1);
    int64_t garbage = env.old_garbage();
    // Dropped in an order of their own: each adds exactly its own aligned size to the garbage.
    const size_t order[] = {7, 0, 11, 3, 9, 1, 5, 10, 2, 8, 4, 6};
    for (size_t i : order) {
      env.drop_index_reference(blocks[i].offset);
      if (i != order[std::size(order) - 1]) {
        garbage += (blocks[i].size + 511) / 512 * 512;
        EXPECT_EQ(garbage, env.old_garbage()) << "the block at " << blocks[i].offset;
      }
    }
    // The last one emptied the extent, which left the old totals.
    EXPECT_EQ(EXTENT, env.old_total());
    env.close();
  });
}

TEST(DataBlockManagerTest, WhatTheIndexAndMetablockClaimIsChecked) {
  struct case_t {
    const char *name;
    std::vector<block_t> blocks;
    int64_t active_extent_offset;
    const char *expected;
  };
  const case_t cases[] = {
      {"a block running past its extent", {{2 * EXTENT - 512, 4096}}, -1, "does not lie inside its extent"},
      {"a block of size 0", {{EXTENT, 0}}, -1, "does not lie inside its extent"},
      {"two sizes at one offset",
       {{EXTENT, 4096}, {EXTENT, 100}},
       -1,
       "Guarantee failed: [it->block_size == _block_size] "},
      {"a block overlapping the next one",
       {{EXTENT + 4096, 4096}, {EXTENT + 512, 4096}},
       -1,
       "Guarantee failed: [it->relative_offset >= _relative_offset + aligned_value(_block_size)] "},
      {"a block overlapping the one before it",
       {{EXTENT, 4096}, {EXTENT + 1024, 100}},
       -1,
       "overlaps the block before it"},
      {"an active extent inside an extent", {{EXTENT, 4096}}, EXTENT + 4096, "which is not the start of a data extent"},
      {"the header extent as active extent", {{EXTENT, 4096}}, 0, "which is not the start of a data extent"},
      {"an active extent past the file", {{EXTENT, 4096}}, 100 * EXTENT, "is not the start of an extent of the file"},
  };
  for (const case_t &c : cases) {
    test_support::child_result_t res = test_support::run_in_child([&] {
      on_pool([&] {
        opened_env_t env;
        env.open(c.blocks, c.active_extent_offset);
      });
    });
    EXPECT_TRUE(res.crashed()) << c.name;
    EXPECT_NE(std::string::npos, res.err.find(c.expected)) << c.name << ": " << res.err;
  }
}

TEST(DataBlockManagerTest, MarkingBlocksThatAreNotThere) {
  struct case_t {
    const char *name;
    std::function<void(opened_env_t *)> misuse;
    const char *expected;
  };
  const case_t cases[] = {
      {"an offset between blocks", [](opened_env_t *env) { env->drop_index_reference(EXTENT + 512); },
       "No block starts at offset"},
      {"an offset past the last block", [](opened_env_t *env) { env->drop_index_reference(EXTENT + 8192); },
       "Guarantee failed: [it != block_infos.end()] "},
      {"an extent without entry", [](opened_env_t *env) { env->drop_index_reference(4 * EXTENT); },
       "Guarantee failed: [entry != nullptr] "},
      {"a block that is garbage already",
       [](opened_env_t *env) {
         env->drop_index_reference(EXTENT + 4096);
         env->drop_index_reference(EXTENT + 4096);
       },
       "Guarantee failed: [!entry->block_is_garbage(block_index)] "},
      {"a token dropped from a garbage block",
       [](opened_env_t *env) {
         env->drop_index_reference(EXTENT);
         env->dbm.mark_token_garbage(EXTENT);
       },
       "Guarantee failed: [!entry->block_is_garbage(block_index)] "},
  };
  for (const case_t &c : cases) {
    test_support::child_result_t res = test_support::run_in_child([&] {
      on_pool([&] {
        opened_env_t env;
        env.open({{EXTENT, 4096}, {EXTENT + 4096, 4096}, {2 * EXTENT, 4096}}, -1);
        c.misuse(&env);
      });
    });
    EXPECT_TRUE(res.crashed()) << c.name;
    EXPECT_NE(std::string::npos, res.err.find(c.expected)) << c.name << ": " << res.err;
  }
}

}  // namespace data_block_manager_test
}  // namespace
