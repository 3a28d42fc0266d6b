// The disk-manager stack: building and wiring its stages, submission and completion.

#include "disk/disk_manager.hpp"

#include <utility>

#include "perfmon/stage_times.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/runtime_utils.hpp"

// Builds the stages of the stack and carries actions through them and back. Submissions are pushed
// through the statistics and the conflict resolver into the accounter; from there the pool draws
// them through the backend statistics, which read from the accounter's producer. Completions climb
// the same stages in reverse by the done_fun links, ending in done, which calls the callback on
// the submitting thread. The stages are used on the home thread, so calls from other threads first
// travel there, and two atomic counters track what is still on its way.
linux_disk_manager_t::linux_disk_manager_t(iocp_event_queue_t *queue, int batch_factor, int max_concurrent_io_requests,
                                           perfmon_collection_t *stats, blocker_pool_t *shared)
    : stack_stats_(stats, "stack"),
      conflict_resolver_(stats),
      accounter_(batch_factor),
      backend_stats_(stats, "backend", accounter_.producer),
      pool_(queue, &backend_stats_, max_concurrent_io_requests, shared) {
  stack_stats_.submit_fun = [this](conflict_resolving_diskmgr_action_t *a) { conflict_resolver_.submit(a); };
  conflict_resolver_.submit_fun = [this](accounting_diskmgr_action_t *a) { accounter_.submit(a); };
  pool_.done_fun = [this](pool_diskmgr_action_t *a) { backend_stats_.done(a); };
  backend_stats_.done_fun = [this](stats_diskmgr_2_action_t *a) { accounter_.done(a); };
  accounter_.done_fun = [this](accounting_diskmgr_action_t *a) { conflict_resolver_.done(a); };
  conflict_resolver_.done_fun = [this](conflict_resolving_diskmgr_action_t *a) { stack_stats_.done(a); };
  stack_stats_.done_fun = [this](stats_diskmgr_t::action_t *a) { done(a); };
}

// The action made here belongs to the stack until done deletes it. The calling thread is recorded
// now because the callback has to run there.
linux_disk_manager_t::action_t *linux_disk_manager_t::new_action(lazy_disk_account_t *account,
                                                                 linux_iocallback_t *callback) {
  action_t *action = new action_t;
  action->account = account;
  action->cb_thread = get_thread_id();
  action->callback = callback;
  action->stage_mark = stage_times::start();
  return action;
}

void linux_disk_manager_t::submit_read(int fd, void *buf, size_t count, int64_t offset, lazy_disk_account_t *account,
                                       linux_iocallback_t *callback) {
  action_t *action = new_action(account, callback);
  action->make_read(fd, buf, count, offset);
  send_home(action);
}

void linux_disk_manager_t::submit_write(int fd, const void *buf, size_t count, int64_t offset,
                                        lazy_disk_account_t *account, linux_iocallback_t *callback, bool sync_before,
                                        bool sync_after) {
  action_t *action = new_action(account, callback);
  action->make_write(fd, buf, count, offset, sync_before, sync_after);
  send_home(action);
}

void linux_disk_manager_t::submit_writev(int fd, std::vector<iovec> &&bufs, int64_t offset,
                                         lazy_disk_account_t *account, linux_iocallback_t *callback) {
  action_t *action = new_action(account, callback);
  action->make_writev(fd, std::move(bufs), offset);
  send_home(action);
}

void linux_disk_manager_t::submit_resize(int fd, int64_t old_size, int64_t new_size, lazy_disk_account_t *account,
                                         linux_iocallback_t *callback, bool sync_around) {
  action_t *action = new_action(account, callback);
  action->make_resize(fd, old_size, new_size, sync_around);
  send_home(action);
}

void linux_disk_manager_t::submit_sync(int fd, lazy_disk_account_t *account, linux_iocallback_t *callback) {
  action_t *action = new_action(account, callback);
  action->make_sync(fd);
  send_home(action);
}

// The count goes up before the action leaves and down on the home thread just before submit. Code
// on the home thread therefore finds an earlier action either in this count or already known to
// the conflict resolver, which write_at_once relies on.
void linux_disk_manager_t::send_home(action_t *action) {
  actions_in_transit_.fetch_add(1);
  do_on_thread(home_thread(), [this, action] {
    actions_in_transit_.fetch_sub(1);
    submit(action);
  });
}

// The thread check has to come before range_is_free, since the resolver's state is used on the
// home thread without a lock. The range is tested in whole 512-byte chunks: 100 bytes at offset
// 1000 touch chunks 1 and 2, so an unfinished action on bytes 600 to 700 makes this return false
// although no byte is shared. On false nothing has been written, and the caller still has to
// submit the write.
bool linux_disk_manager_t::write_at_once(int fd, const iovec *bufs, size_t n_bufs, int64_t offset, size_t count) {
  if (count > max_write_at_once || get_thread_id() != home_thread() || actions_in_transit_.load() != 0 ||
      !conflict_resolver_.range_is_free(fd, offset, static_cast<int64_t>(count)))
    return false;
  const ticks_t stack_start = stack_stats_.begin_write();
  const ticks_t backend_start = backend_stats_.begin_write();
  const int64_t res = transfer_all(false, fd, bufs, n_bufs, offset);
  backend_stats_.end_write(backend_start);
  stack_stats_.end_write(stack_start);
  // The result is a negated error number on failure, so -ENOSPC is handed on as ENOSPC.
  if (res < 0)
    end_after_io_failure(static_cast<int>(-res), offset, static_cast<int64_t>(count));
  return true;
}

lazy_disk_account_t *linux_disk_manager_t::create_account(int32_t priority, int32_t outstanding_requests_limit) {
  return new lazy_disk_account_t(&accounter_, priority, outstanding_requests_limit);
}

linux_disk_manager_t::~linux_disk_manager_t() {
  // The messages that hand accounts over for deletion refer to this stack; they must have arrived first.
  while (accounts_in_transit_.load() != 0) {
    guarantee(coro_t::self() != nullptr, "an account is still on its way to deletion");
    // The deletion messages are handled on this same thread, so waiting without yielding would
    // keep them from ever arriving.
    coro_t::yield();
  }
}

// Hands an account to the home thread for deletion. It travels one way and is freed there: a message that travelled
// back would still be on its way when the last account of a stack that is shutting down has been handed over.
class linux_disk_manager_t::account_destroyer_t : public linux_thread_message_t {
 public:
  account_destroyer_t(linux_disk_manager_t *parent, lazy_disk_account_t *account)
      : parent_(parent), account_(account) {}
  void on_thread_switch() override {
    // Copied out because the member is gone after the delete below. The count drops last: at zero
    // the destructor stops waiting, and the stack may no longer be touched.
    linux_disk_manager_t *parent = parent_;
    parent->accounter_.destroy_account_later(account_);
    delete this;
    parent->accounts_in_transit_.fetch_sub(1);
  }

 private:
  linux_disk_manager_t *parent_;
  lazy_disk_account_t *account_;
};

void linux_disk_manager_t::destroy_account(lazy_disk_account_t *account) {
  if (get_thread_id() == home_thread()) {
    accounter_.destroy_account_later(account);
    return;
  }
  // Counted before the message is sent, so the destructor cannot read zero while the account is
  // still travelling.
  accounts_in_transit_.fetch_add(1);
  continue_on_thread(home_thread(), new account_destroyer_t(this, account));
}

// The mark set in new_action ends its first interval here, which covers the trip to the home
// thread. It then restarts, so that done can measure from this point to the callback.
void linux_disk_manager_t::submit(action_t *action) {
  stage_times::add_since(stage_times::stage_t::disk_to_stack, action->stage_mark);
  action->stage_mark = stage_times::start();
  stack_stats_.submit(action);
}

// The cast holds because the actions entering at the top all come from new_action. The lambdas
// capture copies of what they need instead of the action, which is deleted at the end of this
// function, possibly before they run on the other thread.
void linux_disk_manager_t::done(stats_diskmgr_t::action_t *finished) {
  action_t *action = static_cast<action_t *>(finished);
  linux_iocallback_t *callback = action->callback;
  if (action->get_succeeded()) {
    do_on_thread(action->cb_thread, [callback, mark = action->stage_mark] {
      stage_times::add_since(stage_times::stage_t::disk_to_callback, mark);
      callback->on_io_complete();
    });
  } else {
    const int errsv = static_cast<int>(-action->get_io_result());
    const int64_t offset = action->get_offset();
    const int64_t count = static_cast<int64_t>(action->get_count());
    do_on_thread(action->cb_thread,
                 [callback, errsv, offset, count] { callback->on_io_failure(errsv, offset, count); });
  }
  delete action;
}
