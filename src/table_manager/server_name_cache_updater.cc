// The server-name cache updater: its subscription to the servers' configurations and its update passes.

#include "table_manager/server_name_cache_updater.hpp"

#include <utility>

#include "core/concurrency/initial_call.hpp"

server_name_map_t newer_server_names(const std::set<server_id_t> &servers, const server_name_map_t &cache,
                                     watchable_map_t<server_id_t, server_config_versioned_t> *server_configs) {
  server_name_map_t out;
  for (const server_id_t &server : servers) {
    server_configs->read_key(server, [&](const server_config_versioned_t *config) {
      if (config == nullptr) {
        return;
      }
      const auto cached = cache.names.find(server);
      if (cached == cache.names.end() || cached->second.first >= config->version ||
          cached->second.second == config->config.name) {
        return;
      }
      out.names.emplace(server, std::make_pair(config->version, config->config.name));
    });
  }
  return out;
}

server_name_cache_updater_t::server_name_cache_updater_t(
    raft_member_t<table_raft_state_t> *raft, watchable_map_t<server_id_t, server_config_versioned_t> *server_configs)
    : raft_(raft),
      update_pump_([this](const signal_t *interruptor) { propose_name_updates(interruptor); }, 1),
      server_configs_(server_configs),
      server_configs_subs_(
          server_configs,
          [this](const server_id_t &server, const server_config_versioned_t *) {
            pending_server_ids_.insert(server);
            update_pump_.notify();
          },
          initial_call_t::YES) {}

void server_name_cache_updater_t::propose_name_updates(const signal_t *interruptor) {
  std::set<server_id_t> taken;
  taken.swap(pending_server_ids_);
  if (taken.empty()) {
    return;
  }
  const std::unique_ptr<watchable_t<bool>> ready = raft_->get_readiness_for_change();
  const std::unique_ptr<watchable_t<raft_member_t<table_raft_state_t>::state_and_config_t>> latest =
      raft_->get_latest_state();
  while (true) {
    ready->run_until_satisfied([](bool is_ready) { return is_ready; }, interruptor);
    raft_member_t<table_raft_state_t>::proposal_lock_t lock(raft_, interruptor);
    table_raft_state_t::change_t::new_server_names_t names;
    latest->apply_read([&](const raft_member_t<table_raft_state_t>::state_and_config_t *s) {
      names.config_names = newer_server_names(taken, s->state.config.server_names, server_configs_);
      names.state_names = newer_server_names(taken, s->state.server_names, server_configs_);
    });
    if (names.config_names.names.empty() && names.state_names.names.empty()) {
      return;
    }
    // The change is in the leader's log once a token comes back; the pass does not wait for it to commit. No token:
    // the member stopped taking changes since the wait, and the change is built anew once it takes them again.
    if (raft_->propose_change_internal(&lock, table_raft_state_t::change_t(std::move(names))) != nullptr) {
      return;
    }
  }
}
