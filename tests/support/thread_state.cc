// A process's or thread's state as the kernel reports it in its stat file.

#include "support/thread_state.hpp"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace test_support {

namespace {

// The text of a stat file, read with read(2): a process that ends while it is read makes the read fail with ESRCH,
// which a file stream reports by throwing. Empty when the file can't be read.
std::string stat_file(const std::string &path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::string();
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      text.clear();
      break;
    }
    if (got == 0)
      break;
    text.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return text;
}

// The state letter of a stat file's text; 0 for an empty text.
char state_of(const std::string &stat) {
  // The name in parentheses may hold spaces and parentheses itself; the state follows the last ')'.
  const size_t name_end = stat.rfind(')');
  return name_end == std::string::npos || name_end + 2 >= stat.size() ? 0 : stat[name_end + 2];
}

}  // namespace

std::string process_stat(pid_t pid) { return stat_file("/proc/" + std::to_string(pid) + "/stat"); }

char process_state(pid_t pid) { return state_of(process_stat(pid)); }

pid_t current_thread_id() { return gettid(); }

bool wait_until_asleep(pid_t thread_id, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (state_of(stat_file("/proc/self/task/" + std::to_string(thread_id) + "/stat")) != 'S') {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace test_support
