// The concurrent traversal: the adapter that starts a coroutine per pair that must wait and visits the others
// itself, the turn waits that tune the pipeline's width, and the call that runs it all over a read-only depth-first
// traversal.

#include "btree/concurrent_traversal.hpp"

#include <algorithm>
#include <utility>

#include "base/errors.hpp"
#include "core/concurrency/interruptor.hpp"
#include "runtime/at_once.hpp"
#include "runtime/coroutines.hpp"

namespace {

// Counts one more turn waiter for as long as it lives.
class turn_waiter_count_t {
 public:
  // The count takes in this waiter itself, so value() is 1 for a lone waiter. The guarantee stops
  // the increment from wrapping to 0, which would read as nobody waiting.
  explicit turn_waiter_count_t(uint32_t *ptr) : ptr_(ptr) {
    guarantee(*ptr_ < 0xffffffff);
    ++*ptr_;
  }
  ~turn_waiter_count_t() { --*ptr_; }
  turn_waiter_count_t(const turn_waiter_count_t &) = delete;
  turn_waiter_count_t &operator=(const turn_waiter_count_t &) = delete;

  uint32_t value() const { return *ptr_; }

 private:
  uint32_t *ptr_;
};

}  // namespace

void concurrent_traversal_turn_signal_t::wait() const {
  // Nothing pulses this cond, so the wait below ends only when the turn comes.
  cond_t never;
  wait_interruptible(&never);
}

void concurrent_traversal_turn_signal_t::wait_or_fail() const { wait_interruptible(adapter_->failure_cond_); }

void concurrent_traversal_turn_signal_t::wait_interruptible(const signal_t *interruptor) const {
  // The count goes up before it is reported, and it comes down again whether the wait returns or
  // throws. A pair whose turn has already come is counted too.
  turn_waiter_count_t waiters(&adapter_->turn_waiters_);
  adapter_->on_turn_wait(waiters.value());
  ::wait_interruptible(exit_, interruptor);
}

void concurrent_traversal_callback_t::filter_child_range(const btree_key_t *, const btree_key_t *, bool *skip) {
  *skip = false;
}

// With this answer no pair counts as at hand, so visit_pair gives each one a coroutine of its own.
bool concurrent_traversal_callback_t::pair_may_wait(scoped_key_value_t *) { return true; }

bool concurrent_traversal_callback_t::wants_coming_pairs() { return false; }

void concurrent_traversal_callback_t::coming_pair(const void *, buf_parent_t, bool) {}

profile::trace_t *concurrent_traversal_callback_t::profile_trace() { return nullptr; }

concurrent_traversal_adapter_t::concurrent_traversal_adapter_t(concurrent_traversal_callback_t *cb,
                                                               cond_t *failure_cond)
    : semaphore_(initial_capacity, 0.5),
      capacity_(initial_capacity),
      turn_waiters_(0),
      pairs_in_flight_(0),
      cb_(cb),
      failure_cond_(failure_cond),
      pairs_since_yield_(0) {}

bool concurrent_traversal_adapter_t::wants_coming_pairs() { return cb_->wants_coming_pairs(); }

void concurrent_traversal_adapter_t::coming_pair(const void *value, buf_parent_t leaf, bool near) {
  cb_->coming_pair(value, leaf, near);
}

continue_bool_t concurrent_traversal_adapter_t::filter_child_range(const btree_key_t *left_excl_or_null,
                                                                   const btree_key_t *right_incl, signal_t *,
                                                                   bool *skip_out) {
  cb_->filter_child_range(left_excl_or_null, right_incl, skip_out);
  return continue_bool_t::CONTINUE;
}

profile::trace_t *concurrent_traversal_adapter_t::profile_trace() { return cb_->profile_trace(); }

// From the initial 3, a lone waiter raises the capacity to 4, and a second one joining it brings
// it back to 3. The clamps keep it between 2 and 30.
void concurrent_traversal_adapter_t::on_turn_wait(uint32_t waiters) {
  if (waiters >= 2) {
    capacity_ = std::max(capacity_ - 1, min_capacity);
  } else if (waiters == 1) {
    capacity_ = std::min(capacity_ + 1, max_capacity);
  }
  semaphore_.set_capacity(capacity_);
}

continue_bool_t concurrent_traversal_adapter_t::visit_pair(scoped_key_value_t &&keyvalue, signal_t *) {
  // The first 100 calls count up to 100, the next one yields and starts again from 0, so a long
  // run of pairs at hand still lets other coroutines run.
  if (pairs_since_yield_ == 100) {
    coro_t::yield();
    pairs_since_yield_ = 0;
  } else {
    ++pairs_since_yield_;
  }
  // Read after the yield, during which pairs in flight may have ended. The visitor is asked
  // second, so it is asked only when nothing is in flight.
  const bool at_hand = pairs_in_flight_ == 0 && !cb_->pair_may_wait(&keyvalue);
  // A read that must not wait goes no further than a pair that would.
  if (!at_hand)
    at_once_t::refuse_wait();
  // Tokens are taken here, in traversal order and before any wait for the semaphore, so turns
  // follow key order however the pair coroutines interleave.
  const fifo_enforcer_write_token_t token = source_.enter_write();
  if (at_hand) {
    // Every pair before this one has ended, so its turn has come too: nothing would make a coroutine of its own
    // wait.
    run_pair(&keyvalue, token);
  } else {
    // Holds up the traversal itself while the capacity is used up; a pair that ends unlocks its
    // unit and lets it go on.
    semaphore_.co_lock(1);
    guarantee(pairs_in_flight_ < 0xffffffff);
    ++pairs_in_flight_;
    coro_t::spawn_now_dangerously([this, pair = std::move(keyvalue), token, drainer_lock = drainer_.lock()]() mutable {
      run_pair(&pair, token);
      --pairs_in_flight_;
      semaphore_.unlock(1);
      // The leaf is let go before the drainer lock. The drainer lock goes last because the adapter
      // may be destroyed once it is gone, and the lines above still use its members.
      pair.reset();
      drainer_lock.reset();
    });
  }
  // A pair still in flight may fail after CONTINUE was answered for it; a later call then sees the
  // pulse and stops the traversal.
  return failure_cond_->is_pulsed() ? continue_bool_t::ABORT : continue_bool_t::CONTINUE;
}

void concurrent_traversal_adapter_t::run_pair(scoped_key_value_t *keyvalue, fifo_enforcer_write_token_t token) {
  fifo_enforcer_sink_t::exit_write_t exit(&sink_, token);
  try {
    if (cb_->visit_pair(std::move(*keyvalue), concurrent_traversal_turn_signal_t(&exit, this)) ==
        continue_bool_t::ABORT) {
      failure_cond_->pulse_if_not_already_pulsed();
    }
  } catch (const interrupted_exc_t &) {
    failure_cond_->pulse_if_not_already_pulsed();
  }
  // Reached after a failure as well: a turn not passed on would leave later pairs in wait() for
  // good. The failure is pulsed first, so it is visible before the next pair gets its turn.
  exit.end();
}

continue_bool_t btree_concurrent_traversal(superblock_t *superblock, const key_range_t &range,
                                           concurrent_traversal_callback_t *cb, traversal_direction_t direction,
                                           release_superblock_t release) {
  // Declared outside the block because pair coroutines may pulse it until the adapter's destructor
  // has waited for them.
  cond_t failure_cond;
  bool failure_seen;
  {
    concurrent_traversal_adapter_t adapter(cb, &failure_cond);
    cond_t non_interruptor;
    failure_seen = btree_depth_first_traversal(superblock, range, &adapter, access_t::read, direction, release,
                                               &non_interruptor) == continue_bool_t::ABORT;
  }
  // Here the traversal can answer ABORT only through the adapter's visit_pair, which does so only
  // after the pulse. The reverse is allowed: the last pairs may fail once the traversal is done,
  // so the result comes from the cond.
  guarantee(!(failure_seen && !failure_cond.is_pulsed()));
  return failure_cond.is_pulsed() ? continue_bool_t::ABORT : continue_bool_t::CONTINUE;
}
