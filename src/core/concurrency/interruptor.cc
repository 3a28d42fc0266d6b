// The interruptible wait.

#include "core/concurrency/interruptor.hpp"

#include "runtime/coroutines.hpp"

namespace {

// Watches one of the two signals for the waiting coroutine, which the first pulse of either queues, once.
class wake_once_subscription_t : public signal_t::subscription_t {
 public:
  wake_once_subscription_t(coro_t *waiter, bool *woken) : waiter_(waiter), woken_(woken) {}
  void run() override {
    if (*woken_)
      return;
    *woken_ = true;
    waiter_->notify_sometime();
  }

 private:
  coro_t *waiter_;
  bool *woken_;
};

}  // namespace

void wait_interruptible(const signal_t *signal, const signal_t *interruptor) {
  guarantee(interruptor != nullptr);
  if (!interruptor->is_pulsed() && (signal == nullptr || !signal->is_pulsed())) {
    // Both subscriptions wake the same coroutine, so this needs no signal of its own in between.
    bool woken = false;
    wake_once_subscription_t on_signal(coro_t::self(), &woken), on_interruptor(coro_t::self(), &woken);
    on_signal.reset(signal);
    on_interruptor.reset(interruptor);
    coro_t::wait();
  }
  if (interruptor->is_pulsed())
    throw interrupted_exc_t();
}
