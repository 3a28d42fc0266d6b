#pragma once
// A first-come, first-served coroutine mutex: a read/write lock that is only ever taken for writing. A place in its
// line (new_mutex_in_line_t) joins without waiting and learns through its signal when it holds the mutex;
// new_mutex_acq_t waits in its constructor.

#include "core/concurrency/rwlock.hpp"

class signal_t;

class new_mutex_t {
 public:
  new_mutex_t() {}
  new_mutex_t(const new_mutex_t &) = delete;
  new_mutex_t &operator=(const new_mutex_t &) = delete;

 private:
  friend class new_mutex_in_line_t;
  rwlock_t rwlock_;
};

class new_mutex_in_line_t {
 public:
  // Holds nothing.
  new_mutex_in_line_t() {}
  explicit new_mutex_in_line_t(new_mutex_t *mutex) : rwlock_in_line_(&mutex->rwlock_, access_t::write) {}
  new_mutex_in_line_t(new_mutex_in_line_t &&) noexcept = default;
  new_mutex_in_line_t &operator=(new_mutex_in_line_t &&) noexcept = default;

  // Pulsed once every earlier place has left.
  const signal_t *acq_signal() const { return rwlock_in_line_.write_signal(); }

  // Gives the place up and lets the next one in.
  void reset() { rwlock_in_line_.reset(); }

 private:
  rwlock_in_line_t rwlock_in_line_;
};

class new_mutex_acq_t : public new_mutex_in_line_t {
 public:
  // Waits until the mutex is held; throws interrupted_exc_t (having left the line) when the interruptor fires first.
  new_mutex_acq_t(new_mutex_t *mutex, const signal_t *interruptor);
};
