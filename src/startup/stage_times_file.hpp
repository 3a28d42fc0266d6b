#pragma once
// The file of the write path's stage times (perfmon/stage_times.hpp), for a serving process started with
// QM_STAGE_TIMES naming it: while this lives, the stages are timed, the runtime's work is counted
// (runtime/work_counts.hpp) and the file is rewritten every 200 ms, on a blocking thread: taking the allocator's
// statistics and writing the file may take milliseconds, which the event loop's other work would wait.

#include <memory>
#include <string>

#include "core/concurrency/auto_drainer.hpp"
#include "core/timing.hpp"

class stage_times_file_t {
 public:
  // Does nothing when QM_STAGE_TIMES is unset or empty.
  stage_times_file_t();
  ~stage_times_file_t();
  stage_times_file_t(const stage_times_file_t &) = delete;
  stage_times_file_t &operator=(const stage_times_file_t &) = delete;

 private:
  void write() const;
  // A rewrite on a blocking thread, unless the last one is still running.
  void write_in_background();

  std::string path_;
  std::unique_ptr<repeating_timer_t> timer_;
  // Destroyed first: the rewrite running in the background ends before the rest goes.
  auto_drainer_t drainer_;
};
