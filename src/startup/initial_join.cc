// The initial join: dialling the --join peers with a growing interval until one of them (or any server) connects.

#include "startup/initial_join.hpp"

#include <algorithm>
#include <string>

#include "base/logger.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/wait_any.hpp"
#include "runtime/coroutines.hpp"

namespace {

// Waits between rounds grow as 200, 300, 450, 675, 1012 ms and so on, the fraction cut off, up to
// the cap.
constexpr int64_t first_retry_interval_ms = 200;
constexpr double retry_interval_growth_rate = 1.5;
constexpr int64_t max_retry_interval_ms = 15000;
constexpr int64_t grace_period_after_first_connection_ms = 5000;

// The first listed peer whose resolved addresses share one with the set.
std::vector<peer_address_t>::iterator find_sharing(std::vector<peer_address_t> *peers,
                                                   const std::set<ip_and_port_t> &ips) {
  return std::find_if(peers->begin(), peers->end(), [&](const peer_address_t &peer) {
    return std::any_of(ips.begin(), ips.end(), [&](const ip_and_port_t &ip) { return peer.ips().count(ip) != 0; });
  });
}

}  // namespace

// The subscription is the last member, so its initial call, which may report connections that
// already exist, finds the peer list, the ready signal and the timer constructed.
initial_joiner_t::initial_joiner_t(connectivity_cluster_t *cluster, connectivity_cluster_t::run_t *run,
                                   const std::vector<peer_address_t> &peers, int join_delay_secs, int64_t timeout_ms)
    : cluster_(cluster),
      peers_not_heard_from_(peers),
      join_delay_secs_(join_delay_secs),
      subscription_(
          cluster->get_connections(),
          [this](const peer_id_t &peer, const connectivity_cluster_t::connection_pair_t *connection) {
            on_connection_change(peer, connection);
          },
          initial_call_t::YES) {
  guarantee(!peers.empty());
  auto_drainer_t::lock_t loopback_keepalive;
  connectivity_cluster_t::connection_t *loopback = cluster_->get_connection(cluster_->get_me(), &loopback_keepalive);
  guarantee(loopback != nullptr);
  // Each call removes one entry, and this server may be listed more than once, so it repeats until
  // nothing matches.
  while (remove_matching_peer(loopback->get_peer_address())) {
    logWRN("Attempted to join self, peer ignored");
  }
  // One timer serves two purposes: the overall time-out when one is given, otherwise the grace
  // period that the first connection starts.
  if (timeout_ms != -1) {
    grace_period_timer_.start(timeout_ms);
  }
  // The drainer lock is taken here, not inside the coroutine, so the destructor also waits for a
  // coroutine that has not begun to run.
  coro_t::spawn_sometime([this, run, keepalive = auto_drainer_t::lock_t(&drainer_)]() { main_coro(run, keepalive); });
}

// Drained explicitly because members are destroyed in reverse order: the subscription would
// otherwise go before the dialling has stopped.
initial_joiner_t::~initial_joiner_t() { drainer_.drain(); }

void initial_joiner_t::main_coro(connectivity_cluster_t::run_t *run, auto_drainer_t::lock_t keepalive) {
  try {
    logINF("Attempting connection to %zu peer%s...", peers_not_heard_from_.size(),
           peers_not_heard_from_.size() == 1 ? "" : "s");
    int64_t retry_interval_ms = first_retry_interval_ms;
    // The body runs once even if removing this server emptied the list; ready is then pulsed after
    // the first 200 ms wait.
    do {
      for (const peer_address_t &peer : peers_not_heard_from_) {
        run->join(peer, join_delay_secs_);
      }
      signal_timer_t retry_timer(retry_interval_ms);
      wait_any_t waiter(&retry_timer);
      // Without an overall time-out the timer is not running until a connection arrives, so each
      // round asks again. A grace period that starts during a wait is noticed when that wait ends.
      if (grace_period_timer_.is_started()) {
        waiter.add(&grace_period_timer_);
      }
      wait_interruptible(&waiter, keepalive.get_drain_signal());
      retry_interval_ms = std::min(static_cast<int64_t>(retry_interval_ms * retry_interval_growth_rate),
                                   max_retry_interval_ms);
    } while (!peers_not_heard_from_.empty() && !grace_period_timer_.is_pulsed());

    if (!peers_not_heard_from_.empty()) {
      std::string names;
      for (const peer_address_t &peer : peers_not_heard_from_) {
        if (!names.empty()) {
          names += ", ";
        }
        const host_and_port_t host = peer.primary_host();
        names += host.host() + ":" + std::to_string(host.port().value());
      }
      logWRN(
          "We were unable to connect to the following peer%s, or the --join address does not match the peer's "
          "canonical address: %s",
          peers_not_heard_from_.size() == 1 ? "" : "s", names.c_str());
    }
  } catch (const interrupted_exc_t &) {
    // The joiner is going away.
  }
  // Reached after giving up and after an interruption too, so whoever waits for ready is released
  // in both cases. The first connection may have pulsed it already.
  if (!ready_.is_pulsed()) {
    ready_.pulse();
  }
}

void initial_joiner_t::on_connection_change(const peer_id_t &peer,
                                            const connectivity_cluster_t::connection_pair_t *connection) {
  // The loopback connection must not count as having joined, and a null connection reports a
  // disconnect, which does not put the peer back on the list.
  if (peer == cluster_->get_me() || connection == nullptr) {
    return;
  }
  remove_matching_peer(connection->first->get_peer_address());
  if (!ready_.is_pulsed()) {
    ready_.pulse();
    // A running overall time-out is neither restarted nor shortened by the first connection.
    if (!grace_period_timer_.is_started()) {
      grace_period_timer_.start(grace_period_after_first_connection_ms);
    }
  }
}

bool initial_joiner_t::remove_matching_peer(const peer_address_t &address) {
  std::set<ip_and_port_t> non_loopback;
  for (const ip_and_port_t &ip : address.ips()) {
    if (!ip.ip().is_loopback()) {
      non_loopback.insert(ip);
    }
  }
  auto it = find_sharing(&peers_not_heard_from_, non_loopback);
  if (it == peers_not_heard_from_.end()) {
    it = find_sharing(&peers_not_heard_from_, address.ips());
  }
  if (it == peers_not_heard_from_.end()) {
    return false;
  }
  peers_not_heard_from_.erase(it);
  return true;
}
