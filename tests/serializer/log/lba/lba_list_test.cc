// Tests of the LBA index over a real file: entries set, synced and replayed after reopening (ids of both ranges,
// ids of 2^32 and more beside the ids that share their low 32 bits), the inline area and its overflow into the
// shards, the exact bytes of LBA extents (header, entries, filler entries) and superblocks, and the refusal of
// corrupt records and oversized entries.

#include "serializer/log/lba/lba_list.hpp"

#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "serializer/log/lba/lba_test_util.hpp"
#include "support/child_process.hpp"

namespace {
namespace lba_list_test {

using lba_test::AUX;
using lba_test::BIG_EXTENT;
using lba_test::lba_file_t;
using lba_test::lba_store_t;
using lba_test::op_t;
using lba_test::SMALL_EXTENT;
using lba_test::value_t;

constexpr block_id_t TWO_32 = block_id_t(1) << 32;

value_t image(int64_t n) { return lba_test::image(n, 1000); }

const value_t DELETED{-1, repli_timestamp_t::invalid, 0};

// Little-endian bytes of an entry, built field by field as they must lie in the file.
std::vector<char> entry_bytes(uint32_t size, uint64_t id, uint64_t recency, int64_t offset) {
  std::vector<char> b(32, 0);
  memcpy(&b[4], &size, 4);
  memcpy(&b[8], &id, 8);
  memcpy(&b[16], &recency, 8);
  memcpy(&b[24], &offset, 8);
  return b;
}

std::vector<char> header_bytes() {
  std::vector<char> b(32, 0);
  memcpy(b.data(), "lbamagic", 8);
  return b;
}

void append(std::vector<char> *to, const std::vector<char> &bytes) {
  to->insert(to->end(), bytes.begin(), bytes.end());
}

// Random ops over ids of every kind: low ordinary ids, ids far apart up to the last of the 2^32 ordinary ids, aux
// ids low and high in their range; some ops delete.
class op_source_t {
 public:
  explicit op_source_t(uint32_t seed) : rng_(seed), n_(0) {
    for (block_id_t i = 0; i < 600; ++i) ids_.push_back(i);
    for (block_id_t i = 0; i < 200; ++i) ids_.push_back(AUX + i);
    for (block_id_t i : {TWO_32 - 1, TWO_32 - 16384 * 7 + 5, (block_id_t(1) << 31) + 17, AUX + TWO_32 - 3,
                         AUX + (block_id_t(1) << 30) + 2}) {
      ids_.push_back(i);
    }
  }

  std::vector<op_t> ops(size_t count) {
    std::vector<op_t> result;
    for (size_t i = 0; i < count; ++i) {
      const block_id_t id = ids_[rng_() % ids_.size()];
      ++n_;
      result.push_back(op_t{id, rng_() % 8 == 0 ? DELETED : image(n_)});
    }
    return result;
  }

  // Ids that are never set, next to ids that are, and ids beyond the ranges that share their low 32 bits with
  // ids that are.
  static std::vector<block_id_t> unset_ids() {
    return {600, TWO_32 - 2, 5 + TWO_32, AUX + 200, AUX + TWO_32 - 4, AUX + 5 + 2 * TWO_32};
  }

 private:
  std::mt19937 rng_;
  int64_t n_;
  std::vector<block_id_t> ids_;
};

TEST(LbaList, ReopeningReplaysEveryEntry) {
  for (uint64_t extent_size : {SMALL_EXTENT, BIG_EXTENT}) {
    SCOPED_TRACE(extent_size);
    lba_test::run_with_file(extent_size, [&](lba_file_t *f) {
      op_source_t source(7);
      std::mt19937 sizes(3);
      {
        lba_store_t store(f);
        // A new file loads without reading anything.
        EXPECT_TRUE(store.loaded_at_once());
        lba_test::expect_matches(store.lba(), f->model, op_source_t::unset_ids());
        for (int w = 0; w < 60; ++w) {
          std::vector<op_t> ops = source.ops(sizes() % 300);
          f->write(&store, ops);
        }
        lba_test::expect_matches(store.lba(), f->model, op_source_t::unset_ids());
      }
      // Reopened twice, so that appends after a reopening follow the replayed entries.
      for (int reopening = 0; reopening < 2; ++reopening) {
        lba_store_t store(f);
        EXPECT_FALSE(store.loaded_at_once());
        lba_test::expect_matches(store.lba(), f->model, op_source_t::unset_ids());
        for (int w = 0; w < 40; ++w) {
          std::vector<op_t> ops = source.ops(sizes() % 200);
          f->write(&store, ops);
        }
        lba_test::expect_matches(store.lba(), f->model, op_source_t::unset_ids());
      }
      lba_store_t store(f);
      lba_test::expect_matches(store.lba(), f->model, op_source_t::unset_ids());
    });
  }
}

TEST(LbaList, InlineAreaOverflowsIntoTheShards) {
  lba_test::run_with_file(BIG_EXTENT, [&](lba_file_t *f) {
    lba_store_t store(f);
    std::vector<op_t> ops;
    for (block_id_t id = 0; id < 112; ++id) ops.push_back(op_t{id, image(id)});
    store.index_write(ops);
    // An index write without ops keeps the inline entries.
    store.index_write({});
    EXPECT_EQ(112, f->mb.member.inline_lba_entries_count);
    for (const lba_shard_record_t &shard : f->mb.member.shards) {
      EXPECT_EQ(-1, shard.current_extent_offset);
      EXPECT_EQ(-1, shard.superblock_offset);
    }

    store.index_write({op_t{500, image(500)}});
    ASSERT_EQ(1, f->mb.member.inline_lba_entries_count);
    EXPECT_EQ(500u, f->mb.member.inline_lba_entries[0].block_id);
    EXPECT_EQ(image(500).offset, f->mb.member.inline_lba_entries[0].offset);
    for (int shard = 0; shard < 4; ++shard) {
      const lba_shard_record_t &record = f->mb.member.shards[shard];
      ASSERT_NE(-1, record.current_extent_offset) << shard;
      EXPECT_EQ(0, record.current_extent_offset % static_cast<int64_t>(BIG_EXTENT));
      // 28 entries, then 3 fillers to the end of the second 512-byte block.
      EXPECT_EQ(31, record.current_extent_entry_count) << shard;
      std::vector<char> expected = header_bytes();
      for (block_id_t id = shard; id < 112; id += 4) {
        const value_t v = image(id);
        append(&expected, entry_bytes(v.size, id, v.recency.value, v.offset));
      }
      for (int i = 0; i < 3; ++i) append(&expected, entry_bytes(0, UINT64_MAX, UINT64_MAX, -1));
      EXPECT_EQ(expected, lba_test::read_file(f->file.get(), record.current_extent_offset, 1024)) << shard;
    }
  });
}

TEST(LbaList, SyncFillsTheLastBlockWithFillerEntries) {
  lba_test::run_with_file(BIG_EXTENT, [&](lba_file_t *f) {
    {
      lba_store_t store(f);
      // 100 entries for shard 0 and 12 for shard 1 fill the inline area; the next entry moves them out.
      std::vector<op_t> ops;
      for (block_id_t k = 0; k < 100; ++k) ops.push_back(op_t{4 * k, image(k)});
      for (block_id_t k = 0; k < 12; ++k) ops.push_back(op_t{4 * k + 1, image(200 + k)});
      f->write(&store, ops);
      f->write(&store, {op_t{2, image(300)}});

      // 32 + 111 * 32 = 3584 bytes, 7 blocks; 12 entries of shard 1 take one block with 3 fillers.
      EXPECT_EQ(111, f->mb.member.shards[0].current_extent_entry_count);
      EXPECT_EQ(15, f->mb.member.shards[1].current_extent_entry_count);
      EXPECT_EQ(-1, f->mb.member.shards[2].current_extent_offset);
      EXPECT_EQ(0, f->mb.member.shards[2].current_extent_entry_count);
      std::vector<char> expected = header_bytes();
      for (block_id_t k = 0; k < 100; ++k) {
        append(&expected, entry_bytes(image(k).size, 4 * k, image(k).recency.value, image(k).offset));
      }
      for (int i = 0; i < 11; ++i) append(&expected, entry_bytes(0, UINT64_MAX, UINT64_MAX, -1));
      EXPECT_EQ(expected, lba_test::read_file(f->file.get(), f->mb.member.shards[0].current_extent_offset, 3584));
      // A sync with nothing new appends no filler.
      store.index_write({});
      EXPECT_EQ(111, f->mb.member.shards[0].current_extent_entry_count);
    }
    f->expect_reopened_matches();
  });
}

TEST(LbaList, InlineEntriesWinOnReplay) {
  lba_test::run_with_file(BIG_EXTENT, [&](lba_file_t *f) {
    {
      lba_store_t store(f);
      std::vector<op_t> older = {op_t{8, image(1)}, op_t{12, image(2)}, op_t{24, image(3)}, op_t{AUX + 8, image(4)}};
      for (block_id_t id = 100; older.size() < 113; ++id) older.push_back(op_t{id, image(id)});
      f->write(&store, older);
      // The first 112 are in shard extents now; these stay inline and are newer.
      const std::vector<op_t> newer = {op_t{8, image(50)}, op_t{20, image(51)}, op_t{20, image(52)}, op_t{24, DELETED},
                                       op_t{AUX + 8, image(53)}};
      f->write(&store, newer);
      ASSERT_EQ(6, f->mb.member.inline_lba_entries_count);
    }
    lba_store_t store(f);
    lba_test::expect_matches(store.lba(), f->model);
    EXPECT_EQ(image(50).offset, store.lba()->get_block_offset(8));
    EXPECT_EQ(image(52).offset, store.lba()->get_block_offset(20));
    EXPECT_EQ(-1, store.lba()->get_block_offset(24));
  });
}

TEST(LbaList, SuperblocksListTheFullExtents) {
  lba_test::run_with_file(SMALL_EXTENT, [&](lba_file_t *f) {
    {
      lba_store_t store(f);
      // Shard 0 only; every extent takes 511 entries.
      int64_t n = 0;
      std::vector<int64_t> full_extents;
      std::vector<int64_t> superblock_offsets;
      int64_t current = -1;
      while (superblock_offsets.size() < 32) {
        std::vector<op_t> ops;
        for (int i = 0; i < 112; ++i, ++n) ops.push_back(op_t{static_cast<block_id_t>(4 * (n % 1000)), image(n)});
        f->write(&store, ops, false);
        const lba_shard_record_t &record = f->mb.member.shards[0];
        if (current != -1 && record.current_extent_offset != current)
          full_extents.push_back(current);
        current = record.current_extent_offset;
        if (record.superblock_offset != -1 &&
            (superblock_offsets.empty() || superblock_offsets.back() != record.superblock_offset)) {
          superblock_offsets.push_back(record.superblock_offset);
          ASSERT_EQ(full_extents.size(), static_cast<size_t>(record.superblock_entry_count));
          // The superblock lists every full extent in order, with its entry count.
          const size_t size = (16 + 16 * full_extents.size() + 511) / 512 * 512;
          std::vector<char> expected(size, 0);
          memcpy(expected.data(), "lbasuper", 8);
          for (size_t k = 0; k < full_extents.size(); ++k) {
            const int64_t count = SMALL_EXTENT / 32 - 1;
            memcpy(&expected[16 + 16 * k], &full_extents[k], 8);
            memcpy(&expected[24 + 16 * k], &count, 8);
          }
          EXPECT_EQ(expected, lba_test::read_file(f->file.get(), record.superblock_offset, size))
              << full_extents.size();
        }
      }
      // Superblocks of up to 31 extents take 512 bytes each and are appended in one extent; the one of 32 takes
      // 1024 bytes, which the 512 bytes left cannot hold, so it starts a new superblock extent.
      for (size_t k = 1; k < 31; ++k) EXPECT_EQ(superblock_offsets[k - 1] + 512, superblock_offsets[k]) << k;
      EXPECT_EQ(0, superblock_offsets[0] % static_cast<int64_t>(SMALL_EXTENT));
      EXPECT_EQ(0, superblock_offsets[31] % static_cast<int64_t>(SMALL_EXTENT));
      EXPECT_NE(superblock_offsets[0], superblock_offsets[31]);
    }
    f->expect_reopened_matches();
  });
}

TEST(LbaList, ExtentStatisticCountsLiveExtents) {
  lba_test::run_with_file(SMALL_EXTENT, [&](lba_file_t *f) {
    int64_t in_use = 0;
    {
      lba_store_t store(f);
      EXPECT_EQ(0, store.stats()->pm_serializer_lba_extents.get());
      int64_t n = 0;
      for (int w = 0; w < 100; ++w) {
        std::vector<op_t> ops;
        for (int i = 0; i < 112; ++i, ++n) ops.push_back(op_t{static_cast<block_id_t>(n % 3000), image(n)});
        store.index_write(ops, false);
      }
      // Each shard's current extent, its superblock extent and its listed extents.
      for (const lba_shard_record_t &record : f->mb.member.shards) {
        in_use += (record.current_extent_offset != -1 ? 1 : 0) + (record.superblock_offset != -1 ? 1 : 0) +
                  record.superblock_entry_count;
      }
      EXPECT_LT(4, in_use);
      EXPECT_EQ(in_use, store.stats()->pm_serializer_lba_extents.get());
    }
    lba_store_t store(f);
    EXPECT_EQ(in_use, store.stats()->pm_serializer_lba_extents.get());
  });
}

// Opens a store from a metablock or file that was spoilt after a good run; the opening must stop the process
// with the given message.
struct corruption_t {
  const char *name;
  std::function<void(file_t *file, lba_metablock_mixin_t *member)> spoil;
  std::string expected;
};

TEST(LbaList, RefusesCorruptRecordsAndExtents) {
  const int64_t E = SMALL_EXTENT;
  const std::vector<corruption_t> cases = {
      {"inline count above 112", [](file_t *, lba_metablock_mixin_t *m) { m->inline_lba_entries_count = 113; },
       "Guarantee failed: [last_metablock->inline_lba_entries_count <= (static_cast<int32_t>(((4 * 1024LL) - 512) / "
       "sizeof(lba_entry_t)))]"},
      {"negative inline count", [](file_t *, lba_metablock_mixin_t *m) { m->inline_lba_entries_count = -1; },
       "negative inline LBA entry count -1"},
      {"current extent inside an extent",
       [](file_t *, lba_metablock_mixin_t *m) { m->shards[1].current_extent_offset += 512; },
       "not at the start of an extent after the first"},
      {"current extent in extent 0", [](file_t *, lba_metablock_mixin_t *m) { m->shards[1].current_extent_offset = 0; },
       "not at the start of an extent after the first"},
      {"current extent count above an extent's",
       [](file_t *, lba_metablock_mixin_t *m) { m->shards[1].current_extent_entry_count = 527; },
       "recorded with 527 entries; an extent holds 0 to 511"},
      {"current extent count that ends inside a block",
       [](file_t *, lba_metablock_mixin_t *m) { m->shards[1].current_extent_entry_count = 20; },
       "which do not end a 512-byte block"},
      {"current extent past the end of the file",
       [E](file_t *f, lba_metablock_mixin_t *m) {
         m->shards[1].current_extent_offset = (f->get_file_size() / E + 3) * E;
       },
       "reaches past the end of the file"},
      {"superblock count too large",
       [](file_t *, lba_metablock_mixin_t *m) { m->shards[0].superblock_entry_count = 1 << 30; },
       "extents; one holds 0 to 1023"},
      {"superblock crossing its extent",
       [E](file_t *, lba_metablock_mixin_t *m) {
         m->shards[0].superblock_offset = m->shards[0].superblock_offset / E * E + E - 512;
         m->shards[0].superblock_entry_count = 40;
       },
       "crosses the end of its extent"},
      {"superblock past the end of the file",
       [E](file_t *f, lba_metablock_mixin_t *m) { m->shards[0].superblock_offset = (f->get_file_size() / E + 2) * E; },
       "reaches past the end of the file"},
      {"superblock without its magic",
       [](file_t *f, lba_metablock_mixin_t *m) {
         std::vector<char> block = lba_test::read_file(f, m->shards[0].superblock_offset, 512);
         block[3] = 'X';
         lba_test::write_file(f, m->shards[0].superblock_offset, block);
       },
       "has no \"lbasuper\" magic"},
      {"listed extent that is no extent",
       [](file_t *f, lba_metablock_mixin_t *m) {
         std::vector<char> block = lba_test::read_file(f, m->shards[0].superblock_offset, 512);
         const int64_t bad = 12345;
         memcpy(&block[16], &bad, 8);
         lba_test::write_file(f, m->shards[0].superblock_offset, block);
       },
       "the listed extent of an LBA shard is at offset 12345"},
      {"extent header without its magic",
       [](file_t *f, lba_metablock_mixin_t *m) {
         std::vector<char> block = lba_test::read_file(f, m->shards[2].current_extent_offset, 512);
         block[0] = 'L';
         lba_test::write_file(f, m->shards[2].current_extent_offset, block);
       },
       "Guarantee failed: [memcmp(extent->header.magic, lba_magic, 8) == 0]"},
      {"oversized entry in an extent",
       [](file_t *f, lba_metablock_mixin_t *m) {
         std::vector<char> block = lba_test::read_file(f, m->shards[2].current_extent_offset, 512);
         const uint32_t size = 70000;
         memcpy(&block[32 + 4], &size, 4);
         lba_test::write_file(f, m->shards[2].current_extent_offset, block);
       },
       "Guarantee failed: [e->ser_block_size <= std::numeric_limits<uint16_t>::max()]"},
      {"oversized inline entry",
       [](file_t *, lba_metablock_mixin_t *m) { m->inline_lba_entries[0].ser_block_size = 65536; },
       "Guarantee failed: [e->ser_block_size <= std::numeric_limits<uint16_t>::max()]"},
  };
  for (const corruption_t &c : cases) {
    SCOPED_TRACE(c.name);
    test_support::child_result_t r = test_support::run_in_child([&] {
      lba_test::run_with_file(SMALL_EXTENT, [&](lba_file_t *f) {
        {
          lba_store_t store(f);
          // Shard 0 gets listed extents and a superblock; every shard has a current extent.
          int64_t n = 0;
          for (int w = 0; w < 12; ++w) {
            std::vector<op_t> ops;
            for (int i = 0; i < 112; ++i, ++n) {
              ops.push_back(op_t{static_cast<block_id_t>(i < 100 ? 4 * (n % 500) : n % 400), image(n)});
            }
            store.index_write(ops, false);
          }
          if (f->mb.member.shards[0].superblock_offset == -1 || f->mb.member.shards[2].current_extent_offset == -1 ||
              f->mb.member.inline_lba_entries_count == 0) {
            fprintf(stderr, "the good file lacks what the case spoils\n");
            exit(3);
          }
        }
        c.spoil(f->file.get(), &f->mb.member);
        lba_store_t store(f);
      });
    });
    EXPECT_TRUE(r.crashed()) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.expected)) << r.err;
  }
}

TEST(LbaList, RefusesOversizedEntries) {
  test_support::child_result_t r = test_support::run_in_child([] {
    lba_test::run_with_file(BIG_EXTENT, [&](lba_file_t *f) {
      lba_store_t store(f);
      store.index_write({op_t{3, value_t{4096, repli_timestamp_t{1}, 70000}}});
    });
  });
  EXPECT_TRUE(r.crashed());
  EXPECT_NE(std::string::npos, r.err.find("Guarantee failed: [ser_block_size <= std::numeric_limits<uint16_t>::max()]"))
      << r.err;
}

}  // namespace lba_list_test
}  // namespace
