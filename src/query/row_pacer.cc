// The pause of a loop over rows.
#include "query/row_pacer.hpp"

#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/signal.hpp"
#include "datum/memory_limit.hpp"
#include "runtime/coroutines.hpp"

namespace ql {

namespace {

void throw_if_pulsed(const signal_t *interruptor) {
  if (interruptor != nullptr && interruptor->is_pulsed())
    throw interrupted_exc_t();
}

}  // namespace

// Clearing the count first means that a check that throws still leaves a fresh count behind.
void row_pacer_t::pause() {
  rows_ = 0;
  throw_if_pulsed(interruptor_);
  check_memory_room(0);
  if (coro_t::self() != nullptr)
    coro_t::yield();
  // Other coroutines ran during the yield and may have pulsed the interruptor meanwhile.
  throw_if_pulsed(interruptor_);
}

}  // namespace ql
