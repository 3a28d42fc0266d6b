#pragma once
// Relays a signal to another thread: constructed on the source signal's thread, the object is a signal that is
// pulsed (and waited on) on the destination thread shortly after the source is pulsed. Destruction waits for a
// delivery that is on its way.

#include <utility>

#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/signal.hpp"
#include "runtime/threading.hpp"

class cross_thread_signal_t : public signal_t {
 public:
  cross_thread_signal_t(const signal_t *source, threadnum_t dest);
  // On the source thread. The subscription leaves the source and gives up its lock first, then the drainer waits
  // for a delivery in flight, then the former home thread comes back.
  ~cross_thread_signal_t() = default;
  cross_thread_signal_t(const cross_thread_signal_t &) = delete;
  cross_thread_signal_t &operator=(const cross_thread_signal_t &) = delete;

 private:
  // Runs on the source thread and starts the delivery coroutine.
  class cross_thread_signal_subscription_t : public signal_t::subscription_t {
   public:
    cross_thread_signal_subscription_t(cross_thread_signal_t *parent, auto_drainer_t::lock_t lock)
        : parent_(parent), lock_(std::move(lock)) {}
    void run() override;

   private:
    cross_thread_signal_t *parent_;
    auto_drainer_t::lock_t lock_;
  };

  void deliver();

  threadnum_t dest_thread_;
  home_thread_mixin_t::rethread_t rethreader_;
  auto_drainer_t drainer_;
  cross_thread_signal_subscription_t subs_;
};
