#pragma once
// Test helper: a feed's mailbox that keeps every stamped message it receives, in the order of arrival, and waits
// (with the cluster tests' time-out) until a number of them has come.

#include <stddef.h>

#include <vector>

#include "query/changefeed/msg.hpp"
#include "rpc/connectivity/cluster_test_node.hpp"
#include "rpc/mailbox/typed.hpp"
#include "shard/read_ops.hpp"

namespace changefeed_test {

class recording_feed_t {
 public:
  explicit recording_feed_t(mailbox_manager_t *manager)
      : mailbox_(manager, [this](const signal_t *, const ql::changefeed::stamped_msg_t &msg) { received.push_back(msg); }) {}

  changefeed_client_addr_t address() const { return mailbox_.get_address().addr; }

  // Whether at least n messages came within the time-out.
  bool wait_for(size_t n) {
    return cluster_test::wait_until([&]() { return received.size() >= n; });
  }

  // The kinds (the message's alternative) and stamps of what came, in order.
  std::vector<std::pair<size_t, uint64_t>> kinds_and_stamps() const {
    std::vector<std::pair<size_t, uint64_t>> out;
    for (const auto &msg : received) out.emplace_back(msg.body.op.index(), msg.stamp);
    return out;
  }

  std::vector<ql::changefeed::stamped_msg_t> received;

 private:
  mailbox_t<void(ql::changefeed::stamped_msg_t)> mailbox_;
};

}  // namespace changefeed_test
