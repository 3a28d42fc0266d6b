// The pulse walk, subscribing and leaving, and the lazy waits of signal_t.

#include "core/concurrency/signal.hpp"

#include "core/concurrency/notify_subscriptions.hpp"
#include "runtime/coroutines.hpp"

void signal_t::subscription_t::reset(const signal_t *signal) {
  if (signal != nullptr && signal->is_pulsed()) {
    run();
    return;
  }
  // Leaving comes first because the node can sit in only one list; resetting to the same unpulsed
  // signal therefore moves the subscription to the end of the order.
  leave();
  if (signal != nullptr) {
    signal->subscribers_.push_back(this);
    signal_ = signal;
  }
}

signal_t::signal_t(signal_t &&movee) noexcept : home_thread_mixin_t(movee.home_thread()), pulsed_(movee.pulsed_) {
  take_subscribers_of(&movee);
}

signal_t &signal_t::operator=(signal_t &&movee) noexcept {
  if (&movee != this) {
    guarantee(subscribers_.empty(), "a signal with subscribers was overwritten");
    real_home_thread_ = movee.real_home_thread_;
    // Has to be copied before take_subscribers_of(), which clears the source's flag.
    pulsed_ = movee.pulsed_;
    take_subscribers_of(&movee);
  }
  return *this;
}

void signal_t::take_subscribers_of(signal_t *movee) {
  subscribers_.append_and_clear(&movee->subscribers_);
  movee->pulsed_ = false;
  for (subscription_t *sub = subscribers_.head(); sub != nullptr; sub = subscribers_.next(sub)) {
    // leave() unlinks through signal_, so each moved subscription must point at the signal whose
    // list now holds it.
    sub->signal_ = this;
  }
}

void signal_t::pulse() {
  // Set before the walk, so a subscription that is reset to this signal from within a run() fires
  // at once instead of being linked.
  pulsed_ = true;
  // The next link is read only after run() has returned.
  subscription_t *sub = subscribers_.head();
  while (sub != nullptr) {
    sub->run();
    sub = subscribers_.next(sub);
  }
}

void signal_t::wait_lazily_ordered() const {
  if (is_pulsed())
    return;
  notify_later_ordered_subscription_t subscription(coro_t::self());
  subscription.reset(this);
  coro_t::wait();
}

void signal_t::wait_lazily_unordered() const {
  if (is_pulsed())
    return;
  // Lives on the waiting coroutine's stack and unlinks itself when the wait returns.
  notify_sometime_subscription_t subscription(coro_t::self());
  subscription.reset(this);
  coro_t::wait();
}
