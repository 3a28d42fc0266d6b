// Reading a worker's output into the server's log.

#include "extproc/worker_output_log.hpp"

#include <string>

#include "base/logger.hpp"
#include "io/socket_stream.hpp"
#include "runtime/coroutines.hpp"

namespace {

void log_line(pid_t pid, const std::string &line) {
  logINF("worker process %d: %s", static_cast<int>(pid), line.c_str());
}

}  // namespace

worker_output_log_t::worker_output_log_t(scoped_fd_t *output, pid_t pid) : pid_(pid) {
  const int fd = output->release();
  coro_t::spawn_sometime([this, fd] {
    scoped_fd_t owned(fd);
    read_until_closed(owned.get());
    done_.pulse();
  });
}

worker_output_log_t::~worker_output_log_t() {
  on_thread_t home(home_thread());
  done_.wait_lazily_unordered();
}

void worker_output_log_t::read_until_closed(int fd) {
  event_watcher_t watcher(fd, nullptr);
  socket_stream_t stream(fd, &watcher);
  std::string line;
  char buffer[4096];
  for (;;) {
    const int64_t n = stream.read(buffer, sizeof(buffer));
    if (n <= 0)
      break;
    for (int64_t i = 0; i < n; ++i) {
      if (buffer[i] != '\n')
        line.push_back(buffer[i]);
      // Empty lines are left out.
      if ((buffer[i] == '\n' && !line.empty()) || line.size() == longest_line) {
        log_line(pid_, line);
        line.clear();
      }
    }
  }
  if (!line.empty())
    log_line(pid_, line);
}
