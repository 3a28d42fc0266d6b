// The database operations of the administration interface through the query path: creating, listing, finding and
// dropping databases in the cluster metadata, the tables a drop takes with it, what each answers, and who may.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/real_quql_cluster_interface.hpp"
#include "admin/real_quql_cluster_interface_fixture.hpp"
#include "core/concurrency/cond_var.hpp"

namespace {
namespace real_quql_cluster_interface_db_test {

using namespace admin_test;

const char *const bob_refused = "User `bob` does not have the required `config` permission.";

// {"<counter>": 1, ..., "config_changes": [{"old_val": ..., "new_val": ...}]} with the database's row on one side.
std::string db_change(const std::string &counters, const uuid_u &id, const char *name, bool created) {
  const std::string row = "{\"id\":\"" + uuid_to_str(id) + "\",\"name\":\"" + name + "\"}";
  return "{\"config_changes\":[{\"new_val\":" + (created ? row : "null") + ",\"old_val\":" + (created ? "null" : row) +
         "}]," + counters + "}";
}

TEST(RealClusterInterfaceDbTest, CreatedListedFoundAndDroppedOnEveryThread) {
  run([] {
    server_t s;
    // Made on the thread that is not the home thread: the answer comes once that thread sees the database.
    s.as_user("admin", 1, [&](ql::query_cache_t *cache) {
      const answer_t made = test_support::answer_query(cache, R"js([1, [57, ["made"]]])js");
      EXPECT_EQ("SUCCESS_ATOM", made.type);
      EXPECT_EQ("[" + db_change("\"dbs_created\":1", s.db_id("made"), "made", true) + "]", made.data);
      test_support::expect_answers(cache, {atom(R"js([1, [59, []]])js", R"js(["made"])js"),
                                           error_case(R"js([1, [57, ["made"]]])js", "Database `made` already exists."),
                                           atom(R"js([1, [62, [[14, ["made"]]]]])js", "[]"),
                                           error_case(R"js([1, [62, [[14, ["none"]]]]])js",
                                                      "Database `none` does not exist.", "OP_FAILED", "[0]")});
    });
    const answer_t other = s.answer("admin", 0, R"js([1, [57, ["other"]]])js");
    EXPECT_EQ("[" + db_change("\"dbs_created\":1", s.db_id("other"), "other", true) + "]", other.data);
    const uuid_u made = s.db_id("made");
    s.as_user("admin", 1, [&](ql::query_cache_t *cache) {
      test_support::expect_answers(cache,
                                   {
                                       atom(R"js([1, [59, []]])js", R"js(["made","other"])js"),
                                       atom(R"js([1, [58, ["made"]]])js",
                                            db_change("\"dbs_dropped\":1,\"tables_dropped\":0", made, "made", false)),
                                       error_case(R"js([1, [58, ["made"]]])js", "Database `made` does not exist."),
                                       atom(R"js([1, [59, []]])js", R"js(["other"])js"),
                                   });
    });
    // A name that a dropped database had is free again.
    s.expect_success("admin", 1, R"js([1, [57, ["made"]]])js");
  });
}

TEST(RealClusterInterfaceDbTest, TwoLiveDatabasesOfOneNameAreAmbiguous) {
  run([] {
    // As two servers that created the name at once leave it after their metadata met.
    cluster_semilattice_metadata_t twins;
    for (int i = 0; i < 2; ++i) {
      database_semilattice_metadata_t db;
      db.name = versioned_t<name_string_t>(name_string_t::guarantee_valid("twin"));
      twins.databases.databases[generate_uuid()] = deletable_t<database_semilattice_metadata_t>(db);
    }
    server_t s(users_admin_and_bob(), twins);
    const char *const ambiguous = "Database `twin` is ambiguous; there are multiple databases with that name.";
    s.expect_answers("admin", 0,
                     {error_case(R"js([1, [62, [[14, ["twin"]]]]])js", ambiguous, "OP_FAILED", "[0]"),
                      error_case(R"js([1, [58, ["twin"]]])js", ambiguous),
                      error_case(R"js([1, [57, ["twin"]]])js", "Database `twin` already exists."),
                      atom(R"js([1, [59, []]])js", R"js(["twin"])js")});
  });
}

// Only a peer's metadata can bring a user database of the system database's name; the database configuration table
// drops it by its id like any other, without stopping the server.
TEST(RealClusterInterfaceDbTest, UserDatabaseOfTheSystemNameIsDroppedById) {
  run([] {
    cluster_semilattice_metadata_t brought;
    const uuid_u id = generate_uuid();
    database_semilattice_metadata_t db;
    db.name = versioned_t<name_string_t>(name_string_t::guarantee_valid("quillmoor"));
    brought.databases.databases[id] = deletable_t<database_semilattice_metadata_t>(db);
    server_t s(users_admin_and_bob(), brought);
    {
      // On the home thread, as the database configuration table calls it.
      on_thread_t home(s.admin->home_thread());
      cond_t never;
      ql::datum_t result;
      admin_err_t error;
      ASSERT_TRUE(s.admin->db_drop_uuid(auth::user_context_t(auth::username_t("admin"), false), id,
                                        name_string_t::guarantee_valid("quillmoor"), &never, &result, &error))
          << error.msg;
      EXPECT_EQ(db_change("\"dbs_dropped\":1,\"tables_dropped\":0", id, "quillmoor", false),
                test_support::to_json(result));
    }
    EXPECT_TRUE(s.cluster_metadata.get_root_view()->get().databases.databases.at(id).is_deleted());
  });
}

// A drop takes the database's tables, and only those, from every server; the tables of other databases stay.
TEST(RealClusterInterfaceDbTest, DropTakesTheTablesOfTheDatabase) {
  run([] {
    server_t s;
    s.expect_success("admin", 0, R"js([1, [57, ["gone"]]])js");
    s.expect_success("admin", 0, R"js([1, [57, ["kept"]]])js");
    const uuid_u gone = s.db_id("gone"), kept = s.db_id("kept");
    const uuid_u t1 = s.add_table(gone, "one"), t2 = s.add_table(gone, "two"), t3 = s.add_table(kept, "one");
    s.expect_answers(
        "admin", 1,
        {atom(R"js([1, [62, [[14, ["gone"]]]]])js", R"js(["one","two"])js"),
         atom(R"js([1, [58, ["gone"]]])js", db_change("\"dbs_dropped\":1,\"tables_dropped\":2", gone, "gone", false)),
         atom(R"js([1, [62, [[14, ["kept"]]]]])js", R"js(["one"])js")});
    EXPECT_FALSE(s.meta_client->exists(t1));
    EXPECT_FALSE(s.meta_client->exists(t2));
    EXPECT_TRUE(s.meta_client->exists(t3));
  });
}

// Creating needs the global config permission, dropping config on the database and on each of its tables; a
// refused drop drops nothing.
TEST(RealClusterInterfaceDbTest, ConfigPermissionIsRequired) {
  run([] {
    server_t s;
    s.expect_success("admin", 0, R"js([1, [57, ["db"]]])js");
    const uuid_u db = s.db_id("db");
    const uuid_u table = s.add_table(db, "t");
    s.expect_answers(
        "bob", 1,
        {error_case(R"js([1, [57, ["new"]]])js", bob_refused, "PERMISSION_ERROR"),
         error_case(R"js([1, [58, ["db"]]])js", bob_refused, "PERMISSION_ERROR"),
         // Listing and finding need nothing.
         atom(R"js([1, [59, []]])js", R"js(["db"])js"), atom(R"js([1, [62, [[14, ["db"]]]]])js", R"js(["t"])js")});
    EXPECT_TRUE(s.meta_client->exists(table));
    // Config on the database is not enough while one of its tables refuses it.
    s.expect_success("admin", 0, R"js([1, [188, [[14, ["db"]], "bob", {"config": true}]]])js");
    s.as_user("admin", 0, [&](ql::query_cache_t *) {
      admin_err_t error;
      ql::datum_t result;
      cond_t never;
      ASSERT_TRUE(s.admin->grant_table(auth::user_context_t(auth::username_t("admin"), false), db, table,
                                       auth::username_t("bob"), test_support::parse_json(R"js({"config": false})js"),
                                       &never, &result, &error))
          << error.msg;
    });
    s.expect_answers("bob", 1, {error_case(R"js([1, [58, ["db"]]])js", bob_refused, "PERMISSION_ERROR")});
    EXPECT_TRUE(s.meta_client->exists(table));
  });
}

}  // namespace real_quql_cluster_interface_db_test
}  // namespace
