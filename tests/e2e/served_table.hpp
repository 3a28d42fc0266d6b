#pragma once
// A data directory holding one table, test.docs, that a server made and then stopped cleanly; and the start of a
// server on it that returns once the table accepts writes.

#include <memory>
#include <string>
#include <vector>

#include "e2e/server_process.hpp"
#include "support/temp_dir.hpp"

namespace e2e {

class driver_t;

class served_table_t {
 public:
  // The administrator's password, which the older protocol's authorization key is too.
  static constexpr const char *key = "table pass";
  // The table as a term.
  static const std::string table;

  served_table_t();

  // The temporary folder that holds the data directory.
  const std::string &root() const { return tmp_.path(); }
  std::string dir() const { return tmp_.path() + "/data"; }
  int driver_port() const { return 28015 + offset_; }
  // The arguments of "serve" on the directory, the subcommand first.
  std::vector<std::string> serve_args() const;

  // A server on the directory, ready, whose table has been waited for.
  std::unique_ptr<server_process_t> start() const;
  // Waits until the table is ready on the running server.
  void wait_for_table() const;
  // The documents of the table, each as its JSON text.
  std::vector<std::string> documents() const;

 private:
  test_support::temp_dir_t tmp_;
  int offset_;
};

// Checks through the driver that the system tables show test.docs with the primary replica on the named server and
// all its replicas ready.
void expect_docs_configured(driver_t *admin, const std::string &primary_name);

// Stops the server with SIGINT and reports to the test unless it ended cleanly and silently.
void stop_cleanly(std::unique_ptr<server_process_t> server);

}  // namespace e2e
