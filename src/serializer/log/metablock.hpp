#pragma once
// The payload of a data file's metablock: the members of the extent manager, the LBA index and the data-block
// manager, 3736 bytes in all. The metablock manager stores it in its slots behind the slot header.

#include <stdint.h>

#include "serializer/log/lba/disk_format.hpp"

struct __attribute__((packed)) extent_manager_metablock_mixin_t {
  // Always 0; not read back.
  int64_t reserved;
};

struct __attribute__((packed)) data_block_manager_metablock_mixin_t {
  // The data extent that was taking new blocks, or -1.
  int64_t active_extent_offset;
};

struct __attribute__((packed)) log_serializer_metablock_t {
  extent_manager_metablock_mixin_t extent_manager_part;
  lba_metablock_mixin_t lba_index_part;
  data_block_manager_metablock_mixin_t data_block_manager_part;
};
static_assert(sizeof(log_serializer_metablock_t) == 3736);
static_assert(offsetof(log_serializer_metablock_t, lba_index_part) == 8);
static_assert(offsetof(log_serializer_metablock_t, data_block_manager_part) == 3728);
