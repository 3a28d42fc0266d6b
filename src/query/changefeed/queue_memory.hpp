#pragma once
// ql::changefeed::queue_memory_t: the memory one subscription's queue holds, counted into the total of all
// subscriptions of the process while the subscription lives, and whether the subscription holds more than it may
// (see bounds.hpp). When subscriptions go, the memory their queues held is given back to the system once a large
// amount has gone, since the allocator would otherwise keep it for an idle server.

#include <stddef.h>

namespace ql {
namespace changefeed {

class queue_memory_t {
 public:
  queue_memory_t();
  ~queue_memory_t();
  queue_memory_t(const queue_memory_t &) = delete;
  queue_memory_t &operator=(const queue_memory_t &) = delete;

  // The queue holds this much now.
  void set(size_t bytes);
  size_t bytes() const { return bytes_; }
  // More than max_queue_bytes, or more than its share while all queues together hold more than
  // max_all_queues_bytes.
  bool over() const;
  // More than half of what over() allows.
  bool over_half() const;

  // For tests: what all queues hold, and the number of subscriptions.
  static size_t all_bytes();
  static size_t subscriptions();

 private:
  size_t bytes_ = 0;
};

}  // namespace changefeed
}  // namespace ql
