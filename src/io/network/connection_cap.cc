// The counted places of a connection cap, each peer address's share of them, and the callback that takes one for
// each connection it serves.

#include "io/network/connection_cap.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "base/log_rate_limit.hpp"
#include "base/os/spinlock.hpp"

namespace {

// How often one port logs that it refused connections.
constexpr int64_t refusal_log_interval_ms = 60000;

// Shared by the copies of a capped callback and by the connections being served through them, so that it outlives
// the listener and the server when a connection ends last.
struct connection_places_t {
  connection_places_t(size_t max, std::string name)
      : max_connections(max),
        address_share(std::max<size_t>(1, max / per_address_share_divisor)),
        port_name(std::move(name)),
        refusal_log(refusal_log_interval_ms),
        share_refusal_log(refusal_log_interval_ms) {}

  enum class outcome_t { taken, cap_reached, share_reached };

  // Takes a place for a connection from the address (none when it is not known, which has no share to keep).
  outcome_t take(const std::optional<ip_address_t> &address) {
    spinlock_acq_t acq(&lock);
    if (open >= max_connections) {
      return outcome_t::cap_reached;
    }
    if (address.has_value() && max_connections != unlimited_connections) {
      const auto held = by_address.find(*address);
      const bool cap_is_near = open >= max_connections - max_connections / 2;
      if (cap_is_near && held != by_address.end() && held->second >= address_share) {
        return outcome_t::share_reached;
      }
      ++by_address[*address];
    }
    ++open;
    return outcome_t::taken;
  }

  void give_back(const std::optional<ip_address_t> &address) {
    spinlock_acq_t acq(&lock);
    --open;
    const auto held = address.has_value() ? by_address.find(*address) : by_address.end();
    if (held != by_address.end() && --held->second == 0) {
      by_address.erase(held);
    }
  }

  const size_t max_connections;
  const size_t address_share;
  const std::string port_name;
  // Connections are admitted on the listener's thread, but a connection may end on any thread.
  spinlock_t lock;
  size_t open = 0;
  // The places held by each address that holds any (only under a cap).
  std::map<ip_address_t, size_t> by_address;
  log_rate_limit_t refusal_log;
  log_rate_limit_t share_refusal_log;
};

// Gives the place back when the connection's serving ends, however it ends.
class place_t {
 public:
  place_t(connection_places_t *places, std::optional<ip_address_t> address)
      : places_(places), address_(std::move(address)) {}
  ~place_t() { places_->give_back(address_); }
  place_t(const place_t &) = delete;
  place_t &operator=(const place_t &) = delete;

 private:
  connection_places_t *const places_;
  const std::optional<ip_address_t> address_;
};

}  // namespace

linux_nonthrowing_tcp_listener_t::callback_t cap_connections(size_t max_connections, const std::string &port_name,
                                                             linux_nonthrowing_tcp_listener_t::callback_t callback) {
  auto places = std::make_shared<connection_places_t>(max_connections, port_name);
  return [places, callback = std::move(callback)](std::unique_ptr<linux_tcp_conn_descriptor_t> &descriptor) {
    std::optional<ip_address_t> address;
    if (ip_address_t peer; descriptor->peer_address(&peer)) {
      address = peer;
    }
    switch (places->take(address)) {
      case connection_places_t::outcome_t::taken:
        break;
      case connection_places_t::outcome_t::cap_reached:
        descriptor.reset();
        log_rate_limited(&places->refusal_log, log_level_warn,
                         "Closed a new connection on the %s port at once: %zu client connections are open, the most "
                         "that --max-client-connections allows.",
                         places->port_name.c_str(), places->max_connections);
        return;
      case connection_places_t::outcome_t::share_reached:
        descriptor.reset();
        log_rate_limited(&places->share_refusal_log, log_level_warn,
                         "Closed a new connection from %s on the %s port at once: one address may hold only %zu "
                         "client connections while half of the %zu that --max-client-connections allows are open.",
                         address->to_string().c_str(), places->port_name.c_str(), places->address_share,
                         places->max_connections);
        return;
    }
    const place_t place(places.get(), address);
    callback(descriptor);
  };
}
