// A thread's state as the kernel reports it in /proc/self/task/<id>/stat.

#include "support/thread_state.hpp"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace test_support {

namespace {

// The state letter ('R' running, 'S' sleeping, ...); 0 when the thread is gone.
char thread_state(pid_t thread_id) {
  std::ifstream in("/proc/self/task/" + std::to_string(thread_id) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The name in parentheses may hold spaces and parentheses itself; the state follows the last ')'.
  const size_t name_end = stat.rfind(')');
  return name_end == std::string::npos || name_end + 2 >= stat.size() ? 0 : stat[name_end + 2];
}

}  // namespace

pid_t current_thread_id() { return gettid(); }

bool wait_until_asleep(pid_t thread_id, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (thread_state(thread_id) != 'S') {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace test_support
