// Putting one change server's messages back in stamp order.

#include "changefeed/server_queue.hpp"

#include <utility>

namespace ql {
namespace changefeed {

// Holds messages in a map by stamp and releases them only without gaps: with next_ at 5, arrivals
// 7, 5, 6 leave 7 waiting until 5 and 6 have been popped.
server_queue_t::push_result_t server_queue_t::push(stamped_msg_t &&msg) {
  if (msg.stamp < next_ || waiting_.count(msg.stamp) != 0)
    return push_result_t::OLD_STAMP;
  // Checked after the stamp, so a repeat is reported as OLD_STAMP even when the queue is full.
  if (waiting_.size() >= max_waiting)
    return push_result_t::OVERFLOW;
  const uint64_t stamp = msg.stamp;
  waiting_.emplace(stamp, std::move(msg));
  return push_result_t::ACCEPTED;
}

bool server_queue_t::front_is_next() const { return !waiting_.empty() && waiting_.begin()->first == next_; }

stamped_msg_t server_queue_t::pop_next() {
  guarantee(front_is_next());
  stamped_msg_t out = std::move(waiting_.begin()->second);
  waiting_.erase(waiting_.begin());
  ++next_;
  return out;
}

}  // namespace changefeed
}  // namespace ql
