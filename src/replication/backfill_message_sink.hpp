#pragma once
// What one end of a backfill uses to apply the other end's messages in the order they were sent: a FIFO sink that
// also refuses a token whose turn has passed, which only a peer that breaks the protocol sends.

#include <stdint.h>

#include "core/concurrency/fifo_enforcer.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/wait_any.hpp"

class backfill_message_sink_t {
 public:
  // True once the token's turn has come; false at once for a token at or before the last one let through. Throws
  // interrupted_exc_t when the interruptor or `broken` is pulsed first.
  bool enter(fifo_enforcer_sink_t::exit_write_t *exit, fifo_enforcer_write_token_t token, const signal_t *broken,
             const signal_t *interruptor) {
    if (token.timestamp <= last_token_)
      return false;
    exit->begin(&sink_, token);
    wait_any_t stop(interruptor, broken);
    wait_interruptible(exit, &stop);
    last_token_ = token.timestamp;
    return true;
  }

 private:
  fifo_enforcer_sink_t sink_;
  uint64_t last_token_ = 0;
};
