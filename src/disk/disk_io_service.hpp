#pragma once
// The disk service of a process: a disk-manager stack on each event-loop thread that opens files (made on the
// thread's first open), the blocking threads that all of them share, the direct-I/O setting for opening files, and
// the statistics collection that the service thread's stack counts in (not attached to any parent collection). A
// file's actions go through the stack of the thread that opened it, so that a block store, which opens its file on
// its own thread, hands its actions to its stack and has their completions back without moving between threads.

#include <memory>
#include <vector>

#include "disk/disk_manager.hpp"
#include "perfmon/core.hpp"
#include "runtime/blocker_pool.hpp"
#include "runtime/threading.hpp"

enum file_direct_io_mode_t { DIRECT_IO_MODE = 0, BUFFERED_IO_MODE = 1 };

class disk_io_service_t {
 public:
  // On an event-loop thread, whose stack is made at once. max_concurrent_io_requests is the number of blocking
  // threads that perform the actions of every stack.
  disk_io_service_t(file_direct_io_mode_t direct_io_mode, int max_concurrent_io_requests);
  // On the service's thread, in a coroutine when other threads have stacks. Every file and account on the service
  // must be gone.
  ~disk_io_service_t();
  disk_io_service_t(const disk_io_service_t &) = delete;
  disk_io_service_t &operator=(const disk_io_service_t &) = delete;

  file_direct_io_mode_t get_direct_io_mode() const { return direct_io_mode_; }
  // The stack of the service's thread.
  linux_disk_manager_t *get_disk_manager() { return stacks_[home_].manager.get(); }
  // The stack of the calling event-loop thread, made on its first call there; off the thread pool, the service
  // thread's.
  linux_disk_manager_t *disk_manager_of_this_thread();
  // The counters of the service thread's stack.
  perfmon_collection_t *get_stats() { return &stats_; }

 private:
  // A stack on the calling thread that counts in `stats`.
  std::unique_ptr<linux_disk_manager_t> make_stack(perfmon_collection_t *stats);

  struct thread_stack_t {
    std::unique_ptr<perfmon_collection_t> stats;
    std::unique_ptr<linux_disk_manager_t> manager;
  };

  const file_direct_io_mode_t direct_io_mode_;
  const int max_concurrent_io_requests_;
  const threadnum_t home_;
  perfmon_collection_t stats_;
  blocker_pool_t blocking_threads_;
  // By thread number.
  std::vector<thread_stack_t> stacks_;
};
