// The network logger: connect and disconnect lines, and the local connections map, from the directory's changes.

#include "directory/network_logger.hpp"

#include "base/errors.hpp"
#include "base/logger.hpp"

// Follows the directory through one subscription and derives from it the log lines and the local
// connections map. An entry that appears or changes is recorded under its peer id in the server
// map or the proxy map; a null entry means the peer has left, and its record supplies the name and
// id for the last log line. The subscription asks for initial calls, so the callback already uses
// the maps during construction; they are declared before it for that reason.
network_logger_t::network_logger_t(const peer_id_t &us,
                                   watchable_map_t<peer_id_t, cluster_directory_metadata_t> *directory)
    : us_(us),
      directory_subscription_(
          directory,
          [this](const peer_id_t &peer, const cluster_directory_metadata_t *entry) {
            on_directory_change(peer, entry);
          },
          initial_call_t::YES) {}

void network_logger_t::on_directory_change(const peer_id_t &peer, const cluster_directory_metadata_t *entry) {
  if (entry != nullptr) {
    local_connections_.set_key(entry->server_id, empty_value_t());
    switch (entry->peer_type) {
      case cluster_directory_peer_type_t::SERVER_PEER: {
        const std::string name = entry->server_config.config.name.str();
        // A changed entry of a known peer arrives here too; the lookup keeps it from logging a
        // second connect line.
        if (peer != us_ && connected_servers_.count(peer) == 0) {
          logNTC("Connected to server \"%s\" %s", name.c_str(), entry->server_id.print().c_str());
        }
        // Overwritten on each change, so a renamed server is logged under its latest name when it
        // disconnects.
        connected_servers_[peer] = std::make_pair(entry->server_id, name);
        break;
      }
      case cluster_directory_peer_type_t::PROXY_PEER:
        if (peer != us_ && connected_proxies_.count(peer) == 0) {
          logNTC("Connected to proxy %s", entry->server_id.print().c_str());
        }
        connected_proxies_[peer] = entry->server_id;
        break;
      default:
        unreachable();
    }
    return;
  }
  if (auto it = connected_servers_.find(peer); it != connected_servers_.end()) {
    // Copied, because the erase below destroys the record that holds it.
    const server_id_t id = it->second.first;
    if (peer != us_) {
      logNTC("Disconnected from server \"%s\" %s", it->second.second.c_str(), id.print().c_str());
    }
    connected_servers_.erase(it);
    // Must follow the erase: with the record still in place, the search would find the leaving
    // peer itself and keep the id.
    forget_server_id(id);
  } else if (auto it = connected_proxies_.find(peer); it != connected_proxies_.end()) {
    const server_id_t id = it->second;
    if (peer != us_) {
      logNTC("Disconnected from proxy %s", id.print().c_str());
    }
    connected_proxies_.erase(it);
    forget_server_id(id);
  }
}

void network_logger_t::forget_server_id(const server_id_t &id) {
  if (!carried_by_a_peer(id)) {
    local_connections_.delete_key(id);
  }
}

bool network_logger_t::carried_by_a_peer(const server_id_t &id) const {
  for (const auto &server : connected_servers_) {
    if (server.second.first == id)
      return true;
  }
  for (const auto &proxy : connected_proxies_) {
    if (proxy.second == id)
      return true;
  }
  return false;
}
