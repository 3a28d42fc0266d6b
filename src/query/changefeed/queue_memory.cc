// The count of the memory all changefeed queues hold, and its giving back.

#include "query/changefeed/queue_memory.hpp"

#include <algorithm>
#include <atomic>

#include "base/os/free_memory.hpp"
#include "query/changefeed/bounds.hpp"

namespace ql {
namespace changefeed {

namespace {

std::atomic<size_t> all_queues_bytes(0);
std::atomic<size_t> live_subscriptions(0);
// What the queues of subscriptions that went held since memory was last given back.
std::atomic<size_t> gone_bytes(0);

// What one subscription may hold now: the ceiling, or its share while the total is above its ceiling.
size_t allowed() {
  if (all_queues_bytes.load(std::memory_order_relaxed) <= max_all_queues_bytes)
    return max_queue_bytes;
  return std::min(max_queue_bytes, max_all_queues_bytes / std::max<size_t>(1, live_subscriptions.load()));
}

}  // namespace

queue_memory_t::queue_memory_t() { ++live_subscriptions; }

queue_memory_t::~queue_memory_t() {
  const size_t held = bytes_;
  set(0);
  --live_subscriptions;
  // The subscription's queue is gone by now (it is destroyed before this).
  if (gone_bytes.fetch_add(held) + held >= large_work_bytes && gone_bytes.exchange(0) != 0)
    give_back_free_memory();
}

void queue_memory_t::set(size_t bytes) {
  if (bytes >= bytes_)
    all_queues_bytes.fetch_add(bytes - bytes_, std::memory_order_relaxed);
  else
    all_queues_bytes.fetch_sub(bytes_ - bytes, std::memory_order_relaxed);
  bytes_ = bytes;
}

bool queue_memory_t::over() const { return bytes_ > allowed(); }

bool queue_memory_t::over_half() const { return bytes_ > allowed() / 2; }

size_t queue_memory_t::all_bytes() { return all_queues_bytes.load(); }

size_t queue_memory_t::subscriptions() { return live_subscriptions.load(); }

}  // namespace changefeed
}  // namespace ql
