#pragma once
// The LBA's records as they lie in the file (little-endian): the 32-byte entry that locates one block image, the
// header of an LBA extent, the superblock that lists a shard's full extents, and a shard's record in the
// metablock.

#include <stdint.h>

#include "base/repli_timestamp.hpp"
#include "serializer_types/types.hpp"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the on-disk formats are written as host integers");

// Shards of the LBA log; a block id's shard is its low two bits.
constexpr int LBA_SHARD_FACTOR = 4;

struct __attribute__((packed)) lba_entry_t {
  uint32_t reserved;
  // The image's stored size; 0 when there is no image.
  uint32_t ser_block_size;
  block_id_t block_id;
  repli_timestamp_t recency;
  // Negative (-1 is written) when the block has no image.
  int64_t offset;

  static lba_entry_t make(block_id_t block_id, repli_timestamp_t recency, int64_t offset, uint32_t ser_block_size) {
    return lba_entry_t{0, ser_block_size, block_id, recency, offset};
  }
  static lba_entry_t make_padding_entry() { return make(NULL_BLOCK_ID, repli_timestamp_t::invalid, -1, 0); }
  static bool is_padding(const lba_entry_t *e) { return e->block_id == NULL_BLOCK_ID && e->offset == -1; }
};
static_assert(sizeof(lba_entry_t) == 32);

// The first 32 bytes of every LBA extent.
struct __attribute__((packed)) lba_extent_header_t {
  char magic[8];  // "lbamagic"
  char padding[24];
};
static_assert(sizeof(lba_extent_header_t) == 32);

constexpr char LBA_MAGIC[8] = {'l', 'b', 'a', 'm', 'a', 'g', 'i', 'c'};
constexpr char LBA_SUPER_MAGIC[8] = {'l', 'b', 'a', 's', 'u', 'p', 'e', 'r'};

// One full extent listed in a superblock.
struct __attribute__((packed)) lba_superblock_entry_t {
  int64_t offset;
  int64_t lba_entries_count;
};
static_assert(sizeof(lba_superblock_entry_t) == 16);

struct __attribute__((packed)) lba_superblock_t {
  char magic[8];  // "lbasuper"
  char padding[8];
  lba_superblock_entry_t entries[];

  static uint64_t entry_count_to_file_size(uint64_t n) {
    return device_block_aligned(sizeof(lba_superblock_t) + sizeof(lba_superblock_entry_t) * n);
  }
};
static_assert(sizeof(lba_superblock_t) == 16);

struct __attribute__((packed)) lba_shard_record_t {
  // The extent still being appended to, or -1.
  int64_t current_extent_offset;
  int32_t current_extent_entry_count;
  int32_t padding1;
  // The newest superblock, or -1 when the shard has no full extents.
  int64_t superblock_offset;
  int32_t superblock_entry_count;
  int32_t padding2;
};
static_assert(sizeof(lba_shard_record_t) == 32);

// The inline LBA area of a metablock: as many entries as fit in 4096 - 512 bytes.
constexpr int LBA_INLINE_ENTRIES = (4096 - 512) / sizeof(lba_entry_t);
static_assert(LBA_INLINE_ENTRIES == 112);

// The LBA's member of the metablock.
struct __attribute__((packed)) lba_metablock_mixin_t {
  lba_shard_record_t shards[LBA_SHARD_FACTOR];
  lba_entry_t inline_lba_entries[LBA_INLINE_ENTRIES];
  int32_t inline_lba_entries_count;
  int32_t padding;
};
static_assert(sizeof(lba_metablock_mixin_t) == 3720);
