#pragma once
// The shared storage of an array's elements or an object's pairs: one block that holds the reference count, the
// number of items and the items, so that an array or object costs one allocation. The code that makes a datum
// fills a block once, in order, and the datum takes it over; a block is not changed once shared, but for the
// in-place field replacement of an object that its maker still holds alone.

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "datum/memory_limit.hpp"

namespace ql {

template <class item_t>
class datum_items_t {
 public:
  // A block with room for `capacity` items and none in it yet, held once by the caller.
  static datum_items_t *create(size_t capacity) {
    guarantee(capacity <= UINT32_MAX, "%zu items do not fit one array or object", capacity);
    check_allocation(items_offset() + capacity * sizeof(item_t));
    void *block = ::operator new(items_offset() + capacity * sizeof(item_t));
    return new (block) datum_items_t(capacity);
  }
  // A block holding the vector's items, moved.
  static datum_items_t *create(std::vector<item_t> &&items) {
    datum_items_t *block = create(items.size());
    for (item_t &item : items) block->emplace_back(std::move(item));
    items.clear();
    return block;
  }
  // Destroys the items, in order, and frees the block.
  static void destroy(datum_items_t *block) {
    item_t *items = block->begin();
    for (uint32_t i = 0; i < block->size_; ++i) items[i].~item_t();
    block->~datum_items_t();
    ::operator delete(block);
  }

  // Adds an item; the block must have room for it.
  template <class... args_t>
  item_t &emplace_back(args_t &&...args) {
    guarantee(size_ < capacity_);
    item_t *item = new (begin() + size_) item_t(std::forward<args_t>(args)...);
    ++size_;
    return *item;
  }

  size_t size() const { return size_; }
  item_t *begin() { return reinterpret_cast<item_t *>(reinterpret_cast<char *>(this) + items_offset()); }
  item_t *end() { return begin() + size_; }
  const item_t *begin() const {
    return reinterpret_cast<const item_t *>(reinterpret_cast<const char *>(this) + items_offset());
  }
  const item_t *end() const { return begin() + size_; }
  item_t &operator[](size_t index) { return begin()[index]; }
  const item_t &operator[](size_t index) const { return begin()[index]; }

  void add_ref() { refcount_.fetch_add(1, std::memory_order_relaxed); }
  // Drops one reference: true for the last one, after which the caller destroys the block.
  bool drop_ref() { return refcount_.fetch_sub(1, std::memory_order_acq_rel) == 1; }

 private:
  explicit datum_items_t(size_t capacity) : refcount_(1), size_(0), capacity_(static_cast<uint32_t>(capacity)) {}
  ~datum_items_t() = default;

  // Where the items begin behind the header.
  static constexpr size_t items_offset() {
    return (sizeof(datum_items_t) + alignof(item_t) - 1) / alignof(item_t) * alignof(item_t);
  }

  std::atomic<uint32_t> refcount_;
  uint32_t size_;
  uint32_t capacity_;
};

// Destroys a block that no datum took over, with what it holds.
struct datum_items_deleter_t {
  template <class item_t>
  void operator()(datum_items_t<item_t> *block) const {
    datum_items_t<item_t>::destroy(block);
  }
};
template <class item_t>
using datum_items_ptr_t = std::unique_ptr<datum_items_t<item_t>, datum_items_deleter_t>;

}  // namespace ql
