#pragma once
// Interruptible waits: every long wait takes a second signal, the interruptor, and ends with interrupted_exc_t when
// that signal is pulsed.

#include <exception>

#include "core/concurrency/signal.hpp"

class interrupted_exc_t : public std::exception {
 public:
  const char *what() const noexcept override { return "interrupted"; }
};

// Returns when `signal` is pulsed; throws interrupted_exc_t when `interruptor` (not null) is pulsed, also when both
// are: the interruption wins every tie.
void wait_interruptible(const signal_t *signal, const signal_t *interruptor);
