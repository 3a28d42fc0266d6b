#pragma once
// pieces_countdown_t: the count of the pieces of an operation whose ends are still to come, which the dispatching
// coroutine waits on once for all of them, rather than once per piece: however the ends arrive, it is woken once.

#include <stddef.h>

#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/signal.hpp"

class pieces_countdown_t {
 public:
  // Watches the end of one piece for the countdown.
  class watch_t : public signal_t::subscription_t {
   public:
    watch_t() = default;
    // Counts one more piece, which ends when `end` is pulsed (it may be already). The countdown must outlive the
    // watch.
    void start(pieces_countdown_t *countdown, const signal_t *end) {
      countdown_ = countdown;
      ++countdown_->outstanding_;
      reset(end);
    }
    void run() override { countdown_->end_one(); }

   private:
    pieces_countdown_t *countdown_ = nullptr;
  };

  pieces_countdown_t() = default;
  pieces_countdown_t(const pieces_countdown_t &) = delete;
  pieces_countdown_t &operator=(const pieces_countdown_t &) = delete;

  // Returns once every watched piece has ended; called once, after the last watch has started.
  void wait() {
    if (outstanding_ == 0)
      return;
    waiting_ = true;
    done_.wait_lazily_unordered();
  }

 private:
  void end_one() {
    --outstanding_;
    if (outstanding_ == 0 && waiting_)
      done_.pulse();
  }

  size_t outstanding_ = 0;
  bool waiting_ = false;
  cond_t done_;
};
