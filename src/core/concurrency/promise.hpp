#pragma once
// A one-shot value with waiters: one coroutine fulfils it (pulse), which stores the value and pulses its ready
// signal; waiters then read the value. Lives on its home thread.

#include <optional>

#include "base/errors.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/signal.hpp"
#include "runtime/threading.hpp"

template <class T>
class promise_t : public home_thread_mixin_t {
 public:
  promise_t() = default;
  promise_t(const promise_t &) = delete;
  promise_t &operator=(const promise_t &) = delete;

  // At most once.
  void pulse(const T &value) {
    guarantee(!value_.has_value(), "promise pulsed twice");
    value_.emplace(value);
    cond_.pulse();
  }

  // Waits (not interruptibly) until pulsed and returns a copy of the value.
  T wait() {
    cond_.wait_lazily_unordered();
    return *value_;
  }

  // False before the pulse; otherwise copies the value out.
  bool try_get_value(T *out) const {
    if (!value_.has_value())
      return false;
    *out = *value_;
    return true;
  }

  // Only after the pulse.
  const T &assert_get_value() const {
    bool pulsed = cond_.is_pulsed();
    guarantee(pulsed);
    return *value_;
  }

  bool is_pulsed() const { return cond_.is_pulsed(); }
  const signal_t *get_ready_signal() const { return &cond_; }

 private:
  cond_t cond_;
  std::optional<T> value_;
};
