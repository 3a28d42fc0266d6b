// The counted places of a connection cap and the callback that takes one for each connection it serves.

#include "arch/io/network/connection_cap.hpp"

#include <atomic>
#include <memory>
#include <utility>

#include "log_rate_limit.hpp"

namespace {

// How often one port logs that it refused connections.
constexpr int64_t refusal_log_interval_ms = 60000;

// Shared by the copies of a capped callback and by the connections being served through them, so that it outlives
// the listener and the server when a connection ends last.
struct connection_places_t {
  connection_places_t(size_t max, std::string name)
      : max_connections(max), port_name(std::move(name)), refusal_log(refusal_log_interval_ms) {}

  // Takes a place; false when every place is taken.
  bool take() {
    size_t taken = open.load();
    do {
      if (taken >= max_connections)
        return false;
    } while (!open.compare_exchange_weak(taken, taken + 1));
    return true;
  }

  const size_t max_connections;
  const std::string port_name;
  // Connections are admitted on the listener's thread, but a connection may end on any thread.
  std::atomic<size_t> open{0};
  log_rate_limit_t refusal_log;
};

// Gives the place back when the connection's serving ends, however it ends.
class place_t {
 public:
  explicit place_t(connection_places_t *places) : places_(places) {}
  ~place_t() { places_->open.fetch_sub(1); }
  place_t(const place_t &) = delete;
  place_t &operator=(const place_t &) = delete;

 private:
  connection_places_t *const places_;
};

}  // namespace

linux_nonthrowing_tcp_listener_t::callback_t cap_connections(size_t max_connections, const std::string &port_name,
                                                             linux_nonthrowing_tcp_listener_t::callback_t callback) {
  auto places = std::make_shared<connection_places_t>(max_connections, port_name);
  return [places, callback = std::move(callback)](std::unique_ptr<linux_tcp_conn_descriptor_t> &descriptor) {
    if (!places->take()) {
      descriptor.reset();
      log_rate_limited(&places->refusal_log, log_level_warn,
                       "Closed a new connection on the %s port at once: %zu client connections are open, the most "
                       "that --max-client-connections allows.",
                       places->port_name.c_str(), places->max_connections);
      return;
    }
    const place_t place(places.get());
    callback(descriptor);
  };
}
