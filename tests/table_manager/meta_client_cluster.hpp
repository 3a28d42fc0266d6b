#pragma once
// Test helper for the table metadata client: servers of one process, each a connection manager on a loopback port
// with its mailboxes and a stand-in for its manager of all tables that answers the action and status mailboxes
// (and, for a table it leads, the configuration-change mailbox) as the test tells it and records what it was sent;
// the directories the client reads; the servers connected now, as the server configuration client tells them; and
// the first server's map of known tables, which its actions change the way the real manager's do.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "base/archive/stl_types.hpp"
#include "core/concurrency/watchable_map_var.hpp"
#include "core/concurrency/watchable_variable.hpp"
#include "rpc/mailbox/typed.hpp"
#include "rpc/test_cluster.hpp"
#include "servers/server_config_client.hpp"
#include "table_manager/table_meta_client.hpp"

namespace meta_client_test {

using rpc_test::test_node_t;
using rpc_test::wait_for_peer;

typedef table_meta_client_t::table_basic_entry_t entry_t;
typedef multi_table_manager_bcard_t::status_t action_status_t;

// One action as a server's manager received it.
struct action_t {
  uuid_u table_id;
  multi_table_manager_timestamp_t timestamp;
  action_status_t status;
  std::optional<table_basic_config_t> basic_config;
  std::optional<raft_member_id_t> member_id;
  std::optional<raft_persistent_state_t<table_raft_state_t>> initial_state;
  std::optional<raft_start_election_immediately_t> election;
};

// What a stand-in does with a message it is sent.
enum class answer_t { REPLY, SILENT };

class server_t {
 public:
  typedef table_manager_bcard_t::leader_bcard_t::set_config_mailbox_t set_config_address_t;
  typedef mailbox_addr_t<void(std::optional<multi_table_manager_timestamp_t>, bool)> set_config_reply_t;

  server_t()
      : mailboxes(&node.cluster, 'M'),
        action_mailbox(&mailboxes,
                       [this](const signal_t *, const uuid_u &table_id,
                              const multi_table_manager_timestamp_t &timestamp, const action_status_t &status,
                              const std::optional<table_basic_config_t> &basic_config,
                              const std::optional<raft_member_id_t> &member_id,
                              const std::optional<raft_persistent_state_t<table_raft_state_t>> &initial_state,
                              const std::optional<raft_start_election_immediately_t> &election,
                              const mailbox_addr_t<void()> &ack) {
                         actions.push_back(
                             {table_id, timestamp, status, basic_config, member_id, initial_state, election});
                         if (on_action)
                           on_action(actions.back());
                         if (action_answer == answer_t::REPLY)
                           send_mailbox(&mailboxes, ack);
                         action_count.set_value(actions.size());
                       }),
        status_mailbox(&mailboxes,
                       [this](const signal_t *, const std::set<uuid_u> &tables, const table_status_request_t &request,
                              const mailbox_addr_t<void(std::map<uuid_u, table_status_response_t>)> &reply) {
                         status_requests.emplace_back(tables, request);
                         status_count.set_value(status_requests.size());
                         if (status_answer != answer_t::REPLY)
                           return;
                         std::map<uuid_u, table_status_response_t> answer;
                         for (const auto &hosted : responses) {
                           if (answer_unasked || tables.count(hosted.first) != 0)
                             answer.insert(hosted);
                         }
                         send_mailbox(&mailboxes, reply, answer);
                       }),
        set_config_mailbox(&mailboxes,
                           [this](const signal_t *, const table_config_and_shards_change_t &change,
                                  const set_config_reply_t &reply) {
                             changes.push_back(change);
                             change_count.set_value(changes.size());
                             if (on_change)
                               on_change(change);
                             if (change_answer == answer_t::REPLY)
                               send_mailbox(&mailboxes, reply, change_timestamp, change_accepted);
                           }) {}
  server_t(const server_t &) = delete;
  server_t &operator=(const server_t &) = delete;

  multi_table_manager_bcard_t bcard() const {
    multi_table_manager_bcard_t card;
    card.action_mailbox = action_mailbox.get_address();
    card.get_status_mailbox = status_mailbox.get_address();
    card.server_id = node.server_id;
    return card;
  }

  // Its card for a table it hosts, leading with the leader id when one is given.
  table_manager_bcard_t table_bcard(const multi_table_manager_timestamp_t &timestamp,
                                    std::optional<uuid_u> leader_id = std::nullopt) const {
    table_manager_bcard_t card;
    card.timestamp = timestamp;
    card.server_id = node.server_id;
    if (leader_id.has_value()) {
      card.leader.emplace();
      card.leader->uuid = *leader_id;
      card.leader->set_config_mailbox = set_config_mailbox.get_address();
    }
    return card;
  }

  peer_id_t peer() { return node.cluster.get_me(); }
  const server_id_t &id() const { return node.server_id; }

  test_node_t node;
  mailbox_manager_t mailboxes;

  answer_t action_answer = answer_t::REPLY;
  std::function<void(const action_t &)> on_action;
  std::vector<action_t> actions;
  watchable_variable_t<size_t> action_count{0};

  answer_t status_answer = answer_t::REPLY;
  // The tables it answers for, with its answers.
  std::map<uuid_u, table_status_response_t> responses;
  // Answers for every table it hosts, also for those it was not asked about.
  bool answer_unasked = false;
  std::vector<std::pair<std::set<uuid_u>, table_status_request_t>> status_requests;
  watchable_variable_t<size_t> status_count{0};

  answer_t change_answer = answer_t::REPLY;
  std::optional<multi_table_manager_timestamp_t> change_timestamp;
  bool change_accepted = true;
  std::function<void(const table_config_and_shards_change_t &)> on_change;
  std::vector<table_config_and_shards_change_t> changes;
  watchable_variable_t<size_t> change_count{0};

  mailbox_t<void(uuid_u, multi_table_manager_timestamp_t, action_status_t, std::optional<table_basic_config_t>,
                 std::optional<raft_member_id_t>, std::optional<raft_persistent_state_t<table_raft_state_t>>,
                 std::optional<raft_start_election_immediately_t>, mailbox_addr_t<void()>)>
      action_mailbox;
  mailbox_t<void(std::set<uuid_u>, table_status_request_t,
                 mailbox_addr_t<void(std::map<uuid_u, table_status_response_t>)>)>
      status_mailbox;
  mailbox_t<void(table_config_and_shards_change_t, set_config_reply_t)> set_config_mailbox;
};

// Servers joined to the first, whose mailboxes and map the client uses; every server's manager card is in the
// directory; the map of known tables starts as given. Built and destroyed on one thread of the pool.
class cluster_t {
 public:
  explicit cluster_t(size_t count, std::map<uuid_u, entry_t> initial = {}) : configs(std::move(initial)) {
    for (size_t i = 0; i < count; ++i)
      servers.push_back(std::make_unique<server_t>());
    std::vector<test_node_t *> nodes;
    for (auto &s : servers) {
      s->node.start();
      nodes.push_back(&s->node);
    }
    rpc_test::join_to_first(nodes);
    for (auto &s : servers) {
      manager_directory.set_key(s->peer(), s->bcard());
      server_configs.peers.set_key(s->id(), s->peer());
    }
    // The first server's manager keeps its map as its actions say.
    servers[0]->on_action = [this](const action_t &action) {
      if (action.status == action_status_t::DELETED) {
        configs.delete_key(action.table_id);
      } else if (action.initial_state.has_value()) {
        configs.set_key(action.table_id,
                        entry_t(action.initial_state->snapshot_state.config.config.basic, action.timestamp));
      }
    };
    client = std::make_unique<table_meta_client_t>(&servers[0]->mailboxes, &configs, &manager_directory,
                                                   &table_directory, &server_configs);
  }
  ~cluster_t() {
    client.reset();
    for (auto &s : servers)
      s->node.run.reset();
  }

  server_t &operator[](size_t i) { return *servers[i]; }

  // Ends the server's connections and waits until the first server sees it gone; its manager card stays.
  void disconnect(size_t i) {
    peer_id_t peer = servers[i]->peer();
    servers[i]->node.run.reset();
    wait_for_peer(&servers[0]->node.cluster, peer, false);
    server_configs.peers.delete_key(servers[i]->id());
  }

  void host(size_t i, const uuid_u &table_id, const multi_table_manager_timestamp_t &timestamp,
            std::optional<uuid_u> leader_id = std::nullopt) {
    table_directory.set_key(std::make_pair(servers[i]->peer(), table_id), servers[i]->table_bcard(timestamp, leader_id));
  }

  std::vector<std::unique_ptr<server_t>> servers;
  watchable_map_var_t<uuid_u, entry_t> configs;
  watchable_map_var_t<peer_id_t, multi_table_manager_bcard_t> manager_directory;
  watchable_map_var_t<std::pair<peer_id_t, uuid_u>, table_manager_bcard_t> table_directory;
  server_config_map_client_t server_configs;
  std::unique_ptr<table_meta_client_t> client;
};

using rpc_test::wait_for_count;

}  // namespace meta_client_test
