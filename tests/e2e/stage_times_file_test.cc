// The stage-times file of a real server started with QM_STAGE_TIMES: it names every stage and count of work, and
// the server's allocations exactly when its allocator counts them (jemalloc, not in a sanitized build), a count
// that grows with every query answered.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "e2e/driver.hpp"
#include "e2e/server_process.hpp"

namespace {

namespace stage_times_file_test {

const char *const password = "admin's";

// The file's counts by name; empty until the server has written it.
std::map<std::string, int64_t> read_counts(const std::string &path) {
  std::map<std::string, int64_t> counts;
  std::istringstream in(e2e::read_file(path));
  std::string name;
  int64_t count = 0;
  int64_t nanoseconds = 0;
  while (in >> name >> count >> nanoseconds) counts[name] = count;
  return counts;
}

// The counts once the file has been rewritten with a count of `name` above `above`; what it last held if it never
// was within the wait.
std::map<std::string, int64_t> counts_past(const std::string &path, const std::string &name, int64_t above) {
  const auto give_up = std::chrono::steady_clock::now() + e2e::default_wait;
  std::map<std::string, int64_t> counts = read_counts(path);
  while ((counts.count(name) == 0 || counts[name] <= above) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    counts = read_counts(path);
  }
  return counts;
}

}  // namespace stage_times_file_test

using namespace stage_times_file_test;

TEST(StageTimesFile, NamesEveryCountAndWhereTheAllocatorCountsThemEveryQuerysAllocations) {
  e2e::server_dir_t dir({"--initial-password", password});
  test_support::temp_dir_t files;
  const std::string path = files.path() + "/stages";
  ASSERT_EQ(0, setenv("QM_STAGE_TIMES", path.c_str(), 1));
  const std::unique_ptr<e2e::server_process_t> server = dir.start();
  unsetenv("QM_STAGE_TIMES");
  const bool allocations_counted =
      e2e::read_file("/proc/" + std::to_string(server->pid()) + "/maps").find("libjemalloc") != std::string::npos;

  const std::map<std::string, int64_t> before = counts_past(path, "coroutines", -1);
  for (const char *name : {"queued_for_flush", "write_commit", "thread_messages", "loop_wakeups", "coroutines"})
    EXPECT_EQ(1u, before.count(name)) << name;
  ASSERT_EQ(allocations_counted, before.count("allocations") == 1);

  if (!allocations_counted)
    return;
  // Each answer's text is allocated at least, and the arenas' own refills of the threads' caches are far fewer.
  constexpr int queries = 1000;
  e2e::driver_t admin(dir.offset() + 28015, password);
  for (int i = 0; i < queries; ++i) ASSERT_EQ(R"js({"t":1,"r":[[1,2]]})js", admin.run("[2,[1,2]]"));
  const std::map<std::string, int64_t> after = counts_past(path, "allocations", before.at("allocations") + queries - 1);
  EXPECT_GE(after.at("allocations") - before.at("allocations"), queries);
}

}  // namespace
