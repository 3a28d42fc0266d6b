// The loop of random bit flips and cuts over copies of a good file.

#include "serializer/log/random_spoiling.hpp"

#include <gtest/gtest.h>
#include <string.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>

#include "support/temp_dir.hpp"

namespace serializer_test {

std::vector<region_t> store_regions(const std::string &path, const data_file_layout_t &layout) {
  region_t lba_extents{"an LBA extent", {}};
  region_t superblocks{"an LBA superblock", {}};
  region_t block_headers{"a block header", {}};
  const int64_t entry_size = sizeof(lba_entry_t);
  for (const lba_shard_record_t &shard : layout.newest.lba_index_part.shards) {
    const int64_t current = shard.current_extent_offset, superblock = shard.superblock_offset;
    if (current != -1)
      lba_extents.ranges.emplace_back(current, (shard.current_extent_entry_count + 1) * entry_size);
    if (superblock == -1)
      continue;
    superblocks.ranges.emplace_back(superblock, 16 + 16 * shard.superblock_entry_count);
    for (int32_t k = 0; k < shard.superblock_entry_count; ++k) {
      lba_superblock_entry_t listed;
      memcpy(&listed, read_file_bytes(path, superblock + 16 + 16 * k, sizeof(listed)).data(), sizeof(listed));
      const int64_t offset = listed.offset, count = listed.lba_entries_count;
      lba_extents.ranges.emplace_back(offset, (count + 1) * entry_size);
    }
  }
  for (const auto &[id, entry] : layout.entries) {
    const int64_t offset = entry.offset;
    if (offset >= 0)
      block_headers.ranges.emplace_back(offset, 8);
  }
  std::vector<region_t> regions = {
      {"the static header", {{0, 48}}},
      {"a metablock slot", {{METABLOCK_SLOT_BYTES, layout.slot_count * METABLOCK_SLOT_BYTES}}},
      {"the file", {{0, file_size_of(path)}}}};
  for (const region_t *r : {&lba_extents, &superblocks, &block_headers}) {
    if (!r->ranges.empty())
      regions.push_back(*r);
  }
  return regions;
}

std::string unclean_ending(const test_support::child_result_t &r) {
  if (r.timed_out)
    return "it hung";
  if (r.err.find("Sanitizer") != std::string::npos || r.err.find("runtime error:") != std::string::npos)
    return "a sanitizer report";
  if (r.max_rss_kib > SPOILT_CHILD_MAX_RSS_KIB)
    return "it had " + std::to_string(r.max_rss_kib) + " KiB resident";
  if (r.exited && r.exit_code == 0)
    return r.err.find("used\n") != std::string::npos ? "" : "it ended before it used the file";
  if (r.exited && r.exit_code == 1)
    return "";
  if (r.crashed() &&
      (r.err.find("Guarantee failed: [") != std::string::npos || r.err.find("Unreachable code: ") != std::string::npos))
    return "";
  return "no check stopped it";
}

namespace {

// Ids from here to the end of the 2^32 of a range are ids a store may hold, yet a file of a test's size cannot
// justify them.
constexpr uint64_t FAR_ID = uint64_t(1) << 20;
constexpr uint64_t RANGE_IDS = uint64_t(1) << 32;

// Whether the LBA of the file names an id that the store accepts but that lies far beyond what the file needs: the
// caches over a store keep the free list and the recencies of every id up to its end id, 16 bytes and one lookup
// each, and so would a real server over that file. A flipped bit of an LBA entry's id (the LBA extents carry no
// checksum) makes such an id; the loop does not run those cases.
bool names_far_valid_id(const std::string &path) {
  const std::optional<data_file_layout_t> layout = try_read_layout(path);
  if (!layout.has_value())
    return false;
  for (const auto &entry : layout->entries) {
    const uint64_t in_range = is_aux_block_id(entry.first) ? entry.first - FIRST_AUX_BLOCK_ID : entry.first;
    if (in_range >= FAR_ID && in_range < RANGE_IDS)
      return true;
  }
  return false;
}

}  // namespace

void spoil_randomly(const std::string &good_path, const std::string &name, const std::vector<region_t> &regions,
                    int flips, int cuts, const std::function<void(const std::string &dir)> &use) {
  const char *seed_text = getenv("QM_CORRUPTION_SEED");
  const uint32_t seed = seed_text != nullptr ? static_cast<uint32_t>(strtoul(seed_text, nullptr, 10)) : 19;
  const int64_t size = file_size_of(good_path);
  std::mt19937 rng(seed);
  int skipped = 0;
  for (int n = 0; n < flips + cuts; ++n) {
    test_support::temp_dir_t dir;
    const std::string path = dir.path() + "/" + name;
    std::filesystem::copy_file(good_path, path);
    std::string change;
    if (n < flips) {
      const region_t &region = regions[rng() % regions.size()];
      const std::pair<int64_t, int64_t> &range = region.ranges[rng() % region.ranges.size()];
      const int64_t at = range.first + static_cast<int64_t>(rng() % static_cast<uint64_t>(range.second));
      const int bit = static_cast<int>(rng() % 8);
      change = "bit " + std::to_string(bit) + " of byte " + std::to_string(at) + " (in " + region.what + ")";
      std::string byte = read_file_bytes(path, at, 1);
      byte[0] = static_cast<char>(byte[0] ^ (1 << bit));
      write_file_bytes(path, at, byte);
    } else {
      const int64_t cut = static_cast<int64_t>(rng() % static_cast<uint64_t>(size));
      change = "cut to " + std::to_string(cut) + " bytes";
      std::filesystem::resize_file(path, cut);
    }
    if (names_far_valid_id(path)) {
      ++skipped;
      continue;
    }
    const test_support::child_result_t r = test_support::run_in_child([&] { use(dir.path()); }, SPOILT_CHILD_TIMEOUT);
    EXPECT_EQ("", unclean_ending(r)) << "seed " << seed << ", case " << n << ": " << change << "\n" << r.err;
  }
  // The cases left out must stay few, or the loop would try little.
  EXPECT_LE(skipped, (flips + cuts) / 20) << "seed " << seed;
}

}  // namespace serializer_test
