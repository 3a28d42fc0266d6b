// The server tables of three real servers on loopback: a server renamed, retagged and resized through another's
// server_config table, shown by every server and kept over a restart; what server_status says of the connections;
// the statistics of a table replicated on all three, per replica; a stopped server's rows in stats and _debug_stats, a
// write to its configuration that waits for it and ends with the lost contact, and its row gone once it is down; and
// two servers of one name in a third server's status.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/replicated_table.hpp"
#include "e2e/server_cluster.hpp"
#include "e2e/system_rows.hpp"

namespace {
namespace server_tables_cluster_test {

using e2e::json_text;
using e2e::number_at;
using e2e::read_atom;
using e2e::read_rows;
using e2e::row_with;
using e2e::string_at;
using e2e::system_row_term;
using e2e::system_table_term;
using e2e::write_error;
using namespace std::chrono_literals;

const std::string config_table = system_table_term("server_config");

std::string quoted(const std::string &text) { return "\"" + text + "\""; }

// The id of the server of that name, as the driver's server shows it.
std::string server_id_of(e2e::driver_t *driver, const std::string &name) {
  const std::vector<rapidjson::Document> rows = read_rows(driver, config_table);
  const rapidjson::Value *row = row_with(rows, "name", name);
  return row != nullptr ? string_at(*row, "id") : "<no server " + name + ">";
}

TEST(ServerTablesCluster, AServerIsReconfiguredThroughAnotherAndEveryServerShowsIt) {
  e2e::server_cluster_t cluster({"a", "b", "c"});
  auto a = cluster.driver(0);
  ASSERT_TRUE(cluster.wait_until(30s, [&] { return read_rows(a.get(), config_table).size() == 3; }));
  const std::string b_id = server_id_of(a.get(), "b");
  const std::string b_row = system_row_term("server_config", quoted(b_id));

  EXPECT_EQ("",
            write_error(a.get(), "[53,[" + b_row + R"js(,{"name":"b2","tags":[2,["x","y"]],"cache_size_mb":256}]])js"));
  const std::string expected = R"js({"cache_size_mb":256,"id":")js" + b_id + R"js(","name":"b2","tags":["x","y"]})js";
  for (size_t i = 0; i < cluster.size(); ++i) {
    auto driver = cluster.driver(i);
    std::string seen;
    EXPECT_TRUE(cluster.wait_until(10s, [&] { return (seen = json_text(read_atom(driver.get(), b_row))) == expected; }))
        << cluster.name(i) << " shows " << seen;
  }
  EXPECT_TRUE(cluster.wait_for_log(1, "Changed server's name from `b` to `b2`."));

  // The names of other servers are taken; the refusal names both.
  const std::string c_row = system_row_term("server_config", quoted(server_id_of(a.get(), "c")));
  EXPECT_EQ("Cannot rename server `c` to `a` because server `a` already exists.",
            write_error(a.get(), "[53,[" + c_row + R"js(,{"name":"a"}]])js"));

  // Every server's status lists the other two as connected, never itself.
  const std::vector<rapidjson::Document> statuses = read_rows(a.get(), system_table_term("server_status"));
  ASSERT_EQ(3u, statuses.size());
  for (const rapidjson::Document &status : statuses) {
    const std::string name = string_at(status, "name");
    const rapidjson::Value *connected = e2e::value_at(status, "network/connected_to");
    ASSERT_NE(nullptr, connected);
    EXPECT_EQ(2u, connected->MemberCount()) << json_text(status);
    EXPECT_FALSE(connected->HasMember(name.c_str())) << json_text(status);
    for (const auto &member : connected->GetObject()) EXPECT_TRUE(member.value.IsTrue()) << json_text(status);
  }
  const std::vector<rapidjson::Document> by_uuid = read_rows(a.get(), system_table_term("server_status", "uuid"));
  const rapidjson::Value *a_status = row_with(by_uuid, "name", "a");
  ASSERT_NE(nullptr, a_status);
  EXPECT_TRUE(e2e::value_at(*a_status, "network/connected_to/" + b_id) != nullptr) << json_text(*a_status);

  // A restart keeps the change.
  cluster.stop(1);
  cluster.restart(1);
  auto b = cluster.driver(1);
  EXPECT_EQ(expected, json_text(read_atom(b.get(), b_row)));
}

TEST(ServerTablesCluster, StatisticsCountEachReplicaAndLeaveOutAStoppedServer) {
  e2e::server_cluster_t cluster({"a", "b", "c"});
  auto a = cluster.driver(0);
  ASSERT_TRUE(cluster.wait_until(30s, [&] { return read_rows(a.get(), config_table).size() == 3; }));
  // Long enough that the stopped server stays connected while it is asked.
  EXPECT_EQ("", write_error(a.get(), "[53,[" + system_row_term("cluster_config", R"js("heartbeat")js") +
                                         R"js(,{"heartbeat_timeout_secs":60}]])js"));
  ASSERT_TRUE(e2e::create_replicated_table(a.get(), 1, 3));
  const std::string docs = R"js([15,[[14,["test"]],"docs"]])js";
  const int n = 25;
  std::string batch;
  for (int i = 0; i < n; ++i) batch += (i == 0 ? "" : ",") + std::string(R"js({"id":)js") + std::to_string(i) + "}";
  EXPECT_NE(std::string::npos, a->run("[56,[" + docs + ",[2,[" + batch + "]]]]").find(R"js("inserted":25)js"));

  const std::string stats = system_table_term("stats");
  auto replica_rows = [&]() {
    std::vector<rapidjson::Document> replicas;
    for (rapidjson::Document &row : read_rows(a.get(), stats)) {
      if (string_at(row, "id/0") == "table_server")
        replicas.push_back(std::move(row));
    }
    return replicas;
  };
  // The insert returned once a majority of the replicas had the documents; the third may still be writing them.
  std::vector<rapidjson::Document> replicas;
  EXPECT_TRUE(cluster.wait_until(30s, [&] {
    replicas = replica_rows();
    return replicas.size() == 3 && std::all_of(replicas.begin(), replicas.end(), [&](const rapidjson::Document &row) {
             return number_at(row, "query_engine/written_docs_total") == n;
           });
  }));
  ASSERT_EQ(3u, replicas.size());
  for (const rapidjson::Document &row : replicas) {
    EXPECT_EQ(n, number_at(row, "query_engine/written_docs_total")) << json_text(row);
    EXPECT_GT(number_at(row, "storage_engine/disk/written_bytes_total"), 0) << json_text(row);
  }
  double read_before = 0;
  for (const rapidjson::Document &row : replicas) read_before += number_at(row, "query_engine/read_docs_total");
  for (int i = 0; i < n; ++i) a->run("[16,[" + docs + "," + std::to_string(i) + "]]");
  replicas = replica_rows();
  ASSERT_EQ(3u, replicas.size());
  double read_after = 0;
  for (const rapidjson::Document &row : replicas) read_after += number_at(row, "query_engine/read_docs_total");
  EXPECT_GE(read_after, read_before + n);

  // A stopped server: its rows say so, the rest are read, and the read waits for it only as long as a request may.
  // It is neither the server the test asks through nor the table's leader, which the list of tables asks.
  std::string status_answer;
  const std::optional<e2e::table_status_t> status = e2e::read_table_status(a.get(), &status_answer);
  ASSERT_TRUE(status.has_value() && status->raft_leader.has_value()) << status_answer;
  const rapidjson::Document *other = nullptr;
  for (const rapidjson::Document &row : replicas) {
    const std::string server = string_at(row, "server");
    if (server != "a" && server != *status->raft_leader)
      other = &row;
  }
  ASSERT_NE(nullptr, other);
  const size_t stopped = cluster.index_of(string_at(*other, "server"));
  ASSERT_LT(stopped, cluster.size());
  const std::string stopped_id = string_at(*other, "id/2");
  const std::string stopped_row = system_row_term("server_config", quoted(stopped_id));
  cluster.pause(stopped);
  // A change of its configuration waits for it meanwhile.
  auto writer = cluster.driver(0);
  writer->send(1, "[1,[53,[" + stopped_row + R"js(,{"tags":[2,["late"]]}]],{}])js");

  const auto start = std::chrono::steady_clock::now();
  const std::vector<rapidjson::Document> rows = read_rows(a.get(), stats);
  const long long took = e2e::millis_since(start);
  EXPECT_GE(took, 4500);
  EXPECT_LE(took, 7000);
  const std::string timed_out = "Timed out. Unable to retrieve stats.";
  int errors = 0;
  for (const rapidjson::Document &row : rows) {
    const bool of_stopped = json_text(row["id"]).find(stopped_id) != std::string::npos;
    if (of_stopped) {
      EXPECT_EQ(timed_out, string_at(row, "error")) << json_text(row);
      ++errors;
    } else {
      EXPECT_FALSE(row.HasMember("error")) << json_text(row);
    }
  }
  EXPECT_EQ(2, errors);
  const rapidjson::Value *cluster_row = row_with(rows, "id/0", "cluster");
  ASSERT_NE(nullptr, cluster_row);

  const std::vector<rapidjson::Document> debug = read_rows(a.get(), system_table_term("_debug_stats"));
  ASSERT_EQ(3u, debug.size());
  for (const rapidjson::Document &row : debug) {
    if (string_at(row, "id") == stopped_id) {
      EXPECT_EQ("Stats request timed out.", string_at(row, "error"));
    } else {
      EXPECT_EQ(string_at(row, "id"), string_at(row, "stats/server_id"));
    }
  }

  // Killed, it answers the waiting write with the lost contact, and its row goes.
  const std::string name = cluster.name(stopped);
  cluster.kill(stopped);
  const e2e::response_frame_t answer = writer->next_answer();
  EXPECT_NE(std::string::npos, answer.json.find("Lost contact with server `" + name +
                                                "` while trying to change the server configuration. The "
                                                "configuration may or may not have been changed."))
      << answer.json;
  EXPECT_TRUE(cluster.wait_until(10s, [&] { return read_rows(a.get(), config_table).size() == 2; }));
  EXPECT_EQ("It's illegal to insert new rows into the `quillmoor.server_config` system table.",
            write_error(a.get(), "[55,[" + stopped_row + R"js(,{"id":")js" + stopped_id +
                                     R"js(","name":"x","tags":[2,[]],"cache_size_mb":"auto"}]])js"));
  // This server knows the names of connected servers only, so the stopped server's rows go with it.
  const std::vector<rapidjson::Document> after = read_rows(a.get(), stats);
  for (const rapidjson::Document &row : after) {
    EXPECT_EQ(std::string::npos, json_text(row["id"]).find(stopped_id)) << json_text(row);
  }
  EXPECT_EQ(6u, after.size());
}

TEST(ServerTablesCluster, TwoServersOfOneNameAreToldApartInAThirdsStatus) {
  e2e::server_cluster_t cluster({"alpha", "alpha", "gamma"});
  auto gamma = cluster.driver(2);
  ASSERT_TRUE(cluster.wait_until(30s, [&] { return read_rows(gamma.get(), config_table).size() == 3; }));
  std::vector<std::string> alpha_ids;
  for (const rapidjson::Document &row : read_rows(gamma.get(), config_table)) {
    if (string_at(row, "name") == "alpha")
      alpha_ids.push_back(string_at(row, "id"));
  }
  ASSERT_EQ(2u, alpha_ids.size());
  // The first of the name in id order keeps it; the other gets the conflict key with its id.
  const std::vector<rapidjson::Document> statuses = read_rows(gamma.get(), system_table_term("server_status"));
  const rapidjson::Value *status = row_with(statuses, "name", "gamma");
  ASSERT_NE(nullptr, status);
  const std::string connected = json_text(*e2e::value_at(*status, "network/connected_to"));
  std::vector<std::string> possible;
  for (const std::string &id : alpha_ids) {
    std::string conflict = "alpha__conflict__" + id;
    std::replace(conflict.begin(), conflict.end(), '-', '_');
    possible.push_back(R"js({"alpha":true,")js" + conflict + R"js(":true})js");
  }
  EXPECT_TRUE(connected == possible[0] || connected == possible[1]) << connected;
}

}  // namespace server_tables_cluster_test
}  // namespace
