#pragma once
// A fixed set of values shared by every event-loop thread, handed out one at a time: a taker waits until one is
// given back. The set works as a stack, so the value given back last is the next one taken. A waiter that gives up
// is skipped; a value never reaches both a waiter and the set, nor neither.
//
// Takers name their holder (a user, say), and the set shares its values fairly between holders: a value given back
// goes to the waiter whose holder has the fewest values out, earlier waiters first among equals, so one holder
// takes more than its share only while nobody else waits. A holder may let the set take a value back early (a
// reclaimable value): when a waiter's holder has at least two fewer values, counting the ones its earlier waiters
// are about to get, than the holder with the most reclaimable ones, the set asks that holder's newest reclaimable
// value back.

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/containers/intrusive_list.hpp"
#include "base/errors.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/promise.hpp"
#include "runtime/blocking_mutex.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/threading.hpp"

// A holder that can give its value back early.
class reclaimable_t {
 public:
  // Asked on the thread that made the value reclaimable, in a coroutine of its own, at most once, while the value is
  // still out: the holder gives the value back as soon as it can.
  virtual void reclaim() = 0;

 protected:
  ~reclaimable_t() = default;
};

template <class value_t>
class cross_thread_semaphore_t {
 public:
  // capacity values, each built with the arguments.
  template <class... args_t>
  explicit cross_thread_semaphore_t(size_t capacity, const args_t &...args)
      : available_value_index_(0), values_(capacity), next_ticket_(0) {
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

  // A value for the holder, waiting for one when none is free; a pulsed interruptor (may be null) throws
  // interrupted_exc_t.
  value_t *acquire(const signal_t *interruptor, const std::string &holder = std::string()) {
    blocking_mutex_locker_t locker(&mutex_);
    if (available_value_index_ < values_.size()) {
      value_t *result = values_[available_value_index_];
      values_[available_value_index_] = nullptr;
      ++available_value_index_;
      held_[result].holder = holder;
      return result;
    }
    promise_t<value_t *> promise;
    request_node_t *node = new request_node_t(get_thread_id(), &promise, holder);
    waiters_.push_back(node);
    reclaim_for(node);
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

  // Lets the set ask the value (out, taken on this thread) back through the reclaimable, until it is released.
  void allow_reclaim(value_t *value, reclaimable_t *reclaimable) {
    blocking_mutex_locker_t locker(&mutex_);
    held_t &held = held_.at(value);
    held.token = std::make_shared<reclaim_token_t>(reclaim_token_t{reclaimable, get_thread_id()});
    held.ticket = ++next_ticket_;
  }

  void release(value_t *value) {
    blocking_mutex_locker_t locker(&mutex_);
    auto it = held_.find(value);
    guarantee(it != held_.end());
    // A request to reclaim that is still on its way finds no holder; it runs on the holder's thread, as this does.
    if (it->second.token != nullptr)
      it->second.token->reclaimable = nullptr;
    held_.erase(it);
    if (request_node_t *node = take_next_waiter()) {
      held_[value].holder = node->holder;
      coro_t::spawn_sometime([this, node, value] { deliver(node, value); });
      return;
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
    lock_t(cross_thread_semaphore_t *parent, const signal_t *interruptor, const std::string &holder = std::string())
        : parent_(parent), value_(parent->acquire(interruptor, holder)) {}
    ~lock_t() { parent_->release(value_); }
    lock_t(const lock_t &) = delete;
    lock_t &operator=(const lock_t &) = delete;
    value_t *get() const { return value_; }
    cross_thread_semaphore_t *parent() const { return parent_; }

   private:
    cross_thread_semaphore_t *parent_;
    value_t *value_;
  };

 private:
  struct request_node_t : public intrusive_list_node_t<request_node_t> {
    request_node_t(threadnum_t t, promise_t<value_t *> *p, std::string h)
        : thread_id(t), promise(p), holder(std::move(h)) {}
    threadnum_t thread_id;
    // Cleared when the waiter gave up.
    promise_t<value_t *> *promise;
    std::string holder;
  };

  // What a request to reclaim carries to the holder's thread; the holder is cleared there when the value goes back.
  struct reclaim_token_t {
    reclaimable_t *reclaimable;
    threadnum_t thread;
  };

  // A value out, by its holder.
  struct held_t {
    std::string holder;
    // Set while the value may be reclaimed; the ticket orders the reclaimable values by age.
    std::shared_ptr<reclaim_token_t> token;
    uint64_t ticket = 0;
    bool reclaim_asked = false;
  };

  // The values each holder has out, and how many of them are asked back.
  struct counts_t {
    std::map<std::string, size_t> out;
    std::map<std::string, size_t> asked;
  };

  counts_t count_held() const {
    counts_t counts;
    for (const auto &entry : held_) {
      ++counts.out[entry.second.holder];
      if (entry.second.reclaim_asked)
        ++counts.asked[entry.second.holder];
    }
    return counts;
  }

  static size_t count_of(const std::map<std::string, size_t> &counts, const std::string &holder) {
    auto it = counts.find(holder);
    return it == counts.end() ? 0 : it->second;
  }

  // Under the mutex: takes the live waiter whose holder has the fewest values out (the first among equals) off the
  // list, dropping the waiters that gave up; null when none waits.
  request_node_t *take_next_waiter() {
    const counts_t counts = count_held();
    request_node_t *best = nullptr;
    size_t best_count = 0;
    for (request_node_t *node = waiters_.head(); node != nullptr;) {
      request_node_t *next = waiters_.next(node);
      if (node->promise == nullptr) {
        waiters_.remove(node);
        delete node;
      } else if (best == nullptr || count_of(counts.out, node->holder) < best_count) {
        best = node;
        best_count = count_of(counts.out, node->holder);
      }
      node = next;
    }
    if (best != nullptr)
      waiters_.remove(best);
    return best;
  }

  // Under the mutex, for a waiter just queued: asks a value back when the waiter's holder is owed one.
  void reclaim_for(request_node_t *waiter) {
    const counts_t counts = count_held();
    // The waiter's holder, with what its earlier live waiters will get.
    size_t owed = count_of(counts.out, waiter->holder);
    for (request_node_t *node = waiters_.head(); node != waiter; node = waiters_.next(node))
      if (node->promise != nullptr && node->holder == waiter->holder)
        ++owed;
    held_t *victim = nullptr;
    size_t victim_count = 0;
    for (auto &entry : held_) {
      held_t &held = entry.second;
      if (held.token == nullptr || held.reclaim_asked || held.holder == waiter->holder)
        continue;
      const size_t count = count_of(counts.out, held.holder) - count_of(counts.asked, held.holder);
      if (victim == nullptr || count > victim_count ||
          (count == victim_count && held.holder == victim->holder && held.ticket > victim->ticket)) {
        victim = &held;
        victim_count = count;
      }
    }
    if (victim == nullptr || victim_count < owed + 2)
      return;
    victim->reclaim_asked = true;
    std::shared_ptr<reclaim_token_t> token = victim->token;
    coro_t::spawn_sometime([token] {
      coro_t::move_to_thread(token->thread);
      if (token->reclaimable != nullptr)
        token->reclaimable->reclaim();
    });
  }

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
  // The values out.
  std::map<value_t *, held_t> held_;
  uint64_t next_ticket_;
};
