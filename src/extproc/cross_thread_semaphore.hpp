#pragma once
// A fixed set of values shared by every event-loop thread, handed out one at a time: a taker waits, in arrival
// order, until one is given back. The set works as a stack, so the value given back last is the next one taken.
// A waiter that gives up is skipped; a value never reaches both a waiter and the set, nor neither.

#include <stddef.h>

#include <memory>
#include <vector>

#include "arch/runtime/blocking_mutex.hpp"
#include "arch/runtime/coroutines.hpp"
#include "concurrency/interruptor.hpp"
#include "concurrency/promise.hpp"
#include "containers/intrusive_list.hpp"
#include "errors.hpp"
#include "threading.hpp"

template <class value_t>
class cross_thread_semaphore_t {
 public:
  // capacity values, each built with the arguments.
  template <class... args_t>
  explicit cross_thread_semaphore_t(size_t capacity, const args_t &...args)
      : available_value_index_(0), values_(capacity) {
    for (auto &v : values_)
      v = new value_t(args...);
  }

  // Waits until every value is back, then destroys them.
  ~cross_thread_semaphore_t() {
    for (size_t i = 0; i < values_.size(); ++i)
      delete acquire(nullptr);
    guarantee(waiters_.empty());
  }
  cross_thread_semaphore_t(const cross_thread_semaphore_t &) = delete;
  cross_thread_semaphore_t &operator=(const cross_thread_semaphore_t &) = delete;

  // A value, waiting for one when none is free; a pulsed interruptor (may be null) throws interrupted_exc_t.
  value_t *acquire(const signal_t *interruptor) {
    blocking_mutex_locker_t locker(&mutex_);
    if (available_value_index_ < values_.size()) {
      value_t *result = values_[available_value_index_];
      values_[available_value_index_] = nullptr;
      ++available_value_index_;
      return result;
    }
    promise_t<value_t *> promise;
    request_node_t *node = new request_node_t(get_thread_id(), &promise);
    waiters_.push_back(node);
    locker.unlock();
    if (interruptor == nullptr) {
      value_t *result = promise.wait();
      guarantee(result != nullptr);
      return result;
    }
    try {
      wait_interruptible(promise.get_ready_signal(), interruptor);
    } catch (const interrupted_exc_t &) {
      value_t *arrived;
      if (promise.try_get_value(&arrived)) {
        // The delivery came at the same moment; the node is gone with it.
        release(arrived);
      } else {
        // The node stays queued, marked as given up, until a release takes it out or a delivery on its way finds
        // it. Both look at it only under the mutex, and a delivery runs on this thread.
        blocking_mutex_locker_t relock(&mutex_);
        node->promise = nullptr;
      }
      throw;
    }
    value_t *result = promise.assert_get_value();
    guarantee(result != nullptr);
    return result;
  }

  void release(value_t *value) {
    blocking_mutex_locker_t locker(&mutex_);
    while (!waiters_.empty()) {
      request_node_t *node = waiters_.pop_front();
      if (node->promise != nullptr) {
        coro_t::spawn_sometime([this, node, value] { deliver(node, value); });
        return;
      }
      delete node;
    }
    guarantee(available_value_index_ > 0);
    guarantee(values_[available_value_index_ - 1] == nullptr);
    values_[available_value_index_ - 1] = value;
    --available_value_index_;
  }

  size_t capacity() const { return values_.size(); }

  // Holds one value for its lifetime.
  class lock_t {
   public:
    lock_t(cross_thread_semaphore_t *parent, const signal_t *interruptor)
        : parent_(parent), value_(parent->acquire(interruptor)) {}
    ~lock_t() { parent_->release(value_); }
    lock_t(const lock_t &) = delete;
    lock_t &operator=(const lock_t &) = delete;
    value_t *get() const { return value_; }

   private:
    cross_thread_semaphore_t *parent_;
    value_t *value_;
  };

 private:
  struct request_node_t : public intrusive_list_node_t<request_node_t> {
    request_node_t(threadnum_t t, promise_t<value_t *> *p) : thread_id(t), promise(p) {}
    threadnum_t thread_id;
    // Cleared when the waiter gave up.
    promise_t<value_t *> *promise;
  };

  // On the waiter's thread: hands the value over, or back to the set when the waiter gave up meanwhile.
  void deliver(request_node_t *node, value_t *value) {
    on_thread_t thread_switcher(node->thread_id);
    guarantee(get_thread_id() == node->thread_id);
    promise_t<value_t *> *promise;
    {
      blocking_mutex_locker_t locker(&mutex_);
      promise = node->promise;
    }
    delete node;
    if (promise == nullptr) {
      release(value);
      return;
    }
    promise->pulse(value);
  }

  blocking_mutex_t mutex_;
  // The free values are those from this index on.
  size_t available_value_index_;
  std::vector<value_t *> values_;
  intrusive_list_t<request_node_t> waiters_;
};
