#pragma once
// What the changefeed benchmarks share: logged-in connections to a bench server that run a query and check its
// answer, and the table test.docs they write to and follow.

#include <unistd.h>

#include <stdexcept>
#include <string>

#include "driver_server.hpp"

namespace docs_table {

inline const std::string table = R"js([15,[[14,["test"]],"docs"]])js";

inline int logged_in(int port, const std::string &password) {
  const int fd = driver_bench::connect_to(port);
  driver_bench::log_in(fd, password);
  return fd;
}

// Runs the query on the connection and checks that its answer holds the text.
inline void run_expecting(int fd, const std::string &query, const std::string &part) {
  driver_bench::write_all(fd, driver_bench::frame(1, query));
  std::string body;
  driver_bench::read_frame(fd, &body);
  if (body.find(part) == std::string::npos)
    throw std::runtime_error("unexpected answer to " + query + ": " + body);
}

// Makes the database test and its table docs, and waits until the table is ready.
inline void make(int port, const std::string &password) {
  const int fd = logged_in(port, password);
  run_expecting(fd, R"js([1,[57,["test"]],{}])js", "dbs_created");
  run_expecting(fd, R"js([1,[60,[[14,["test"]],"docs"]],{}])js", "tables_created");
  run_expecting(fd, "[1,[177,[" + table + "]],{}]", R"js("ready":1)js");
  close(fd);
}

}  // namespace docs_table
