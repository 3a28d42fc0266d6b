// A process's or thread's state as the kernel reports it in its stat file.

#include "support/thread_state.hpp"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace test_support {

namespace {

// The state letter of a stat file; 0 when it can't be read.
char state_in(const std::string &stat_path) {
  std::ifstream in(stat_path);
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The name in parentheses may hold spaces and parentheses itself; the state follows the last ')'.
  const size_t name_end = stat.rfind(')');
  return name_end == std::string::npos || name_end + 2 >= stat.size() ? 0 : stat[name_end + 2];
}

}  // namespace

char process_state(pid_t pid) { return state_in("/proc/" + std::to_string(pid) + "/stat"); }

pid_t current_thread_id() { return gettid(); }

bool wait_until_asleep(pid_t thread_id, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (state_in("/proc/self/task/" + std::to_string(thread_id) + "/stat") != 'S') {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace test_support
