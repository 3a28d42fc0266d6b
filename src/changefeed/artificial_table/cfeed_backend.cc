// The changefeeds of system-table backends: the machinery made at the first changefeed, each changefeed's start from
// its initial rows, and the removal of an idle machinery.
#include "changefeed/artificial_table/cfeed_backend.hpp"

#include <variant>

#include "base/errors.hpp"
#include "core/concurrency/cross_thread_signal.hpp"
#include "core/concurrency/interruptor.hpp"
#include "datum/error.hpp"
#include "query/changefeed_streamspec.hpp"
#include "query/datum_stream.hpp"
#include "runtime/coroutines.hpp"

void cfeed_artificial_table_backend_t::machinery_t::send_all_change(const rwlock_acq_t *lock, const store_key_t &key,
                                                                     const ql::datum_t &old_val,
                                                                     const ql::datum_t &new_val) {
  // A lock on some other machinery would not keep this one's initial rows and changes apart.
  guarantee(lock->lock() == &lock_);
  ql::changefeed::msg_t::change_t change;
  change.pkey = key;
  change.old_val = old_val;
  change.new_val = new_val;
  deliver_to_all(ql::changefeed::msg_t(ql::changefeed::msg_t::op_t(std::move(change))));
}

void cfeed_artificial_table_backend_t::machinery_t::send_all_stop() {
  deliver_to_all(ql::changefeed::msg_t(ql::changefeed::msg_t::op_t(ql::changefeed::msg_t::stop_t())));
}

// removal_timer_ is declared last, so it is made after drainer_ and destroyed before it: its
// callback never meets a drainer that is gone.
cfeed_artificial_table_backend_t::cfeed_artificial_table_backend_t(int64_t removal_interval_ms)
    : removal_interval_ms_(removal_interval_ms),
      removal_timer_(removal_interval_ms, [this]() { check_idle_machinery(); }) {}

// By now the concrete backend's members and overrides are gone, and the machinery may need both
// until it stops. That is why the removal can't be left to this destructor.
cfeed_artificial_table_backend_t::~cfeed_artificial_table_backend_t() { guarantee(begin_destruction_was_called_); }

bool cfeed_artificial_table_backend_t::read_changes(ql::env_t *env, const ql::changefeed::streamspec_t &spec,
                                                    ql::backtrace_id_t bt, const signal_t *interruptor_on_caller,
                                                    counted_t<ql::datum_stream_t> *cfeed_out,
                                                    admin_err_t *error_out) {
  guarantee(!begin_destruction_was_called_);
  if (std::holds_alternative<ql::changefeed::keyspec_t::limit_t>(spec.spec)) {
    *error_out = admin_err_t{"System tables don't support changefeeds on `.limit()`.", query_state_t::FAILED};
    return false;
  }
  const threadnum_t caller = get_thread_id();
  // The caller's signal belongs to the caller's thread, so a counterpart for the home thread is
  // set up before switching there.
  cross_thread_signal_t interruptor(interruptor_on_caller, home_thread());
  on_thread_t home(home_thread());
  // Both locks are held until the stream exists, so that no change reaches the subscriptions between the initial
  // rows and the new subscription's registration.
  rwlock_acq_t machinery_acq(&machinery_lock_, access_t::write, &interruptor);
  if (machinery_ == nullptr)
    machinery_ = construct_changefeed_machinery(&interruptor);
  machinery_t *machinery = machinery_.get();
  // The order is machinery_lock_ first, then the machinery's own lock. The outer one also keeps
  // remove_idle_machinery from deleting the object behind the raw pointer.
  rwlock_acq_t acq(machinery->lock(), access_t::write, &interruptor);
  std::vector<ql::datum_t> initial_values;
  // A failed read leaves the machinery in place for the next changefeed.
  if (!machinery->get_initial_values(&acq, &initial_values, &interruptor)) {
    *error_out = admin_err_t{"Failed to read initial values from system table.", query_state_t::FAILED};
    return false;
  }
  // The stream is made on the caller's thread with both locks still held. Destructors run in
  // reverse, so this switch is undone first and the locks are released on the home thread.
  on_thread_t back(caller);
  try {
    *cfeed_out = machinery->subscribe(env, spec, get_primary_key_name(), initial_values, bt);
  } catch (const ql::base_exc_t &e) {
    *error_out = admin_err_t{e.what(), query_state_t::FAILED};
    return false;
  }
  return true;
}

void cfeed_artificial_table_backend_t::check_idle_machinery() {
  if (machinery_ == nullptr || !machinery_->can_be_removed())
    return;
  // Milliseconds become microseconds: 60000 gives 60,000,000. If the last subscription went at
  // second 1, the check at second 60 finds the 61 s mark not yet reached, and the one at second
  // 120 goes on to remove.
  const microtime_t idle_us = static_cast<microtime_t>(removal_interval_ms_) * 1000;
  if (machinery_->last_subscription_change() + idle_us >= current_microtime())
    return;
  // Removal has to wait for machinery_lock_, so it runs in a coroutine and not in the timer's
  // callback.
  coro_t::spawn_sometime([this, keepalive = drainer_.lock()]() { remove_idle_machinery(keepalive); });
}

void cfeed_artificial_table_backend_t::remove_idle_machinery(auto_drainer_t::lock_t keepalive) {
  try {
    rwlock_acq_t acq(&machinery_lock_, access_t::write, keepalive.get_drain_signal());
    // Checked again, because a changefeed may have subscribed, or another coroutine removed the
    // machinery, during the wait for the lock.
    if (machinery_ != nullptr && machinery_->can_be_removed())
      machinery_.reset();
  } catch (const interrupted_exc_t &) {
    // The backend is going; begin_destruction removes the machinery.
  }
}

void cfeed_artificial_table_backend_t::begin_destruction() {
  guarantee(get_thread_id() == home_thread());
  // Taken without an interruptor: a read_changes or removal in progress finishes first. A removal
  // that gets the lock later finds no machinery and does nothing.
  rwlock_acq_t acq(&machinery_lock_, access_t::write);
  guarantee(!begin_destruction_was_called_);
  if (machinery_ != nullptr) {
    // Changefeeds still open on the table end as if the table had become unavailable.
    if (!machinery_->can_be_removed())
      machinery_->send_all_stop();
    // Relies on send_all_stop having detached every subscription by the time it returns.
    guarantee(machinery_->can_be_removed());
    machinery_.reset();
  }
  begin_destruction_was_called_ = true;
}
