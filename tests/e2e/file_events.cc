// The file events of the crash tests: an inotify watch, read without blocking, and a wait on it together with a
// descriptor of the watched process (a pidfd), which becomes readable when the process ends.

#include "e2e/file_events.hpp"

#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace e2e {

namespace {

// Counts inotify events by entry name and kind, and lets a test wait for a count to be reached.
// read_events() empties the queue into `counts_`, which wait_for() and count() then look at;
// count() alone reads nothing new, so drain() must come first for an up-to-date number. The
// directory is not part of the key, so entries of the same name in two watched directories share a
// count.
constexpr uint32_t watched_kinds = IN_MODIFY | IN_CREATE | IN_MOVED_TO;

}  // namespace

file_events_t::file_events_t(const std::vector<std::string> &directories)
    : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (fd_ < 0)
    std::abort();
  for (const std::string &dir : directories) {
    if (inotify_add_watch(fd_, dir.c_str(), watched_kinds) < 0)
      ADD_FAILURE() << "cannot watch " << dir << ": " << strerror(errno);
  }
}

file_events_t::~file_events_t() { close(fd_); }

void file_events_t::read_events() {
  alignas(inotify_event) char buf[4096];
  for (;;) {
    const ssize_t n = read(fd_, buf, sizeof(buf));
    if (n < 0 && errno == EINTR)
      continue;
    // An empty queue ends the loop here, as the non-blocking read then fails with EAGAIN.
    if (n <= 0)
      return;
    for (ssize_t at = 0; at < n;) {
      const inotify_event *event = reinterpret_cast<const inotify_event *>(buf + at);
      if (event->mask & IN_Q_OVERFLOW)
        ADD_FAILURE() << "file events were lost";
      if (event->len > 0) {
        // `len` includes the padding after the name, so the string is built up to the first null
        // byte instead.
        const std::string name(event->name);
        for (uint32_t kind : {IN_MODIFY, IN_CREATE, IN_MOVED_TO}) {
          if (event->mask & kind)
            ++counts_[{name, kind}];
        }
      }
      // Records vary in size: with a 16-byte header and `len` 16, the next one starts 32 bytes on.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

bool file_events_t::wait_for(const std::string &name, uint32_t kind, int count, pid_t pid,
                             const std::function<bool()> &passed, std::chrono::seconds wait) {
  const int process_fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (process_fd < 0)
    std::abort();
  const auto deadline = std::chrono::steady_clock::now() + wait;
  bool came = false;
  for (;;) {
    read_events();
    if (this->count(name, kind) >= count || passed()) {
      came = true;
      break;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      break;
    pollfd polled[2] = {{fd_, POLLIN, 0}, {process_fd, POLLIN, 0}};
    // Capped at a second so that `passed` is asked again even when no event comes: 2500 ms left
    // gives polls of at most 1000, 1000 and 500 ms.
    const int res = poll(polled, 2, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
    if (res < 0 && errno != EINTR)
      std::abort();
    if (res > 0 && polled[1].revents != 0) {
      // The process has ended: what it did is all in the watch now.
      read_events();
      came = this->count(name, kind) >= count || passed();
      break;
    }
  }
  close(process_fd);
  return came;
}

void file_events_t::drain() { read_events(); }

int file_events_t::count(const std::string &name, uint32_t kind) const {
  // Looked up with find, as a name never seen must give 0 without adding an entry.
  auto it = counts_.find({name, kind});
  return it == counts_.end() ? 0 : it->second;
}

}  // namespace e2e
