#pragma once
// Test helper for the administration interface: one server of one process, with its connection manager on a
// loopback port, its mailboxes, the cluster and users metadata kept by their semilattice managers, a manager of all
// tables over stored records in memory, the table metadata client over that manager, the configurations of the
// servers, a query context and the interface itself; queries run through a connection's query cache under a chosen
// user on any thread of the pool. The manager hosts no table: tables are made known to it as a peer's manager tells
// of a table it does not host. A second server, a stand-in for a peer's manager, can host tables: it answers the
// status requests of its tables as the test sets and records the actions it is sent. The rows of the system tables
// the interface answers with are kept in memory.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "admin/real_quql_cluster_interface.hpp"
#include "auth/metadata.hpp"
#include "changefeed/artificial_table/backend.hpp"
#include "core/concurrency/watchable_map_var.hpp"
#include "core/concurrency/watchable_variable.hpp"
#include "perfmon/core.hpp"
#include "query/context.hpp"
#include "query/query_answer_test_util.hpp"
#include "query/query_cache.hpp"
#include "rpc/connectivity/message_tags.hpp"
#include "rpc/mailbox/mailbox_manager.hpp"
#include "rpc/mailbox/typed.hpp"
#include "rpc/semilattice/semilattice_manager.hpp"
#include "rpc/test_cluster.hpp"
#include "runtime/thread_pool.hpp"
#include "servers/server_config_client.hpp"
#include "table_manager/memory_table_persistence.hpp"
#include "table_manager/meta_client_cluster.hpp"
#include "table_manager/multi_table_manager.hpp"
#include "table_manager/table_meta_client.hpp"

namespace admin_test {

using test_support::answer_case_t;
using test_support::answer_t;

// The users: "admin" and "bob", who may connect and nothing else unless given more.
inline auth_semilattice_metadata_t users_admin_and_bob(
    auth::permissions_t bob_global = auth::permissions_t(boost::indeterminate, boost::indeterminate,
                                                         boost::indeterminate, true)) {
  auth_semilattice_metadata_t users;
  users.users[auth::username_t("admin")] =
      versioned_t<std::optional<auth::user_t>>(auth::user_t(auth::password_t("", 1)));
  users.users[auth::username_t("bob")] =
      versioned_t<std::optional<auth::user_t>>(auth::user_t(auth::password_t("", 1), bob_global));
  return users;
}

// A system table of rows in memory, keyed by their "id"; it refuses writes and changefeeds.
class memory_backend_t : public artificial_table_backend_t {
 public:
  std::string get_primary_key_name() override { return "id"; }
  bool read_row(ql::datum_t primary_key, const signal_t *, ql::datum_t *row_out, admin_err_t *error_out) override {
    if (!read_error.empty()) {
      *error_out = admin_err_t{read_error, query_state_t::FAILED};
      return false;
    }
    const auto row = rows.find(primary_key.as_str().to_std());
    *row_out = row == rows.end() ? ql::datum_t::null() : row->second;
    return true;
  }
  bool write_row(ql::datum_t, bool, ql::datum_t *, const signal_t *, admin_err_t *error_out) override {
    *error_out = admin_err_t{"It's illegal to write to this table.", query_state_t::FAILED};
    return false;
  }
  bool read_changes(ql::env_t *, const ql::changefeed::streamspec_t &, ql::backtrace_id_t, const signal_t *,
                    counted_t<ql::datum_stream_t> *, admin_err_t *error_out) override {
    *error_out = admin_err_t{"No changefeeds here.", query_state_t::FAILED};
    return false;
  }

  // By the id's text.
  std::map<std::string, ql::datum_t> rows;
  // When set, every read fails with it.
  std::string read_error;
};

class server_t {
 public:
  explicit server_t(auth_semilattice_metadata_t users = users_admin_and_bob(),
                    cluster_semilattice_metadata_t databases = cluster_semilattice_metadata_t())
      : peer_cluster_metadata(&peer.node.cluster, cluster_semilattice_tag, cluster_semilattice_metadata_t()),
        peer_auth_metadata(&peer.node.cluster, auth_semilattice_tag, auth_semilattice_metadata_t()),
        mailboxes(&node.cluster, mailbox_tag),
        cluster_metadata(&node.cluster, cluster_semilattice_tag, std::move(databases)),
        auth_metadata(&node.cluster, auth_semilattice_tag, std::move(users)),
        ack_mailbox_(&mailboxes, [this](const signal_t *) { acks_.set_value(acks_.get_watchable()->get() + 1); }) {
    node.start();
    peer.node.start();
    peer.node.join(node);
    rpc_test::wait_for_peer(&node.cluster, peer.peer());
    rpc_test::wait_for_peer(&peer.node.cluster, node.cluster.get_me());
    // The manager here does not sync its tables to the stand-in, which only answers what it is asked.
    manager = std::make_unique<multi_table_manager_t>(
        node.server_id, &mailboxes, server_configs.get_server_config_map(), &connections, nullptr,
        &own_manager_directory, &table_directory, &persistence, [this](const uuid_u &) {
          return multi_table_manager_t::hosted_table_perfmons_t{&table_perfmons, &table_perfmons};
        });
    own_manager_directory.set_key(node.cluster.get_me(), manager->get_multi_table_manager_bcard());
    manager_directory.set_key(node.cluster.get_me(), manager->get_multi_table_manager_bcard());
    manager_directory.set_key(peer.peer(), peer.bcard());
    for (const server_id_t &id : {node.server_id, peer.id()}) {
      server_config_versioned_t config;
      config.config.name = name_string_t::guarantee_valid(id == node.server_id ? "here" : "peer");
      config.config.tags = {name_string_t::guarantee_valid("default")};
      server_configs.configs.set_key(id, config);
    }
    // Only the peer takes replicas.
    server_configs.configs.set_key(node.server_id, [&] {
      server_config_versioned_t config;
      config.config.name = name_string_t::guarantee_valid("here");
      return config;
    }());
    // The peer's manager tells this server of a table it was made to host, as a peer's manager does.
    peer.on_action = [this](const meta_client_test::action_t &action) {
      if (action.status != multi_table_manager_bcard_t::status_t::ACTIVE || !action.initial_state.has_value())
        return;
      send_mailbox(&peer.mailboxes, manager->get_multi_table_manager_bcard().action_mailbox, action.table_id,
                   action.timestamp, multi_table_manager_bcard_t::status_t::INACTIVE,
                   std::make_optional(action.initial_state->snapshot_state.config.config.basic),
                   std::optional<raft_member_id_t>(), std::optional<raft_persistent_state_t<table_raft_state_t>>(),
                   std::optional<raft_start_election_immediately_t>(), mailbox_addr_t<void()>());
    };
    server_configs.peers.set_key(node.server_id, node.cluster.get_me());
    server_configs.peers.set_key(peer.id(), peer.peer());
    meta_client = std::make_unique<table_meta_client_t>(&mailboxes, manager->get_table_basic_configs(),
                                                        &manager_directory, &table_directory, &server_configs);
    context =
        std::make_unique<query_context_t>(nullptr, &mailboxes, nullptr, auth_metadata.get_root_view(), &perfmon, "");
    admin = std::make_unique<real_quql_cluster_interface_t>(
        &mailboxes, auth_metadata.get_root_view(), cluster_metadata.get_root_view(), context.get(), &server_configs,
        meta_client.get(), &table_query_directory, manager.get());
    admin->system_table_backends = {&db_config_rows, &table_config_rows, &table_status_rows};
    context->cluster_interface = admin.get();
  }
  ~server_t() {
    context->cluster_interface = nullptr;
    admin.reset();
    context.reset();
    meta_client.reset();
    manager.reset();
    peer.node.run.reset();
    node.run.reset();
  }
  server_t(const server_t &) = delete;
  server_t &operator=(const server_t &) = delete;

  // A table of the database, known here and hosted elsewhere; returns once every thread's copy has it.
  uuid_u add_table(const uuid_u &db_id, const char *name) {
    const uuid_u table_id = generate_uuid();
    table_basic_config_t basic;
    basic.name = name_string_t::guarantee_valid(name);
    basic.database = db_id;
    basic.primary_key = "id";
    multi_table_manager_timestamp_t timestamp;
    timestamp.epoch.timestamp = 100;
    timestamp.epoch.id = generate_uuid();
    timestamp.log_index = 1;
    const size_t before = acks_.get_watchable()->get();
    send_mailbox(&mailboxes, manager->get_multi_table_manager_bcard().action_mailbox, table_id, timestamp,
                 multi_table_manager_bcard_t::status_t::INACTIVE, std::make_optional(basic),
                 std::optional<raft_member_id_t>(), std::optional<raft_persistent_state_t<table_raft_state_t>>(),
                 std::optional<raft_start_election_immediately_t>(), ack_mailbox_.get_address());
    signal_timer_t limit(rpc_test::wait_limit_ms);
    acks_.get_watchable()->run_until_satisfied([before](size_t n) { return n > before; }, &limit);
    for (threadnum_t thread = 0; thread < get_thread_count(); ++thread) {
      on_thread_t there(thread);
      while (!meta_client->exists(table_id)) {
        signal_timer_t pause(1);
        wait_interruptible(&pause, &limit);
      }
    }
    return table_id;
  }

  // The table is hosted by the peer, which answers for it with the configuration.
  void host_on_peer(const uuid_u &table_id, const table_config_and_shards_t &config,
                    std::optional<table_raft_state_t> raft_state = std::nullopt) {
    multi_table_manager_timestamp_t timestamp;
    timestamp.epoch.timestamp = 100;
    timestamp.epoch.id = generate_uuid();
    timestamp.log_index = 1;
    table_status_response_t response;
    response.config = config;
    response.raft_state = std::move(raft_state);
    response.raft_state_timestamp = timestamp;
    peer.responses[table_id] = response;
    table_directory.set_key(std::make_pair(peer.peer(), table_id), peer.table_bcard(timestamp));
  }

  // The actions that made the peer host a table.
  size_t hostings_on_peer() const {
    size_t n = 0;
    for (const meta_client_test::action_t &action : peer.actions)
      n += action.status == multi_table_manager_bcard_t::status_t::ACTIVE ? 1 : 0;
    return n;
  }

  // The database's id as this thread sees it.
  uuid_u db_id(const char *name) {
    uuid_u id;
    admin_err_t error;
    EXPECT_TRUE(search_db_metadata_by_name(cluster_metadata.get_root_view()->get().databases,
                                           name_string_t::guarantee_valid(name), &id, &error))
        << error.msg;
    return id;
  }

  // Runs the body with a connection's query cache of the user on the thread, and returns what it returns.
  template <class callable_t>
  auto as_user(const char *user, threadnum_t thread, callable_t &&body) {
    on_thread_t there(thread);
    ql::query_cache_t cache(context.get(), ip_and_port_t(), ql::return_empty_normal_batches_t::NO,
                            auth::user_context_t(auth::username_t(user), false));
    return body(&cache);
  }
  void expect_answers(const char *user, threadnum_t thread, const std::vector<answer_case_t> &cases) {
    as_user(user, thread, [&](ql::query_cache_t *cache) { test_support::expect_answers(cache, cases); });
  }
  answer_t answer(const char *user, threadnum_t thread, const std::string &query) {
    answer_t a;
    as_user(user, thread, [&](ql::query_cache_t *cache) { a = test_support::answer_query(cache, query); });
    return a;
  }
  // The query succeeds, whatever it answers.
  void expect_success(const char *user, threadnum_t thread, const std::string &query) {
    const answer_t a = answer(user, thread, query);
    EXPECT_EQ("SUCCESS_ATOM", a.type) << query << " " << a.data;
  }

  rpc_test::test_node_t node;
  meta_client_test::server_t peer;
  // The peer keeps the replicated metadata too, as every server does.
  semilattice_manager_t<cluster_semilattice_metadata_t> peer_cluster_metadata;
  semilattice_manager_t<auth_semilattice_metadata_t> peer_auth_metadata;
  mailbox_manager_t mailboxes;
  semilattice_manager_t<cluster_semilattice_metadata_t> cluster_metadata;
  semilattice_manager_t<auth_semilattice_metadata_t> auth_metadata;
  perfmon_collection_t perfmon;
  watchable_map_var_t<peer_id_t, multi_table_manager_bcard_t> own_manager_directory, manager_directory;
  watchable_map_var_t<std::pair<peer_id_t, uuid_u>, table_manager_bcard_t> table_directory;
  memory_table_persistence_t persistence;
  server_config_map_client_t server_configs;
  watchable_map_var_t<std::pair<server_id_t, server_id_t>, empty_value_t> connections;
  perfmon_collection_t table_perfmons;
  watchable_map_var_t<std::pair<peer_id_t, std::pair<uuid_u, uuid_u>>, table_query_bcard_t> table_query_directory;
  memory_backend_t db_config_rows, table_config_rows, table_status_rows;
  std::unique_ptr<multi_table_manager_t> manager;
  std::unique_ptr<table_meta_client_t> meta_client;
  std::unique_ptr<query_context_t> context;
  std::unique_ptr<real_quql_cluster_interface_t> admin;

 private:
  watchable_variable_t<size_t> acks_{0};
  mailbox_t<void()> ack_mailbox_;
};

// The Raft leader of a table, as far as configuration changes go: it publishes its card for the table on the
// server and answers every change it is sent by accepting or refusing it, as the test sets, and keeps them.
class fake_leader_t {
 public:
  typedef mailbox_addr_t<void(std::optional<multi_table_manager_timestamp_t>, bool)> reply_t;

  fake_leader_t(server_t *server, const uuid_u &table_id)
      : server_(server),
        table_id_(table_id),
        mailbox_(&server->mailboxes,
                 [this](const signal_t *, const table_config_and_shards_change_t &change, const reply_t &reply) {
                   changes.push_back(change);
                   multi_table_manager_timestamp_t committed;
                   committed.epoch.timestamp = 100;
                   committed.epoch.id = generate_uuid();
                   committed.log_index = changes.size() + 1;
                   send_mailbox(&server_->mailboxes, reply, std::make_optional(committed), accept);
                 }) {
    table_manager_bcard_t card;
    card.leader.emplace();
    card.leader->uuid = generate_uuid();
    card.leader->set_config_mailbox = mailbox_.get_address();
    card.server_id = server->node.server_id;
    server->table_directory.set_key(std::make_pair(server->node.cluster.get_me(), table_id), card);
  }
  ~fake_leader_t() { server_->table_directory.delete_key(std::make_pair(server_->node.cluster.get_me(), table_id_)); }

  bool accept = true;
  std::vector<table_config_and_shards_change_t> changes;

 private:
  server_t *server_;
  uuid_u table_id_;
  mailbox_t<void(table_config_and_shards_change_t, reply_t)> mailbox_;
};

inline void run(const std::function<void()> &body) { run_in_thread_pool(body, 2); }

// A query that fails with the message, error type and back-trace.
inline answer_case_t error_case(const std::string &query, const std::string &message,
                                const std::string &error_type = "OP_FAILED", const std::string &backtrace = "[]") {
  return {query, {"RUNTIME_ERROR", "[" + test_support::to_json(ql::datum_t(message)) + "]", error_type, backtrace}};
}

// A query whose answer is the one datum given as JSON.
inline answer_case_t atom(const std::string &query, const std::string &json) {
  return {query, {"SUCCESS_ATOM", "[" + json + "]", "", ""}};
}

}  // namespace admin_test
