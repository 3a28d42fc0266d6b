#pragma once
// The LBA's map in memory: for every block id the file offset of its current image, the image's stored size and,
// for ordinary ids, its recency. Entries are kept in pages of 16384 that are allocated on the first non-empty entry
// and freed with their last one. Every block id has an entry of its own: ids are never folded onto each other.

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <vector>

#include "repli_timestamp.hpp"
#include "serializer/types.hpp"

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

// Entries indexed by a 64-bit number, in pages of PAGE_ENTRIES. The pages of numbers below 2^32 are found through
// a vector, the rare pages beyond through an ordered map. Missing pages read as empty entries.
template <class entry_t>
class lba_page_table_t {
 public:
  static constexpr uint64_t PAGE_ENTRIES = 16384;
  static constexpr uint64_t VECTOR_PAGES = (uint64_t(1) << 32) / PAGE_ENTRIES;

  entry_t get(uint64_t index) const {
    const page_t *page = find_page(index / PAGE_ENTRIES);
    return page == nullptr ? entry_t::empty() : page->entries[index % PAGE_ENTRIES];
  }

  void set(uint64_t index, const entry_t &entry) {
    const uint64_t page_number = index / PAGE_ENTRIES;
    page_t *page = find_page(page_number);
    if (page == nullptr) {
      if (entry.is_empty())
        return;
      page = add_page(page_number);
    }
    entry_t *slot = &page->entries[index % PAGE_ENTRIES];
    const bool was_used = !slot->is_empty();
    const bool is_used = !entry.is_empty();
    *slot = entry;
    if (is_used && !was_used) {
      ++page->used;
    } else if (was_used && !is_used) {
      --page->used;
      if (page->used == 0)
        remove_page(page_number);
    }
  }

  // `index` itself when its page is allocated, else the first number of the next allocated page; UINT64_MAX when
  // there is none.
  uint64_t next_allocated(uint64_t index) const {
    uint64_t page_number = index / PAGE_ENTRIES;
    if (find_page(page_number) != nullptr)
      return index;
    for (++page_number; page_number < low_pages_.size(); ++page_number) {
      if (low_pages_[page_number] != nullptr)
        return page_number * PAGE_ENTRIES;
    }
    auto it = high_pages_.lower_bound(page_number < VECTOR_PAGES ? VECTOR_PAGES : page_number);
    return it == high_pages_.end() ? UINT64_MAX : it->first * PAGE_ENTRIES;
  }

  size_t allocated_pages() const {
    size_t n = high_pages_.size();
    for (const std::unique_ptr<page_t> &page : low_pages_) n += page != nullptr ? 1 : 0;
    return n;
  }

 private:
  struct page_t {
    page_t() : used(0) {
      for (entry_t &e : entries) e = entry_t::empty();
    }
    entry_t entries[PAGE_ENTRIES];
    // The number of non-empty entries.
    uint32_t used;
  };

  page_t *find_page(uint64_t page_number) const {
    if (page_number < VECTOR_PAGES) {
      return page_number < low_pages_.size() ? low_pages_[page_number].get() : nullptr;
    }
    auto it = high_pages_.find(page_number);
    return it == high_pages_.end() ? nullptr : it->second.get();
  }

  page_t *add_page(uint64_t page_number) {
    std::unique_ptr<page_t> page(new page_t());
    page_t *p = page.get();
    if (page_number < VECTOR_PAGES) {
      if (low_pages_.size() <= page_number)
        low_pages_.resize(page_number + 1);
      low_pages_[page_number] = std::move(page);
    } else {
      high_pages_[page_number] = std::move(page);
    }
    return p;
  }

  void remove_page(uint64_t page_number) {
    if (page_number < VECTOR_PAGES) {
      low_pages_[page_number].reset();
      while (!low_pages_.empty() && low_pages_.back() == nullptr) low_pages_.pop_back();
    } else {
      high_pages_.erase(page_number);
    }
  }

  std::vector<std::unique_ptr<page_t>> low_pages_;
  std::map<uint64_t, std::unique_ptr<page_t>> high_pages_;
};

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

  // The recency is dropped for aux ids. Raises the end id of the block's range past it.
  void set_block_info(block_id_t block, repli_timestamp_t recency, int64_t offset, uint32_t ser_block_size);

  // One past the highest ordinary id ever set (0 when none), and the same for the aux range (FIRST_AUX_BLOCK_ID
  // when none).
  block_id_t end_block_id() const { return end_block_id_; }
  block_id_t end_aux_block_id() const { return end_aux_block_id_; }

  // For walks over the ids: `block` itself when an entry of it may be non-empty, else the first id of the same
  // range (ordinary or aux) after it that may hold a non-empty entry, or NULL_BLOCK_ID when no later one does.
  // Every id skipped over has an empty entry.
  block_id_t next_possibly_used(block_id_t block) const;

  // Pages currently holding entries.
  size_t allocated_pages() const { return ordinary_.allocated_pages() + aux_.allocated_pages(); }

 private:
  lba_page_table_t<lba_ordinary_entry_t> ordinary_;
  lba_page_table_t<lba_aux_entry_t> aux_;
  block_id_t end_block_id_;
  block_id_t end_aux_block_id_;
};
