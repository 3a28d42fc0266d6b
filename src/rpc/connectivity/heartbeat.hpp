#pragma once
// The heartbeat of one cluster connection: an empty 'H' message goes out when nothing else did during a tick, and
// a connection on which nothing arrived for six ticks in a row is killed. A tick is a fifth of the cluster-wide
// heartbeat timeout, which the manager follows as it changes.

#include <stdint.h>

#include <memory>
#include <string>

#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/publisher.hpp"
#include "core/concurrency/watchable.hpp"
#include "core/timing.hpp"
#include "rpc/connectivity/cluster.hpp"

// The shortest heartbeat timeout followed; a shorter value (which the cluster configuration refuses) counts as it.
constexpr int64_t min_heartbeat_timeout_ms = 2000;

class connectivity_cluster_t::heartbeat_manager_t : public keepalive_tcp_conn_stream_t::keepalive_callback_t,
                                                   public repeating_timer_callback_t,
                                                   public cluster_send_message_write_callback_t {
 public:
  // On the connection's thread; heartbeat_timeout_ms lives there too. The timer starts at once from its value.
  heartbeat_manager_t(connection_t *connection, const std::string &peer_name,
                      auto_drainer_t::lock_t connection_keepalive,
                      std::unique_ptr<watchable_t<int64_t>> heartbeat_timeout_ms);
  // Waits for the heartbeats being sent.
  ~heartbeat_manager_t() override;
  heartbeat_manager_t(const heartbeat_manager_t &) = delete;
  heartbeat_manager_t &operator=(const heartbeat_manager_t &) = delete;

  void keepalive_read() override { read_done_ = true; }
  void keepalive_write() override { write_done_ = true; }

  void on_ring() override;

  // The heartbeat's body is empty.
  void write(write_stream_t *) override {}

 private:
  void on_heartbeat_change();
  void send_heartbeat(auto_drainer_t::lock_t keepalive, auto_drainer_t::lock_t connection_keepalive);

  connection_t *connection_;
  auto_drainer_t::lock_t connection_keepalive_;
  bool read_done_;
  bool write_done_;
  // Ticks without a read; negative for the ticks granted after the timeout shrank.
  int64_t silent_ticks_;
  bool killed_;
  const std::string peer_name_;
  int64_t heartbeat_timeout_ms_;
  auto_drainer_t drainer_;
  std::unique_ptr<repeating_timer_t> timer_;
  std::unique_ptr<watchable_t<int64_t>> heartbeat_timeout_watchable_;
  watchable_subscription_t heartbeat_timeout_subscription_;
};
