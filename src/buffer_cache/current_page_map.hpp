#pragma once
// The page cache's index of its current pages by block id: an open-addressing hash table that keeps the id and the
// pointer side by side in one array, so that finding a block costs one probe into that array in the common case
// instead of a walk through separately allocated nodes. Linear probing; the table doubles when it would become more
// than half full and never shrinks; removal shifts the entries behind the hole back, so no tombstones pile up.

#include <stddef.h>
#include <stdint.h>

#include <utility>
#include <vector>

#include "base/prefetch.hpp"
#include "serializer_types/types.hpp"

namespace alt {

class current_page_t;

class current_page_map_t {
 public:
  current_page_map_t();
  current_page_map_t(const current_page_map_t &) = delete;
  current_page_map_t &operator=(const current_page_map_t &) = delete;

  size_t size() const { return size_; }

  // The id's current page, or null.
  current_page_t *find(block_id_t block_id) const {
    const slot_t &slot = slots_[probe(block_id)];
    // The page and the block's bytes, as last seen, are fetched beside the current page so that the three cache
    // misses overlap.
    prefetch_remembered_by(slot, 1);
    return slot.page;
  }
  // Asks for the line of the id's home slot, where its lookup starts, without reading it.
  void prefetch_slot(block_id_t block_id) const { prefetch_line(&slots_[home_slot(block_id)]); }
  // Asks for the page, the current page and the first bytes_lines lines of the bytes the id's slot remembers:
  // reads the slot, which an earlier prefetch_slot is to have brought.
  void prefetch_remembered(block_id_t block_id, size_t bytes_lines) const {
    const slot_t &slot = slots_[probe(block_id)];
    if (slot.page != nullptr)
      prefetch_remembered_by(slot, bytes_lines);
  }
  // Records where the id's page and bytes are now, if the id is in the map.
  void note_last_seen(block_id_t block_id, const void *page, const void *bytes) {
    slot_t &slot = slots_[probe(block_id)];
    if (slot.page != nullptr) {
      slot.last_page = page;
      slot.last_bytes = bytes;
    }
  }
  // Adds the page (not null) under the id unless the id has one already. Returns the page the id has now and
  // whether it is the one given.
  std::pair<current_page_t *, bool> insert(block_id_t block_id, current_page_t *page);
  // Removes the id's entry; false when there was none.
  bool erase(block_id_t block_id);

  // The ids in the map, in no particular order.
  std::vector<block_id_t> block_ids() const;
  // Empties the map and returns the pages it held.
  std::vector<current_page_t *> take_all();

 private:
  struct slot_t {
    block_id_t block_id;
    // Null in an empty slot.
    current_page_t *page;
    // Where the page and its bytes were when last read: prefetch hints only, never dereferenced.
    const void *last_page = nullptr;
    const void *last_bytes = nullptr;
  };

  // Multiplying by 2^64 divided by the golden ratio spreads consecutive ids (as block ids mostly are) over the
  // whole table; the top bits of the product are the best mixed.
  static constexpr uint64_t FIBONACCI_MULTIPLIER = 0x9E3779B97F4A7C15ull;

  size_t home_slot(block_id_t block_id) const {
    return static_cast<size_t>((block_id * FIBONACCI_MULTIPLIER) >> shift_);
  }
  // The slot that holds the id, or the empty slot where the search for it ended; the table is never more than half
  // full, so there is always one.
  size_t probe(block_id_t block_id) const {
    size_t i = home_slot(block_id);
    while (slots_[i].page != nullptr && slots_[i].block_id != block_id) i = (i + 1) & mask_;
    return i;
  }
  // Asks for the current page, the page and the first bytes_lines lines of the bytes that the slot remembers; a
  // stale address costs nothing but the fetch.
  static void prefetch_remembered_by(const slot_t &slot, size_t bytes_lines) {
    prefetch_line(slot.page);
    prefetch_line(slot.last_page);
    const char *bytes = static_cast<const char *>(slot.last_bytes);
    if (bytes == nullptr)
      return;
    for (size_t line = 0; line < bytes_lines; ++line) prefetch_line(bytes + 64 * line);
  }
  void grow();

  std::vector<slot_t> slots_;
  // slots_.size() - 1; the size is a power of two.
  size_t mask_;
  // 64 - log2(slots_.size()): the top bits of the multiplied id pick the home slot.
  int shift_;
  size_t size_;
};

}  // namespace alt
