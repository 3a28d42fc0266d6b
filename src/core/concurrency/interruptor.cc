// The interruptible wait.

#include "core/concurrency/interruptor.hpp"

#include "core/concurrency/wait_any.hpp"

void wait_interruptible(const signal_t *signal, const signal_t *interruptor) {
  guarantee(interruptor != nullptr);
  wait_any_t waiter(signal, interruptor);
  waiter.wait_lazily_unordered();
  if (interruptor->is_pulsed())
    throw interrupted_exc_t();
}
