// The system database through queries: it is listed beside the user databases, its tables are listed (the debug
// tables only opened by name), every operation that would change it or wait on it is refused with its own message,
// every other call reaches the user databases, and only administrators may use its tables.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/system/system_db_fixture.hpp"
#include "admin/system/system_table_backends.hpp"
#include "support/captured_log.hpp"

namespace system_db_test {
namespace {
namespace system_database_test {

using test_support::answer_case_t;
using test_support::start_query;

const std::string quillmoor = R"js([14, ["quillmoor"]])js";

TEST(SystemDatabaseTest, ListedBesideTheUserDatabases) {
  with_system_db([](system_db_t *db) {
    db->add_database("test");
    db->expect_answers({
        {start_query(R"js([59, []])js"), atom(R"js(["quillmoor","test"])js")},
        {start_query(R"js([62, [[14, ["quillmoor"]]]])js"),
         atom(R"js(["cluster_config","current_issues","db_config","jobs","logs","permissions","server_config",)js"
              R"js("server_status","stats","table_config","table_status","users"])js")},
    });
  });
}

// A peer may hold a user database of the system database's name (no server creates one): it is listed once, with a
// warning, and the name still means the system database.
TEST(SystemDatabaseTest, AUserDatabaseOfTheSystemDatabasesName) {
  with_system_db([](system_db_t *db) {
    db->add_database("quillmoor");
    test_support::captured_log_t log;
    db->expect_answers({
        {start_query(R"js([59, []])js"), atom(R"js(["quillmoor"])js")},
        {start_query(R"js([43, [[15, [[14, ["quillmoor"]], "users"]]]])js"), atom("1")},
    });
    ASSERT_EQ(1u, log.lines.size());
    EXPECT_EQ(log_level_warn, log.lines[0].first);
    EXPECT_EQ("A user database is named `quillmoor`, like the system database; it cannot be reached by that name.",
              log.lines[0].second);
  });
}

TEST(SystemDatabaseTest, ChangesAndWaitsAreRefused) {
  with_system_db([](system_db_t *db) {
    const std::string users = system_table("users");
    const std::string configure = "Database `quillmoor` is special; you can't configure the tables in it.";
    const std::string rebalance = "Database `quillmoor` is special; you can't rebalance the tables in it.";
    const std::string wait =
        "Database `quillmoor` is special; the system tables in it are always available and don't need to be waited "
        "on.";
    db->expect_answers({
        {start_query(R"js([57, ["quillmoor"]])js"), failure("Database `quillmoor` already exists.")},
        {start_query(R"js([58, ["quillmoor"]])js"), failure("Database `quillmoor` is special; you can't delete it.")},
        {start_query("[174, [" + quillmoor + "]]"),
         failure("Database `quillmoor` is special; you can't configure it.")},
        {start_query("[60, [" + quillmoor + R"js(, "mine"]])js"),
         failure("Database `quillmoor` is special; you can't create new tables in it.")},
        {start_query("[61, [" + quillmoor + R"js(, "users"]])js"),
         failure("Database `quillmoor` is special; you can't drop tables in it.")},
        {start_query("[174, [" + users + "]]"), failure(configure)},
        {start_query("[175, [" + users + "]]"),
         failure("Database `quillmoor` is special; the system tables in it don't have meaningful status "
                 "information.")},
        {start_query("[177, [" + users + "]]"), failure(wait)},
        {start_query("[177, [" + quillmoor + "]]"), failure(wait)},
        {start_query("[176, [" + users + R"js(], {"shards": 1, "replicas": 1}])js"), failure(configure)},
        {start_query("[176, [" + quillmoor + R"js(], {"shards": 1, "replicas": 1}])js"), failure(configure)},
        {start_query("[179, [" + users + "]]"), failure(rebalance)},
        {start_query("[179, [" + quillmoor + "]]"), failure(rebalance)},
        {start_query("[75, [" + users + R"js(, "by_name"]])js"),
         failure("Database `quillmoor` is special; you can't create secondary indexes on the tables in it.")},
        // An index of no system table exists, also on a table that does not exist.
        {start_query("[76, [" + users + R"js(, "by_name"]])js"),
         failure("Index `by_name` does not exist on table `quillmoor.users`.")},
        {start_query("[77, [" + users + "]]"), atom("[]")},
        {start_query("[188, [" + users + R"js(, "bob", {"read": true}]])js"),
         failure("The `quillmoor` database is special, you can't grant permissions on it.")},
        {start_query("[188, [" + quillmoor + R"js(, "bob", {"read": true}]])js"),
         failure("The `quillmoor` database is special, you can't grant permissions on it.")},
        {start_query("[138, [" + users + "]]"), failure("Artificial tables don't support `sync()`.")},
    });
    // Nothing of it reached the user databases.
    EXPECT_EQ(std::vector<std::string>{}, db->user_databases.calls);
  });
}

TEST(SystemDatabaseTest, OtherDatabasesAreTheUserDatabases) {
  with_system_db([](system_db_t *db) {
    db->add_database("test");
    db->expect_answers({
        // The name is compared exactly.
        {start_query(R"js([57, ["Quillmoor"]])js"), atom(R"js({"dbs_created":1})js")},
        {start_query(R"js([62, [[14, ["test"]]]])js"), atom("[]")},
        {start_query(R"js([15, [[14, ["test"]], "users"]])js"), failure("Table `test.users` does not exist.")},
    });
    EXPECT_EQ((std::vector<std::string>{"db_create Quillmoor", "db_find test", "table_list test", "db_find test",
                                        "table_find test.users"}),
              db->user_databases.calls);
  });
}

TEST(SystemDatabaseTest, TablesAreFoundByName) {
  with_system_db([](system_db_t *db) {
    db->expect_answers({
        {start_query("[43, [" + system_table("nosuch") + "]]"), failure("Table `quillmoor.nosuch` does not exist.")},
        // The debug tables are not listed but can be opened.
        {start_query("[43, [" + system_table("_debug_scratch") + "]]"), atom("0")},
        {start_query("[43, [" + system_table("_debug_stats") + "]]"), atom("0")},
        {start_query("[43, [" + system_table("users") + "]]"), atom("1")},
        {start_query("[43, [" + system_table("permissions", "uuid") + "]]"), atom("1")},
        // A system table is one shard of all its rows, and has no indexes.
        {start_query("[79, [" + system_table("users") + "]]"),
         atom(R"js({"db":{"id":null,"name":"quillmoor","type":"DB"},"doc_count_estimates":[1],"id":null,)js"
              R"js("indexes":[],"name":"users","primary_key":"id","type":"TABLE"})js")},
        {start_query("[79, [" + system_table("nosuch") + "]]"), failure("Table `quillmoor.nosuch` does not exist.")},
    });
  });
}

TEST(SystemDatabaseTest, OnlyAdministratorsMayUseTheTables) {
  with_system_db([](system_db_t *db) {
    const answer_t refused = failure("Only administrators may access system tables.", "PERMISSION_ERROR");
    const std::vector<answer_case_t> cases = {
        {start_query(system_table("users")), refused},
        {start_query(R"js([16, [)js" + system_table("users") + R"js(, "admin"]])js"), refused},
        {start_query(R"js([56, [)js" + system_table("_debug_scratch") + R"js(, {"id": 1}]])js"), refused},
        {start_query(R"js([152, [)js" + system_table("cluster_config") + R"js(]])js"), refused},
    };
    db->expect_answers(cases, "bob");
    // Also for a user that exists and may do everything else.
    db->expect_answers(
        {{start_query(R"js([56, [)js" + system_table("users") + R"js(, {"id": "bob", "password": false}]])js"),
          atom(R"js({"deleted":0,"errors":0,"inserted":1,"replaced":0,"skipped":0,"unchanged":0})js")},
         {start_query(R"js([56, [)js" + system_table("permissions") +
                      R"js(, {"id": [2, ["bob"]], "permissions": {"read": true, "write": true, )js"
                      R"js("config": true, "connect": true}}]])js"),
          atom(R"js({"deleted":0,"errors":0,"inserted":1,"replaced":0,"skipped":0,"unchanged":0})js")}});
    db->expect_answers(cases, "bob");
  });
}

}  // namespace system_database_test
}  // namespace
}  // namespace system_db_test
