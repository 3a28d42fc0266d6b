// The fair-queuing stage of the disk stack and its accounts.

#include "disk/accounting.hpp"

#include "runtime/coroutines.hpp"

// Takes an action from the stage above through its account to the stage below, and back. submit()
// leads to the lazy account, which builds its eager part on first use; there the action waits for
// a semaphore slot, then enters the account's queue, from which the round robin behind producer
// hands it down. done() returns the slot, which can admit the next waiting action, and passes the
// finished one to done_fun, which must be set by then.
accounting_diskmgr_t::accounting_diskmgr_t(int32_t batch_factor)
    : producer(&caster_), queue_(batch_factor), caster_(&queue_) {}

accounting_diskmgr_t::~accounting_diskmgr_t() = default;

void accounting_diskmgr_t::submit(accounting_diskmgr_action_t *action) { action->account->submit(action); }

void accounting_diskmgr_t::done(stats_diskmgr_2_action_t *stats_action) {
  accounting_diskmgr_action_t *action = static_cast<accounting_diskmgr_action_t *>(stats_action);
  // The slot goes back while the action's drain lock still holds the account; once that lock is
  // dropped, a destructor waiting in the account may go on to delete the eager part.
  action->account->get_eager()->release();
  action->drain_lock.reset();
  guarantee(done_fun != nullptr);
  done_fun(action);
}

void accounting_diskmgr_t::destroy_account_later(lazy_disk_account_t *account) {
  auto_drainer_t::lock_t lock = drainer_.lock();
  coro_t::spawn_sometime([account, lock] { delete account; });
}

accounting_diskmgr_eager_account_t::accounting_diskmgr_eager_account_t(accounting_diskmgr_t *parent, int32_t priority,
                                                                       int32_t outstanding_requests_limit)
    : limiter_(outstanding_requests_limit),
      account_(&parent->queue_, &queue_, priority),
      parent_lock_(&parent->drainer_) {}

accounting_diskmgr_eager_account_t::~accounting_diskmgr_eager_account_t() = default;

void accounting_diskmgr_eager_account_t::submit(accounting_diskmgr_action_t *action) {
  // Queued before the semaphore is asked, since the grant may come at once and takes its action
  // from this list. With a limit of 2 and three submissions, two move on to queue_ and the third
  // stays here until release().
  waiting_.push_back(action);
  limiter_.lock(this, 1);
}

void accounting_diskmgr_eager_account_t::release() { limiter_.unlock(1); }

void accounting_diskmgr_eager_account_t::on_semaphore_available() {
  guarantee(!empty());
  // A grant does not say which action it is for; each submission asks for one slot, so each grant
  // admits the oldest one waiting.
  accounting_diskmgr_action_t *action = waiting_.pop_front();
  queue_.push(action);
}

lazy_disk_account_t::lazy_disk_account_t(accounting_diskmgr_t *parent, int32_t priority,
                                         int32_t outstanding_requests_limit)
    : parent_(parent), priority_(priority), outstanding_requests_limit_(outstanding_requests_limit) {}

lazy_disk_account_t::~lazy_disk_account_t() {
  // Waits for the outstanding actions first, because their done() still needs the eager part to
  // give back its slot.
  drainer_.reset();
  eager_.reset();
}

void lazy_disk_account_t::submit(accounting_diskmgr_action_t *action) {
  accounting_diskmgr_eager_account_t *eager = get_eager();
  if (drainer_ == nullptr)
    drainer_.reset(new auto_drainer_t);
  action->drain_lock = drainer_->lock();
  eager->submit(action);
}

accounting_diskmgr_eager_account_t *lazy_disk_account_t::get_eager() {
  if (eager_ == nullptr) {
    eager_.reset(new accounting_diskmgr_eager_account_t(parent_, priority_, outstanding_requests_limit_));
  }
  return eager_.get();
}
