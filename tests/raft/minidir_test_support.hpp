#pragma once
// Test helpers for minidirs over real mailboxes: a test node with its mailbox service, the joining of two nodes, and
// a mailbox that stands in for a reader and keeps the update bodies sent to it as bytes.

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "core/concurrency/watchable_variable.hpp"
#include "raft/minidir.hpp"
#include "rpc/mailbox/mailbox_callbacks.hpp"
#include "rpc/mailbox/mailbox_manager.hpp"
#include "rpc/mailbox/raw_mailbox.hpp"
#include "rpc/mailbox_node.hpp"
#include "rpc/test_cluster.hpp"
#include "support/little_endian.hpp"

namespace minidir_test {

using rpc_test::connect;
using rpc_test::mailbox_node_t;

// A mailbox that keeps the bodies sent to it as bytes, standing in for a reader.
class body_recorder_t : public mailbox_read_callback_t {
 public:
  explicit body_recorder_t(mailbox_manager_t *manager) : mailbox_(manager, this) {}

  void read(read_stream_t *stream, const peer_id_t &, const signal_t *) override {
    std::string body;
    char buf[256];
    int64_t n;
    while ((n = stream->read(buf, sizeof(buf))) > 0) body.append(buf, n);
    bodies.push_back(body);
    count_.set_value(bodies.size());
  }

  template <class key_t, class value_t>
  minidir_bcard_t<key_t, value_t> bcard() const {
    minidir_bcard_t<key_t, value_t> out;
    out.update_mailbox.addr = mailbox_.get_address();
    return out;
  }

  void wait_for_count(size_t n) {
    signal_timer_t limit(cluster_test::wait_limit_ms);
    count_.get_watchable()->run_until_satisfied([n](size_t c) { return c >= n; }, &limit);
  }

  // The bodies in the order of their tokens (bytes 32 to 40), which is not always the order they came in.
  std::vector<std::string> by_token() const {
    std::map<uint64_t, std::string> sorted;
    for (const std::string &body : bodies) sorted[test_support::read_little_endian(body, 32, 8)] = body;
    std::vector<std::string> out;
    for (const auto &entry : sorted) out.push_back(entry.second);
    return out;
  }

  std::vector<std::string> bodies;

 private:
  watchable_variable_t<size_t> count_{0};
  raw_mailbox_t mailbox_;
};

}  // namespace minidir_test
