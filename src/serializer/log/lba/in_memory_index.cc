// The LBA's map in memory.

#include "serializer/log/lba/in_memory_index.hpp"

#include <limits>

#include "base/errors.hpp"

int64_t in_memory_index_t::get_block_offset(block_id_t block) const {
  // Each table counts from 0, so aux ids are shifted down by the start of their range.
  return is_aux_block_id(block) ? aux_.get(block - FIRST_AUX_BLOCK_ID).offset : ordinary_.get(block).offset;
}

repli_timestamp_t in_memory_index_t::get_block_recency(block_id_t block) const {
  return is_aux_block_id(block) ? repli_timestamp_t::invalid : ordinary_.get(block).recency;
}

uint32_t in_memory_index_t::get_ser_block_size(block_id_t block) const {
  return is_aux_block_id(block) ? aux_.get(block - FIRST_AUX_BLOCK_ID).ser_block_size
                                : ordinary_.get(block).ser_block_size;
}

void in_memory_index_t::set_block_info(block_id_t block, repli_timestamp_t recency, int64_t offset,
                                       uint32_t ser_block_size) {
  // The null id's end id would wrap around to 0.
  guarantee(block != NULL_BLOCK_ID, "the null block id cannot have an LBA entry");
  guarantee(lba_index_can_hold(block), "block id %llu is beyond the 2^32 ids of its range",
            static_cast<unsigned long long>(block));
  // Makes the narrowing below lossless.
  guarantee(ser_block_size <= std::numeric_limits<uint16_t>::max());
  const uint16_t size = static_cast<uint16_t>(ser_block_size);
  if (is_aux_block_id(block)) {
    aux_.set(block - FIRST_AUX_BLOCK_ID, lba_aux_entry_t{offset, size});
    if (block >= end_aux_block_id_)
      end_aux_block_id_ = block + 1;
  } else {
    ordinary_.set(block, lba_ordinary_entry_t{offset, recency, size});
    // The end id only rises, since replay sets ids in any order: setting 7 and then 3 leaves it at
    // 8. An entry that removes a block's image does not lower it either.
    if (block >= end_block_id_)
      end_block_id_ = block + 1;
  }
}

block_id_t in_memory_index_t::next_possibly_used(block_id_t block) const {
  if (is_aux_block_id(block)) {
    // UINT64_MAX means that no later page is allocated; it must be caught before the shift back,
    // which would wrap it around to an ordinary id.
    const uint64_t next = aux_.next_allocated(block - FIRST_AUX_BLOCK_ID);
    return next == UINT64_MAX ? NULL_BLOCK_ID : next + FIRST_AUX_BLOCK_ID;
  }
  const uint64_t next = ordinary_.next_allocated(block);
  // One comparison covers both cases: UINT64_MAX lies above the start of the aux range too, and a
  // walk over ordinary ids must not stray into aux ids.
  return next >= FIRST_AUX_BLOCK_ID ? NULL_BLOCK_ID : next;
}
