#pragma once
// What a server does to the files of its data directory, as the kernel reports it while it happens (inotify): the
// crash tests kill a server at a moment it was seen to reach, such as its third write of a file or the moment a file
// was moved into place, and count afterwards what it did before it died.

#include <stdint.h>
#include <sys/inotify.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "e2e/server_process.hpp"

namespace e2e {

class file_events_t {
 public:
  // Watches the entries of each directory (which must exist) for writes (IN_MODIFY), creation (IN_CREATE) and moves
  // into it (IN_MOVED_TO).
  explicit file_events_t(const std::vector<std::string> &directories);
  ~file_events_t();
  file_events_t(const file_events_t &) = delete;
  file_events_t &operator=(const file_events_t &) = delete;

  // Waits until `name` (an entry of any watched directory) has seen `count` events of the kind since the watch
  // began, or `passed` (asked after every event) says the process has gone past them, or the process ends, or the
  // wait runs out. True when the events came or were passed. The kernel merges an event into an identical one not
  // yet read, so a burst of writes may count as one: the wait ends once at least `count` writes were made, and a
  // process that made fewer distinct ones is seen to pass them.
  bool wait_for(const std::string &name, uint32_t kind, int count, pid_t pid, const std::function<bool()> &passed,
                std::chrono::seconds wait = default_wait);

  // Takes in every event reported so far, without waiting; after the process has ended, that is all of its.
  void drain();

  // The events of the kind on `name` taken in so far (merged ones counting once).
  int count(const std::string &name, uint32_t kind) const;

 private:
  // Reads what the watch holds now and counts it.
  void read_events();

  int fd_;
  std::map<std::pair<std::string, uint32_t>, int> counts_;
};

}  // namespace e2e
