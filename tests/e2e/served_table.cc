// The data directory with one table: made through a first server, then served again, waited for and read.

#include "e2e/served_table.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include "e2e/driver.hpp"

namespace e2e {

// Kept as text so that it can be placed inside a larger term: wait_for_table() wraps it as
// [177,[[15,[[14,["test"]],"docs"]]]], and documents() reads it as it stands.
const std::string served_table_t::table = R"js([15,[[14,["test"]],"docs"]])js";

// The offset is picked once and kept, so the first server and each later start() use the same
// ports. If the first server never gets ready, the failure is reported and the object is left
// without its table.
served_table_t::served_table_t() : offset_(free_port_offset()) {
  create_directory(dir(), {"-n", "tabled", "--initial-password", key});
  std::unique_ptr<server_process_t> server = std::make_unique<server_process_t>(e2e::serve_args(dir(), offset_));
  if (!server->wait_for_line("Server ready, ").has_value()) {
    ADD_FAILURE() << "the first server never became ready: " << server->finish().err;
    return;
  }
  driver_t admin(driver_port(), key);
  const std::string made_db = admin.run(R"js([57,["test"]])js");
  EXPECT_NE(std::string::npos, made_db.find(R"js("dbs_created":1)js")) << made_db;
  const std::string made_table = admin.run(R"js([60,[[14,["test"]],"docs"]])js");
  EXPECT_NE(std::string::npos, made_table.find(R"js("tables_created":1)js")) << made_table;
  // The table has to be ready before the stop, so that the directory is not left with a table
  // still being set up.
  wait_for_table();
  stop_cleanly(std::move(server));
}

std::vector<std::string> served_table_t::serve_args() const { return e2e::serve_args(dir(), offset_); }

// Gives null after reporting a failure, so callers check before use. A hung server can take two
// waits of 120 s: one for the ready line, one in finish() before SIGKILL.
std::unique_ptr<server_process_t> served_table_t::start() const {
  auto server = std::make_unique<server_process_t>(serve_args());
  if (!server->wait_for_line("Server ready, ").has_value()) {
    ADD_FAILURE() << "the server never became ready: " << server->finish().err;
    return nullptr;
  }
  wait_for_table();
  return server;
}

// Makes one request on a fresh connection and compares the whole answer. A mismatch is reported
// but does not stop the caller, so start() still returns its server.
void served_table_t::wait_for_table() const {
  const std::string answer = driver_t(driver_port(), key).run("[177,[" + table + "]]");
  EXPECT_EQ(R"js({"t":1,"r":[{"ready":1}]})js", answer);
}

std::vector<std::string> served_table_t::documents() const { return driver_t(driver_port(), key).read_all(table); }

// Reads each system table once, without polling, so the table must be ready before the call.
void expect_docs_configured(driver_t *admin, const std::string &primary_name) {
  const std::string quillmoor_db = R"js([14,["quillmoor"]])js";
  const std::string config = admin->run("[15,[" + quillmoor_db + ",\"table_config\"]]");
  EXPECT_NE(std::string::npos, config.find(R"js("name":"docs")js")) << config;
  EXPECT_NE(std::string::npos, config.find("\"primary_replica\":\"" + primary_name + "\"")) << config;
  const std::string status = admin->run("[15,[" + quillmoor_db + ",\"table_status\"]]");
  EXPECT_NE(std::string::npos, status.find(R"js("all_replicas_ready":true)js")) << status;
}

// Takes over the server, which must not be null. finish() reaps the process before the pointer
// goes out of scope, so the destructor has nothing left to kill.
void stop_cleanly(std::unique_ptr<server_process_t> server) {
  server->send_signal(SIGINT);
  const test_support::child_result_t res = server->finish();
  EXPECT_EQ(0, res.exit_code) << res.err;
  EXPECT_EQ("", without_secret_warning(res.err));
}

}  // namespace e2e
