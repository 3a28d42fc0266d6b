#pragma once
// gc_priority_queue_t: the max-heap of the old data extents that garbage collection chooses from, the one with the
// most garbage on top. Each queued element has a position record that knows its current index in the heap, so an
// element can be removed, or put back in its place after its priority changed, without a search. Elements of equal
// priority never swap places.

#include <stddef.h>

#include <deque>
#include <utility>

#include "base/errors.hpp"

// less_t()(a, b) is true when a has strictly lower priority than b.
template <class T, class less_t>
class gc_priority_queue_t {
 public:
  // The position record of one queued element.
  struct entry_t {
    T *data;
    gc_priority_queue_t *pq;
    size_t index;
  };

  gc_priority_queue_t() {}
  ~gc_priority_queue_t() { guarantee(heap_.empty()); }
  gc_priority_queue_t(const gc_priority_queue_t &) = delete;
  gc_priority_queue_t &operator=(const gc_priority_queue_t &) = delete;

  bool empty() const { return heap_.empty(); }
  size_t size() const { return heap_.size(); }

  // The element's record; the queue owns it until the element leaves.
  entry_t *push(T *data) {
    entry_t *entry = new entry_t{data, this, heap_.size()};
    heap_.push_back(entry);
    bubble_up(entry->index);
    return entry;
  }

  T *peek() const {
    guarantee(!heap_.empty());
    return heap_.front()->data;
  }

  T *pop() {
    guarantee(!heap_.empty());
    entry_t *top = heap_.front();
    T *data = top->data;
    take_out(top);
    return data;
  }

  // Takes the element out; its record is freed.
  void remove(entry_t *entry) { take_out(entry); }

  // Puts the element back in its place after its priority changed.
  void update(entry_t *entry) {
    check_entry(entry);
    size_t index = bubble_up(entry->index);
    bubble_down(index);
  }

  // The element at a heap position (0 is the top).
  T *at(size_t index) const {
    guarantee(index < heap_.size());
    return heap_[index]->data;
  }

 private:
  void check_entry(entry_t *entry) const {
    guarantee(entry->pq == this && entry->index < heap_.size() && heap_[entry->index] == entry);
  }

  void take_out(entry_t *entry) {
    check_entry(entry);
    size_t index = entry->index;
    entry_t *last = heap_.back();
    heap_.pop_back();
    if (last != entry) {
      heap_[index] = last;
      last->index = index;
      index = bubble_up(index);
      bubble_down(index);
    }
    delete entry;
  }

  void swap_at(size_t a, size_t b) {
    std::swap(heap_[a], heap_[b]);
    heap_[a]->index = a;
    heap_[b]->index = b;
  }

  // Returns the element's new index.
  size_t bubble_up(size_t index) {
    while (index > 0) {
      size_t parent = (index - 1) / 2;
      if (!less_t()(heap_[parent]->data, heap_[index]->data))
        break;
      swap_at(parent, index);
      index = parent;
    }
    return index;
  }

  void bubble_down(size_t index) {
    for (;;) {
      size_t left = 2 * index + 1;
      size_t right = left + 1;
      size_t child;
      if (right < heap_.size()) {
        // The left child when both have the same priority.
        child = less_t()(heap_[left]->data, heap_[right]->data) ? right : left;
      } else if (left < heap_.size()) {
        child = left;
      } else {
        return;
      }
      if (!less_t()(heap_[index]->data, heap_[child]->data))
        return;
      swap_at(index, child);
      index = child;
    }
  }

  std::deque<entry_t *> heap_;
};
