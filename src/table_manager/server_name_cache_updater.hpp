#pragma once
// Keeps the server names that a table's Raft state remembers current: when a server the state names gets a newer
// configuration with another name, the leader proposes the new (version, name) pairs for the configuration's name
// cache and for the state's own. It never adds or removes a server; it only renames those already there. One lives
// with the leader role of a table's manager, on the manager's home thread.

#include <set>

#include "contract/contract_metadata.hpp"
#include "core/concurrency/pump_coro.hpp"
#include "core/concurrency/signal.hpp"
#include "core/concurrency/watchable_map.hpp"
#include "raft/raft_member.hpp"
#include "rpc/connectivity/server_id.hpp"
#include "servers/config.hpp"

class server_name_cache_updater_t {
 public:
  // server_configs holds the configuration of every server known to the cluster, as the server configuration
  // client keeps it. Both outlive the updater. Every server it holds is pending at once and a first pass is asked for.
  server_name_cache_updater_t(raft_member_t<table_raft_state_t> *raft,
                              watchable_map_t<server_id_t, server_config_versioned_t> *server_configs);
  server_name_cache_updater_t(const server_name_cache_updater_t &) = delete;
  server_name_cache_updater_t &operator=(const server_name_cache_updater_t &) = delete;

 private:
  // One pass: proposes one change for the pending servers, finds nothing to propose, or waits until the member can
  // take a change. Throws interrupted_exc_t, which the pump absorbs.
  void propose_name_updates(const signal_t *interruptor);

  raft_member_t<table_raft_state_t> *raft_;
  // The servers whose configuration entry changed since the last pass took them.
  std::set<server_id_t> pending_server_ids_;
  pump_coro_t update_pump_;
  watchable_map_t<server_id_t, server_config_versioned_t> *server_configs_;
  watchable_map_t<server_id_t, server_config_versioned_t>::all_keys_subscription_t server_configs_subs_;
};

// The names of the cache that the taken servers' current configurations replace: a server is left out when it has
// no configuration, when the cache does not hold it, when the cached version is not older, or when the name is the
// same.
server_name_map_t newer_server_names(const std::set<server_id_t> &servers, const server_name_map_t &cache,
                                     watchable_map_t<server_id_t, server_config_versioned_t> *server_configs);
