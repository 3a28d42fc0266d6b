#pragma once
// The table from a block's offset in the data file to the first of the live tokens that name it: open addressing
// over one array, so that a lookup costs one probe of memory where a node-based map costs two or three, and the
// store's thread makes one for every block it writes, every token released and every block the collector moves.

#include <stdint.h>

#include <utility>
#include <vector>

#include "base/errors.hpp"

class ls_block_token_pointee_t;

class offset_token_table_t {
 public:
  static constexpr int64_t empty_offset = -1;

  // An offset and its first token; the place of an entry stays valid until the next emplace or erase.
  struct entry_t {
    int64_t offset = empty_offset;
    ls_block_token_pointee_t *value = nullptr;
  };

  offset_token_table_t() : slots_(min_capacity) {}

  // The entry of the offset (offsets are not negative), and whether it was added with `value`.
  std::pair<entry_t *, bool> try_emplace(int64_t offset, ls_block_token_pointee_t *value) {
    guarantee(offset >= 0);
    if ((size_ + 1) * 2 > slots_.size())
      grow();
    size_t i = home(offset);
    while (slots_[i].offset != empty_offset) {
      if (slots_[i].offset == offset)
        return {&slots_[i], false};
      i = next(i);
    }
    slots_[i] = entry_t{offset, value};
    ++size_;
    return {&slots_[i], true};
  }

  // The entry of the offset, or null.
  entry_t *find(int64_t offset) {
    for (size_t i = home(offset); slots_[i].offset != empty_offset; i = next(i)) {
      if (slots_[i].offset == offset)
        return &slots_[i];
    }
    return nullptr;
  }

  // Removes the entry; the entries after it in its run move back to keep every run whole.
  void erase(entry_t *entry) {
    size_t hole = static_cast<size_t>(entry - slots_.data());
    guarantee(hole < slots_.size() && slots_[hole].offset != empty_offset);
    for (size_t i = next(hole); slots_[i].offset != empty_offset; i = next(i)) {
      // An entry may fill the hole when the hole lies on its way from its home to where it is.
      const size_t from_home = (i - home(slots_[i].offset)) & mask();
      const size_t from_hole = (i - hole) & mask();
      if (from_home >= from_hole) {
        slots_[hole] = slots_[i];
        hole = i;
      }
    }
    slots_[hole] = entry_t{};
    --size_;
  }

  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }

 private:
  static constexpr size_t min_capacity = 1024;

  size_t mask() const { return slots_.size() - 1; }
  size_t next(size_t i) const { return (i + 1) & mask(); }
  // Offsets are multiples of the device block: the multiplier spreads their upper bits over the table.
  size_t home(int64_t offset) const {
    return static_cast<size_t>((static_cast<uint64_t>(offset) * 0x9E3779B97F4A7C15ull) >> 20) & mask();
  }

  void grow() {
    std::vector<entry_t> old(slots_.size() * 2);
    old.swap(slots_);
    size_ = 0;
    for (const entry_t &slot : old) {
      if (slot.offset != empty_offset)
        try_emplace(slot.offset, slot.value);
    }
  }

  // A power of two, at most half full.
  std::vector<entry_t> slots_;
  size_t size_ = 0;
};
