// The table system tables as backends over replicated metadata held in memory and a table metadata client whose
// servers answer as the test says: rows listed and looked up on the backend's home thread from another thread,
// the status tables' error rows and refusals of writes, a table created through table_config, and databases
// created and renamed through db_config.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "admin/datum_adapter/datum_adapter.hpp"
#include "admin/system/system_db_fixture.hpp"
#include "admin/tables/db_config.hpp"
#include "admin/tables/debug_table_status.hpp"
#include "admin/tables/fake_table_interface.hpp"
#include "admin/tables/table_config.hpp"
#include "admin/tables/table_status.hpp"
#include "admin/tables/tables_test_support.hpp"
#include "contract/contract_test_values.hpp"
#include "core/concurrency/cond_var.hpp"
#include "query/datum_test_util.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"
#include "servers/server_config_client.hpp"
#include "table_manager/meta_client_cluster.hpp"

namespace {
namespace table_backends_test {

using meta_client_test::entry_t;
using system_db_test::memory_view_t;
using tables_test::stamp;
using test_support::parse_json;
using test_support::to_json;

const uuid_u db_id = parse_uuid("11111111-1111-4111-8111-111111111111");
const uuid_u hosted = parse_uuid("a1000000-0000-4000-8000-000000000000");
const uuid_u unreachable = parse_uuid("a2000000-0000-4000-8000-000000000000");

name_string_t name(const char *n) { return name_string_t::guarantee_valid(n); }

// Database "dbname" with the table "hosted", served by the second server, and "unreachable", served by nobody.
class world_t {
 public:
  world_t() : cluster(2), view(std::make_shared<memory_view_t<cluster_semilattice_metadata_t>>()) {
    database_semilattice_metadata_t db;
    db.name = versioned_t<name_string_t>(name("dbname"));
    view->value.databases.databases[db_id] = deletable_t<database_semilattice_metadata_t>(db);
    server_config_versioned_t config;
    config.config.name = name("one");
    config.config.tags = {name("default")};
    servers.configs.set_key(cluster[1].id(), config);
    servers.peers.set_key(cluster[1].id(), cluster[1].peer());

    table_config_and_shards_t c;
    c.config.basic.name = name("hosted");
    c.config.basic.database = db_id;
    c.config.basic.primary_key = "id";
    c.config.shards.resize(1);
    c.config.shards[0].all_replicas = {cluster[1].id()};
    c.config.shards[0].primary_replica = cluster[1].id();
    c.config.write_acks = write_acks_t::MAJORITY;
    c.config.durability = write_durability_t::hard;
    c.server_names.names[cluster[1].id()] = {0, name("one")};
    cluster.configs.set_key(hosted, entry_t(c.config.basic, stamp()));
    cluster.host(1, hosted, stamp());
    cluster[1].responses[hosted].config = c;
    cluster[1].responses[hosted].shard_status =
        shard_status_map_t(key_range_t::right_bound_t(store_key_t::min()), key_range_t::right_bound_t(), [] {
          shard_replica_status_t s;
          s.is_primary = true;
          return s;
        }());
    cluster[1].responses[hosted].raft_state.emplace();
    table_basic_config_t lost = c.config.basic;
    lost.name = name("unreachable");
    cluster.configs.set_key(unreachable, entry_t(lost, stamp()));
    tables_test::wait_until([&] { return cluster.client->exists(hosted) && cluster.client->exists(unreachable); },
                            "the tables reached this thread's copy");
  }
  table_query_interfaces_t interfaces() {
    return [this](const uuid_u &, const signal_t *) {
      return namespace_interface_access_t(&table, nullptr, get_thread_id());
    };
  }

  meta_client_test::cluster_t cluster;
  std::shared_ptr<memory_view_t<cluster_semilattice_metadata_t>> view;
  server_config_map_client_t servers;
  tables_test::fake_table_interface_t table;
};

// Runs the body on another thread than the backends', as queries do.
void from_other_thread(const std::function<void()> &body) {
  on_thread_t other(1);
  body();
}

std::vector<std::string> rows_of(artificial_table_backend_t *backend) {
  std::vector<std::string> out;
  from_other_thread([&] {
    cond_t never;
    std::vector<ql::datum_t> rows;
    admin_err_t error;
    EXPECT_TRUE(backend->read_all_rows_as_vector(&never, &rows, &error));
    for (const ql::datum_t &row : rows) out.push_back(to_json(row));
  });
  std::sort(out.begin(), out.end());
  return out;
}

std::string row_of(artificial_table_backend_t *backend, const ql::datum_t &key) {
  std::string out;
  from_other_thread([&] {
    cond_t never;
    ql::datum_t row;
    admin_err_t error;
    EXPECT_TRUE(backend->read_row(key, &never, &row, &error));
    out = row.has() ? to_json(row) : "";
  });
  return out;
}

std::string write_of(artificial_table_backend_t *backend, const ql::datum_t &key, bool generated, ql::datum_t *row) {
  std::string out;
  from_other_thread([&] {
    cond_t never;
    admin_err_t error{"", query_state_t::FAILED};
    if (!backend->write_row(key, generated, row, &never, &error)) {
      EXPECT_EQ(query_state_t::FAILED, error.query_state);
      out = error.msg;
    }
  });
  return out;
}

void run(const std::function<void()> &body) { run_in_thread_pool(body, 2); }

TEST(TableBackendsTest, TableConfigRowsAndCreation) {
  run([] {
    world_t w;
    table_config_artificial_table_backend_t backend(w.view, w.cluster.client.get(), admin_identifier_format_t::NAME,
                                                    &w.servers, w.interfaces());
    EXPECT_EQ("id", backend.get_primary_key_name());
    const std::string hosted_row =
        R"({"db":"dbname","durability":"hard","id":"a1000000-0000-4000-8000-000000000000","indexes":[],)"
        R"("name":"hosted","primary_key":"id","shards":[{"nonvoting_replicas":[],"primary_replica":"one",)"
        R"("replicas":["one"]}],"write_acks":"majority"})";
    const std::string unreachable_row =
        R"({"db":"dbname","error":"None of the replicas for this table are accessible.",)"
        R"("id":"a2000000-0000-4000-8000-000000000000","name":"unreachable"})";
    EXPECT_EQ((std::vector<std::string>{hosted_row, unreachable_row}), rows_of(&backend));
    EXPECT_EQ(hosted_row, row_of(&backend, uuid_to_datum(hosted)));
    EXPECT_EQ("", row_of(&backend, ql::datum_t("nope")));

    // The placement goes to the one server of the tag "default", which is not the client's: the create is sent
    // there and this server's map shows the table once the first server learns of it.
    ql::datum_t row = parse_json(R"({"name":"made","db":"dbname","id":"b1000000-0000-4000-8000-000000000000"})");
    w.cluster[1].on_action = [&](const meta_client_test::action_t &action) {
      coro_t::spawn_later_ordered([&, basic = action.initial_state->snapshot_state.config.config.basic] {
        w.cluster.configs.set_key(action.table_id, entry_t(basic, action.timestamp));
      });
    };
    EXPECT_EQ("", write_of(&backend, ql::datum_t("b1000000-0000-4000-8000-000000000000"), true, &row));
    EXPECT_NE(std::string::npos, to_json(row).find(R"("replicas":["one"])")) << to_json(row);
    ASSERT_EQ(1u, w.cluster[1].actions.size());
    EXPECT_EQ(parse_uuid("b1000000-0000-4000-8000-000000000000"), w.cluster[1].actions[0].table_id);
  });
}

TEST(TableBackendsTest, StatusTablesShowRowsAndRefuseWrites) {
  run([] {
    world_t w;
    w.table.readiness = table_readiness_t::READY_FOR_WRITES;
    table_status_artificial_table_backend_t status(w.view, w.cluster.client.get(), admin_identifier_format_t::NAME,
                                                   &w.servers, w.interfaces());
    debug_table_status_artificial_table_backend_t debug(w.view, w.cluster.client.get());
    EXPECT_EQ(
        (std::vector<std::string>{
            R"({"db":"dbname","id":"a1000000-0000-4000-8000-000000000000","name":"hosted","raft_leader":null,)"
            R"("shards":[{"primary_replicas":["one"],"replicas":[{"server":"one","state":"ready"}]}],)"
            R"("status":{"all_replicas_ready":false,"ready_for_outdated_reads":true,"ready_for_reads":true,)"
            R"("ready_for_writes":true}})",
            R"({"db":"dbname","id":"a2000000-0000-4000-8000-000000000000","name":"unreachable","raft_leader":null,)"
            R"("shards":null,"status":{"all_replicas_ready":false,"ready_for_outdated_reads":false,)"
            R"("ready_for_reads":false,"ready_for_writes":false}})",
        }),
        rows_of(&status));

    const std::string debug_row = row_of(&debug, uuid_to_datum(hosted));
    EXPECT_NE(std::string::npos, debug_row.find(R"("db":"11111111-1111-4111-8111-111111111111")")) << debug_row;
    EXPECT_NE(std::string::npos, debug_row.find(R"("table_server_status":[{"contract_acks":[],"contracts":[],)"))
        << debug_row;

    for (const auto &[backend, table] : std::vector<std::pair<artificial_table_backend_t *, const char *>>{
             {&status, "table_status"}, {&debug, "_debug_table_status"}}) {
      ql::datum_t row = parse_json(R"({"id":"a1000000-0000-4000-8000-000000000000"})");
      EXPECT_EQ(std::string("It's illegal to write to the `quillmoor.") + table + "` table.",
                write_of(backend, uuid_to_datum(hosted), false, &row));
      ql::datum_t deletion;
      EXPECT_EQ(std::string("It's illegal to write to the `quillmoor.") + table + "` table.",
                write_of(backend, uuid_to_datum(hosted), false, &deletion));
    }
  });
}

TEST(TableBackendsTest, DbConfigCreatesAndRenamesThroughTheMetadata) {
  run([] {
    world_t w;
    std::vector<std::pair<uuid_u, name_string_t>> dropped;
    db_config_artificial_table_backend_t backend(w.view, [&](const auth::user_context_t &, const uuid_u &id,
                                                             const name_string_t &n, const signal_t *, admin_err_t *) {
      dropped.emplace_back(id, n);
      return true;
    });
    EXPECT_EQ((std::vector<std::string>{R"({"id":"11111111-1111-4111-8111-111111111111","name":"dbname"})"}),
              rows_of(&backend));

    const uuid_u fresh = parse_uuid("d1000000-0000-4000-8000-000000000000");
    ql::datum_t row = parse_json(R"({"id":"d1000000-0000-4000-8000-000000000000","name":"second"})");
    EXPECT_EQ("", write_of(&backend, uuid_to_datum(fresh), true, &row));
    EXPECT_EQ(R"({"id":"d1000000-0000-4000-8000-000000000000","name":"second"})",
              row_of(&backend, uuid_to_datum(fresh)));
    row = parse_json(R"({"id":"d1000000-0000-4000-8000-000000000000","name":"dbname"})");
    EXPECT_EQ("Cannot rename database `second` to `dbname` because database `dbname` already exists.",
              write_of(&backend, uuid_to_datum(fresh), false, &row));
    ql::datum_t deletion;
    EXPECT_EQ("", write_of(&backend, uuid_to_datum(fresh), false, &deletion));
    EXPECT_EQ((std::vector<std::pair<uuid_u, name_string_t>>{{fresh, name("second")}}), dropped);
  });
}

}  // namespace table_backends_test
}  // namespace
