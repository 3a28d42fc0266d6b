// Metadata files spoilt after a good run: chosen changes of the tree's blocks, each refused by its check at the
// opening or at the first read that meets it, and a seeded loop of random bit flips and cuts over the store's
// structures, the tree's nodes and the values' blocks, each of which must end in a clean refusal or a file that
// answers every read, never in a hang, a sanitizer report or a memory load out of proportion to the file.

#include <gtest/gtest.h>
#include <stddef.h>
#include <string.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/archive/stl_types.hpp"
#include "base/file_utils.hpp"
#include "btree/nodes/internal_node.hpp"
#include "btree/nodes/leaf_node.hpp"
#include "buffer_cache/alt.hpp"
#include "buffer_cache/cache_test_fixture.hpp"
#include "core/concurrency/cond_var.hpp"
#include "perfmon/core.hpp"
#include "persist/file.hpp"
#include "persist/metadata_blocks.hpp"
#include "persist/metadata_superblock.hpp"
#include "persist/metadata_value.hpp"
#include "serializer/log/random_spoiling.hpp"
#include "serializer/log/raw_data_file.hpp"
#include "serializer/serializer_test_util.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace file_corruption_test {

using serializer_test::disk_env_t;
typedef metadata_file_t::key_t<std::string> string_key_t;

constexpr int RECORDS = 120;

// The value of record i: inline in its leaf, in one blob block, or in many.
std::string value_of(int i) {
  static const size_t sizes[] = {12, 200, 900, 5000, 30000};
  return std::string(sizes[i % 5], static_cast<char>('a' + i % 26));
}

std::string key_of(int i) { return "record/" + std::to_string(1000 + i); }

// Runs fn with a metadata file of the directory opened, or created when `create` is set.
void with_metadata_file(const std::string &dir, bool create,
                        const std::function<void(metadata_file_t *, const signal_t *)> &fn) {
  serializer_test::run_with_disk_in(dir, [&](disk_env_t *disk) {
    perfmon_collection_t perfmon;
    cond_t never;
    const base_path_t base(disk->dir());
    std::unique_ptr<metadata_file_t> file;
    if (create) {
      create_temporary_directory(base);
      file = std::make_unique<metadata_file_t>(
          disk->io(), base, &perfmon, [](metadata_file_t::write_txn_t *, const signal_t *) {}, &never);
    } else {
      file = std::make_unique<metadata_file_t>(disk->io(), base, &perfmon, &never);
    }
    fn(file.get(), &never);
  });
}

// The good file: records of every size, written in several transactions, some rewritten and some erased, so that
// the tree has internal nodes and leaves and the values have blob trees.
class good_metadata_file_t {
 public:
  good_metadata_file_t() {
    with_metadata_file(dir_.path(), true, [](metadata_file_t *file, const signal_t *never) {
      for (int first = 0; first < RECORDS; first += 20) {
        metadata_file_t::write_txn_t txn(file, never);
        for (int i = first; i < first + 20; ++i) txn.write(string_key_t(key_of(i)), value_of(i), never);
      }
      metadata_file_t::write_txn_t txn(file, never);
      for (int i = 0; i < RECORDS; i += 7) txn.erase(string_key_t(key_of(i)), never);
      for (int i = 3; i < RECORDS; i += 11) txn.write(string_key_t(key_of(i)), value_of(i + 1), never);
    });
    layout_ = serializer_test::read_layout(path());
  }

  std::string path() const { return dir_.path() + "/metadata"; }
  const serializer_test::data_file_layout_t &layout() const { return layout_; }

 private:
  test_support::temp_dir_t dir_;
  serializer_test::data_file_layout_t layout_;
};

const good_metadata_file_t &good_file() {
  static const good_metadata_file_t file;
  return file;
}

// Opens the file and reads every record, all at once and one by one, then writes one.
void use_file(const std::string &dir) {
  with_metadata_file(dir, false, [](metadata_file_t *file, const signal_t *never) {
    fprintf(stderr, "opened\n");
    {
      metadata_file_t::read_txn_t txn(file, never);
      txn.read_many_bin(
          store_key_t(""),
          [](const std::string &, read_stream_t *s) {
            char buf[4096];
            while (s->read(buf, sizeof(buf)) > 0) {
            }
          },
          never);
      for (int i = 0; i < RECORDS; ++i) {
        txn.read_bin(
            string_key_t(key_of(i)).key,
            [](read_stream_t *s) {
              char buf[4096];
              while (s->read(buf, sizeof(buf)) > 0) {
              }
            },
            never);
      }
    }
    metadata_file_t::write_txn_t txn(file, never);
    txn.write(string_key_t(key_of(1)), std::string("rewritten"), never);
  });
  fprintf(stderr, "used\n");
}

// ---- Chosen changes of the tree's blocks.

// Where the tree's first record held in blob blocks lies: the root, the leftmost leaf, and the offset of the
// record's value (its blob reference) in the leaf's payload.
struct big_record_t {
  block_id_t root;
  block_id_t leaf;
  int value_offset;
};

big_record_t find_big_record(disk_env_t *disk) {
  big_record_t out;
  metadata_disk_superblock_t sb;
  memcpy(&sb, metadata_test::read_metadata_block(disk, METADATA_SUPERBLOCK_ID).data(), sizeof(sb));
  out.root = sb.root_block;
  block_id_t id = out.root;
  std::string node = metadata_test::read_metadata_block(disk, id);
  while (memcmp(node.data(), &internal_node_t::expected_magic, sizeof(block_magic_t)) == 0) {
    uint16_t first_pair;
    memcpy(&first_pair, node.data() + offsetof(internal_node_t, pair_offsets), sizeof(first_pair));
    memcpy(&id, node.data() + first_pair, sizeof(id));
    node = metadata_test::read_metadata_block(disk, id);
  }
  out.leaf = id;
  out.value_offset = -1;
  leaf_node_t header;
  memcpy(&header, node.data(), sizeof(header));
  for (int i = 0; i < header.num_pairs && out.value_offset == -1; ++i) {
    uint16_t position;
    memcpy(&position, node.data() + offsetof(leaf_node_t, pair_offsets) + 2 * i, sizeof(position));
    const int entry = position + (position < header.tstamp_cutpoint ? sizeof(repli_timestamp_t) : 0);
    const int value = entry + 1 + static_cast<uint8_t>(node[entry]);
    // A reference whose small size field holds the slot's length is one of a value held in blocks.
    if (static_cast<uint8_t>(node[value]) == METADATA_BLOB_MAXREFLEN)
      out.value_offset = value;
  }
  return out;
}

TEST(CorruptMetadataFile, ChosenChangesOfTheTreeStopAtTheirChecks) {
  struct case_t {
    const char *name;
    std::function<void(disk_env_t *disk, const big_record_t &record)> spoil;
    std::string message;
  };
  auto set_root = [](disk_env_t *disk, block_id_t root) {
    metadata_test::patch_metadata_block(disk, METADATA_SUPERBLOCK_ID, [root](char *payload) {
      memcpy(payload + offsetof(metadata_disk_superblock_t, root_block), &root, sizeof(root));
    });
  };
  auto patch_at = [](disk_env_t *disk, block_id_t id, int offset, const auto &value) {
    metadata_test::patch_metadata_block(disk, id,
                                        [&](char *payload) { memcpy(payload + offset, &value, sizeof(value)); });
  };
  const std::string leaf_check = "Guarantee failed: [HEADER_SIZE + OFFSET_SIZE * hi <= node->frontmost] leaf num_pairs";
  const std::vector<case_t> cases = {
      // A node the store has no image of, or an aux block, has no recency.
      {"a root the store has no image of", [&](disk_env_t *d, const big_record_t &) { set_root(d, 500000); },
       "Guarantee failed: [ret != repli_timestamp_t::invalid]"},
      {"a root of 2^40", [&](disk_env_t *d, const big_record_t &) { set_root(d, block_id_t(1) << 40); },
       "Guarantee failed: [ret != repli_timestamp_t::invalid]"},
      {"a value's block as the root", [&](disk_env_t *d, const big_record_t &) { set_root(d, FIRST_AUX_BLOCK_ID + 1); },
       "Guarantee failed: [ret != repli_timestamp_t::invalid]"},
      // A block that is no internal node is read as a leaf.
      {"the superblock as the root", [&](disk_env_t *d, const big_record_t &) { set_root(d, 0); }, leaf_check},
      {"a leaf with more pairs than its block holds",
       [&](disk_env_t *d, const big_record_t &r) {
         patch_at(d, r.leaf, offsetof(leaf_node_t, num_pairs), uint16_t{3000});
       },
       leaf_check + " 3000 too large"},
      {"a leaf entry inside the leaf's header",
       [&](disk_env_t *d, const big_record_t &r) {
         patch_at(d, r.leaf, offsetof(leaf_node_t, pair_offsets), uint16_t{5});
       },
       "Guarantee failed: [offset >= node->frontmost] leaf entry offset 5 out of range"},
      // The blob of a value: its length and its blocks.
      // The record's 900 bytes lie in one leaf, only as long as its content: read as the top of a taller tree, it
      // is not the whole block an internal node is.
      {"a value of 2^50 bytes",
       [&](disk_env_t *d, const big_record_t &r) { patch_at(d, r.leaf, r.value_offset + 1, int64_t(1) << 50); },
       "Guarantee failed: [block_size == lock_->cache()->max_block_size().value()]"},
      {"a value in block 0",
       [&](disk_env_t *d, const big_record_t &r) { patch_at(d, r.leaf, r.value_offset + 9, block_id_t{0}); },
       "A blob names block 0 as one of its blocks, which are aux blocks."},
      {"a value in the tree's root",
       [&](disk_env_t *d, const big_record_t &r) { patch_at(d, r.leaf, r.value_offset + 9, r.root); },
       "as one of its blocks, which are aux blocks."},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    test_support::temp_dir_t dir;
    std::filesystem::copy_file(good_file().path(), dir.path() + "/metadata");
    serializer_test::run_with_disk_in(dir.path(), [&](disk_env_t *disk) {
      const big_record_t record = find_big_record(disk);
      ASSERT_NE(-1, record.value_offset);
      c.spoil(disk, record);
    });
    const test_support::child_result_t r =
        test_support::run_in_child([&] { use_file(dir.path()); }, serializer_test::SPOILT_CHILD_TIMEOUT);
    EXPECT_TRUE(r.crashed()) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
  }
}

// ---- Random bit flips and cuts.

TEST(CorruptMetadataFile, RandomFlipsAndCutsEndCleanly) {
  const std::string path = good_file().path();
  const serializer_test::data_file_layout_t &layout = good_file().layout();
  std::vector<serializer_test::region_t> regions = serializer_test::store_regions(path, layout);
  serializer_test::region_t superblock{"the metadata superblock", {}};
  serializer_test::region_t nodes{"a node of the tree", {}};
  serializer_test::region_t values{"a block of a value", {}};
  for (const auto &[id, entry] : layout.entries) {
    const int64_t offset = entry.offset;
    if (offset < 0)
      continue;
    serializer_test::region_t *region = id == METADATA_SUPERBLOCK_ID ? &superblock
                                        : is_aux_block_id(id)        ? &values
                                                                     : &nodes;
    region->ranges.emplace_back(offset + 8, id == METADATA_SUPERBLOCK_ID ? 24 : entry.ser_block_size - 8);
  }
  ASSERT_FALSE(nodes.ranges.empty());
  ASSERT_FALSE(values.ranges.empty());
  for (const serializer_test::region_t &r : {superblock, nodes, values}) regions.push_back(r);
  serializer_test::spoil_randomly(path, "metadata", regions, 120, 8, use_file);
}

}  // namespace file_corruption_test
}  // namespace
