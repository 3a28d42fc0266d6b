// The heartbeat of a cluster connection: idle ticks send an 'H', silent ticks are counted, too many kill.

#include "rpc/connectivity/heartbeat.hpp"

#include <algorithm>

#include "base/logger.hpp"
#include "rpc/connectivity/message_tags.hpp"
#include "runtime/coroutines.hpp"

namespace {

// The tick that finds more silent ticks than this kills the connection.
constexpr int64_t max_silent_ticks = 5;
// Ticks per timeout.
constexpr int64_t ticks_per_timeout = 5;

}  // namespace

connectivity_cluster_t::heartbeat_manager_t::heartbeat_manager_t(
    connection_t *connection, const std::string &peer_name, auto_drainer_t::lock_t connection_keepalive,
    std::unique_ptr<watchable_t<int64_t>> heartbeat_timeout_ms)
    : connection_(connection),
      connection_keepalive_(std::move(connection_keepalive)),
      read_done_(false),
      write_done_(false),
      silent_ticks_(0),
      killed_(false),
      peer_name_(peer_name),
      heartbeat_timeout_ms_(0),
      heartbeat_timeout_watchable_(std::move(heartbeat_timeout_ms)),
      heartbeat_timeout_subscription_([this]() { on_heartbeat_change(); }) {
  {
    watchable_freeze_t freeze(heartbeat_timeout_watchable_.get());
    heartbeat_timeout_subscription_.reset(heartbeat_timeout_watchable_->get_publisher());
  }
  // The stored timeout starts at 0, below any value that can be followed, so this first call
  // always creates the timer.
  on_heartbeat_change();
  connection_->conn_->set_keepalive_callback(this);
}

connectivity_cluster_t::heartbeat_manager_t::~heartbeat_manager_t() {
  // The callback, the subscription and the timer go before the drain, so that no new heartbeat is
  // spawned while it waits for those still using this object. The subscription also goes before
  // the watchable it listens to.
  connection_->conn_->set_keepalive_callback(nullptr);
  heartbeat_timeout_subscription_.reset(nullptr);
  timer_.reset();
  heartbeat_timeout_watchable_.reset();
  drainer_.drain();
}

void connectivity_cluster_t::heartbeat_manager_t::on_heartbeat_change() {
  const int64_t timeout = std::max(heartbeat_timeout_watchable_->get(), min_heartbeat_timeout_ms);
  if (timeout == heartbeat_timeout_ms_) {
    return;
  }
  // A shrink from 10000 ms to 2000 ms sets the count to -5: five ticks of 400 ms, together as long
  // as one old tick, pass before silence counts from 0 again.
  if (timeout > heartbeat_timeout_ms_) {
    silent_ticks_ = 0;
  } else {
    // The silence counted at the slower rate is forgiven, and a few ticks of the faster rate are granted.
    silent_ticks_ = -(heartbeat_timeout_ms_ / timeout);
  }
  heartbeat_timeout_ms_ = timeout;
  timer_ = std::make_unique<repeating_timer_t>(timeout / ticks_per_timeout, this);
}

void connectivity_cluster_t::heartbeat_manager_t::on_ring() {
  if (killed_) {
    return;
  }
  // Six silent ticks bring the count to 6, and the next ring kills the connection.
  if (silent_ticks_ > max_silent_ticks) {
    killed_ = true;
    logERR("Heartbeat timeout, killing connection to peer %s", peer_name_.c_str());
    connection_->kill_connection();
    return;
  }
  if (write_done_) {
    write_done_ = false;
  } else {
    // The lock on drainer_ makes the destructor wait for this coroutine, which still uses the
    // manager.
    coro_t::spawn_later_ordered([this, keepalive = auto_drainer_t::lock_t(&drainer_),
                                 connection_keepalive = connection_keepalive_]() {
      send_heartbeat(keepalive, connection_keepalive);
    });
  }
  if (read_done_) {
    read_done_ = false;
    // A read does not cut the granted ticks short: a negative count climbs by one at each ring,
    // read or not, until it reaches 0.
    if (silent_ticks_ >= 0) {
      silent_ticks_ = 0;
    } else {
      ++silent_ticks_;
    }
  } else {
    ++silent_ticks_;
  }
}

void connectivity_cluster_t::heartbeat_manager_t::send_heartbeat(auto_drainer_t::lock_t,
                                                                 auto_drainer_t::lock_t connection_keepalive) {
  // The manager passes itself as the message writer, and its write() adds nothing after the tag.
  connection_->parent_->get_parent()->send_message(connection_, std::move(connection_keepalive), heartbeat_tag,
                                                   this);
}
