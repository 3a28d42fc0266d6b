// The pause of a loop over rows.
#include "qmo_protocol/row_pacer.hpp"

#include "arch/runtime/coroutines.hpp"
#include "concurrency/interruptor.hpp"
#include "concurrency/signal.hpp"
#include "qmo_protocol/memory_limit.hpp"

namespace ql {

namespace {

// A null interruptor means that nothing can interrupt the loop.
void throw_if_pulsed(const signal_t *interruptor) {
  if (interruptor != nullptr && interruptor->is_pulsed())
    throw interrupted_exc_t();
}

}  // namespace

void row_pacer_t::pause() {
  rows_ = 0;
  throw_if_pulsed(interruptor_);
  check_memory_room(0);
  if (coro_t::self() != nullptr)
    coro_t::yield();
  // The interruptor may have been pulsed while other coroutines ran, so it is checked again before
  // the loop goes on.
  throw_if_pulsed(interruptor_);
}

}  // namespace ql
