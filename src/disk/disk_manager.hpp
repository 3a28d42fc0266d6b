#pragma once
// The disk-manager stack of one event-loop thread, its home. A read, write, resize or sync submitted on any
// event-loop thread travels to the home thread and down the stages: "stack" statistics, conflict resolution, fair
// queuing by account, "backend" statistics and the pool of blocking threads that performs it. The result comes
// back up and reaches the action's callback on the submitting thread. A file's actions all go through the stack it
// was opened with. A small write on the home thread that nothing earlier stands in the way of is made at once.

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <vector>

#include "disk/accounting.hpp"
#include "disk/backend_stats.hpp"
#include "disk/conflict_resolving.hpp"
#include "disk/io_callback.hpp"
#include "disk/pool.hpp"
#include "disk/stack_stats.hpp"
#include "perfmon/core.hpp"
#include "runtime/event_queue.hpp"
#include "runtime/threading.hpp"

class linux_disk_manager_t : public home_thread_mixin_t {
 public:
  class action_t : public stats_diskmgr_t::action_t {
   public:
    threadnum_t cb_thread = -1;
    linux_iocallback_t *callback = nullptr;
  };

  // On the home thread. The stages register their counters in `stats`. The actions run on the blocking threads of
  // `shared` (a pool of max_concurrent_io_requests threads that outlives the stack), which other stacks share.
  linux_disk_manager_t(iocp_event_queue_t *queue, int batch_factor, int max_concurrent_io_requests,
                       perfmon_collection_t *stats, blocker_pool_t *shared);
  // On the home thread, in a coroutine when accounts may still be on their way to deletion: waits for them.
  ~linux_disk_manager_t();
  linux_disk_manager_t(const linux_disk_manager_t &) = delete;
  linux_disk_manager_t &operator=(const linux_disk_manager_t &) = delete;

  // Callable on any event-loop thread; the callback must stay valid until it has been called there.
  void submit_read(int fd, void *buf, size_t count, int64_t offset, lazy_disk_account_t *account,
                   linux_iocallback_t *callback);
  // With sync_before, a data sync of the file comes before the write; with sync_after, one comes after it.
  void submit_write(int fd, const void *buf, size_t count, int64_t offset, lazy_disk_account_t *account,
                    linux_iocallback_t *callback, bool sync_before, bool sync_after);
  // One action writing the buffers one after the other from offset.
  void submit_writev(int fd, std::vector<iovec> &&bufs, int64_t offset, lazy_disk_account_t *account,
                     linux_iocallback_t *callback);
  void submit_resize(int fd, int64_t old_size, int64_t new_size, lazy_disk_account_t *account,
                     linux_iocallback_t *callback, bool sync_around);
  // A data sync of the file: every write whose callback was called before this call is durable once it completes.
  void submit_sync(int fd, lazy_disk_account_t *account, linux_iocallback_t *callback);

  // Writes the buffers (count bytes in all, at most max_write_at_once) one after the other from offset, at once on
  // this thread, when it is the home thread and no action submitted before (on its way here, waiting or being
  // performed) touches those bytes or resizes the file; returns whether it wrote them. Such a write comes after
  // every earlier action as a submitted one would, and spares the trip through the blocking threads and back: the
  // system call of a small write to a buffered file only copies the bytes. A failed write ends the process as a
  // failed submitted write does.
  bool write_at_once(int fd, const iovec *bufs, size_t n_bufs, int64_t offset, size_t count);
  static constexpr size_t max_write_at_once = 64 * 1024;

  // The blocking threads the stack's actions run on, shared with other stacks.
  blocker_pool_t *blocking_threads() const { return pool_.blocking_threads(); }

  // A new account charged in this stack's fair queuing; any thread.
  lazy_disk_account_t *create_account(int32_t priority, int32_t outstanding_requests_limit);
  // Returns at once; the account is deleted on the home thread once its outstanding actions are done. Any thread.
  void destroy_account(lazy_disk_account_t *account);

 private:
  class account_destroyer_t;
  action_t *new_action(lazy_disk_account_t *account, linux_iocallback_t *callback);
  // Passes the action to the home thread, where it is submitted.
  void send_home(action_t *action);
  // On the home thread.
  void submit(action_t *action);
  void done(stats_diskmgr_t::action_t *action);

  stats_diskmgr_t stack_stats_;
  conflict_resolving_diskmgr_t conflict_resolver_;
  accounting_diskmgr_t accounter_;
  stats_diskmgr_2_t backend_stats_;
  pool_diskmgr_t pool_;
  // Accounts handed to destroy_account whose deletion has not reached the home thread yet.
  std::atomic<int64_t> accounts_in_transit_{0};
  // Actions sent to the home thread that have not been submitted there yet.
  std::atomic<int64_t> actions_in_transit_{0};
};
