// Rewriting the stage-times file: the sums go to a file beside it, which then takes its name, so that a reader
// never sees half of them.

#include "startup/stage_times_file.hpp"

#include <stdio.h>
#include <stdlib.h>

#include "base/logger.hpp"
#include "perfmon/stage_times.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/run_in_blocker_pool.hpp"
#include "runtime/work_counts.hpp"

stage_times_file_t::stage_times_file_t() {
  const char *path = getenv("QM_STAGE_TIMES");
  if (path == nullptr || *path == '\0')
    return;
  path_ = path;
  work_counts::counting.store(true);
  timer_ = std::make_unique<repeating_timer_t>(200, [this] { write_in_background(); });
  logNTC("Timing the stages of durable writes into %s", path_.c_str());
}

stage_times_file_t::~stage_times_file_t() {
  if (timer_ == nullptr)
    return;
  timer_.reset();
  drainer_.drain();
  write();
  work_counts::counting.store(false);
}

void stage_times_file_t::write_in_background() {
  // Only a running rewrite holds the drainer.
  if (drainer_.is_locked())
    return;
  coro_t::spawn_sometime(
      [this, keepalive = auto_drainer_t::lock_t(&drainer_)] { run_in_blocker_pool([this] { write(); }); });
}

void stage_times_file_t::write() const {
  const std::string lines = stage_times::report();
  const std::string part = path_ + ".part";
  FILE *file = fopen(part.c_str(), "w");
  if (file == nullptr) {
    logWRN("Could not write the stage times to %s", part.c_str());
    return;
  }
  const bool written = fwrite(lines.data(), 1, lines.size(), file) == lines.size();
  if (fclose(file) != 0 || !written || rename(part.c_str(), path_.c_str()) != 0)
    logWRN("Could not write the stage times to %s", path_.c_str());
}
