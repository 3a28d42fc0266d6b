#pragma once
// The messages of one change server to a feed, put back in stamp order: a message is applied when every lower
// stamp of the same server has been, and waits until then. A stamp already applied or already waiting, or more
// waiting messages than the bound (a lost stamp leaves every later one waiting, and a feed that cannot keep up leaves
// them waiting to be applied), is a fault the feed answers by ending its subscriptions.

#include <stddef.h>
#include <stdint.h>

#include <map>

#include "query/changefeed/msg.hpp"

namespace ql {
namespace changefeed {

class server_queue_t {
 public:
  // How many messages of one server may wait, for a missing stamp or to be applied.
  static constexpr size_t max_waiting = 100000;

  // OLD_STAMP: applied or waiting already.
  enum class push_result_t { ACCEPTED, OLD_STAMP, OVERFLOW };

  // Queues the message unless its stamp was applied or is waiting already, or the bound is reached.
  push_result_t push(stamped_msg_t &&msg);
  // Whether the message with the stamp expected next is waiting.
  bool front_is_next() const;
  // Takes out the message with the stamp expected next (front_is_next must hold) and expects the one after it.
  stamped_msg_t pop_next();

  uint64_t next() const { return next_; }
  size_t waiting() const { return waiting_.size(); }

 private:
  uint64_t next_ = 0;
  // By stamp, the lowest first.
  std::map<uint64_t, stamped_msg_t> waiting_;
};

}  // namespace changefeed
}  // namespace ql
