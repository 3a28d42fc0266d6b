#pragma once
// Test helper: two connected processes' mailboxes in a child process that logs to a file of its own, the second
// serving its log; the body runs on the pool with them and ends the child with a status of its own on failure.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>

#include "base/fallback_log_writer.hpp"
#include "logs/server/log_server.hpp"
#include "rpc/mailbox_node.hpp"
#include "runtime/thread_pool.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace log_server_test {

struct processes_t {
  std::string log_path;
  thread_pool_log_writer_t *writer;
  rpc_test::mailbox_node_t *asking;
  rpc_test::mailbox_node_t *serving;
  log_server_t *server;
};

// Runs the body and checks that the child ended with status 0.
inline void run_with_log_server(const std::function<void(const processes_t &)> &body) {
  test_support::temp_dir_t dir;
  const std::string path = dir.path() + "/log_file";
  const test_support::child_result_t res = test_support::run_in_child([&] {
    install_fallback_log_writer(path);
    run_in_thread_pool(
        [&] {
          thread_pool_log_writer_t writer;
          rpc_test::mailbox_node_t asking, serving;
          log_server_t server(&serving.mailbox, &writer);
          rpc_test::connect(&asking, &serving);
          body(processes_t{path, &writer, &asking, &serving, &server});
        },
        2);
    exit(0);
  });
  ASSERT_TRUE(res.exited) << res.err;
  EXPECT_EQ(0, res.exit_code) << res.err;
}

}  // namespace log_server_test
