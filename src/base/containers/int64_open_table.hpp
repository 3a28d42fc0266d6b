#pragma once
// A table from 64-bit integer keys to values by open addressing over one array: linear probing from a Fibonacci
// hash of the key, so that a lookup costs one probe of memory where a node-based map costs two or three, and runs of
// neighbouring keys spread over the table. A slot is free while its value is, as `is_free_t` tells (a null pointer,
// an empty queue): an entry added with a free value must be given a value that is not free before the next
// insertion or removal, and one whose value is made free must be removed before either. A removal moves later
// entries of its run back into the hole, so that every entry stays reachable from its home slot without passing a
// free one. The table is at most half full; it takes its room at the first insertion, doubles it as it fills, and
// keeps it until reset().

#include <stddef.h>
#include <stdint.h>

#include <utility>
#include <vector>

#include "base/errors.hpp"

template <class value_t, class is_free_t, size_t min_capacity>
class int64_open_table_t {
  static_assert(min_capacity >= 2 && (min_capacity & (min_capacity - 1)) == 0, "a power of two");

 public:
  // The place of an entry stays valid until the next insertion or removal.
  struct entry_t {
    int64_t key = 0;
    value_t value{};
  };

  // The entry of the key, and whether it was added (holding `value`) or was there already (left as it was).
  std::pair<entry_t *, bool> try_emplace(int64_t key, value_t value) {
    if ((size_ + 1) * 2 > slots_.size())
      grow();
    size_t i = home(key);
    for (; !is_free(slots_[i]); i = next(i)) {
      if (slots_[i].key == key)
        return {&slots_[i], false};
    }
    slots_[i].key = key;
    slots_[i].value = std::move(value);
    ++size_;
    return {&slots_[i], true};
  }

  // The entry of the key, or null.
  const entry_t *find(int64_t key) const {
    if (size_ == 0)
      return nullptr;
    for (size_t i = home(key); !is_free(slots_[i]); i = next(i)) {
      if (slots_[i].key == key)
        return &slots_[i];
    }
    return nullptr;
  }
  entry_t *find(int64_t key) { return const_cast<entry_t *>(std::as_const(*this).find(key)); }

  // Removes the entry, which its holder may have made free just before.
  void erase(entry_t *entry) {
    size_t hole = static_cast<size_t>(entry - slots_.data());
    guarantee(hole < slots_.size());
    for (size_t i = next(hole); !is_free(slots_[i]); i = next(i)) {
      // An entry may fill the hole when the hole lies on its way from its home to where it is.
      const size_t from_home = (i - home(slots_[i].key)) & mask();
      const size_t from_hole = (i - hole) & mask();
      if (from_home >= from_hole) {
        slots_[hole] = std::move(slots_[i]);
        hole = i;
      }
    }
    slots_[hole] = entry_t();
    --size_;
  }

  // Calls f with each entry, in no particular order.
  template <class f_t>
  void for_each(f_t &&f) const {
    for (const entry_t &slot : slots_) {
      if (!is_free(slot))
        f(slot);
    }
  }

  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  // The slots the table holds room for.
  size_t capacity() const { return slots_.size(); }

  // Gives the room of an empty table back.
  void reset() {
    guarantee(size_ == 0);
    slots_ = std::vector<entry_t>();
    shift_ = 64;
  }

 private:
  static bool is_free(const entry_t &slot) { return is_free_t()(slot.value); }

  size_t mask() const { return slots_.size() - 1; }
  size_t next(size_t i) const { return (i + 1) & mask(); }
  size_t home(int64_t key) const {
    return static_cast<size_t>((static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> shift_);
  }

  void grow() {
    std::vector<entry_t> old(slots_.empty() ? min_capacity : 2 * slots_.size());
    old.swap(slots_);
    shift_ = 64;
    for (size_t c = slots_.size(); c > 1; c /= 2) --shift_;
    for (entry_t &slot : old) {
      if (is_free(slot))
        continue;
      size_t i = home(slot.key);
      while (!is_free(slots_[i])) i = next(i);
      slots_[i] = std::move(slot);
    }
  }

  // A power of two in size once anything was inserted.
  std::vector<entry_t> slots_;
  // 64 minus the base-2 logarithm of the table's size.
  int shift_ = 64;
  size_t size_ = 0;
};
