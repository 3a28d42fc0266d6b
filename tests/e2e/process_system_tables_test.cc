// The system tables that processes of a cluster of two real servers answer for: the logs table with each server's
// lines, fetched from it by the server a client asks, under its name, a line read back by its key, and writes
// refused; and the current issues, which a sound cluster has none of and which name the server a table's replica
// is missing on.

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <set>
#include <string>
#include <vector>

#include "e2e/server_cluster.hpp"

namespace {
namespace process_system_tables_test {

const std::string logs_table = R"js([15,[[14,["quillmoor"]],"logs"]])js";

std::string json_text(const rapidjson::Value &value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return buffer.GetString();
}

TEST(ProcessSystemTables, EveryServersLogLinesAreReadThroughAnyServerAndASoundClusterHasNoIssues) {
  e2e::server_cluster_t cluster({"alpha", "beta"});
  std::unique_ptr<e2e::driver_t> on_alpha = cluster.driver(0);
  std::set<std::string> servers_listening;
  std::string key_of_a_beta_line, message_of_it;
  ASSERT_TRUE(cluster.wait_until(std::chrono::seconds(30), [&] {
    for (const std::string &row_text : on_alpha->read_all(logs_table)) {
      rapidjson::Document row;
      row.Parse(row_text.c_str());
      const std::string server = row["server"].GetString();
      const std::string message = row["message"].GetString();
      if (message.rfind("Listening for client driver connections", 0) == 0) servers_listening.insert(server);
      if (server == "beta" && key_of_a_beta_line.empty()) {
        key_of_a_beta_line = json_text(row["id"]);
        message_of_it = message;
      }
    }
    return servers_listening.size() == 2;
  }));
  EXPECT_EQ((std::set<std::string>{"alpha", "beta"}), servers_listening);

  // By its key, through the other server: the one line, its key as given.
  ASSERT_FALSE(key_of_a_beta_line.empty());
  const std::string by_key = on_alpha->run("[16,[" + logs_table + ",[2," + key_of_a_beta_line + "]]]");
  rapidjson::Document answer;
  answer.Parse(by_key.c_str());
  ASSERT_TRUE(answer.IsObject()) << by_key;
  EXPECT_EQ(message_of_it, answer["r"][0]["message"].GetString()) << by_key;

  const std::string refused = on_alpha->run("[56,[" + logs_table + R"js(,{"id":1}]])js");
  EXPECT_NE(std::string::npos, refused.find("It's illegal to write to the `quillmoor.logs` system table.")) << refused;

  EXPECT_EQ(std::vector<std::string>{}, on_alpha->read_all(R"js([15,[[14,["quillmoor"]],"current_issues"]])js"));
}

TEST(ProcessSystemTables, ATableWhoseReplicaServerIsGoneIsAnIssue) {
  e2e::server_cluster_t cluster({"alpha", "beta"});
  std::unique_ptr<e2e::driver_t> on_alpha = cluster.driver(0);
  on_alpha->run(R"js([57,["test"]])js");
  on_alpha->run(R"js([60,[[14,["test"]],"kept"],{"replicas":2}])js");
  ASSERT_NE(std::string::npos, on_alpha->run(R"js([177,[[15,[[14,["test"]],"kept"]]]])js").find(R"js("ready":1)js"));
  cluster.kill(1);
  std::string description;
  bool critical = true;
  EXPECT_TRUE(cluster.wait_until(std::chrono::seconds(60), [&] {
    for (const std::string &row_text : on_alpha->read_all(R"js([15,[[14,["quillmoor"]],"current_issues"]])js")) {
      rapidjson::Document row;
      row.Parse(row_text.c_str());
      if (std::string(row["type"].GetString()) != "table_availability") continue;
      description = row["description"].GetString();
      critical = row["critical"].GetBool();
    }
    return description.find("The following servers are not reachable: beta") != std::string::npos;
  })) << description;
  EXPECT_EQ(0u, description.find("Table `test.kept` is ")) << description;
  // Whether the survivor can still take writes decides the criticality; either way the description says which.
  EXPECT_EQ(critical, description.find("available for all operations") == std::string::npos) << description;
  cluster.restart(1);
}

}  // namespace process_system_tables_test
}  // namespace
