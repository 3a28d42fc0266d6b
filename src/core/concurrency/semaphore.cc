// static_semaphore_t and adjustable_semaphore_t, with the coroutine waits they share.

#include "core/concurrency/semaphore.hpp"

#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"

namespace {

// Admits counts against a capacity and queues a heap-allocated request for each lock() that does
// not fit. The grant is a callback, made inside lock() or later from the loop that serves the
// line. The coroutine forms wrap that callback in a cond on their own stack and wait for it. The
// adjustable kind also admits requests over capacity by spending trickle points, which unlock()
// earns.
class co_lock_callback_t : public semaphore_available_callback_t, public one_waiter_cond_t {
 public:
  void on_semaphore_available() override { pulse(); }
};

class interruptible_lock_callback_t : public semaphore_available_callback_t, public cond_t {
 public:
  void on_semaphore_available() override { pulse(); }
};

void co_lock_on(co_semaphore_t *semaphore, int64_t count) {
  co_lock_callback_t callback;
  semaphore->lock(&callback, count);
  callback.wait();
}

void co_lock_interruptible_on(co_semaphore_t *semaphore, intrusive_list_t<semaphore_lock_request_t> *waiters,
                              const signal_t *interruptor, int64_t count) {
  interruptible_lock_callback_t callback;
  semaphore->lock(&callback, count);
  try {
    wait_interruptible(&callback, interruptor);
  } catch (const interrupted_exc_t &) {
    // The request is found by its callback address. It must be removed before this frame unwinds,
    // or a later grant would call into a dead stack object.
    semaphore_lock_request_t *request = waiters->head();
    while (request != nullptr && request->callback != &callback) request = waiters->next(request);
    if (request != nullptr) {
      waiters->remove(request);
      delete request;
    } else {
      // Granted and interrupted before this coroutine resumed: the interruption wins, so the count goes back.
      semaphore->unlock(count);
    }
    throw;
  }
}

}  // namespace

void static_semaphore_t::lock(semaphore_available_callback_t *callback, int64_t count) {
  // A capacity of -1 means no limit. The line is not consulted: with capacity 10, 8 held and a
  // request for 5 queued, a lock of 2 is granted immediately.
  if (capacity_ != -1 && current_ + count > capacity_) {
    waiters_.push_back(new semaphore_lock_request_t(callback, count));
    return;
  }
  current_ += count;
  callback->on_semaphore_available();
}

void static_semaphore_t::co_lock(int64_t count) { co_lock_on(this, count); }

void static_semaphore_t::co_lock_interruptible(const signal_t *interruptor, int64_t count) {
  co_lock_interruptible_on(this, &waiters_, interruptor, count);
}

void static_semaphore_t::unlock(int64_t count) {
  current_ -= count;
  while (semaphore_lock_request_t *request = waiters_.head()) {
    if (current_ + request->count > capacity_)
      break;
    // Unlinking and charging come before the callback so that it sees the updated totals. The
    // request is deleted last because its fields are used until then.
    waiters_.remove(request);
    current_ += request->count;
    request->callback->on_semaphore_available();
    delete request;
  }
}

// Only the points are spent here; each caller adds the count to current_ itself. A refusal changes
// nothing, so points build up until they cover the head of the line.
bool adjustable_semaphore_t::try_admit(int64_t count) {
  if (!over_capacity(count))
    return true;
  if (count <= trickle_points_) {
    trickle_points_ -= count;
    return true;
  }
  return false;
}

void adjustable_semaphore_t::lock(semaphore_available_callback_t *callback, int64_t count) {
  if (!try_admit(count)) {
    waiters_.push_back(new semaphore_lock_request_t(callback, count));
    return;
  }
  current_ += count;
  callback->on_semaphore_available();
}

void adjustable_semaphore_t::co_lock(int64_t count) { co_lock_on(this, count); }

void adjustable_semaphore_t::co_lock_interruptible(const signal_t *interruptor, int64_t count) {
  co_lock_interruptible_on(this, &waiters_, interruptor, count);
}

void adjustable_semaphore_t::unlock(int64_t count) {
  current_ -= count;
  // Points are earned only while still over capacity after the release. With capacity 10, a
  // fraction of 0.5 and no points saved, unlock(4) takes current_ from 20 to 16 and earns 2. A
  // waiting request for 2 then gets in, making 18, so usage shrinks while work continues.
  if (capacity_ != -1 && current_ > capacity_)
    trickle_points_ += count * trickle_fraction_;
  pulse_waiters();
}

// Neither waits nor queues, so the caller must already know that the count will be admitted.
void adjustable_semaphore_t::lock_now(int64_t count) {
  if (!try_admit(count))
    crash("lock_now() can't lock now.\n");
  current_ += count;
}

bool adjustable_semaphore_t::try_lock(int64_t count) {
  if (!try_admit(count))
    return false;
  current_ += count;
  return true;
}

void adjustable_semaphore_t::set_capacity(int64_t new_capacity) {
  capacity_ = new_capacity;
  pulse_waiters();
}

void adjustable_semaphore_t::pulse_waiters() {
  while (semaphore_lock_request_t *request = waiters_.head()) {
    if (!try_admit(request->count))
      break;
    waiters_.remove(request);
    current_ += request->count;
    request->callback->on_semaphore_available();
    delete request;
  }
}
