// The changefeed server of a store region: its clients, their stamps and the changes stamped for them.

#include "qmo_protocol/changefeed_server.hpp"

#include "concurrency/signal.hpp"

namespace ql {
namespace changefeed {

// Registers clients with their regions, and stamps row changes and stores them in memory.
// Registering and broadcasting take clients_lock_ for writing, looking up a stamp takes it for
// reading, and callers show by a keep-alive lock that the server is not yet being destroyed.
server_t::server_t(mailbox_manager_t *, store_t *) : uuid_(generate_uuid()) {}

server_t::~server_t() { drainer_.drain(); }

void server_t::register_client(const changefeed_client_addr_t &addr, const region_t &region,
                               const auto_drainer_t::lock_t &keepalive) {
  keepalive.assert_is_holding(&drainer_);
  rwlock_acq_t acq(&clients_lock_, access_t::write);
  // A new address starts at stamp 0; a known one gains a region and keeps its count.
  clients_[addr].regions.push_back(region);
}

std::optional<uint64_t> server_t::get_stamp(const changefeed_client_addr_t &addr,
                                            const auto_drainer_t::lock_t &keepalive) {
  keepalive.assert_is_holding(&drainer_);
  rwlock_acq_t acq(&clients_lock_, access_t::read);
  auto it = clients_.find(addr);
  if (it == clients_.end())
    return std::nullopt;
  // Reading the stamp does not use it up: the next matching broadcast will carry it.
  return it->second.next_stamp;
}

bool server_t::has_limit_feed(const std::optional<std::string> &, const auto_drainer_t::lock_t &keepalive) const {
  keepalive.assert_is_holding(const_cast<auto_drainer_t *>(&drainer_));
  return false;
}

void server_t::broadcast_change(msg_change_t &&change, const store_key_t &pkey, rwlock_in_line_t *stamp_spot,
                                const auto_drainer_t::lock_t &keepalive) {
  keepalive.assert_is_holding(&drainer_);
  if (stamp_spot != nullptr)
    stamp_spot->write_signal()->wait_lazily_unordered();
  rwlock_acq_t acq(&clients_lock_, access_t::write);
  stamped_change_t stamped;
  for (auto &pair : clients_) {
    for (const region_t &region : pair.second.regions) {
      if (region_contains_key(region, pkey)) {
        stamped.stamps[pair.first] = pair.second.next_stamp++;
        // Keeps a client with overlapping regions from using two stamps for one change.
        break;
      }
    }
  }
  // A change no client subscribed to is not kept.
  if (stamped.stamps.empty())
    return;
  stamped.change = std::move(change);
  // Appended while the lock is held, so changes_ follows the order of each client's stamps.
  changes_.push_back(std::move(stamped));
}

}  // namespace changefeed
}  // namespace ql
