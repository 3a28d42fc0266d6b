#pragma once
// The data-block manager's table of extent entries by extent id: a growable array of pointers to pages of 16384
// slots, each page allocated on the first non-null store into it and freed when its last slot is cleared, so that
// lookups take constant time and ranges of ids without entries cost no memory.

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <memory>
#include <vector>

#include "base/errors.hpp"

template <class T>
class extent_entry_table_t {
 public:
  static constexpr uint64_t PAGE_SLOTS = 16384;

  extent_entry_table_t() {}
  extent_entry_table_t(const extent_entry_table_t &) = delete;
  extent_entry_table_t &operator=(const extent_entry_table_t &) = delete;

  // Null beyond the table or in a missing page.
  T *get(uint64_t id) const {
    const uint64_t page = id / PAGE_SLOTS;
    if (page >= pages_.size() || pages_[page] == nullptr)
      return nullptr;
    return pages_[page]->slots[id % PAGE_SLOTS];
  }

  void set(uint64_t id, T *value) {
    const uint64_t page_index = id / PAGE_SLOTS;
    if (value == nullptr && (page_index >= pages_.size() || pages_[page_index] == nullptr))
      return;
    if (page_index >= pages_.size())
      pages_.resize(page_index + 1);
    std::unique_ptr<page_t> &page = pages_[page_index];
    if (page == nullptr)
      page.reset(new page_t());
    T *&slot = page->slots[id % PAGE_SLOTS];
    if (slot == nullptr && value != nullptr)
      ++page->count;
    if (slot != nullptr && value == nullptr)
      --page->count;
    slot = value;
    if (page->count == 0) {
      page.reset();
      while (!pages_.empty() && pages_.back() == nullptr) pages_.pop_back();
    }
  }

  // The length of the page array, trailing missing pages excluded.
  size_t page_array_size() const { return pages_.size(); }

 private:
  struct page_t {
    page_t() : count(0) { slots.fill(nullptr); }
    size_t count;
    std::array<T *, PAGE_SLOTS> slots;
  };

  std::vector<std::unique_ptr<page_t>> pages_;
};
