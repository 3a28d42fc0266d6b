#pragma once
// The fixture of the system database's tests: the registry of system tables over users, databases and heartbeat
// metadata held in memory, a table metadata client for lookups, and a cluster interface of user databases held in
// memory behind it; queries are answered as a client connected as a given user gets them.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "admin/datum_adapter/lookup_meta_client.hpp"
#include "admin/system/system_table_backends.hpp"
#include "auth/metadata.hpp"
#include "auth/user.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/watchable_map_var.hpp"
#include "perfmon/core.hpp"
#include "query/context.hpp"
#include "query/query_answer_test_util.hpp"
#include "query/query_cache.hpp"
#include "query/terms/cluster_test_util.hpp"
#include "runtime/thread_pool.hpp"
#include "server_config/directory_server_config_client.hpp"
#include "servers/server_config_client.hpp"

namespace system_db_test {

using test_support::answer_t;

// A replicated value held in this process alone: joins apply at once and are announced.
template <class metadata_t>
class memory_view_t : public semilattice_readwrite_view_t<metadata_t> {
 public:
  explicit memory_view_t(metadata_t initial = metadata_t()) : value(std::move(initial)) {}
  metadata_t get() override { return value; }
  void sync_from(peer_id_t, const signal_t *) override {}
  publisher_t *get_publisher() override { return &publisher_; }
  void join(const metadata_t &added) override {
    semilattice_join(&value, added);
    publisher_.publish();
  }
  void sync_to(peer_id_t, const signal_t *) override {}

  metadata_t value;

 private:
  publisher_t publisher_;
};

// The administrator with an empty password, alone.
inline auth_semilattice_metadata_t admin_only() {
  auth_semilattice_metadata_t metadata;
  metadata.users[auth::username_t("admin")] =
      versioned_t<std::optional<auth::user_t>>(std::optional<auth::user_t>(auth::user_t(auth::password_t("", 1))));
  return metadata;
}

class system_db_t {
 public:
  system_db_t()
      : auth(std::make_shared<memory_view_t<auth_semilattice_metadata_t>>(admin_only())),
        cluster(std::make_shared<memory_view_t<cluster_semilattice_metadata_t>>()),
        heartbeat(std::make_shared<memory_view_t<heartbeat_semilattice_metadata_t>>()),
        server_directory_client(nullptr, &directory, &peer_connections),
        backends(system_table_services_t{&user_databases, auth, cluster, heartbeat, tables.client.get(),
                                         &server_configs, &server_directory_client, nullptr, nullptr, nullptr,
                                         &directory}),
        context(nullptr, nullptr, backends.get_cluster_interface(), auth, &perfmon, "") {}

  // A database of the cluster metadata (and of the user databases' interface) by that name, live.
  uuid_u add_database(const char *name) {
    const uuid_u id = generate_uuid();
    database_semilattice_metadata_t database;
    database.name = versioned_t<name_string_t>(name_string_t::guarantee_valid(name));
    cluster->value.databases.databases[id] = deletable_t<database_semilattice_metadata_t>(database);
    user_databases.dbs[name] = id;
    return id;
  }
  void delete_database(const uuid_u &id) {
    cluster->value.databases.databases[id] = deletable_t<database_semilattice_metadata_t>();
  }

  // Returns once this thread's copy of the users, by which permissions are checked, has every change written.
  void wait_for_users_copy() {
    cond_t never;
    context.get_auth_watchable()->run_until_satisfied(
        [&](const auth_semilattice_metadata_t &seen) { return seen == auth->value; }, &never);
  }

  // The query answered on a connection of the user (made on first use); a user may have several.
  answer_t ask(const std::string &user, const std::string &query, int connection = 0) {
    const std::pair<std::string, int> key(user, connection);
    auto it = connections_.find(key);
    if (it == connections_.end()) {
      it = connections_
               .emplace(key, std::make_unique<ql::query_cache_t>(&context, ip_and_port_t(),
                                                                 ql::return_empty_normal_batches_t::NO,
                                                                 auth::user_context_t(auth::username_t(user), false)))
               .first;
    }
    return test_support::answer_query(it->second.get(), query);
  }
  // The answers the administrator gets, one case after the other.
  void expect_answers(const std::vector<test_support::answer_case_t> &cases, const std::string &user = "admin") {
    for (const auto &[query, expected] : cases) {
      const answer_t a = ask(user, query);
      EXPECT_EQ(expected.type, a.type) << query;
      EXPECT_EQ(expected.data, a.data) << query;
      EXPECT_EQ(expected.error_type, a.error_type) << query;
      if (!expected.backtrace.empty()) {
        EXPECT_EQ(expected.backtrace, a.backtrace) << query;
      }
    }
  }

  std::shared_ptr<memory_view_t<auth_semilattice_metadata_t>> auth;
  std::shared_ptr<memory_view_t<cluster_semilattice_metadata_t>> cluster;
  std::shared_ptr<memory_view_t<heartbeat_semilattice_metadata_t>> heartbeat;
  lookup_test::lookup_meta_client_t tables;
  test_support::fake_cluster_t user_databases;
  server_config_map_client_t server_configs;
  // No other process, and none publishes a directory entry here: the logs table has no server to ask, and the
  // server tables have no rows.
  watchable_map_var_t<peer_id_t, cluster_directory_metadata_t> directory;
  watchable_map_var_t<std::pair<peer_id_t, server_id_t>, empty_value_t> peer_connections;
  directory_server_config_client_t server_directory_client;
  system_table_backends_t backends;
  perfmon_collection_t perfmon;
  query_context_t context;

 private:
  std::map<std::pair<std::string, int>, std::unique_ptr<ql::query_cache_t>> connections_;
};

// Runs the body with a fresh system database, in a pool of one thread.
template <class callable_t>
void with_system_db(callable_t &&body) {
  run_in_thread_pool(
      [&] {
        system_db_t db;
        body(&db);
      },
      1);
}

// The term of a system table, in the driver's JSON form; with an identifier format ("name" or "uuid"), if given.
inline std::string system_table(const char *name, const char *identifier_format = nullptr) {
  return std::string(R"js([15, [[14, ["quillmoor"]], ")js") + name + "\"]" +
         (identifier_format != nullptr ? std::string(R"js(, {"identifier_format": ")js") + identifier_format + "\"}"
                                       : "") +
         "]";
}

// An answer of one datum, given as JSON; of a runtime error with its message and type.
inline answer_t atom(const std::string &json) { return {"SUCCESS_ATOM", "[" + json + "]", "", ""}; }
// The statistics of a write of one row that failed with the message.
inline std::string one_error(const std::string &message) {
  return R"js({"deleted":0,"errors":1,"first_error":)js" + test_support::to_json(ql::datum_t(message)) +
         R"js(,"inserted":0,"replaced":0,"skipped":0,"unchanged":0})js";
}
// An answer of rows, given as a JSON array.
inline answer_t sequence(const std::string &json) { return {"SUCCESS_SEQUENCE", json, "", ""}; }
inline answer_t failure(const std::string &message, const char *error_type = "OP_FAILED") {
  return {"RUNTIME_ERROR", "[" + test_support::to_json(ql::datum_t(message)) + "]", error_type, ""};
}

}  // namespace system_db_test
