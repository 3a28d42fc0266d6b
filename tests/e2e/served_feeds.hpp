#pragma once
// The setting of the end-to-end changefeed tests on one server: a server named "feeds" made and started for each
// test, with the database "test", the administrator's connections to it, and the reading of a feed's documents
// batch by batch.

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e/driver.hpp"
#include "e2e/server_process.hpp"
#include "support/temp_dir.hpp"

namespace e2e {

class served_feeds_test_t : public testing::Test {
 protected:
  static constexpr const char *admin_password = "feeds pass";

  void SetUp() override {
    create_directory(dir(), {"-n", "feeds", "--initial-password", admin_password});
    offset_ = free_port_offset();
    server_ = std::make_unique<server_process_t>(serve_args(dir(), offset_));
    ASSERT_TRUE(server_->wait_for_line("Server ready, ").has_value()) << server_->finish().err;
    admin()->run(R"js([57,["test"]])js");
  }
  void TearDown() override {
    server_->send_signal(SIGINT);
    const test_support::child_result_t res = server_->finish();
    EXPECT_EQ(0, res.exit_code) << res.err;
    EXPECT_EQ("", without_secret_warning(res.err));
  }
  std::string dir() const { return tmp_.path() + "/data"; }
  std::unique_ptr<driver_t> admin() { return std::make_unique<driver_t>(28015 + offset_, admin_password); }

  test_support::temp_dir_t tmp_;
  int offset_ = 0;
  std::unique_ptr<server_process_t> server_;
};

// Reads batches of the feed until it has given `count` documents (or an error).
inline std::vector<std::string> read_docs(driver_t::cursor_t *cursor, batch_t first, size_t count) {
  std::vector<std::string> docs = first.docs;
  while (docs.size() < count && first.type == success_partial) {
    first = cursor->next();
    docs.insert(docs.end(), first.docs.begin(), first.docs.end());
  }
  return docs;
}

}  // namespace e2e

// The fixture of the changefeed tests of user tables.
class ServedChangefeeds : public e2e::served_feeds_test_t {};
