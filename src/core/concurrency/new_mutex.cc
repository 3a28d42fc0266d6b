// The waiting acquisition of a new_mutex_t.

#include "core/concurrency/new_mutex.hpp"

#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/signal.hpp"

// Joins the line through the base class, then waits; an interruption, even with the mutex already
// granted, gives the place up.
new_mutex_acq_t::new_mutex_acq_t(new_mutex_t *mutex, const signal_t *interruptor) : new_mutex_in_line_t(mutex) {
  try {
    wait_interruptible(acq_signal(), interruptor);
  } catch (const interrupted_exc_t &) {
    reset();
    throw;
  }
}
