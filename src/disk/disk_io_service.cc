// The disk service of a process.

#include "disk/disk_io_service.hpp"

#include "runtime/thread_pool.hpp"

// Sets up and tears down the disk stacks that serve a process's threads. The constructor fills the
// home thread's slot, and disk_manager_of_this_thread fills another when its thread first asks.
// make_stack takes the event queue of the thread it runs on, so it has to be called on the thread
// that will own the stack, while the blocking pool it passes is the same for every stack.
disk_io_service_t::disk_io_service_t(file_direct_io_mode_t direct_io_mode, int max_concurrent_io_requests)
    : direct_io_mode_(direct_io_mode),
      max_concurrent_io_requests_(max_concurrent_io_requests),
      home_(get_thread_id()),
      blocking_threads_(max_concurrent_io_requests, &linux_thread_pool_t::get_thread()->queue),
      stacks_(get_thread_count()) {
  stacks_[home_].manager = make_stack(&stats_);
}

// Each other stack is destroyed on the thread that made it, and before its statistics, because its
// stages registered their counters there.
disk_io_service_t::~disk_io_service_t() {
  for (threadnum_t thread = 0; thread < static_cast<threadnum_t>(stacks_.size()); ++thread) {
    if (thread == home_ || stacks_[thread].manager == nullptr) continue;
    on_thread_t there(thread);
    stacks_[thread].manager.reset();
    stacks_[thread].stats.reset();
  }
  stacks_[home_].manager.reset();
}

linux_disk_manager_t *disk_io_service_t::disk_manager_of_this_thread() {
  const threadnum_t thread = get_thread_id();
  if (thread < 0 || thread >= static_cast<threadnum_t>(stacks_.size())) return get_disk_manager();
  thread_stack_t *stack = &stacks_[thread];
  if (stack->manager == nullptr) {
    // Only this thread fills its slot; the service's destructor empties it after every file is gone.
    stack->stats = std::make_unique<perfmon_collection_t>();
    stack->manager = make_stack(stack->stats.get());
  }
  return stack->manager.get();
}

std::unique_ptr<linux_disk_manager_t> disk_io_service_t::make_stack(perfmon_collection_t *stats) {
  return std::make_unique<linux_disk_manager_t>(&linux_thread_pool_t::get_thread()->queue, 1,
                                                max_concurrent_io_requests_, stats, &blocking_threads_);
}
