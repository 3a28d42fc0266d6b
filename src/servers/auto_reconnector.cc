// The automatic reconnection of lost servers: what is remembered of each connection, and the reconnect loop.

#include "servers/auto_reconnector.hpp"

#include <optional>

#include "base/errors.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/wait_any.hpp"
#include "core/timing.hpp"
#include "io/network/tcp_listener.hpp"
#include "runtime/coroutines.hpp"

namespace {

// Feeds changes of the connections and of the configuration client's peer map into one check,
// which reads the present state of both. While a server is connected, the check records its
// address and peer; once both sources have dropped the peer, it starts a reconnect loop in a
// coroutine of its own. The loop alternates joins and pauses until one of its stop signals is
// pulsed.
constexpr uint64_t min_pause_ms = 50;
constexpr uint64_t max_pause_ms = 15000;
constexpr double pause_growth = 1.5;

}  // namespace

// The initial call of the last subscription records the servers already connected. The
// subscriptions are declared after the drainer and so go before it, which means no new loop starts
// while it waits for the running ones.
auto_reconnector_t::auto_reconnector_t(connectivity_cluster_t *connectivity_cluster,
                                       connectivity_cluster_t::run_t *cluster_run,
                                       watchable_map_t<peer_id_t, server_id_t> *peer_to_server,
                                       watchable_map_t<server_id_t, peer_id_t> *server_to_peer, int32_t join_delay_secs,
                                       int32_t give_up_ms)
    : connectivity_cluster_(connectivity_cluster),
      cluster_run_(cluster_run),
      peer_to_server_(peer_to_server),
      server_to_peer_(server_to_peer),
      join_delay_secs_(join_delay_secs),
      give_up_ms_(give_up_ms),
      peer_server_subscription_(
          peer_to_server, [this](const peer_id_t &peer, const server_id_t *) { on_peer_change(peer); },
          initial_call_t::NO),
      connection_subscription_(
          connectivity_cluster->get_connections(),
          [this](const peer_id_t &peer, const connectivity_cluster_t::connection_pair_t *) { on_peer_change(peer); },
          initial_call_t::YES) {}

void auto_reconnector_t::on_peer_change(const peer_id_t &peer) {
  const bool mapped = peer_to_server_->get_key(peer).has_value();
  std::optional<server_id_t> connected_server;
  std::optional<peer_address_t> connected_address;
  connectivity_cluster_->get_connections()->read_key(peer, [&](const connectivity_cluster_t::connection_pair_t *pair) {
    if (pair != nullptr) {
      connected_server = pair->first->get_server_id();
      connected_address = pair->first->get_peer_address();
    }
  });
  if (connected_server.has_value()) {
    if (connected_server->is_proxy())
      return;
    last_addresses_.insert_or_assign(*connected_server, *connected_address);
    peer_servers_.insert_or_assign(peer, *connected_server);
    return;
  }
  // A peer that the configuration client still maps is lost only once the client drops it too, which calls again.
  if (mapped)
    return;
  // No entry means a proxy or a loss already handled: both subscriptions can report one loss, and
  // the erase below makes the second call end here.
  auto it = peer_servers_.find(peer);
  if (it == peer_servers_.end())
    return;
  // The lock is taken before the coroutine runs, so destruction waits even for a loop that has not
  // begun. The server is copied because its entry is erased next.
  coro_t::spawn_sometime([this, server = it->second, lock = drainer_.lock()]() { reconnect_loop(server, lock); });
  peer_servers_.erase(it);
}

void auto_reconnector_t::reconnect_loop(const server_id_t &server, const auto_drainer_t::lock_t &lock) {
  auto it = last_addresses_.find(server);
  guarantee(it != last_addresses_.end());
  const peer_address_t address = it->second;

  signal_timer_t give_up;
  give_up.start(give_up_ms_);
  cond_t found;
  // The initial call stops the loop before its first join if the server is already back.
  watchable_map_t<server_id_t, peer_id_t>::key_subscription_t back(
      server_to_peer_, server,
      [&](const peer_id_t *peer) {
        if (peer == nullptr)
          return;
        found.pulse_if_not_already_pulsed();
        peer_servers_.insert_or_assign(*peer, server);
      },
      initial_call_t::YES);
  wait_any_t stop(&found, &give_up, lock.get_drain_signal());

  // Pauses grow by half, so 1000 ms leads to 1500 ms, up to the cap of 15000 ms.
  exponential_backoff_t backoff(min_pause_ms, max_pause_ms, pause_growth, 0.0);
  try {
    while (!stop.is_pulsed()) {
      // No result is checked here: success shows when the server map pulses found, which also cuts
      // the pause short.
      cluster_run_->join(address, join_delay_secs_);
      backoff.failure(&stop);
    }
  } catch (const interrupted_exc_t &) {
    // The server is back, the time is up, or this object or the cluster run is going.
  }
}
