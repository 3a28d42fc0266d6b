// Crash safety of the metadata file: a server killed at a random moment of its start-up, while it opens the file and
// writes its changed settings into it, always comes back with the same identity.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/server_process.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

using test_support::child_result_t;

namespace {

std::string ready_line_of(const std::string &out) {
  for (const std::string &line : e2e::split_lines(out)) {
    if (line.rfind("Server ready, ", 0) == 0)
      return line;
  }
  return "";
}

// Random moments for the kills, from 0 to 300 ms after the start; the seed is shown with a failure.
class kill_moments_t {
 public:
  kill_moments_t() : seed_(std::random_device()()), gen_(seed_), delay_ms_(0, 300) {}
  std::string trace() const { return "seed " + std::to_string(seed_); }
  // The kill's moment, not a wait for anything: it lands anywhere from exec to serving.
  void wait() { std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_(gen_))); }

 private:
  unsigned seed_;
  std::mt19937 gen_;
  std::uniform_int_distribution<int> delay_ms_;
};

}  // namespace

TEST(ServeCrash, KilledAtRandomMomentsTheServerStillOpensItsMetadata) {
  test_support::temp_dir_t tmp;
  const std::string dir = tmp.path() + "/data";
  e2e::create_directory(dir, {"-n", "sturdy", "--initial-password", "pw"});
  const int offset = e2e::free_port_offset();
  kill_moments_t kill_moments;
  SCOPED_TRACE(kill_moments.trace());
  // Every other start changes the stored cache size, so the killed start is often writing it.
  const std::vector<std::string> cache_sizes = {"auto", "150", "auto", "250"};

  std::string identity;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string cache_size = cache_sizes[round % cache_sizes.size()];
    {
      e2e::server_process_t victim(
          e2e::serve_args(dir, offset, {"--cache-size", cache_size, "--initial-password", "other"}));
      kill_moments.wait();
      victim.send_signal(SIGKILL);
      const child_result_t killed = victim.finish();
      // A start that got as far as serving shows the stored identity too.
      const std::string ready = ready_line_of(killed.out);
      if (!identity.empty() && !ready.empty()) {
        EXPECT_EQ(identity, ready);
      }
      EXPECT_TRUE(killed.signaled || killed.exit_code == 0) << killed.exit_code << "\n" << killed.err;
    }
    const child_result_t res =
        e2e::serve_once(e2e::serve_args(dir, offset, {"--cache-size", cache_sizes[(round + 1) % cache_sizes.size()]}));
    ASSERT_EQ(0, res.exit_code) << res.out << res.err;
    EXPECT_EQ("", res.err);
    const std::string ready = ready_line_of(res.out);
    ASSERT_EQ(0u, ready.find("Server ready, \"sturdy\" ")) << res.out;
    if (identity.empty())
      identity = ready;
    EXPECT_EQ(identity, ready);
  }
}

// A first start (the default run, or `create`) killed while it makes the data directory leaves no half-made metadata
// file: the next default run on that directory initializes it and serves, and a later start keeps that identity.
TEST(ServeCrash, KilledWhileInitializingTheDirectoryIsInitializedAgain) {
  const int offset = e2e::free_port_offset();
  kill_moments_t kill_moments;
  SCOPED_TRACE(kill_moments.trace());
  const std::vector<std::string> port_args = {
      "--port-offset", std::to_string(offset), "--cores", "2", "--initial-password", "pw"};

  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    test_support::temp_dir_t tmp;
    const std::string dir = tmp.path() + "/data";
    std::vector<std::string> first_start = {"-d", dir};
    if (round % 2 == 0) {
      first_start.insert(first_start.end(), port_args.begin(), port_args.end());
    } else {
      first_start.insert(first_start.begin(), "create");
      first_start.insert(first_start.end(), {"--initial-password", "pw"});
    }
    {
      e2e::server_process_t victim(first_start);
      kill_moments.wait();
      victim.send_signal(SIGKILL);
      victim.finish();
    }
    std::vector<std::string> default_run = {"-d", dir};
    default_run.insert(default_run.end(), port_args.begin(), port_args.end());
    const child_result_t res = e2e::serve_once(default_run);
    ASSERT_EQ(0, res.exit_code) << res.out << res.err;
    EXPECT_EQ("", res.err);
    const std::string ready = ready_line_of(res.out);
    ASSERT_EQ(0u, ready.find("Server ready, ")) << res.out;
    const child_result_t again = e2e::serve_once(e2e::serve_args(dir, offset));
    ASSERT_EQ(0, again.exit_code) << again.out << again.err;
    EXPECT_EQ(ready, ready_line_of(again.out));
  }
}
