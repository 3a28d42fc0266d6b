#pragma once
// A binary heap, stored in an array, of pointers to elements that remember their own index in it, so that an
// element can be found, removed or replaced in O(log n) without a search. The element at the top is the one for
// which T::left_is_higher_priority(top, other) holds against every other element.

#include <stddef.h>

#include <utility>
#include <vector>

#include "base/errors.hpp"

template <class T>
class intrusive_priority_queue_t;

template <class T>
class intrusive_priority_queue_node_t {
 protected:
  intrusive_priority_queue_node_t() : queue_index_(not_queued) {}
  ~intrusive_priority_queue_node_t() { guarantee(queue_index_ == not_queued); }

 private:
  friend class intrusive_priority_queue_t<T>;
  static constexpr size_t not_queued = static_cast<size_t>(-1);
  size_t queue_index_;
};

template <class T>
class intrusive_priority_queue_t {
  typedef intrusive_priority_queue_node_t<T> node_t;

 public:
  intrusive_priority_queue_t() {}
  ~intrusive_priority_queue_t() { guarantee(nodes_.empty()); }
  intrusive_priority_queue_t(const intrusive_priority_queue_t &) = delete;
  intrusive_priority_queue_t &operator=(const intrusive_priority_queue_t &) = delete;

  bool empty() const { return nodes_.empty(); }
  size_t size() const { return nodes_.size(); }

  // Null when empty.
  T *peek() const { return nodes_.empty() ? nullptr : nodes_[0]; }

  void push(T *elem) {
    guarantee(index_of(elem) == node_t::not_queued);
    nodes_.push_back(elem);
    set_index(elem, nodes_.size() - 1);
    sift_up(nodes_.size() - 1);
  }

  // Null when empty.
  T *pop() {
    if (nodes_.empty()) return nullptr;
    T *top = nodes_[0];
    remove(top);
    return top;
  }

  void remove(T *elem) {
    size_t index = index_of(elem);
    guarantee(index < nodes_.size() && nodes_[index] == elem);
    size_t last = nodes_.size() - 1;
    if (index != last) {
      nodes_[index] = nodes_[last];
      set_index(nodes_[index], index);
    }
    nodes_.pop_back();
    set_index(elem, node_t::not_queued);
    if (index < nodes_.size()) {
      sift_up(index);
      sift_down(index);
    }
  }

  // `replacement` takes `elem`'s slot unchanged; it must order exactly as `elem` does.
  void swap_in_place(T *elem, T *replacement) {
    size_t index = index_of(elem);
    guarantee(index < nodes_.size() && nodes_[index] == elem);
    guarantee(index_of(replacement) == node_t::not_queued);
    nodes_[index] = replacement;
    set_index(replacement, index);
    set_index(elem, node_t::not_queued);
  }

 private:
  static size_t index_of(T *elem) { return static_cast<node_t *>(elem)->queue_index_; }
  static void set_index(T *elem, size_t index) { static_cast<node_t *>(elem)->queue_index_ = index; }

  void swap_nodes(size_t a, size_t b) {
    std::swap(nodes_[a], nodes_[b]);
    set_index(nodes_[a], a);
    set_index(nodes_[b], b);
  }

  void sift_up(size_t index) {
    while (index > 0) {
      size_t parent = (index - 1) / 2;
      if (!T::left_is_higher_priority(nodes_[index], nodes_[parent])) break;
      swap_nodes(index, parent);
      index = parent;
    }
  }

  void sift_down(size_t index) {
    for (;;) {
      size_t best = index;
      size_t left = 2 * index + 1, right = left + 1;
      if (left < nodes_.size() && T::left_is_higher_priority(nodes_[left], nodes_[best])) best = left;
      if (right < nodes_.size() && T::left_is_higher_priority(nodes_[right], nodes_[best])) best = right;
      if (best == index) return;
      swap_nodes(index, best);
      index = best;
    }
  }

  std::vector<T *> nodes_;
};
