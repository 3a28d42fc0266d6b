#pragma once
// Blocking calls on one open data file, for work that runs a loop of its own on the blocking threads of the file's
// disk stack, so that a call takes no trip through the stack's stages and back to an event loop. The calls are those
// the stack's actions make (through the table of file calls), with the same retries and log lines; the caller's
// loop stands outside the stack's conflict resolution and fair queuing, so it must touch no range that actions of
// the stack touch meanwhile.

#include <stddef.h>
#include <stdint.h>

#include "runtime/blocker_pool.hpp"

class blocking_file_t {
 public:
  blocking_file_t(int fd, blocker_pool_t *threads) : fd_(fd), threads_(threads) {}

  // Any event-loop thread: the job runs on one of the stack's blocking threads, its done() follows on the loop of
  // `completions`. The job must be done before the file goes.
  void run(blocker_pool_t::job_t *job, blocker_pool_t::completions_t *completions) {
    threads_->do_job(job, completions);
  }

  // On a blocking thread: a data sync of the file, after which every write completed before the call is durable.
  // 0, or the error number.
  int sync();
  // On a blocking thread: all of the bytes written at the offset. 0, or the error number.
  int write(const void *buf, size_t count, int64_t offset);

 private:
  const int fd_;
  blocker_pool_t *const threads_;
};
