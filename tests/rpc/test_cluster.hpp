#pragma once
// Test helpers for the cluster services: the run of a test node for the lifetime of an object (declared after the
// services, which register before the run and must outlive it), and waits with a time-out, so that a fault fails
// the test instead of hanging it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/archive/test_streams.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/watchable_variable.hpp"
#include "core/timing.hpp"
#include "rpc/connectivity/cluster_test_node.hpp"

namespace rpc_test {

using cluster_test::test_node_t;
using cluster_test::wait_for_peer;
using cluster_test::wait_limit_ms;

class running_t {
 public:
  explicit running_t(test_node_t *node) : node_(node) { node_->start(); }
  ~running_t() { node_->run.reset(); }
  running_t(const running_t &) = delete;
  running_t &operator=(const running_t &) = delete;

 private:
  test_node_t *node_;
};

// Hands message bodies to a handler as if they had come over the loopback connection of its (running) manager.
class loopback_feeder_t {
 public:
  explicit loopback_feeder_t(cluster_message_handler_t *handler) : handler_(handler) {
    connectivity_cluster_t *cluster = handler->get_connectivity_cluster();
    connection_ = cluster->get_connection(cluster->get_me(), &keepalive_);
    guarantee(connection_ != nullptr, "the manager is not running");
  }

  // Throws what the handler throws (fake_archive_exc_t for a bad body).
  void feed(const std::string &body) {
    archive_test::scripted_read_stream_t in({body});
    handler_->on_message(connection_, keepalive_, &in);
  }

 private:
  cluster_message_handler_t *handler_;
  auto_drainer_t::lock_t keepalive_;
  connectivity_cluster_t::connection_t *connection_;
};

// Waits for the signal; when it does not come within the limit the test fails and interrupted_exc_t is thrown.
inline void wait_for(const signal_t *signal, const char *what) {
  signal_timer_t limit(wait_limit_ms);
  try {
    wait_interruptible(signal, &limit);
  } catch (const interrupted_exc_t &) {
    ADD_FAILURE() << what << " did not happen";
    throw;
  }
}

// Waits the same way until the count reaches n.
inline void wait_for_count(watchable_variable_t<size_t> *count, size_t n, const char *what) {
  signal_timer_t limit(wait_limit_ms);
  try {
    count->get_watchable()->run_until_satisfied([n](size_t c) { return c >= n; }, &limit);
  } catch (const interrupted_exc_t &) {
    ADD_FAILURE() << what << " did not happen";
    throw;
  }
}

// Joins every started node after the first to the first and waits until each of those pairs sees the other.
inline void join_to_first(const std::vector<test_node_t *> &nodes) {
  for (size_t i = 1; i < nodes.size(); ++i) {
    nodes[i]->join(*nodes[0]);
    wait_for_peer(&nodes[0]->cluster, nodes[i]->cluster.get_me());
    wait_for_peer(&nodes[i]->cluster, nodes[0]->cluster.get_me());
  }
}

// Waits the same way until the predicate holds for the key's value (null when absent) in a watchable map.
template <class map_t, class key_t, class predicate_t>
void wait_for_key(map_t *map, const key_t &key, const predicate_t &predicate, const char *what) {
  signal_timer_t limit(wait_limit_ms);
  try {
    map->run_key_until_satisfied(key, predicate, &limit);
  } catch (const interrupted_exc_t &) {
    ADD_FAILURE() << what << " did not happen";
    throw;
  }
}

}  // namespace rpc_test
