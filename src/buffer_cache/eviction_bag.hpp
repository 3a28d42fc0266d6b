#pragma once
// A set of pages of one eviction category (unevictable, evictable disk-backed, evictable unbacked, evicted) with
// the total of the sizes they were counted with. Pages keep their own slot number, so adding, removing and the
// membership test take constant time and any slot can be sampled when a victim is chosen.

#include <stddef.h>
#include <stdint.h>

#include "base/containers/backindex_bag.hpp"
#include "buffer_cache/page.hpp"

namespace alt {

class page_cache_t;

class eviction_bag_t {
 public:
  eviction_bag_t();
  // Must be empty.
  ~eviction_bag_t();
  eviction_bag_t(const eviction_bag_t &) = delete;
  eviction_bag_t &operator=(const eviction_bag_t &) = delete;

  // The page must be in no bag.
  void add(page_t *page, uint32_t page_size) {
    bag_.add(page);
    size_ += page_size;
  }
  // The page must be in this bag; page_size is the size it is counted with now.
  void remove(page_t *page, uint32_t page_size) {
    bag_.remove(page);
    size_ -= page_size;
  }
  // A page of the bag changed its size by adjustment bytes.
  void change_size(int64_t adjustment) { size_ += adjustment; }
  bool has_page(page_t *page) const { return bag_.has_element(page); }

  // The oldest of five pages without waiters sampled at random by (access_clock - access time), taken out of the
  // bag; null when the bag has no page without waiters.
  page_t *pick_eviction_victim(uint64_t access_clock, page_cache_t *page_cache);

  int64_t size() const { return size_; }
  size_t page_count() const { return bag_.size(); }

 private:
  backindex_bag_t<page_t *, &page_t::eviction_index_of> bag_;
  int64_t size_;
};

}  // namespace alt
