#pragma once
// A data file read and changed byte by byte, beside the store's code: its bytes, its metablock slots with their
// checksums, and the newest metablock with the LBA entries it leads to, for tests that spoil a file on purpose.

#include <stdint.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "serializer/log/lba/disk_format.hpp"
#include "serializer/log/metablock.hpp"
#include "serializer_types/types.hpp"

namespace serializer_test {

constexpr int64_t METABLOCK_SLOT_BYTES = 4096;

std::string read_file_bytes(const std::string &path, int64_t offset, size_t length);
void write_file_bytes(const std::string &path, int64_t offset, const std::string &data);
int64_t file_size_of(const std::string &path);

// The checksum that a slot's 4096 bytes should carry at offset 12.
uint32_t metablock_slot_crc(const std::string &slot_bytes);

// Changes the bytes of slot `index` (0 for the slot at 4096) and puts the checksum of the result in it.
void rewrite_slot(const std::string &path, int index, const std::function<void(std::string *)> &change);

// What the newest metablock of a file says, found as the store finds it, and the LBA replayed from it.
struct data_file_layout_t {
  uint64_t extent_size = 0;
  int slot_count = 0;
  int newest_slot = -1;  // -1 when no slot is valid
  log_serializer_metablock_t newest;
  // The newest entry of every block id, from the shards' extents and then the inline entries, and where that
  // entry lies in the file (-1 for an inline entry).
  std::map<block_id_t, lba_entry_t> entries;
  std::map<block_id_t, int64_t> entry_positions;
};

// Reads the layout of a data file; nothing when the header, the slots or the LBA it leads to do not lie in the file.
std::optional<data_file_layout_t> try_read_layout(const std::string &path);
// The same for a good file, or fails the test.
data_file_layout_t read_layout(const std::string &path);

// Changes the newest metablock's payload in its own slot, with a fresh checksum.
void rewrite_newest_metablock(const std::string &path, const data_file_layout_t &layout,
                              const std::function<void(log_serializer_metablock_t *)> &change);

}  // namespace serializer_test
