#pragma once
// The paged table under the LBA's map in memory: entries indexed by a number below 2^32, in pages of 16384 found
// through a vector. A page is allocated with its first non-empty entry and freed with its last one. A page holding
// few entries keeps them in a sorted vector, so that the map of a file costs memory in proportion to the entries
// the file holds, however far apart their ids lie; a page that fills becomes a plain array.

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

template <class entry_t>
class lba_page_table_t {
 public:
  static constexpr uint64_t PAGE_ENTRIES = 16384;
  static constexpr uint64_t INDEX_LIMIT = uint64_t(1) << 32;
  // A page with this many non-empty entries becomes an array of all its entries.
  static constexpr size_t DENSE_ENTRIES = 1024;

  entry_t get(uint64_t index) const {
    const page_t *page = find_page(index / PAGE_ENTRIES);
    return page == nullptr ? entry_t::empty() : page->get(static_cast<uint32_t>(index % PAGE_ENTRIES));
  }

  // The index must be below INDEX_LIMIT.
  void set(uint64_t index, const entry_t &entry) {
    const uint64_t page_number = index / PAGE_ENTRIES;
    page_t *page = find_page(page_number);
    if (page == nullptr) {
      if (entry.is_empty())
        return;
      page = add_page(page_number);
    }
    const bool was_dense = page->dense != nullptr;
    page->set(static_cast<uint32_t>(index % PAGE_ENTRIES), entry);
    if (!was_dense && page->dense != nullptr)
      ++dense_pages_;
    if (page->used == 0)
      remove_page(page_number);
  }

  // `index` itself when its entry may be non-empty, else the first number after it whose entry may be: the next
  // non-empty entry of a page that keeps its entries in a vector, the same number on a page that keeps an array,
  // the first number of the next allocated page. UINT64_MAX when there is none.
  uint64_t next_allocated(uint64_t index) const {
    uint64_t page_number = index / PAGE_ENTRIES;
    const page_t *page = find_page(page_number);
    if (page != nullptr) {
      if (page->dense != nullptr)
        return index;
      auto it = page->find_sparse(static_cast<uint32_t>(index % PAGE_ENTRIES));
      if (it != page->sparse.end())
        return page_number * PAGE_ENTRIES + it->first;
    }
    for (++page_number; page_number < pages_.size(); ++page_number) {
      page = pages_[page_number].get();
      if (page != nullptr)
        return page_number * PAGE_ENTRIES + (page->dense != nullptr ? 0 : page->sparse.front().first);
    }
    return UINT64_MAX;
  }

  size_t allocated_pages() const { return allocated_pages_; }
  // Pages that keep all their entries in an array.
  size_t dense_pages() const { return dense_pages_; }

 private:
  struct page_t {
    page_t() : used(0) {}

    entry_t get(uint32_t slot) const {
      if (dense != nullptr)
        return dense[slot];
      auto it = find_sparse(slot);
      return it != sparse.end() && it->first == slot ? it->second : entry_t::empty();
    }

    void set(uint32_t slot, const entry_t &entry) {
      if (dense != nullptr) {
        set_dense(slot, entry);
        return;
      }
      auto it = find_sparse(slot);
      const bool was_used = it != sparse.end() && it->first == slot;
      if (entry.is_empty()) {
        if (was_used) {
          sparse.erase(it);
          --used;
        }
      } else if (was_used) {
        it->second = entry;
      } else if (sparse.size() + 1 < DENSE_ENTRIES) {
        sparse.insert(it, std::make_pair(slot, entry));
        ++used;
      } else {
        make_dense();
        set_dense(slot, entry);
      }
    }

    typename std::vector<std::pair<uint32_t, entry_t>>::const_iterator find_sparse(uint32_t slot) const {
      return std::lower_bound(sparse.begin(), sparse.end(), slot,
                              [](const std::pair<uint32_t, entry_t> &e, uint32_t value) { return e.first < value; });
    }
    typename std::vector<std::pair<uint32_t, entry_t>>::iterator find_sparse(uint32_t slot) {
      return std::lower_bound(sparse.begin(), sparse.end(), slot,
                              [](const std::pair<uint32_t, entry_t> &e, uint32_t value) { return e.first < value; });
    }

    void set_dense(uint32_t slot, const entry_t &entry) {
      entry_t *target = &dense[slot];
      const bool was_used = !target->is_empty();
      const bool is_used = !entry.is_empty();
      *target = entry;
      if (is_used && !was_used) {
        ++used;
      } else if (was_used && !is_used) {
        --used;
      }
    }

    void make_dense() {
      dense.reset(new entry_t[PAGE_ENTRIES]);
      for (uint64_t i = 0; i < PAGE_ENTRIES; ++i) dense[i] = entry_t::empty();
      for (const std::pair<uint32_t, entry_t> &e : sparse) dense[e.first] = e.second;
      std::vector<std::pair<uint32_t, entry_t>>().swap(sparse);
    }

    // The number of non-empty entries.
    uint32_t used;
    // While the page is sparse: its non-empty entries by slot, ascending.
    std::vector<std::pair<uint32_t, entry_t>> sparse;
    // Once it is dense: every entry.
    std::unique_ptr<entry_t[]> dense;
  };

  page_t *find_page(uint64_t page_number) const {
    return page_number < pages_.size() ? pages_[page_number].get() : nullptr;
  }

  page_t *add_page(uint64_t page_number) {
    if (pages_.size() <= page_number)
      pages_.resize(page_number + 1);
    pages_[page_number].reset(new page_t());
    ++allocated_pages_;
    return pages_[page_number].get();
  }

  void remove_page(uint64_t page_number) {
    --allocated_pages_;
    if (pages_[page_number]->dense != nullptr)
      --dense_pages_;
    pages_[page_number].reset();
    while (!pages_.empty() && pages_.back() == nullptr) pages_.pop_back();
  }

  std::vector<std::unique_ptr<page_t>> pages_;
  size_t allocated_pages_ = 0;
  size_t dense_pages_ = 0;
};
