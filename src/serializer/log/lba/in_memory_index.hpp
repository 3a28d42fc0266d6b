#pragma once
// The LBA's map in memory: for every block id the file offset of its current image, the image's stored size and,
// for ordinary ids, its recency, in one paged table for each range of ids. Each range holds 2^32 ids; an id beyond
// them is refused, never folded onto another.

#include <stddef.h>
#include <stdint.h>

#include "base/repli_timestamp.hpp"
#include "serializer/log/lba/page_table.hpp"
#include "serializer_types/types.hpp"

// An entry of an ordinary block id.
struct lba_ordinary_entry_t {
  int64_t offset;
  repli_timestamp_t recency;
  uint16_t ser_block_size;

  static lba_ordinary_entry_t empty() { return lba_ordinary_entry_t{-1, repli_timestamp_t::invalid, 0}; }
  bool is_empty() const { return offset == -1 && recency == repli_timestamp_t::invalid && ser_block_size == 0; }
};

// An entry of an aux block id: aux blocks have no recency.
struct lba_aux_entry_t {
  int64_t offset;
  uint16_t ser_block_size;

  static lba_aux_entry_t empty() { return lba_aux_entry_t{-1, 0}; }
  bool is_empty() const { return offset == -1 && ser_block_size == 0; }
};

// Whether the index can hold an entry of the id: ordinary ids below 2^32 and aux ids below 2^63 + 2^32, as
// lba_page_table_t keeps them. The caches over a store keep per-id state up to its end ids, so no id beyond them
// is ever written.
inline bool lba_index_can_hold(block_id_t block) {
  const uint64_t limit = lba_page_table_t<lba_ordinary_entry_t>::INDEX_LIMIT;
  return is_aux_block_id(block) ? block - FIRST_AUX_BLOCK_ID < limit : block < limit;
}

class in_memory_index_t {
 public:
  in_memory_index_t() : end_block_id_(0), end_aux_block_id_(FIRST_AUX_BLOCK_ID) {}
  in_memory_index_t(const in_memory_index_t &) = delete;
  in_memory_index_t &operator=(const in_memory_index_t &) = delete;

  // Negative when the block has no image.
  int64_t get_block_offset(block_id_t block) const;
  // Invalid for aux ids and for ids without an entry.
  repli_timestamp_t get_block_recency(block_id_t block) const;
  // 0 when the block has no image.
  uint32_t get_ser_block_size(block_id_t block) const;

  // The recency is dropped for aux ids. Raises the end id of the block's range past it. The id must be one the
  // index can hold.
  void set_block_info(block_id_t block, repli_timestamp_t recency, int64_t offset, uint32_t ser_block_size);

  // One past the highest ordinary id ever set (0 when none), and the same for the aux range (FIRST_AUX_BLOCK_ID
  // when none).
  block_id_t end_block_id() const { return end_block_id_; }
  block_id_t end_aux_block_id() const { return end_aux_block_id_; }

  // For walks over the ids: `block` itself when an entry of it may be non-empty, else the first id of the same
  // range (ordinary or aux) after it that may hold a non-empty entry, or NULL_BLOCK_ID when no later one does.
  // Every id skipped over has an empty entry.
  block_id_t next_possibly_used(block_id_t block) const;

  // Pages currently holding entries, and those of them that keep every entry in an array.
  size_t allocated_pages() const { return ordinary_.allocated_pages() + aux_.allocated_pages(); }
  size_t dense_pages() const { return ordinary_.dense_pages() + aux_.dense_pages(); }

 private:
  lba_page_table_t<lba_ordinary_entry_t> ordinary_;
  lba_page_table_t<lba_aux_entry_t> aux_;
  block_id_t end_block_id_;
  block_id_t end_aux_block_id_;
};
