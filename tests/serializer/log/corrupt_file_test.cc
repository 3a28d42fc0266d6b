// Data files spoilt after a good run: chosen changes of bytes and truncations, each refused by its own check with
// its message, and a seeded loop of random bit flips and cuts, each of which must end in a clean refusal or an
// open store that answers every lookup, never in a hang, a sanitizer report or an allocation out of all
// proportion to the file.

#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "serializer/log/log_store_fixture.hpp"
#include "serializer/log/random_spoiling.hpp"
#include "serializer/log/raw_data_file.hpp"
#include "serializer/log/versioned_blocks.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace corrupt_file_test {

using serializer_test::data_file_layout_t;
using serializer_test::disk_env_t;
using serializer_test::open_store_t;
using serializer_test::read_file_bytes;
using serializer_test::read_layout;
using serializer_test::rewrite_newest_metablock;
using serializer_test::write_file_bytes;

// Small extents, so that a small file has every structure: 511 entries fill an LBA extent, four blocks a data
// extent, and the first extent holds three metablock slots.
constexpr uint64_t EXTENT = 16384;
constexpr uint32_t BLOCK = 4096;
constexpr block_id_t AUX = FIRST_AUX_BLOCK_ID;
constexpr block_id_t ORDINARY_BLOCKS = 64;
constexpr block_id_t AUX_BLOCKS = 4;

std::string u64_bytes(uint64_t value) { return std::string(reinterpret_cast<const char *>(&value), 8); }

void truncate_file(const std::string &path, int64_t size) { std::filesystem::resize_file(path, size); }

// The good file, made once: ordinary blocks 0 to 63 and aux blocks 0 to 3 in data extents of which some hold
// garbage, blocks 60 to 63 deleted, every LBA shard with a current extent, shard 0 with a superblock listing a
// full extent, inline entries in the newest metablock, and the active data extent at the end of the file.
class good_file_t {
 public:
  good_file_t() {
    serializer_test::run_with_disk_in(dir_.path(), [](disk_env_t *env) {
      serializer_test::create_store(env, "good", log_serializer_on_disk_static_config_t{BLOCK, EXTENT});
      open_store_t store(env, "good");
      write_versions(&store, 0, ORDINARY_BLOCKS, 1);
      write_versions(&store, AUX, AUX + AUX_BLOCKS, 1);
      std::vector<index_write_op_t> deletions;
      for (block_id_t id = 60; id < ORDINARY_BLOCKS; ++id) deletions.emplace_back(id, block_token_t());
      store.index_write(deletions);
      write_versions(&store, 0, ORDINARY_BLOCKS / 2, 2);
      // Recencies alone, on shard 0: more entries than one LBA extent holds.
      for (uint64_t round = 0; round < 8; ++round) {
        std::vector<index_write_op_t> ops;
        for (uint64_t i = 0; i < 112; ++i) {
          ops.emplace_back(4 * (i % 15), std::nullopt, repli_timestamp_t{100 + round});
        }
        store.index_write(ops);
      }
      write_versions(&store, 0, 8, 3);
    });
    layout_ = read_layout(path());
  }

  std::string path() const { return dir_.path() + "/good"; }
  const data_file_layout_t &layout() const { return layout_; }

  // Whether the file has every structure the cases spoil.
  bool complete() const {
    const log_serializer_metablock_t &mb = layout_.newest;
    bool every_shard_current = true;
    for (const lba_shard_record_t &shard : mb.lba_index_part.shards) {
      every_shard_current = every_shard_current && shard.current_extent_offset != -1;
    }
    return layout_.newest_slot != -1 && every_shard_current && mb.lba_index_part.shards[0].superblock_offset != -1 &&
           mb.lba_index_part.inline_lba_entries_count > 0 && mb.data_block_manager_part.active_extent_offset != -1;
  }

 private:
  // Writes the versioned image of every id in [first, end) and points the ids at them, recency = version.
  static void write_versions(open_store_t *store, block_id_t first, block_id_t end, uint64_t version) {
    std::vector<std::pair<block_id_t, uint64_t>> images;
    for (block_id_t id = first; id < end; ++id) images.emplace_back(id, version);
    std::vector<block_token_t> tokens = store->write_images(images, BLOCK);
    std::vector<index_write_op_t> ops;
    for (size_t i = 0; i < images.size(); ++i) {
      std::optional<repli_timestamp_t> recency;
      if (!is_aux_block_id(images[i].first))
        recency = repli_timestamp_t{version};
      ops.emplace_back(images[i].first, tokens[i], recency);
    }
    store->index_write(ops);
  }

  test_support::temp_dir_t dir_;
  data_file_layout_t layout_;
};

const good_file_t &good_file() {
  static const good_file_t file;
  return file;
}

// What the store is asked once it is open: every id the good file holds, the recencies, and one more write.
void use_store(disk_env_t *env, const char *name) {
  open_store_t store(env, name);
  fprintf(stderr, "opened\n");
  for (block_id_t first : {block_id_t(0), AUX}) {
    const block_id_t count = first == AUX ? AUX_BLOCKS : ORDINARY_BLOCKS;
    for (block_id_t id = first; id < first + count; ++id) {
      store.ser.is_block_deleted(id);
      block_token_t token = store.ser.index_read(id);
      if (token.has())
        store.ser.block_read(token, store.account.get());
    }
  }
  // What a cache does at its start: every id below the end ids looked up, and the recencies loaded.
  for (block_id_t id = 0; id < store.ser.end_block_id(); ++id) store.ser.is_block_deleted(id);
  for (block_id_t id = AUX; id < store.ser.end_aux_block_id(); ++id) store.ser.is_block_deleted(id);
  store.ser.get_all_recencies(0, 1);
  std::vector<block_token_t> tokens = store.write_images({{3, 99}}, BLOCK);
  store.index_write({index_write_op_t(3, tokens[0], repli_timestamp_t{99})});
  fprintf(stderr, "used\n");
}

// Copies the good file, spoils the copy and opens it in a child process.
test_support::child_result_t open_spoilt(const std::function<void(const std::string &path)> &spoil) {
  test_support::temp_dir_t dir;
  const std::string path = dir.path() + "/db";
  std::filesystem::copy_file(good_file().path(), path);
  spoil(path);
  return test_support::run_in_child(
      [&] { serializer_test::run_with_disk_in(dir.path(), [](disk_env_t *env) { use_store(env, "db"); }); },
      serializer_test::SPOILT_CHILD_TIMEOUT);
}

// ---- Chosen corruptions.

enum class refusal_t { user_error, crash };

struct corruption_t {
  const char *name;
  std::function<void(const std::string &path, const data_file_layout_t &layout)> spoil;
  refusal_t refusal;
  std::string message;
};

// Changes the inline entry of the newest metablock that holds block 7's newest entry.
void spoil_inline_entry(const std::string &path, const data_file_layout_t &layout,
                        const std::function<void(lba_entry_t *)> &change) {
  rewrite_newest_metablock(path, layout, [&](log_serializer_metablock_t *mb) {
    lba_metablock_mixin_t *lba = &mb->lba_index_part;
    int newest = -1;
    for (int i = 0; i < lba->inline_lba_entries_count; ++i) {
      if (lba->inline_lba_entries[i].block_id == 7)
        newest = i;
    }
    ASSERT_NE(-1, newest);
    change(&lba->inline_lba_entries[newest]);
  });
}

// Changes the entry of the id in the LBA extent that holds its newest entry.
void spoil_extent_entry(const std::string &path, const data_file_layout_t &layout, block_id_t id,
                        const std::function<void(lba_entry_t *)> &change) {
  const int64_t position = layout.entry_positions.at(id);
  ASSERT_NE(-1, position) << "the newest entry of block " << id << " is inline";
  lba_entry_t e;
  memcpy(&e, read_file_bytes(path, position, sizeof(e)).data(), sizeof(e));
  change(&e);
  write_file_bytes(path, position, std::string(reinterpret_cast<const char *>(&e), sizeof(e)));
}

int64_t rounded_up_to_extent(int64_t size) {
  return (size + static_cast<int64_t>(EXTENT) - 1) / static_cast<int64_t>(EXTENT) * static_cast<int64_t>(EXTENT);
}

TEST(CorruptDataFile, ChosenCorruptionsAreRefusedByTheirChecks) {
  ASSERT_TRUE(good_file().complete());
  const data_file_layout_t &good = good_file().layout();
  // Block 7 was written last, into the active extent at the end of the file; block 9's newest entry lies in
  // shard 1's current extent; block 40's image is in an extent that no LBA extent shares.
  ASSERT_EQ(-1, good.entry_positions.at(7));
  ASSERT_NE(-1, good.entry_positions.at(9));
  const int64_t last_block = good.entries.at(7).offset;
  const int64_t block_40 = good.entries.at(40).offset;
  const lba_shard_record_t shard_1 = good.newest.lba_index_part.shards[1];
  const std::string reach_past = "past the end of the file";

  const std::vector<corruption_t> cases = {
      // The static header.
      {"empty file", [](const std::string &p, const data_file_layout_t &) { truncate_file(p, 0); },
       refusal_t::user_error, "This doesn't appear to be a Quillmoor data file."},
      {"cut inside the static header", [](const std::string &p, const data_file_layout_t &) { truncate_file(p, 100); },
       refusal_t::user_error, "This doesn't appear to be a Quillmoor data file."},
      {"extent size of 2^32",
       [](const std::string &p, const data_file_layout_t &) { write_file_bytes(p, 40, u64_bytes(uint64_t(1) << 32)); },
       refusal_t::crash, "The data file's static header gives an invalid extent size (4294967296)."},
      {"extent size of 2^40",
       [](const std::string &p, const data_file_layout_t &) { write_file_bytes(p, 40, u64_bytes(uint64_t(1) << 40)); },
       refusal_t::crash, "The data file's static header gives an invalid extent size (1099511627776)."},
      {"extent size that is no multiple of 512",
       [](const std::string &p, const data_file_layout_t &) { write_file_bytes(p, 40, u64_bytes(EXTENT + 1)); },
       refusal_t::crash, "Guarantee failed: [divides(512, extent_size)] "},
      {"extent size doubled",
       [](const std::string &p, const data_file_layout_t &) { write_file_bytes(p, 40, u64_bytes(2 * EXTENT)); },
       refusal_t::crash, "not at the start of an extent after the first"},
      {"block size of 0",
       [](const std::string &p, const data_file_layout_t &) { write_file_bytes(p, 32, u64_bytes(0)); },
       refusal_t::crash, "The data file's static header gives an invalid block size (0)."},
      // Truncations.
      {"cut to the static header", [](const std::string &p, const data_file_layout_t &) { truncate_file(p, 512); },
       refusal_t::crash, "Guarantee failed: [metablock_found] Could not find any valid metablock."},
      {"cut to the first extent", [](const std::string &p, const data_file_layout_t &) { truncate_file(p, EXTENT); },
       refusal_t::crash, reach_past},
      {"cut inside the last data extent",
       [last_block](const std::string &p, const data_file_layout_t &) { truncate_file(p, last_block + 512); },
       refusal_t::crash,
       "The LBA places block 7 at offset " + std::to_string(last_block) + " with size 4096, " + reach_past + " (" +
           std::to_string(last_block + 512) + " bytes)."},
      // Inline entries of the newest metablock.
      {"inline entry of block 2^32",
       [](const std::string &p, const data_file_layout_t &l) {
         spoil_inline_entry(p, l, [](lba_entry_t *e) { e->block_id = block_id_t(1) << 32; });
       },
       refusal_t::crash,
       "The LBA has an entry for block id 4294967296, outside the 2^32 ordinary and 2^32 aux ids of a store."},
      {"inline entry of aux block 2^32",
       [](const std::string &p, const data_file_layout_t &l) {
         spoil_inline_entry(p, l, [](lba_entry_t *e) { e->block_id = AUX + (block_id_t(1) << 32); });
       },
       refusal_t::crash, "The LBA has an entry for block id 9223372041149743104, outside"},
      {"inline entry of the null block id with an image",
       [](const std::string &p, const data_file_layout_t &l) {
         spoil_inline_entry(p, l, [](lba_entry_t *e) { e->block_id = NULL_BLOCK_ID; });
       },
       refusal_t::crash, "The LBA has an entry for block id 18446744073709551615, outside"},
      {"inline entry with an image but no size",
       [](const std::string &p, const data_file_layout_t &l) {
         spoil_inline_entry(p, l, [](lba_entry_t *e) { e->ser_block_size = 0; });
       },
       refusal_t::crash, "Guarantee failed: [ser_block_size != 0 || !offset.has_value()]"},
      {"inline entry past the end of the file",
       [](const std::string &p, const data_file_layout_t &l) {
         const int64_t beyond = rounded_up_to_extent(serializer_test::file_size_of(p)) + 4 * EXTENT;
         spoil_inline_entry(p, l, [beyond](lba_entry_t *e) { e->offset = beyond; });
       },
       refusal_t::crash, reach_past},
      {"inline entry in the first extent",
       [](const std::string &p, const data_file_layout_t &l) {
         spoil_inline_entry(p, l, [](lba_entry_t *e) { e->offset = 8192; });
       },
       refusal_t::crash, "inside the first extent, which holds the header and metablocks."},
      {"inline entry reaching past its extent",
       [block_40](const std::string &p, const data_file_layout_t &l) {
         const int64_t near_end = block_40 - block_40 % EXTENT + EXTENT - 512;
         spoil_inline_entry(p, l, [near_end](lba_entry_t *e) { e->offset = near_end; });
       },
       refusal_t::crash, "with size 4096 does not lie inside its extent."},
      {"inline entry inside another block",
       [block_40](const std::string &p, const data_file_layout_t &l) {
         spoil_inline_entry(p, l, [block_40](lba_entry_t *e) { e->offset = block_40 + 512; });
       },
       refusal_t::crash, "Guarantee failed: ["},
      {"inline entry at another block's place with another size",
       [block_40](const std::string &p, const data_file_layout_t &l) {
         spoil_inline_entry(p, l, [block_40](lba_entry_t *e) {
           e->offset = block_40;
           e->ser_block_size = 512;
         });
       },
       refusal_t::crash, "Guarantee failed: [it->block_size == _block_size]"},
      // The active data extent.
      {"active extent past the end of the file",
       [](const std::string &p, const data_file_layout_t &l) {
         const int64_t beyond = rounded_up_to_extent(serializer_test::file_size_of(p)) + 4 * EXTENT;
         rewrite_newest_metablock(p, l, [beyond](log_serializer_metablock_t *mb) {
           mb->data_block_manager_part.active_extent_offset = beyond;
         });
       },
       refusal_t::crash, "is not the start of an extent of the file"},
      {"active extent that is the header's",
       [](const std::string &p, const data_file_layout_t &l) {
         rewrite_newest_metablock(
             p, l, [](log_serializer_metablock_t *mb) { mb->data_block_manager_part.active_extent_offset = 0; });
       },
       refusal_t::crash, "which is not the start of a data extent."},
      {"active extent that is an LBA extent",
       [shard_1](const std::string &p, const data_file_layout_t &l) {
         rewrite_newest_metablock(p, l, [shard_1](log_serializer_metablock_t *mb) {
           mb->data_block_manager_part.active_extent_offset = shard_1.current_extent_offset;
         });
       },
       refusal_t::crash, "Guarantee failed: [state_ != state_in_use || extent_use_refcount == 0]"},
      // LBA extents.
      {"extent entry of block 2^33",
       [](const std::string &p, const data_file_layout_t &l) {
         spoil_extent_entry(p, l, 9, [](lba_entry_t *e) { e->block_id |= block_id_t(1) << 33; });
       },
       refusal_t::crash, "The LBA has an entry for block id 8589934601, outside"},
      {"extent entry past the end of the file",
       [](const std::string &p, const data_file_layout_t &l) {
         const int64_t beyond = rounded_up_to_extent(serializer_test::file_size_of(p));
         spoil_extent_entry(p, l, 9, [beyond](lba_entry_t *e) { e->offset = beyond; });
       },
       refusal_t::crash, "The LBA places block 9 at offset"},
      {"extent entry in the header's extent",
       [](const std::string &p, const data_file_layout_t &l) {
         spoil_extent_entry(p, l, 9, [](lba_entry_t *e) { e->offset = 512; });
       },
       refusal_t::crash, "The LBA places block 9 at offset 512, inside the first extent"},
      {"extent entry with an image but no size",
       [](const std::string &p, const data_file_layout_t &l) {
         spoil_extent_entry(p, l, 9, [](lba_entry_t *e) { e->ser_block_size = 0; });
       },
       refusal_t::crash, "Guarantee failed: [ser_block_size != 0 || !offset.has_value()]"},
      {"current LBA extent that is a data extent",
       [block_40](const std::string &p, const data_file_layout_t &l) {
         rewrite_newest_metablock(p, l, [block_40](log_serializer_metablock_t *mb) {
           mb->lba_index_part.shards[1].current_extent_offset = block_40 - block_40 % EXTENT;
         });
       },
       refusal_t::crash, "Guarantee failed: [memcmp(extent->header.magic, lba_magic, 8) == 0]"},
      {"listed LBA extent that is the shard's current extent",
       [](const std::string &p, const data_file_layout_t &l) {
         const lba_shard_record_t &shard_0 = l.newest.lba_index_part.shards[0];
         write_file_bytes(p, shard_0.superblock_offset + 16, u64_bytes(shard_0.current_extent_offset));
       },
       refusal_t::crash, "Guarantee failed: [state_ != state_in_use || extent_use_refcount == 0]"},
  };

  for (const corruption_t &c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::child_result_t r = open_spoilt([&](const std::string &path) { c.spoil(path, good); });
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(std::string::npos, r.err.find("opened\n")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
    if (c.refusal == refusal_t::user_error) {
      EXPECT_TRUE(r.exited && r.exit_code == 1) << r.err;
    } else {
      EXPECT_TRUE(r.crashed()) << r.err;
    }
  }
}

// ---- Memory in proportion to the file.

TEST(CorruptDataFile, ScatteredIdsCostMemoryInProportionToTheirEntries) {
  // A full LBA extent of a default-sized file whose 65535 entries name ids on pages of their own: deletions that
  // keep a recency, so no block image is needed. A page of the map for each would take 25 GB.
  constexpr int64_t EXTENT_2M = 2097152;
  constexpr int64_t ENTRIES = EXTENT_2M / sizeof(lba_entry_t) - 1;
  test_support::temp_dir_t dir;
  const std::string path = dir.path() + "/db";
  serializer_test::run_with_disk_in(dir.path(), [](disk_env_t *env) { serializer_test::create_store(env, "db"); });
  std::string extent(EXTENT_2M, '\0');
  memcpy(&extent[0], LBA_MAGIC, sizeof(LBA_MAGIC));
  for (int64_t k = 0; k < ENTRIES; ++k) {
    const lba_entry_t e = lba_entry_t::make(static_cast<block_id_t>(k) * 16384 * 4, repli_timestamp_t{7}, -1, 0);
    memcpy(&extent[(k + 1) * sizeof(lba_entry_t)], &e, sizeof(e));
  }
  write_file_bytes(path, EXTENT_2M, extent);
  rewrite_newest_metablock(path, read_layout(path), [](log_serializer_metablock_t *mb) {
    mb->lba_index_part.shards[0].current_extent_offset = EXTENT_2M;
    mb->lba_index_part.shards[0].current_extent_entry_count = static_cast<int32_t>(ENTRIES);
  });

  const test_support::child_result_t r = test_support::run_in_child(
      [&] {
        serializer_test::run_with_disk_in(dir.path(), [](disk_env_t *env) {
          open_store_t store(env, "db");
          fprintf(stderr, "end %llu\n", static_cast<unsigned long long>(store.ser.end_block_id()));
        });
      },
      serializer_test::SPOILT_CHILD_TIMEOUT);
  EXPECT_TRUE(r.exited && r.exit_code == 0) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("end " + std::to_string((ENTRIES - 1) * 16384 * 4 + 1) + "\n")) << r.err;
  EXPECT_LT(r.max_rss_kib, serializer_test::SPOILT_CHILD_MAX_RSS_KIB);
}

// ---- Random bit flips and cuts.

TEST(CorruptDataFile, RandomFlipsAndCutsEndCleanly) {
  ASSERT_TRUE(good_file().complete());
  serializer_test::spoil_randomly(
      good_file().path(), "db", serializer_test::store_regions(good_file().path(), good_file().layout()), 120, 16,
      [](const std::string &dir) {
        serializer_test::run_with_disk_in(dir, [](disk_env_t *env) { use_store(env, "db"); });
      });
}

}  // namespace corrupt_file_test
}  // namespace
