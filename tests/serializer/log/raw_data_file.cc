// Reading and spoiling data files byte by byte.

#include "serializer/log/raw_data_file.hpp"

#include <gtest/gtest.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "serializer/log/static_config.hpp"

namespace serializer_test {

namespace {

// Reads length bytes at offset into out; false when they do not all lie in the file.
bool read_within(const std::string &path, int64_t offset, int64_t length, std::string *out) {
  // Checking the length first keeps the subtraction from going negative, and subtracting instead
  // of adding keeps a huge offset from overflowing. In a file of 10000 bytes, 4096 bytes at 8192
  // are refused, since 8192 is above 5904.
  if (offset < 0 || length < 0 || length > file_size_of(path) || offset > file_size_of(path) - length)
    return false;
  *out = read_file_bytes(path, offset, static_cast<size_t>(length));
  return true;
}

// T is filled by a raw copy, so it must be a plain on-disk struct. On false, *out is untouched.
template <class T>
bool read_value(const std::string &path, int64_t offset, T *out) {
  std::string bytes;
  if (!read_within(path, offset, sizeof(T), &bytes))
    return false;
  memcpy(out, bytes.data(), sizeof(T));
  return true;
}

// Replays `count` entries of the LBA extent at offset into the layout; false when they do not lie in the file.
bool replay_extent(const std::string &path, int64_t offset, int64_t count, data_file_layout_t *layout) {
  std::string bytes;
  // The cap of 2^30 keeps the multiplication from overflowing on a spoilt count. The extra entry
  // size covers the start of the extent, which holds no entry: a count of 3 reads four and replays
  // 1 to 3.
  if (count < 0 || count >= (int64_t(1) << 30) ||
      !read_within(path, offset, (count + 1) * static_cast<int64_t>(sizeof(lba_entry_t)), &bytes))
    return false;
  for (int64_t i = 1; i <= count; ++i) {
    lba_entry_t e;
    memcpy(&e, bytes.data() + i * sizeof(lba_entry_t), sizeof(e));
    if (lba_entry_t::is_padding(&e))
      continue;
    // A later entry replaces an earlier one of the same id, so callers must replay extents from
    // oldest to newest.
    layout->entries[e.block_id] = e;
    layout->entry_positions[e.block_id] = offset + i * static_cast<int64_t>(sizeof(lba_entry_t));
  }
  return true;
}

}  // namespace

// The result has the full length even on failure, with zeros where nothing was read, because a
// function that returns a value cannot use ASSERT. Use read_within where the range may leave the
// file.
std::string read_file_bytes(const std::string &path, int64_t offset, size_t length) {
  std::string out(length, '\0');
  FILE *f = fopen(path.c_str(), "rb");
  EXPECT_NE(nullptr, f) << path;
  if (f == nullptr)
    return out;
  fseek(f, offset, SEEK_SET);
  EXPECT_EQ(length, fread(&out[0], 1, length, f)) << path << " at " << offset;
  fclose(f);
  return out;
}

void write_file_bytes(const std::string &path, int64_t offset, const std::string &data) {
  // This mode needs an existing file and keeps the bytes around the written range; "wb" would
  // empty it.
  FILE *f = fopen(path.c_str(), "r+b");
  ASSERT_NE(nullptr, f) << path;
  fseek(f, offset, SEEK_SET);
  ASSERT_EQ(data.size(), fwrite(data.data(), 1, data.size(), f));
  fclose(f);
}

int64_t file_size_of(const std::string &path) { return static_cast<int64_t>(std::filesystem::file_size(path)); }

// Covers bytes 8 to 11, 16 to 23 and the metablock from 24. The checksum's own bytes 12 to 15 are
// left out, and a change in bytes 0 to 7 goes unnoticed.
uint32_t metablock_slot_crc(const std::string &slot_bytes) {
  const Bytef *b = reinterpret_cast<const Bytef *>(slot_bytes.data());
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, b + 8, 4);
  crc = crc32(crc, b + 16, 8);
  crc = crc32(crc, b + 24, sizeof(log_serializer_metablock_t));
  return static_cast<uint32_t>(crc);
}

void rewrite_slot(const std::string &path, int index, const std::function<void(std::string *)> &change) {
  const int64_t offset = METABLOCK_SLOT_BYTES * (index + 1);
  std::string bytes = read_file_bytes(path, offset, METABLOCK_SLOT_BYTES);
  change(&bytes);
  // Computed after the change, so anything the callback put in bytes 12 to 15 is overwritten.
  const uint32_t crc = metablock_slot_crc(bytes);
  memcpy(&bytes[12], &crc, 4);
  write_file_bytes(path, offset, bytes);
}

std::optional<data_file_layout_t> try_read_layout(const std::string &path) {
  data_file_layout_t layout;
  log_serializer_on_disk_static_config_t config;
  // An extent must have room for the header's 4096 bytes and at least one slot.
  if (!read_value(path, 32, &config) || config.extent_size() < 2 * METABLOCK_SLOT_BYTES)
    return std::nullopt;
  layout.extent_size = config.extent_size();
  // An extent of 2097152 bytes has 512 blocks, capped to 8, which leaves 7 slots; one of 16384
  // bytes leaves 3.
  layout.slot_count = static_cast<int>(std::min<uint64_t>(layout.extent_size / METABLOCK_SLOT_BYTES, 8) - 1);

  int64_t newest_sequence = -1;
  for (int i = 0; i < layout.slot_count; ++i) {
    std::string slot;
    if (!read_within(path, METABLOCK_SLOT_BYTES * (i + 1), METABLOCK_SLOT_BYTES, &slot))
      return std::nullopt;
    uint32_t crc;
    int64_t sequence;
    memcpy(&crc, slot.data() + 12, 4);
    memcpy(&sequence, slot.data() + 16, 8);
    if (crc != metablock_slot_crc(slot))
      continue;
    // A slot with a bad checksum is skipped, but a valid one that does not rise ends the scan:
    // sequences 5, 6, 3 make slot 1 the newest.
    if (sequence <= newest_sequence)
      break;
    newest_sequence = sequence;
    layout.newest_slot = i;
    memcpy(&layout.newest, slot.data() + 24, sizeof(layout.newest));
  }
  // Having no valid slot is a result, not a failure; newest is not filled in then and must not be
  // read.
  if (layout.newest_slot == -1)
    return layout;

  const lba_metablock_mixin_t &lba = layout.newest.lba_index_part;
  // The extents listed in the superblock are replayed before the current one, whose entries must
  // win. An offset of -1 means there is none.
  for (const lba_shard_record_t &shard : lba.shards) {
    if (shard.superblock_offset != -1) {
      for (int32_t k = 0; k < shard.superblock_entry_count; ++k) {
        lba_superblock_entry_t listed;
        if (!read_value(path, shard.superblock_offset + sizeof(lba_superblock_t) + k * sizeof(lba_superblock_entry_t),
                        &listed) ||
            !replay_extent(path, listed.offset, listed.lba_entries_count, &layout))
          return std::nullopt;
      }
    }
    if (shard.current_extent_offset != -1 &&
        !replay_extent(path, shard.current_extent_offset, shard.current_extent_entry_count, &layout))
      return std::nullopt;
  }
  // Checked before the loop, as a spoilt count would index past the inline array.
  if (lba.inline_lba_entries_count < 0 || lba.inline_lba_entries_count > LBA_INLINE_ENTRIES)
    return std::nullopt;
  for (int32_t i = 0; i < lba.inline_lba_entries_count; ++i) {
    layout.entries[lba.inline_lba_entries[i].block_id] = lba.inline_lba_entries[i];
    layout.entry_positions[lba.inline_lba_entries[i].block_id] = -1;
  }
  return layout;
}

data_file_layout_t read_layout(const std::string &path) {
  std::optional<data_file_layout_t> layout = try_read_layout(path);
  // After a failure the caller gets an empty layout with newest_slot -1, which
  // rewrite_newest_metablock refuses.
  EXPECT_TRUE(layout.has_value()) << path << " does not hold a data file whose structures lie in it";
  return layout.value_or(data_file_layout_t());
}

void rewrite_newest_metablock(const std::string &path, const data_file_layout_t &layout,
                              const std::function<void(log_serializer_metablock_t *)> &change) {
  // Index -1 would make rewrite_slot work at offset 0, over the static header.
  ASSERT_NE(-1, layout.newest_slot);
  rewrite_slot(path, layout.newest_slot, [&](std::string *bytes) {
    log_serializer_metablock_t mb;
    memcpy(&mb, bytes->data() + 24, sizeof(mb));
    change(&mb);
    memcpy(&(*bytes)[24], &mb, sizeof(mb));
  });
}

}  // namespace serializer_test
