// The server tables of one real server through the driver port: its server_config row read, changed and refused,
// its server_status row (process, command line without the initial password, ports), its stats rows of every kind
// and its _debug_stats row, and the refusals of writes to the tables that only show.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e/driver.hpp"
#include "e2e/server_process.hpp"
#include "e2e/system_rows.hpp"

namespace {
namespace server_tables_test {

using e2e::json_text;
using e2e::number_at;
using e2e::read_atom;
using e2e::read_rows;
using e2e::string_at;
using e2e::system_row_term;
using e2e::system_table_term;
using e2e::write_error;

// Held as the text of a query term, so it can be read as a whole table or spliced into a larger
// term, as the insert among the refusals does.
const std::string config_table = system_table_term("server_config");

// Escapes nothing, so it suits only text without quotes or backslashes, such as the server ids
// passed here.
std::string quoted(const std::string &text) { return "\"" + text + "\""; }

// The prefix is shared by refusals of the row's content. Refused deletes and inserts, and a cache
// size the server itself turns down, carry their own full messages.
std::string wrong_format(const std::string &message) {
  return "The row you're trying to put into `quillmoor.server_config` has the wrong format. " + message;
}

// The stop of the server: it must end cleanly.
void stop(e2e::server_process_t *server) {
  // The tests also call this before starting again on the same directory, so the old process has
  // to be gone by the time it returns. finish() collects the exit status and the error output,
  // which is printed if the exit was not clean.
  server->send_signal(SIGINT);
  const test_support::child_result_t result = server->finish();
  EXPECT_TRUE(result.exited && result.exit_code == 0) << result.err;
}

// The steps build on each other: each accepted change starts from the row the one before it left,
// the refusals run against the last of those rows, and the restart must bring the same server
// back. Reordering them changes the expected texts.
TEST(ServerTables, OneServerShowsItsConfigurationAndTakesChanges) {
  const e2e::server_dir_t dir({"-n", "alpha"});
  auto server = dir.start();
  e2e::driver_t driver(28015 + dir.offset(), "");

  // The size is asserted, not just expected, because rows[0] is read right after and would be out
  // of bounds on an empty answer.
  std::vector<rapidjson::Document> rows = read_rows(&driver, config_table);
  ASSERT_EQ(1u, rows.size());
  const std::string id = string_at(rows[0], "id");
  // The row is compared as one text, so a missing field, an additional one or a different key
  // order fails too.
  EXPECT_EQ(R"js({"cache_size_mb":"auto","id":")js" + id + R"js(","name":"alpha","tags":["default"]})js",
            json_text(rows[0]));
  const std::string row = system_row_term("server_config", quoted(id));
  // Wraps a set of fields into an update of this one row; an empty result means the write was
  // accepted. The row is addressed by id, so the term stays valid after the server is renamed.
  auto update = [&](const std::string &changes) { return write_error(&driver, "[53,[" + row + "," + changes + "]]"); };

  // Changes the server takes: each shows in its row once the server has published it.
  struct change_t {
    // Holds only the fields to change, while the expected row is complete and so also shows that
    // the other fields kept their values.
    std::string changes;
    std::string expected_row;
  };
  // The cases accumulate. A size of 1e-7 MB is about a tenth of a byte and reads back as 0, which
  // the tags case then still shows. The tags west, east, west come back as east, west: sorted,
  // with the duplicate dropped. The last case sets two fields at once and keeps the tags.
  const std::vector<change_t> changes = {
      {R"js({"cache_size_mb":0.5})js",
       R"js({"cache_size_mb":0.5,"id":")js" + id + R"js(","name":"alpha","tags":["default"]})js"},
      {R"js({"cache_size_mb":1e-7})js",
       R"js({"cache_size_mb":0,"id":")js" + id + R"js(","name":"alpha","tags":["default"]})js"},
      {R"js({"tags":[2,["west","east","west"]]})js",
       R"js({"cache_size_mb":0,"id":")js" + id + R"js(","name":"alpha","tags":["east","west"]})js"},
      {R"js({"name":"beta","cache_size_mb":"auto"})js",
       R"js({"cache_size_mb":"auto","id":")js" + id + R"js(","name":"beta","tags":["east","west"]})js"},
  };
  for (const change_t &c : changes) {
    EXPECT_EQ("", update(c.changes)) << c.changes;
    // Read once, without polling: the write may answer only after the new row can be seen, and an
    // earlier answer would make this fail.
    EXPECT_EQ(c.expected_row, json_text(read_atom(&driver, row))) << c.changes;
  }
  EXPECT_TRUE(dir.wait_for_log("Changed server's name from `alpha` to `beta`."));

  // Refusals, each changing nothing.
  struct refusal_t {
    // A whole query rather than a set of fields, since deletes and an insert are among the
    // refusals.
    std::string term;
    std::string error;
  };
  // 8796093022209 is 2^43 + 1, so with 2^20 bytes to the MB the size passes 2^63 bytes. 2048 is
  // well formed, but one above the 2047 MB limit, so that refusal comes from the server, under its
  // new name beta. Arrays inside a term are written [2,[...]], which makes [2,[3]] an array
  // holding the number 3.
  const std::vector<refusal_t> refusals = {
      {"[53,[" + row + R"js(,{"cache_size_mb":-1}]])js",
       wrong_format("In `cache_size_mb`: Cache size cannot be negative.")},
      {"[53,[" + row + R"js(,{"cache_size_mb":8796093022209}]])js",
       wrong_format("In `cache_size_mb`: Value is too big.")},
      {"[53,[" + row + R"js(,{"cache_size_mb":true}]])js",
       wrong_format("In `cache_size_mb`: Expected a number or 'auto', got true")},
      {"[53,[" + row + R"js(,{"tags":"east"}]])js", wrong_format("In `tags`: Expected an array, got \"east\"")},
      {"[53,[" + row + R"js(,{"name":"no-dashes"}]])js",
       wrong_format("In `name`: \"no-dashes\" is not a valid server name; Use A-Za-z0-9_ only")},
      {"[53,[" + row + R"js(,{"tags":[2,[3]]}]])js", wrong_format("In `tags`: Expected a server tag; got 3")},
      {"[53,[" + row + R"js(,{"extra":1}]])js", wrong_format("Unexpected key(s): extra")},
      {"[53,[" + row + R"js(,{"cache_size_mb":2048}]])js",
       "Error when trying to change the configuration of server `beta`: The proposed cache size of 2048 MB is larger "
       "than the maximum legal value for this platform (2047 MB). The configuration was not changed."},
      {"[54,[" + row + "]]", "It's illegal to delete rows from the `quillmoor.server_config` system table."},
      {"[56,[" + config_table +
           R"js(,{"id":"00000000-0000-4000-8000-000000000000","name":"x","tags":[2,[]],)js"
           R"js("cache_size_mb":"auto"}]])js",
       "It's illegal to insert new rows into the `quillmoor.server_config` system table."},
  };
  for (const refusal_t &r : refusals) {
    EXPECT_EQ(r.error, write_error(&driver, r.term)) << r.term;
  }
  // One read after the loop covers all the refusals: the row must still be the one the last
  // accepted change left.
  EXPECT_EQ(R"js({"cache_size_mb":"auto","id":")js" + id + R"js(","name":"beta","tags":["east","west"]})js",
            json_text(read_atom(&driver, row)));
  // The row of no connected server is not there to delete.
  EXPECT_EQ(
      "",
      write_error(&driver,
                  "[54,[" + system_row_term("server_config", R"js("00000000-0000-4000-8000-000000000000")js") + "]]"));

  // A restart keeps the change.
  stop(server.get());
  server = dir.start();
  // The earlier connection ended with the old process, so a new one is needed. The old row term is
  // used again, so the server's id must have survived along with its name.
  e2e::driver_t again(28015 + dir.offset(), "");
  EXPECT_EQ("beta", string_at(read_atom(&again, row), "name"));
  stop(server.get());
}

TEST(ServerTables, OneServerShowsItsStatusWithoutTheInitialPassword) {
  const e2e::server_dir_t dir({"-n", "alpha"});
  // These arguments are expected at the end of the process's command line, in this order; the argv
  // checks below count from the back.
  auto server = dir.start({}, {"--initial-password", "secret", "--no-http-admin"});
  // Logging in with the password shows that the server did take it, so its absence from the row is
  // not because it was ignored.
  e2e::driver_t driver(28015 + dir.offset(), "admin", "secret");

  for (const std::string format : {"name", "uuid"}) {
    std::vector<rapidjson::Document> rows = read_rows(&driver, system_table_term("server_status", format));
    ASSERT_EQ(1u, rows.size());
    const rapidjson::Document &status = rows[0];
    const std::string text = json_text(status);
    // Searches the text of the whole row, so the password may not turn up in any field, not just
    // in argv.
    EXPECT_EQ(std::string::npos, text.find("secret")) << text;
    EXPECT_EQ("alpha", string_at(status, "name"));
    EXPECT_EQ(static_cast<double>(server->pid()), number_at(status, "process/pid"));
    const rapidjson::Value *argv = e2e::value_at(status, "process/argv");
    ASSERT_TRUE(argv != nullptr && argv->IsArray()) << text;
    std::vector<std::string> args;
    for (const rapidjson::Value &arg : argv->GetArray()) args.push_back(arg.GetString());
    // Guards the unsigned subtraction below, which would wrap around with fewer than three
    // arguments.
    ASSERT_GE(args.size(), 3u);
    // The tail is the flag, its value, then --no-http-admin. Finding the flag third from the end
    // shows that the value's place is still there, though the password is not.
    EXPECT_EQ("--initial-password", args[args.size() - 3]) << text;
    EXPECT_EQ("--no-http-admin", args.back());
    EXPECT_EQ("<no http admin>", string_at(status, "network/http_admin_port"));
    EXPECT_EQ(28015 + dir.offset(), number_at(status, "network/quql_port"));
    EXPECT_EQ(dir.cluster_port(), number_at(status, "network/cluster_port"));
    EXPECT_GT(number_at(status, "process/cache_size_mb"), 0);
    // Times vary from run to run, so only the type marker of the value is checked.
    EXPECT_EQ("TIME", string_at(status, "process/time_started/$quql_type$"));
    EXPECT_EQ("TIME", string_at(status, "network/time_connected/$quql_type$"));
    // A server is never listed among those it is connected to.
    EXPECT_EQ("{}", json_text(*e2e::value_at(status, "network/connected_to")));
  }
  EXPECT_EQ("It's illegal to write to the `quillmoor.server_status` table.",
            write_error(&driver, "[54,[" + system_table_term("server_status") + "]]"));
  stop(server.get());
}

TEST(ServerTables, OneServerShowsItsStatisticsByRowAndWhole) {
  const e2e::server_dir_t dir({"-n", "alpha"});
  auto server = dir.start();
  e2e::driver_t driver(28015 + dir.offset(), "");
  const std::string stats = system_table_term("stats");
  const std::string id = string_at(read_rows(&driver, config_table).at(0), "id");

  EXPECT_NE(std::string::npos, driver.run(R"js([57,["test"]])js").find(R"js("dbs_created":1)js"));
  rapidjson::Document created = read_atom(&driver, R"js([60,[[14,["test"]],"docs"]])js");
  const std::string table_id = string_at(created, "config_changes/0/new_val/id");
  // Waits until the table is ready, so that the rows read next include its own and that of its
  // replica.
  EXPECT_EQ(R"js({"t":1,"r":[{"ready":1}]})js", driver.run(R"js([177,[[15,[[14,["test"]],"docs"]]]])js"));

  std::vector<rapidjson::Document> rows = read_rows(&driver, stats);
  std::vector<std::string> ids;
  for (const rapidjson::Document &row : rows) ids.push_back(json_text(row["id"]));
  // One server and one table give 1 + 1 + 1 + 1 rows: the cluster, the server, the table, and the
  // table on that server. Comparing the lists checks their order as well.
  EXPECT_EQ((std::vector<std::string>{R"js(["cluster"])js", R"js(["server",")js" + id + "\"]",
                                      R"js(["table",")js" + table_id + "\"]",
                                      R"js(["table_server",")js" + table_id + "\",\"" + id + "\"]"}),
            ids);

  // Each kind read by its id, with the keys of its kind.
  struct kind_t {
    std::string key;
    std::vector<std::string> paths;
  };
  // Totals are listed only for the kinds tied to one server; the cluster and table rows have rates
  // alone. The checks after the loop pick the server and table entries by index, so keep the
  // order.
  const std::vector<kind_t> kinds = {
      {R"js([2,["cluster"]])js",
       {"query_engine/queries_per_sec", "query_engine/client_connections", "query_engine/clients_active",
        "query_engine/read_docs_per_sec", "query_engine/written_docs_per_sec"}},
      {R"js([2,["server",")js" + id + "\"]]",
       {"query_engine/queries_per_sec", "query_engine/queries_total", "query_engine/client_connections",
        "query_engine/clients_active", "query_engine/read_docs_per_sec", "query_engine/read_docs_total",
        "query_engine/written_docs_per_sec", "query_engine/written_docs_total"}},
      {R"js([2,["table",")js" + table_id + "\"]]",
       {"query_engine/read_docs_per_sec", "query_engine/written_docs_per_sec"}},
      {R"js([2,["table_server",")js" + table_id + "\",\"" + id + "\"]]",
       {"query_engine/read_docs_per_sec", "query_engine/read_docs_total", "query_engine/written_docs_per_sec",
        "query_engine/written_docs_total", "storage_engine/cache/in_use_bytes",
        "storage_engine/disk/read_bytes_per_sec", "storage_engine/disk/read_bytes_total",
        "storage_engine/disk/written_bytes_per_sec", "storage_engine/disk/written_bytes_total",
        "storage_engine/disk/space_usage/metadata_bytes", "storage_engine/disk/space_usage/data_bytes",
        "storage_engine/disk/space_usage/garbage_bytes", "storage_engine/disk/space_usage/preallocated_bytes"}},
  };
  for (const kind_t &kind : kinds) {
    const rapidjson::Document row = read_atom(&driver, system_row_term("stats", kind.key));
    const std::string text = json_text(row);
    for (const std::string &path : kind.paths) {
      // A path that leads to no number shows up as NaN, so this tests presence, whatever the
      // counter's value.
      EXPECT_FALSE(std::isnan(number_at(row, path))) << path << " in " << text;
    }
    // Catches query_engine keys missing from the list. The 9 is the number of storage_engine paths
    // above, so the table_server row gives 4 + 9 = 13; a path added there must be counted here
    // too.
    EXPECT_EQ(kind.paths.size(),
              e2e::value_at(row, "query_engine")->MemberCount() + (row.HasMember("storage_engine") ? 9 : 0))
        << text;
  }
  const rapidjson::Document server_row = read_atom(&driver, system_row_term("stats", kinds[1].key));
  EXPECT_EQ("alpha", string_at(server_row, "server"));
  // The same row in the uuid format names the server by its id instead of its name.
  EXPECT_EQ(id, string_at(read_atom(&driver, system_row_term("stats", kinds[1].key, "uuid")), "server"));
  const rapidjson::Document table_row = read_atom(&driver, system_row_term("stats", kinds[2].key));
  EXPECT_EQ("test", string_at(table_row, "db"));
  EXPECT_EQ("docs", string_at(table_row, "table"));

  // Ids of the wrong shape name no row.
  for (const std::string key : {R"js("cluster")js", R"js([2,["cluster","x"]])js", R"js([2,["server","x"]])js",
                                R"js([2,[]])js", R"js([2,[1]])js", R"js([2,["nosuch"]])js"}) {
    // The answer is a successful null, not an error, whether the id is no array, is too long, is
    // empty, or has an unknown kind or a malformed server id.
    EXPECT_EQ(R"js({"t":1,"r":[null]})js", driver.run(system_row_term("stats", key))) << key;
  }
  EXPECT_EQ("It's illegal to write to the `quillmoor.stats` table.",
            write_error(&driver, "[56,[" + stats + R"js(,{"id":[2,["x"]]}]])js"));

  // The whole counter tree of the server, naming it.
  std::vector<rapidjson::Document> debug = read_rows(&driver, system_table_term("_debug_stats"));
  ASSERT_EQ(1u, debug.size());
  EXPECT_EQ(id, string_at(debug[0], "stats/server_id"));
  EXPECT_EQ("alpha", string_at(debug[0], "name"));
  EXPECT_TRUE(e2e::value_at(debug[0], "stats/query_engine") != nullptr) << json_text(debug[0]);
  // The counters of a table hang under its id within the server's tree.
  EXPECT_TRUE(e2e::value_at(debug[0], "stats/" + table_id + "/serializers") != nullptr);
  EXPECT_EQ("It's illegal to write to the `quillmoor._debug_stats` table.",
            write_error(&driver, "[54,[" + system_table_term("_debug_stats") + "]]"));
  stop(server.get());
}

}  // namespace server_tables_test
}  // namespace
