// The single waiter of one_waiter_cond_t.

#include "core/concurrency/cond_var.hpp"

#include "runtime/coroutines.hpp"

void one_waiter_cond_t::pulse() {
  pulsed_ = true;
  if (waiter_ != nullptr) {
    coro_t *waiter = waiter_;
    // Forgotten before it is queued, so another pulse does not notify it twice.
    waiter_ = nullptr;
    waiter->notify_later_ordered();
  }
}

void one_waiter_cond_t::wait() {
  // A pulse that came before the wait is remembered by the flag.
  if (pulsed_)
    return;
  guarantee(waiter_ == nullptr, "a second coroutine waits on a one_waiter_cond_t");
  waiter_ = coro_t::self();
  coro_t::wait();
}
