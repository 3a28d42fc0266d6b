#pragma once
// The fixture of the changefeed tests through the driver port: one server on a fresh data directory with the
// database "test", stopped at the end with SIGINT, which must end it cleanly and silently.

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>

#include "e2e/driver.hpp"
#include "e2e/server_process.hpp"
#include "support/temp_dir.hpp"

class ServedChangefeeds : public testing::Test {
 protected:
  static constexpr const char *password = "feeds pass";

  void SetUp() override {
    e2e::create_directory(dir(), {"-n", "feeds", "--initial-password", password});
    offset_ = e2e::free_port_offset();
    server_ = std::make_unique<e2e::server_process_t>(e2e::serve_args(dir(), offset_));
    ASSERT_TRUE(server_->wait_for_line("Server ready, ").has_value()) << server_->finish().err;
    admin()->run(R"js([57,["test"]])js");
  }
  void TearDown() override {
    server_->send_signal(SIGINT);
    const test_support::child_result_t res = server_->finish();
    EXPECT_EQ(0, res.exit_code) << res.err;
    EXPECT_EQ("", e2e::without_secret_warning(res.err));
  }
  std::string dir() const { return tmp_.path() + "/data"; }
  std::unique_ptr<e2e::driver_t> admin() { return std::make_unique<e2e::driver_t>(28015 + offset_, password); }

  test_support::temp_dir_t tmp_;
  int offset_ = 0;
  std::unique_ptr<e2e::server_process_t> server_;
};
