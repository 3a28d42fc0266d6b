#pragma once
// Timers of an event-loop thread: every thread keeps its timer entries in one min-heap on the next deadline and arms
// its event queue for the earliest one only. A timer is created, cancelled and fired on one thread; its callback runs
// inside that thread's loop. Repeating timers are re-armed for (time of handling + period), so a late ring delays
// every later one.

#include <stdint.h>

#include <vector>

#include "runtime/event_queue.hpp"

class timer_callback_t {
 public:
  virtual void on_timer() = 0;
  virtual ~timer_callback_t() {}
};

// A timer entry: the handle callers keep to cancel it.
class timer_token_t {
 public:
  timer_token_t(const timer_token_t &) = delete;
  timer_token_t &operator=(const timer_token_t &) = delete;

 private:
  friend class timer_handler_t;
  timer_token_t(int64_t interval, ticks_t deadline, timer_callback_t *callback)
      : heap_index_(0), interval_(interval), next_deadline_(deadline), callback_(callback) {}

  uint32_t heap_index_;
  // Nanoseconds; 0 for a one-shot entry.
  int64_t interval_;
  ticks_t next_deadline_;
  timer_callback_t *callback_;
};

class timer_handler_t : public timer_provider_callback_t {
 public:
  explicit timer_handler_t(iocp_event_queue_t *queue);
  // Every entry must have been cancelled (or, for one-shot entries, fired).
  ~timer_handler_t();
  timer_handler_t(const timer_handler_t &) = delete;
  timer_handler_t &operator=(const timer_handler_t &) = delete;

  timer_token_t *add_timer_internal(int64_t ms, timer_callback_t *callback, bool once);
  void cancel_timer(timer_token_t *token);

  // Called by the event loop when the earliest deadline has come.
  void on_timer() override;

 private:
  bool earlier(const timer_token_t *a, const timer_token_t *b) const { return a->next_deadline_ < b->next_deadline_; }
  void swap_entries(uint32_t i, uint32_t j);
  void sift_up(uint32_t i);
  void sift_down(uint32_t i);
  void push(timer_token_t *token);
  // Removes the root; the heap must not be empty.
  timer_token_t *pop_root();

  timer_provider_t timer_provider_;
  std::vector<timer_token_t *> token_queue_;
};

// These act on the calling thread's timer handler. ms is a count of milliseconds.
// A repeating entry with period ms.
timer_token_t *add_timer(int64_t ms, timer_callback_t *callback);
// A one-shot entry, freed by the handler after its callback has run.
timer_token_t *fire_timer_once(int64_t ms, timer_callback_t *callback);
// Removes and frees an entry; a one-shot entry only before it fired.
void cancel_timer(timer_token_t *timer);
