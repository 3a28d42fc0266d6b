// The current_issues table through queries: no rows without problems, one critical row for each name that two live
// databases or two tables of one database share, and for each table no server answers for, ids that depend only on
// what they are about, servers that do not see each other, a row read by its id, and writes refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "admin/issues/issue.hpp"
#include "admin/system/system_db_fixture.hpp"

namespace system_db_test {
namespace {
namespace current_issues_test {

using test_support::start_query;

std::string quoted(const std::string &text) { return "\"" + text + "\""; }

// The row of a collision of two ids, in ascending order, under the name.
std::string collision_row(const char *type, const uuid_u &type_id, const std::string &name, const std::string &kinds,
                          const std::string &kind, const char *config_table, uuid_u a, uuid_u b,
                          const std::string &extra_info = "", const uuid_u *database = nullptr) {
  if (b < a) std::swap(a, b);
  const std::string ids = uuid_to_str(a) + ", " + uuid_to_str(b);
  const uuid_u id = database != nullptr ? issue_t::from_hash(type_id, {*database, name})
                                        : issue_t::from_hash(type_id, {name});
  return R"js({"critical":true,"description":"There are multiple )js" + kinds + " named `" + name +
         "`. Quillmoor requires that every " + kind + " have a unique name. Please update the `name` field of the "
         "conflicting " + kind + "s' documents in the `quillmoor." + config_table +
         "` system table.\\n\\nThe UUIDs of the conflicting " + kind + "s are as follows: " + ids +
         R"js(","id":")js" + uuid_to_str(id) + R"js(","info":{)js" + extra_info + R"js("ids":[)js" +
         quoted(uuid_to_str(a)) + "," + quoted(uuid_to_str(b)) + R"js(],"name":)js" + quoted(name) +
         R"js(},"type":")js" + type + "\"}";
}

TEST(CurrentIssuesTest, NameCollisionsOfLiveDatabasesAndOfTablesOfOneDatabase) {
  with_system_db([](system_db_t *db) {
    const std::string issues = system_table("current_issues");
    db->expect_answers({{start_query(issues), sequence("[]")}});

    const uuid_u first = db->add_database("dup"), second = db->add_database("dup");
    db->add_database("Dup");
    // A deleted database of the name collides with nothing.
    db->delete_database(db->add_database("dup"));
    const std::string databases =
        collision_row("db_name_collision", issue_types::db_name_collision(), "dup", "databases", "database",
                      "db_config", first, second);
    db->expect_answers({{start_query(issues), sequence("[" + databases + "]")}});

    // Two tables of one database, and a third of the name in another database.
    const uuid_u t1 = generate_uuid(), t2 = generate_uuid();
    const uuid_u other = db->add_database("other");
    db->tables.add(t1, table_basic_config_t{name_string_t::guarantee_valid("t"), other, "id"});
    db->tables.add(t2, table_basic_config_t{name_string_t::guarantee_valid("t"), other, "id"});
    db->tables.add(generate_uuid(), table_basic_config_t{name_string_t::guarantee_valid("t"), first, "id"});
    const std::string tables =
        collision_row("table_name_collision", issue_types::table_name_collision(), "t", "tables in database `other`",
                      "table", "table_config", t1, t2, R"js("db":"other",)js", &other);
    // Database collisions before table collisions.
    // The three tables have no server that answers for them: each is unavailable as well.
    const std::string collisions = "[39, [" + issues + R"js(, [69, [[2, [1]], [18, [[31, [[10, [1]], "type"]], )js"
                                   R"js("table_availability"]]]]]])js";
    db->expect_answers({
        {start_query(collisions), sequence("[" + databases + "," + tables + "]")},
        {start_query("[43, [[39, [" + issues + R"js(, {"type": "table_availability", "critical": true}]]]])js"),
         atom("3")},
    });
    const std::string table_issue_id = uuid_to_str(issue_t::from_hash(issue_types::table_name_collision(), {other, "t"}));

    // By id; an id of no issue and a key that is no uuid give no row.
    db->expect_answers({
        {start_query("[16, [" + issues + ", \"" + table_issue_id + "\"]]"), atom(tables)},
        {start_query("[16, [" + issues + ", \"" + uuid_to_str(generate_uuid()) + "\"]]"), atom("null")},
        {start_query("[16, [" + issues + ", \"abc\"]]"), atom("null")},
        {start_query("[56, [" + issues + R"js(, {"id": 1}]])js"),
         atom(one_error("It's illegal to write to the `quillmoor.current_issues` table."))},
    });
  });
}

TEST(CurrentIssuesTest, ServersThatDoNotSeeEveryServer) {
  with_system_db([](system_db_t *db) {
    const std::string issues = system_table("current_issues");
    const std::string by_uuid = system_table("current_issues", "uuid");
    server_id_t a = server_id_t::generate_server_id(), b = server_id_t::generate_server_id(),
                c = server_id_t::generate_server_id();
    for (const auto &[id, name] : {std::make_pair(a, "a"), std::make_pair(b, "b"), std::make_pair(c, "c")}) {
      server_config_versioned_t config;
      config.config.name = name_string_t::guarantee_valid(name);
      db->server_configs.configs.set_key(id, config);
    }
    // Every server sees itself and each other: no issue; nor with one server alone, or when only a proxy differs.
    const server_id_t proxy = server_id_t::generate_proxy_id();
    for (const std::map<server_id_t, int32_t> &counts :
         {std::map<server_id_t, int32_t>{{a, 6}, {b, 6}, {c, 6}}, std::map<server_id_t, int32_t>{{a, 2}},
          std::map<server_id_t, int32_t>{{a, 8}, {b, 8}, {c, 8}, {proxy, 2}}}) {
      db->server_configs.connection_counts = counts;
      db->expect_answers({{start_query(issues), sequence("[]")}});
    }
    // A and C do not see each other.
    db->server_configs.connection_counts = {{a, 4}, {b, 6}, {c, 4}};
    const bool a_first = a < c;
    const std::string id = uuid_to_str(
        issue_t::from_hash(issue_types::non_transitive_error(), {"Server connectivity is non-transitive."}));
    const auto row = [&](const std::string &first, const std::string &second) {
      return R"js([{"critical":false,"description":"There are currently servers that cannot see every server in the )js"
             R"js(cluster. This may cause table availability issues.","id":")js" +
             id + R"js(","info":{"message":"Server connectivity is non-transitive.","servers":[")js" + first +
             R"js(",")js" + second + R"js("]},"type":"non_transitive_error"}])js";
    };
    db->expect_answers({
        {start_query(issues), sequence(a_first ? row("a", "c") : row("c", "a"))},
        {start_query(by_uuid), sequence(a_first ? row(a.print(), c.print()) : row(c.print(), a.print()))},
    });
  });
}

TEST(CurrentIssuesTest, IdsHashTheTypeAndTheEncodedComponents) {
  const uuid_u type = issue_types::log_write_error();
  EXPECT_EQ(uuid_u::from_hash(type, std::string("SSabc\0\0", 7)), issue_t::from_hash(type, {"abc"}));
  EXPECT_EQ(uuid_u::from_hash(type, std::string("SS\0\0", 4)), issue_t::from_hash(type, {""}));
  const uuid_u u = generate_uuid();
  const std::string u_bytes(reinterpret_cast<const char *>(u.data()), 16);
  EXPECT_EQ(uuid_u::from_hash(type, std::string("SU", 2) + u_bytes + std::string("\0\0SSabc\0\0", 9)),
            issue_t::from_hash(type, {u, "abc"}));
}

}  // namespace current_issues_test
}  // namespace
}  // namespace system_db_test
