// The table operations of the administration interface: creating a table with a generated placement, dropping one
// with its configuration row, the configuration and status rows as selections and who may have them, and the
// emergency repair, whose refusals leave the table as it was.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "admin/real_quql_cluster_interface.hpp"
#include "admin/real_quql_cluster_interface_fixture.hpp"
#include "auth/permission_error.hpp"
#include "auth/user_context.hpp"
#include "contract/contract_calc_values.hpp"
#include "core/concurrency/cond_var.hpp"
#include "query/env.hpp"
#include "query/single_selection.hpp"

namespace {
namespace real_quql_cluster_interface_tables_test {

using namespace admin_test;

const auth::user_context_t admin_user(auth::username_t("admin"), false);
const auth::user_context_t bob(auth::username_t("bob"), false);

struct tables_fixture_t {
  tables_fixture_t() {
    s.expect_success("admin", 0, R"js([1, [57, ["db"]]])js");
    db = make_counted<const ql::db_t>(s.db_id("db"), name_string_t::guarantee_valid("db"));
  }
  server_t s;
  counted_t<const ql::db_t> db;
  cond_t never;
};

ql::datum_t field(const ql::datum_t &object, const char *key) { return object.get_field(key); }

TEST(RealClusterInterfaceTablesTest, CreatedOnTheServersOfTheTagOrRefused) {
  run([] {
    tables_fixture_t f;
    const answer_t created = f.s.answer("admin", 1, R"js([1, [60, [[14, ["db"]], "t"], {"shards": 2}]])js");
    ASSERT_EQ("SUCCESS_ATOM", created.type) << created.data;
    const ql::datum_t result = test_support::parse_json(created.data).get(0);
    EXPECT_EQ(1.0, field(result, "tables_created").as_num());
    const ql::datum_t change = field(result, "config_changes").get(0);
    EXPECT_EQ(ql::datum_t::R_NULL, field(change, "old_val").get_type());
    const ql::datum_t row = field(change, "new_val");
    EXPECT_EQ("t", field(row, "name").as_str().to_std());
    EXPECT_EQ("db", field(row, "db").as_str().to_std());
    EXPECT_EQ("id", field(row, "primary_key").as_str().to_std());
    EXPECT_EQ("majority", field(row, "write_acks").as_str().to_std());
    ASSERT_EQ(2u, field(row, "shards").arr_size());
    EXPECT_EQ("peer", field(field(row, "shards").get(0), "primary_replica").as_str().to_std());
    // The peer was made to host it, and this server knows it on every thread.
    EXPECT_EQ(1u, f.s.hostings_on_peer());
    f.s.expect_answers("admin", 1,
                       {atom(R"js([1, [62, [[14, ["db"]]]]])js", R"js(["t"])js"),
                        error_case(R"js([1, [60, [[14, ["db"]], "t"]]])js", "Table `db.t` already exists."),
                        error_case(R"js([1, [60, [[14, ["db"]], "u"], {"replicas": {"nowhere": 1},
                                                   "primary_replica_tag": "nowhere"}]])js",
                                   "Could not find any servers with server tag `nowhere`.")});
    f.s.expect_answers("bob", 1,
                       {error_case(R"js([1, [60, [[14, ["db"]], "u"]]])js",
                                   "User `bob` does not have the required `config` permission.", "PERMISSION_ERROR")});
    EXPECT_EQ(1u, f.s.hostings_on_peer());
  });
}

TEST(RealClusterInterfaceTablesTest, DropAnswersWithTheConfigurationRow) {
  run([] {
    tables_fixture_t f;
    const uuid_u t = f.s.add_table(f.db->id, "t"), u = f.s.add_table(f.db->id, "u");
    const std::string row = "{\"id\":\"" + uuid_to_str(t) + "\",\"name\":\"t\"}";
    f.s.table_config_rows.rows[uuid_to_str(t)] = test_support::parse_json(row);
    f.s.expect_answers("admin", 1,
                       {atom(R"js([1, [61, [[14, ["db"]], "t"]]])js",
                             "{\"config_changes\":[{\"new_val\":null,\"old_val\":" + row + "}],\"tables_dropped\":1}"),
                        error_case(R"js([1, [61, [[14, ["db"]], "t"]]])js", "Table `db.t` does not exist."),
                        // A table whose row is gone is not there either.
                        error_case(R"js([1, [61, [[14, ["db"]], "u"]]])js", "Table `db.u` does not exist.")});
    EXPECT_FALSE(f.s.meta_client->exists(t));
    EXPECT_TRUE(f.s.meta_client->exists(u));
    f.s.table_config_rows.read_error = "The rows cannot be read.";
    f.s.expect_answers("admin", 1, {error_case(R"js([1, [61, [[14, ["db"]], "u"]]])js", "The rows cannot be read.")});
    EXPECT_TRUE(f.s.meta_client->exists(u));
  });
}

// The status row needs read permission on the table, the configuration row config permission; neither is given to
// a user without it. The selections are of the rows of the system tables.
TEST(RealClusterInterfaceTablesTest, ConfigurationAndStatusRowsNeedPermission) {
  run([] {
    tables_fixture_t f;
    const uuid_u t = f.s.add_table(f.db->id, "t");
    f.s.table_config_rows.rows[uuid_to_str(t)] = test_support::parse_json(R"js({"id": "c", "name": "t"})js");
    f.s.table_status_rows.rows[uuid_to_str(t)] = test_support::parse_json(R"js({"id": "s", "name": "t"})js");
    f.s.as_user("admin", 1, [&](ql::query_cache_t *) {
      ql::env_t env(f.s.context.get(), ql::return_empty_normal_batches_t::NO, &f.never,
                    ql::portable_env_t(global_optargs_t(), admin_user), nullptr);
      const name_string_t name = name_string_t::guarantee_valid("t");
      typedef std::function<bool(const auth::user_context_t &, counted_t<ql::single_selection_t> *, admin_err_t *)>
          view_t;
      const std::vector<std::tuple<const char *, view_t, const char *, const char *>> cases = {
          {"table_config",
           [&](const auth::user_context_t &u, counted_t<ql::single_selection_t> *sel, admin_err_t *e) {
             return f.s.admin->table_config(u, f.db, name, ql::backtrace_id_t::empty(), &env, sel, e);
           },
           "config", R"js({"id":"c","name":"t"})js"},
          {"table_status",
           [&](const auth::user_context_t &u, counted_t<ql::single_selection_t> *sel, admin_err_t *e) {
             return f.s.admin->table_status(u, f.db, name, ql::backtrace_id_t::empty(), &env, sel, e);
           },
           "read", R"js({"id":"s","name":"t"})js"},
      };
      for (const auto &[what, view, permission, row] : cases) {
        SCOPED_TRACE(what);
        counted_t<ql::single_selection_t> selection;
        admin_err_t error;
        ASSERT_TRUE(view(admin_user, &selection, &error)) << error.msg;
        EXPECT_EQ(row, test_support::to_json(selection->get()));
        try {
          counted_t<ql::single_selection_t> refused;
          view(bob, &refused, &error);
          ADD_FAILURE() << "not refused";
        } catch (const auth::permission_error_t &e) {
          EXPECT_EQ(std::string("User `bob` does not have the required `") + permission + "` permission.", e.what());
        }
      }
    });
  });
}

// The configuration and status terms answer with the rows of the system tables, as the client reads them.
TEST(RealClusterInterfaceTablesTest, ConfigAndStatusTermsReadTheRows) {
  run([] {
    tables_fixture_t f;
    const uuid_u t = f.s.add_table(f.db->id, "t");
    f.s.db_config_rows.rows[uuid_to_str(f.db->id)] = test_support::parse_json(R"js({"id": "d", "name": "db"})js");
    f.s.table_config_rows.rows[uuid_to_str(t)] = test_support::parse_json(R"js({"id": "c"})js");
    f.s.table_status_rows.rows[uuid_to_str(t)] = test_support::parse_json(R"js({"id": "s"})js");
    f.s.expect_answers("admin", 1,
                       {atom(R"js([1, [174, [[14, ["db"]]]]])js", R"js({"id":"d","name":"db"})js"),
                        atom(R"js([1, [174, [[15, [[14, ["db"]], "t"]]]]])js", R"js({"id":"c"})js"),
                        atom(R"js([1, [175, [[15, [[14, ["db"]], "t"]]]]])js", R"js({"id":"s"})js")});
    f.s.expect_answers("bob", 1,
                       {error_case(R"js([1, [174, [[14, ["db"]]]]])js",
                                   "User `bob` does not have the required `config` permission.", "PERMISSION_ERROR"),
                        error_case(R"js([1, [175, [[15, [[14, ["db"]], "t"]]]]])js",
                                   "User `bob` does not have the required `read` permission.", "PERMISSION_ERROR")});
    // A database whose row is gone was dropped meanwhile.
    f.s.db_config_rows.rows.clear();
    f.s.expect_answers(
        "admin", 1,
        {error_case(R"js([1, [174, [[14, ["db"]]]]])js", "Database `db` does not exist.", "OP_FAILED", "[]")});
  });
}

// Waiting for a table, or for the tables of a database, tells of their readiness, and listing a table's indexes of
// its indexes: only a user who may read them may wait or list.
TEST(RealClusterInterfaceTablesTest, WaitsNeedReadPermission) {
  run([] {
    tables_fixture_t f;
    f.s.add_table(f.db->id, "t");
    const char *const refused = "User `bob` does not have the required `read` permission.";
    f.s.expect_answers("bob", 1,
                       {error_case(R"js([1, [177, [[14, ["db"]]]]])js", refused, "PERMISSION_ERROR"),
                        error_case(R"js([1, [77, [[15, [[14, ["db"]], "t"]]]]])js", refused, "PERMISSION_ERROR")});
    f.s.as_user("bob", 1, [&](ql::query_cache_t *) {
      ql::datum_t result;
      admin_err_t error;
      try {
        f.s.admin->table_wait(bob, f.db, name_string_t::guarantee_valid("t"), table_readiness_t::READY_FOR_READS,
                              &f.never, &result, &error);
        ADD_FAILURE() << "not refused";
      } catch (const auth::permission_error_t &e) {
        EXPECT_EQ(refused, std::string(e.what()));
      }
      EXPECT_FALSE(f.s.admin->table_wait(bob, f.db, name_string_t::guarantee_valid("x"),
                                         table_readiness_t::READY_FOR_READS, &f.never, &result, &error));
      EXPECT_EQ("Table `db.x` does not exist.", error.msg);
    });
    // A database without tables is ready at once.
    f.s.expect_success("admin", 0, R"js([1, [57, ["empty"]]])js");
    f.s.expect_answers("bob", 1, {atom(R"js([1, [177, [[14, ["empty"]]]]])js", R"js({"ready":0})js")});
  });
}

// A repair that would erase data in a mode that does not allow it, or that has nothing to repair, is refused
// before anything is handed to the servers.
TEST(RealClusterInterfaceTablesTest, RefusedRepairChangesNothing) {
  run([] {
    tables_fixture_t f;
    const server_id_t peer = f.s.peer.id(), gone = contract_test::server(0x0a);
    struct case_t {
      const char *what;
      std::set<server_id_t> replicas;
      emergency_repair_mode_t mode;
      const char *message;
    };
    const std::vector<case_t> cases = {
        {"no living replica",
         {gone},
         emergency_repair_mode_t::UNSAFE_ROLLBACK,
         "One or more shards of this table have no available replicas. Since there are no available copies of the "
         "data that was stored in those shards, those shards cannot be repaired. If you run the command again with "
         "`emergency_repair` set to `unsafe_rollback_or_erase`, those shards will be reset to an empty, but "
         "writeable state; but if the missing replicas later reconnect, the original data that was stored on them "
         "will be lost permanently."},
        {"healthy",
         {peer},
         emergency_repair_mode_t::UNSAFE_ROLLBACK_OR_ERASE,
         "This table doesn't need to be repaired."},
    };
    uint8_t n = 0;
    for (const case_t &k : cases) {
      SCOPED_TRACE(k.what);
      const char *const name = n++ == 0 ? "t" : "u";
      const uuid_u t = f.s.add_table(f.db->id, name);
      table_config_and_shards_t config;
      config.config.basic.name = name_string_t::guarantee_valid(name);
      config.config.basic.database = f.db->id;
      config.config.basic.primary_key = "id";
      config.config.shards = {contract_calc_test::shard(k.replicas, {}, *k.replicas.begin())};
      config.server_names.names[peer] = contract_test::name(1, "peer");
      config.server_names.names[gone] = contract_test::name(1, "gone");
      table_raft_state_t state = make_initial_table_raft_state(config);
      state.member_ids[peer] = raft_member_id_t(generate_uuid());
      f.s.host_on_peer(t, config, state);
      f.s.table_status_rows.rows[uuid_to_str(t)] = test_support::parse_json(R"js({"id": "s"})js");
      for (bool dry_run : {true, false}) {
        admin_err_t error;
        ql::datum_t result;
        EXPECT_FALSE(f.s.as_user("admin", 1, [&](ql::query_cache_t *) {
          return f.s.admin->table_emergency_repair(admin_user, f.db, name_string_t::guarantee_valid(name), k.mode,
                                                   dry_run, &f.never, &result, &error);
        }));
        EXPECT_EQ(k.message, error.msg);
        EXPECT_EQ(query_state_t::FAILED, error.query_state);
      }
      EXPECT_EQ(0u, f.s.hostings_on_peer());
    }
  });
}

}  // namespace real_quql_cluster_interface_tables_test
}  // namespace
