#pragma once
// A pool of at most a fixed number of coroutines serving a passive producer. Whenever the producer has items and
// fewer than the maximum number of workers run, the pool takes the next item and starts a worker for it; a worker
// hands its item to the callback, then, while the producer has items and the pool is not being destroyed, takes
// the next one, yields once and handles it. Items are therefore started in the producer's order. Destroying the
// pool detaches it from the producer and waits for the running workers; their callbacks get the pool's drain
// signal as interruptor, and an interrupted_exc_t ends a worker quietly.

#include <stddef.h>

#include <functional>
#include <utility>

#include "base/errors.hpp"
#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/queue/passive_producer.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/threading.hpp"

template <class T>
class coro_pool_callback_t {
 public:
  virtual ~coro_pool_callback_t() {}
  virtual void coro_pool_callback(T item, const signal_t *interruptor) = 0;
};

// For pools of functions: runs each item.
class calling_callback_t : public coro_pool_callback_t<std::function<void()>> {
 public:
  void coro_pool_callback(std::function<void()> item, const signal_t *) override { item(); }
};

template <class T>
class coro_pool_t : public home_thread_mixin_t, private availability_callback_t {
 public:
  coro_pool_t(size_t max_workers, passive_producer_t<T> *source, coro_pool_callback_t<T> *callback)
      : max_workers_(max_workers), active_workers_(0), source_(source), callback_(callback) {
    guarantee(max_workers_ > 0);
    on_source_availability_changed();
    source_->availability()->set_callback(this);
  }
  ~coro_pool_t() override { source_->availability()->unset_callback(); }
  coro_pool_t(const coro_pool_t &) = delete;
  coro_pool_t &operator=(const coro_pool_t &) = delete;

  // Gives the pool and its drainer another home thread; no worker may run.
  void rethread(threadnum_t new_thread) {
    real_home_thread_ = new_thread;
    drainer_.rethread(new_thread);
  }

  size_t max_workers() const { return max_workers_; }
  size_t active_workers() const { return active_workers_; }

 private:
  void on_source_availability_changed() override {
    while (source_->availability()->get() && active_workers_ < max_workers_) {
      ++active_workers_;
      coro_t::spawn_sometime(
          [this, item = source_->pop(), lock = drainer_.lock()]() mutable { worker_run(std::move(item), lock); });
    }
  }

  void worker_run(T item, const auto_drainer_t::lock_t &lock) {
    const signal_t *interruptor = lock.get_drain_signal();
    try {
      callback_->coro_pool_callback(std::move(item), interruptor);
      while (source_->availability()->get() && !interruptor->is_pulsed()) {
        T next = source_->pop();
        coro_t::yield();
        callback_->coro_pool_callback(std::move(next), interruptor);
      }
    } catch (const interrupted_exc_t &) {
    }
    --active_workers_;
  }

  size_t max_workers_;
  size_t active_workers_;
  passive_producer_t<T> *source_;
  coro_pool_callback_t<T> *callback_;
  // Last, so that it is destroyed (and waits for the workers) first.
  auto_drainer_t drainer_;
};
