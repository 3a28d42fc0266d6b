// Changefeeds on the system tables of a real server through the driver port: each table's feed with its initial
// rows (in key order) and the changes that follow writes, metadata changes and the once-a-second refresh, renames
// of the server that come unsquashed although squashing was asked for, the `logs` table reporting each new line of
// the log once within about a second, the refusal of every feed to a user who is not an administrator and of
// `.limit()` feeds, and a server that stops with feeds open.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/served_feeds.hpp"
#include "e2e/system_rows.hpp"

namespace {
namespace system_changefeeds_test {

using e2e::batch_t;
using e2e::driver_t;
using e2e::read_docs;
using e2e::runtime_error;
using e2e::success_partial;
using e2e::system_table_term;

class SystemTableChangefeeds : public e2e::served_feeds_test_t {};

std::string changes(const std::string &term, const std::string &options = "") {
  return "[152,[" + term + "]" + (options.empty() ? "" : "," + options) + "]";
}

struct feed_case_t {
  const char *name;
  std::vector<std::string> before;  // writes before the feed opens
  std::string feed;
  std::vector<std::string> after;  // writes once it is open
  // Per document, texts it holds.
  std::vector<std::vector<std::string>> docs;
};

TEST_F(SystemTableChangefeeds, EveryTableFeedsItsRowsAndChanges) {
  const std::string users = system_table_term("users");
  const std::string server_config = system_table_term("server_config");
  const std::string scratch = system_table_term("_debug_scratch");
  const std::string initial = R"js({"include_initial":true})js";
  const std::vector<feed_case_t> cases = {
      {"users: the rows in key order, then an insertion",
       {"[56,[" + users + R"js(,{"id":"carol","password":false}]])js",
        "[56,[" + users + R"js(,{"id":"bob","password":false}]])js"},
       changes(users, initial),
       {"[56,[" + users + R"js(,{"id":"dave","password":false}]])js"},
       {{R"js({"new_val":{"id":"admin","password":true}})js"},
        {R"js({"new_val":{"id":"bob","password":false}})js"},
        {R"js({"new_val":{"id":"carol","password":false}})js"},
        {R"js({"new_val":{"id":"dave","password":false},"old_val":null})js"}}},
      {"permissions: a grant",
       {},
       changes(system_table_term("permissions")),
       {R"js([188,["bob",{"read":true}]])js"},
       {{R"js({"new_val":{"id":["bob"],"permissions":{"read":true}},"old_val":null})js"}}},
      {"cluster_config: the heartbeat document, then its change",
       {},
       changes(system_table_term("cluster_config"), initial),
       {"[53,[[16,[" + system_table_term("cluster_config") + R"js(,"heartbeat"]],{"heartbeat_timeout_secs":15}]])js"},
       {{R"js({"new_val":{"heartbeat_timeout_secs":)js", R"js("id":"heartbeat"})js"},
        {R"js({"new_val":{"heartbeat_timeout_secs":15,"id":"heartbeat"},"old_val":{)js"}}},
      {"db_config: a new database",
       {},
       changes(system_table_term("db_config")),
       {R"js([57,["d2"]])js"},
       {{R"js("name":"d2")js", R"js("old_val":null)js"}}},
      {"table_config: a new table, found by the refresh",
       {},
       changes(system_table_term("table_config")),
       {R"js([60,[[14,["test"]],"t2"]])js"},
       {{R"js("name":"t2")js", R"js("old_val":null)js"}}},
      {"table_status: a new table, found by the refresh",
       {},
       changes(system_table_term("table_status")),
       {R"js([60,[[14,["test"]],"t3"]])js"},
       {{R"js("name":"t3")js", R"js("old_val":null)js"}}},
      {"server_status: the server's row", {}, changes(system_table_term("server_status"), initial), {},
       {{R"js({"new_val":{)js", R"js("name":"feeds")js", R"js("process":)js"}}},
      {"current_issues: none, with states",
       {},
       changes(system_table_term("current_issues"), R"js({"include_initial":true,"include_states":true})js"),
       {},
       {{R"js({"state":"initializing"})js"}, {R"js({"state":"ready"})js"}}},
      {"jobs: the running feed is a query", {}, changes(system_table_term("jobs"), initial), {},
       {{R"js("type":"query")js"}}},
      {"stats: the cluster's row comes first", {}, changes(system_table_term("stats"), initial), {},
       {{R"js({"new_val":{)js", R"js("id":["cluster"])js"}}},
      {"_debug_scratch: a row's value, then its change",
       {"[56,[" + scratch + R"js(,{"id":1,"v":1}]])js"},
       changes("[16,[" + scratch + ",1]]", initial),
       {"[53,[[16,[" + scratch + R"js(,1]],{"v":2}]])js"},
       {{R"js({"new_val":{"id":1,"v":1}})js"}, {R"js({"new_val":{"id":1,"v":2},"old_val":{"id":1,"v":1}})js"}}},
      // Changes of system tables are never squashed.
      {"server_config: two renames, asked squashed, come one by one",
       {},
       changes(server_config, R"js({"squash":true})js"),
       {"[53,[" + server_config + R"js(,{"name":"renamed1"}]])js",
        "[53,[" + server_config + R"js(,{"name":"renamed2"}]])js"},
       {{R"js("new_val":{)js", R"js("name":"renamed1")js", R"js("name":"feeds")js"},
        {R"js("name":"renamed2")js", R"js("name":"renamed1")js"}}},
  };
  std::unique_ptr<driver_t> driver = admin();
  for (const feed_case_t &c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string &w : c.before) driver->run(w);
    driver_t::cursor_t cursor = driver->open(c.feed);
    const batch_t first = cursor.answer();
    ASSERT_EQ(success_partial, first.type) << (first.docs.empty() ? "" : first.docs.back());
    for (const std::string &w : c.after) {
      const std::string answer = driver->run(w);
      EXPECT_EQ(std::string::npos, answer.find("first_error")) << answer;
    }
    // A feed that squashed would merge the changes made before its reader asks.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The first documents are those expected; more may follow (the rows of a feed with its initial rows).
    const std::vector<std::string> docs = read_docs(&cursor, first, c.docs.size());
    ASSERT_LE(c.docs.size(), docs.size());
    for (size_t i = 0; i < c.docs.size(); ++i) {
      for (const std::string &text : c.docs[i]) EXPECT_NE(std::string::npos, docs[i].find(text)) << docs[i];
    }
    cursor.stop();
  }
}

// Each line the server logs after the feed opened comes once, within about a second of its logging, with no old
// value.
TEST_F(SystemTableChangefeeds, TheLogsTableReportsEachNewLineOnce) {
  std::unique_ptr<driver_t> driver = admin();
  const std::string server_config = system_table_term("server_config");
  driver_t::cursor_t cursor = driver->open(changes(system_table_term("logs")));
  batch_t batch = cursor.answer();
  ASSERT_EQ(success_partial, batch.type) << (batch.docs.empty() ? "" : batch.docs.back());
  const std::string renames[][2] = {{"feeds", "logged1"}, {"logged1", "logged2"}};
  for (const auto &rename : renames) {
    const auto renamed_at = std::chrono::steady_clock::now();
    driver->run("[53,[" + server_config + R"js(,{"name":")js" + rename[1] + R"js("}]])js");
    const std::string line = std::string("Changed server's name from `") + rename[0] + "` to `" + rename[1] + "`.";
    // Other lines may come between; the line comes once and before the next rename's.
    std::vector<std::string> lines;
    while (lines.empty()) {
      for (const std::string &doc : batch.docs) {
        if (doc.find("Changed server's name") != std::string::npos)
          lines.push_back(doc);
      }
      if (lines.empty()) {
        batch = cursor.next();
        ASSERT_EQ(success_partial, batch.type) << (batch.docs.empty() ? "" : batch.docs.back());
      }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - renamed_at, std::chrono::seconds(3));
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find(line)) << lines[0];
    EXPECT_NE(std::string::npos, lines[0].find(R"js("old_val":null)js")) << lines[0];
    EXPECT_NE(std::string::npos, lines[0].find(R"js("level":"info")js")) << lines[0];
    batch = batch_t{success_partial, {}, {}};
  }
  cursor.stop();
}

// A user who is not an administrator opens no feed of a system table, of the whole table or of one row (which
// reads nothing before it subscribes), even with every right on the cluster.
TEST_F(SystemTableChangefeeds, OnlyAdministratorsOpenThem) {
  std::unique_ptr<driver_t> driver = admin();
  driver->run("[56,[" + system_table_term("users") + R"js(,{"id":"bob","password":"bob's"}]])js");
  const std::string granted = driver->run(R"js([188,["bob",{"read":true,"write":true,"config":true}]])js");
  ASSERT_NE(std::string::npos, granted.find("granted")) << granted;
  driver_t bob(28015 + offset_, "bob", "bob's");
  for (const char *table : {"jobs", "logs", "server_config"}) {
    const std::string term = system_table_term(table);
    for (const std::string &feed : {changes(term), changes("[16,[" + term + R"js(,"a row"]])js")}) {
      SCOPED_TRACE(feed);
      const batch_t answer = bob.open(feed).answer();
      EXPECT_EQ(runtime_error, answer.type);
      ASSERT_EQ(2u, answer.docs.size());
      EXPECT_EQ("6000000", answer.docs[0]);
      EXPECT_EQ("Only administrators may access system tables.", answer.docs[1]);
    }
  }
}

TEST_F(SystemTableChangefeeds, LimitFeedsAreRefused) {
  std::unique_ptr<driver_t> driver = admin();
  const std::string limited = "[71,[[41,[" + system_table_term("users") + R"js(],{"index":"id"}],1]])js";
  const batch_t answer = driver->open(changes(limited)).answer();
  EXPECT_EQ(runtime_error, answer.type);
  ASSERT_EQ(2u, answer.docs.size());
  EXPECT_EQ("System tables don't support changefeeds on `.limit()`.", answer.docs[1]);
}

// The server stops cleanly while feeds on its system tables are open (the test's tear-down checks its exit).
TEST_F(SystemTableChangefeeds, TheServerStopsWithFeedsOpen) {
  std::unique_ptr<driver_t> driver = admin();
  std::vector<driver_t::cursor_t> open;
  for (const char *name : {"users", "server_config", "jobs", "logs"}) {
    open.push_back(driver->open(changes(system_table_term(name))));
    EXPECT_EQ(success_partial, open.back().answer().type) << name;
  }
}

}  // namespace system_changefeeds_test
}  // namespace
