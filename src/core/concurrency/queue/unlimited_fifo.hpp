#pragma once
// A first-in-first-out queue without a size bound, presented as a passive producer: available while it holds an
// item. The storage is a std::deque of items, or an intrusive_list_t of elements when the items are pointers to
// them (no allocation per item).

#include <stddef.h>

#include <deque>
#include <utility>

#include "base/containers/intrusive_list.hpp"
#include "base/errors.hpp"
#include "core/concurrency/queue/passive_producer.hpp"

template <class T, class queue_t = std::deque<T>>
class unlimited_fifo_queue_t : public passive_producer_t<T> {
 public:
  unlimited_fifo_queue_t() : passive_producer_t<T>(&availability_) {}
  ~unlimited_fifo_queue_t() override {}

  void push(T item) {
    queue_.push_back(std::move(item));
    availability_.set_available(true);
  }

  // The oldest item; the queue must not be empty.
  T pop() override {
    guarantee(!empty());
    T item = take_front(&queue_);
    availability_.set_available(!queue_.empty());
    return item;
  }

  size_t size() const { return queue_.size(); }
  bool empty() const { return queue_.empty(); }

 private:
  static T take_front(std::deque<T> *queue) {
    T item = std::move(queue->front());
    queue->pop_front();
    return item;
  }
  template <class element_t>
  static T take_front(intrusive_list_t<element_t> *queue) {
    return queue->pop_front();
  }

  producer_availability_t availability_;
  queue_t queue_;
};
