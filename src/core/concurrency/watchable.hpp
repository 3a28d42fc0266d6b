#pragma once
// A watchable value: a view that other code can read at any moment, subscribe to for changes (publisher.hpp), and
// wait on until a condition holds. Views are small, belong to one thread and are cloned freely; the value itself
// lives in its source (a watchable_variable_t, a cross-thread copy, a lens view) and never crosses threads except
// through a cross-thread copy.

#include <stdint.h>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/publisher.hpp"
#include "core/concurrency/rwi_lock_assertion.hpp"
#include "core/timing.hpp"
#include "runtime/threading.hpp"

template <class result_t, class outer_t, class lens_t>
class subview_watchable_t;
template <class outer_t, class callable_t>
class non_incremental_lens_wrapper_t;

template <class T>
class watchable_t : public home_thread_mixin_t {
 public:
  virtual ~watchable_t() {}
  watchable_t(const watchable_t &) = delete;
  watchable_t &operator=(const watchable_t &) = delete;

  // A new view of the same source; the caller owns it.
  virtual std::unique_ptr<watchable_t<T>> clone() const = 0;
  virtual T get() = 0;
  // Calls `read` with a pointer to the current value, valid only during the call; nothing is copied.
  virtual void apply_read(const std::function<void(const T *)> &read) = 0;
  virtual publisher_t *get_publisher() = 0;
  virtual rwi_lock_assertion_t *get_lock() = 0;

  // Returns once `predicate` holds for the current value, re-checking after every change; sleeps
  // nap_before_retry_ms (when above 0) before each wait for a change. Throws interrupted_exc_t when the
  // interruptor is pulsed first.
  template <class predicate_t>
  void run_until_satisfied(const predicate_t &predicate, const signal_t *interruptor, int64_t nap_before_retry_ms = 0);

  // A view of the part of the value that `fn` (const T & -> part) computes. The part is cached and recomputed on
  // every change of this value; the view's subscribers are told only when the part changed (by operator ==).
  template <class callable_t>
  std::unique_ptr<watchable_t<std::decay_t<std::invoke_result_t<const callable_t &, const T &>>>> subview(
      const callable_t &fn);

 protected:
  watchable_t() = default;
  explicit watchable_t(threadnum_t home_thread) : home_thread_mixin_t(home_thread) {}
};

// Holds a read acquisition of a watchable's (or watchable map's) assertion object for its lifetime. A freeze is held,
// never used, and its acquisition costs nothing, so compilers are told that an unused one is meant.
class [[maybe_unused]] watchable_freeze_t {
 public:
  template <class watchable_type>
  explicit watchable_freeze_t(watchable_type *watchable) : acq_(watchable->get_lock()) {}
  watchable_freeze_t(const watchable_freeze_t &) = delete;
  watchable_freeze_t &operator=(const watchable_freeze_t &) = delete;

 private:
  rwi_lock_assertion_t::read_acq_t acq_;
};

namespace watchable_details {

// One pass of a wait: the cond is pulsed by the first change published after the subscriptions were linked.
inline void nap_and_wait(cond_t *changed, const signal_t *interruptor, int64_t nap_before_retry_ms) {
  if (nap_before_retry_ms > 0)
    sleep_interruptible(nap_before_retry_ms, interruptor);
  wait_interruptible(changed, interruptor);
}

}  // namespace watchable_details

template <class T>
template <class predicate_t>
void watchable_t<T>::run_until_satisfied(const predicate_t &predicate, const signal_t *interruptor,
                                         int64_t nap_before_retry_ms) {
  std::unique_ptr<watchable_t<T>> self = clone();
  while (true) {
    cond_t changed;
    watchable_subscription_t subscription([&changed]() { changed.pulse_if_not_already_pulsed(); });
    {
      watchable_freeze_t freeze(self.get());
      bool satisfied = false;
      self->apply_read([&](const T *value) { satisfied = predicate(*value); });
      if (satisfied)
        return;
      subscription.reset(self->get_publisher());
    }
    watchable_details::nap_and_wait(&changed, interruptor, nap_before_retry_ms);
  }
}

// The same over two sources: a change of either wakes the wait; the predicate takes both values.
template <class A, class B, class predicate_t>
void run_until_satisfied_2(watchable_t<A> *a, watchable_t<B> *b, const predicate_t &predicate,
                           const signal_t *interruptor, int64_t nap_before_retry_ms = 0) {
  while (true) {
    cond_t changed;
    auto on_change = [&changed]() { changed.pulse_if_not_already_pulsed(); };
    watchable_subscription_t subscription_a(on_change);
    watchable_subscription_t subscription_b(on_change);
    {
      watchable_freeze_t freeze_a(a);
      watchable_freeze_t freeze_b(b);
      bool satisfied = false;
      a->apply_read([&](const A *value_a) {
        b->apply_read([&](const B *value_b) { satisfied = predicate(*value_a, *value_b); });
      });
      if (satisfied)
        return;
      subscription_a.reset(a->get_publisher());
      subscription_b.reset(b->get_publisher());
    }
    watchable_details::nap_and_wait(&changed, interruptor, nap_before_retry_ms);
  }
}

template <class T>
template <class callable_t>
std::unique_ptr<watchable_t<std::decay_t<std::invoke_result_t<const callable_t &, const T &>>>> watchable_t<T>::subview(
    const callable_t &fn) {
  typedef std::decay_t<std::invoke_result_t<const callable_t &, const T &>> result_t;
  typedef non_incremental_lens_wrapper_t<T, callable_t> lens_t;
  return std::make_unique<subview_watchable_t<result_t, T, lens_t>>(lens_t(fn), this);
}

#include "core/concurrency/subview_watchable.hpp"
