// Tests of LBA garbage collection: when a shard is collected (the size and density thresholds), that collection
// keeps the LBA bounded while the same blocks are rewritten with index writes running beside it, and that the
// replay after a collection, and after one stopped by shutdown, gives every block its newest entry.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "serializer/log/lba/lba_list.hpp"
#include "serializer/log/lba/lba_test_util.hpp"

namespace {
namespace lba_gc_test {

using lba_test::AUX;
using lba_test::BIG_EXTENT;
using lba_test::image;
using lba_test::lba_file_t;
using lba_test::lba_store_t;
using lba_test::op_t;
using lba_test::SMALL_EXTENT;
using lba_test::value_t;

// Rewrites random ids among 0, 4, ... below 4 * ids (shard 0 only) in index writes of 500 that do not consider a
// collection, until considering one starts it; listed is shard 0's count of listed extents then.
void write_until_collection_starts(lba_file_t *f, lba_store_t *store, std::mt19937 *rng, block_id_t ids, int64_t *n,
                                   int64_t *listed) {
  while (true) {
    std::vector<op_t> ops;
    for (int i = 0; i < 500; ++i, ++*n) ops.push_back(op_t{4 * ((*rng)() % ids), image(*n)});
    f->write(store, ops, false);
    *listed = f->mb.member.shards[0].superblock_entry_count;
    store->lba()->consider_gc();
    if (store->lba()->is_any_gc_active())
      break;
    ASSERT_GT(200000, *n) << "no collection started";
  }
}

TEST(LbaGc, StartsOnlyPastTheThresholds) {
  struct case_t {
    const char *name;
    // Entries written to shard 0, over ids 0, 4, ... below 4000, before the ids below are set.
    int entries;
    block_id_t highest_id;
    block_id_t highest_aux_id;  // 0: none
    bool collected;
  };
  // With 2 MiB extents one listed extent holds 65535 entries; the shard is collected while the live ids of a
  // shard, (end_aux - 2^63) / 4 + end / 4, are at most half of that: 32767.
  const std::vector<case_t> cases = {
      {"no listed extent", 65000, 131067, 0, false},
      {"one listed extent, 32766 ids", 65700, 131064, 0, true},
      {"one listed extent, 32767 ids", 65700, 131067, 0, true},
      {"one listed extent, 32768 ids", 65700, 131071, 0, false},
      {"aux ids count too: 32767 ids", 65700, 131067, AUX, true},
      {"aux ids count too: 32768 ids", 65700, 131067, AUX + 4, false},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    lba_test::run_with_file(BIG_EXTENT, [&](lba_file_t *f) {
      {
        lba_store_t store(f);
        std::vector<op_t> ops = {op_t{c.highest_id, image(1)}};
        if (c.highest_aux_id != 0)
          ops.push_back(op_t{c.highest_aux_id, image(2)});
        for (int n = 0; n < c.entries; ++n) {
          ops.push_back(op_t{static_cast<block_id_t>(4 * (n % 1000)), image(n)});
          if (ops.size() == 2000) {
            f->write(&store, ops, false);
            ops.clear();
          }
        }
        f->write(&store, ops, false);
        EXPECT_FALSE(store.lba()->is_any_gc_active());
        store.lba()->consider_gc();
        EXPECT_EQ(c.collected, store.lba()->is_any_gc_active());
        store.wait_for_gc();
        // Only shard 0 has a listed extent.
        EXPECT_EQ(c.collected ? 1 : 0, store.stats()->pm_serializer_lba_gcs.get());
        if (c.collected) {
          // Its one listed extent is gone; a superblock listing nothing is not recorded.
          EXPECT_EQ(-1, f->mb.member.shards[0].superblock_offset);
          EXPECT_EQ(0, f->mb.member.shards[0].superblock_entry_count);
        } else {
          EXPECT_EQ(c.entries > 65535 ? 1 : 0, f->mb.member.shards[0].superblock_entry_count);
        }
      }
      f->expect_reopened_matches();
    });
  }
}

TEST(LbaGc, KeepsTheLogBoundedWhileBlocksAreRewritten) {
  lba_test::run_with_file(SMALL_EXTENT, [&](lba_file_t *f) {
    std::mt19937 rng(11);
    int64_t n = 0;
    int64_t max_lba_extents = 0;
    {
      lba_store_t store(f);
      bool seen_gc = false;
      int writes_during_gc = 0;
      // 400 ordinary and 40 aux ids, rewritten about 300 times each: without collection the log would take
      // 260 extents of 511 entries.
      for (int w = 0; w < 300; ++w) {
        std::vector<op_t> ops;
        for (int i = 0; i < 440; ++i, ++n) {
          const block_id_t id = rng() % 11 == 0 ? AUX + rng() % 40 : rng() % 400;
          ops.push_back(op_t{id, rng() % 10 == 0 ? value_t{-1, image(n).recency, 0} : image(n)});
        }
        const bool gc_running = store.lba()->is_any_gc_active();
        f->write(&store, ops);
        seen_gc = seen_gc || gc_running;
        writes_during_gc += gc_running ? 1 : 0;
        max_lba_extents = std::max(max_lba_extents, store.stats()->pm_serializer_lba_extents.get());
      }
      store.wait_for_gc();
      EXPECT_TRUE(seen_gc);
      EXPECT_LT(0, writes_during_gc);
      EXPECT_LE(8, store.stats()->pm_serializer_lba_gcs.get());
      // Per shard at most 16 listed extents before a collection, the ones it writes, a current extent and a
      // superblock extent or two.
      EXPECT_GE(100, max_lba_extents);
      EXPECT_GE(100, store.stats()->pm_extents_in_use.get());
      lba_test::expect_matches(store.lba(), f->model);
    }
    EXPECT_GE(static_cast<int64_t>(180 * SMALL_EXTENT), f->file->get_file_size());
    lba_store_t store(f);
    lba_test::expect_matches_after_gc(store.lba(), f->model);
  });
}

TEST(LbaGc, CollectionCopiesEveryLiveEntry) {
  lba_test::run_with_file(SMALL_EXTENT, [&](lba_file_t *f) {
    std::mt19937 rng(9);
    int64_t n = 0;
    {
      lba_store_t store(f);
      // Shard 0 only. Ids written once and never again, in pages apart from the rewritten ones (so that the walk
      // passes pages without entries), some of them deleted with their recency kept.
      std::vector<op_t> cold;
      for (block_id_t k = 0; k < 50; ++k, ++n) {
        cold.push_back(op_t{2 * 16384 + 4 * k, image(n)});
        cold.push_back(op_t{AUX + 16384 + 4 * k, image(n)});
      }
      for (block_id_t k = 50; k < 60; ++k, ++n) {
        cold.push_back(op_t{2 * 16384 + 4 * k, value_t{-1, image(n).recency, 0}});
        cold.push_back(op_t{AUX + 16384 + 4 * k, value_t{-1, repli_timestamp_t::invalid, 0}});
      }
      f->write(&store, cold, false);
      int64_t listed = 0;
      ASSERT_NO_FATAL_FAILURE(write_until_collection_starts(f, &store, &rng, 500, &n, &listed));
      store.wait_for_gc();
      EXPECT_EQ(1, store.stats()->pm_serializer_lba_gcs.get());
      EXPECT_GT(listed, f->mb.member.shards[0].superblock_entry_count);
      lba_test::expect_matches(store.lba(), f->model);
    }
    // Only the collection's copies are left of the cold entries. It copies the ids that have an image: deleted
    // ids are gone after the next start, their recency with them, and the end ids come from what remains.
    for (auto it = f->model.begin(); it != f->model.end();) {
      it = it->second.offset < 0 ? f->model.erase(it) : std::next(it);
    }
    f->expect_reopened_matches();
  });
}

TEST(LbaGc, ShutdownStopsACollectionThatStillReplaysRight) {
  lba_test::run_with_file(SMALL_EXTENT, [&](lba_file_t *f) {
    std::mt19937 rng(5);
    // Shard 0 holds 9001 ids, so that its collection passes a step boundary (8192 ids) before the end; it starts
    // once 36 extents are listed (36 * 511 / 2 >= 9001).
    const block_id_t highest = 4 * 9000;
    int64_t listed_before = 0;
    int64_t n = 0;
    {
      lba_store_t store(f);
      std::vector<op_t> first;
      for (block_id_t id = 0; id <= highest; id += 4, ++n) first.push_back(op_t{id, image(n)});
      f->write(&store, first);
      ASSERT_NO_FATAL_FAILURE(write_until_collection_starts(f, &store, &rng, 9001, &n, &listed_before));
      EXPECT_LE(36, listed_before);
      // The collection is queued and has not run yet: the shutdown stops it at its first step boundary.
    }
    // The stopped collection wrote its metablock but released no extent.
    EXPECT_LE(listed_before, f->mb.member.shards[0].superblock_entry_count);
    {
      lba_store_t store(f);
      lba_test::expect_matches(store.lba(), f->model);
      // The next collection runs to the end.
      std::vector<op_t> ops;
      for (int i = 0; i < 100; ++i, ++n) ops.push_back(op_t{4 * (rng() % 9001), image(n)});
      f->write(&store, ops);
      EXPECT_TRUE(store.lba()->is_any_gc_active());
      store.wait_for_gc();
      EXPECT_EQ(1, store.stats()->pm_serializer_lba_gcs.get());
      EXPECT_GT(listed_before, f->mb.member.shards[0].superblock_entry_count);
      lba_test::expect_matches(store.lba(), f->model);
    }
    f->expect_reopened_matches();
  });
}

}  // namespace lba_gc_test
}  // namespace
