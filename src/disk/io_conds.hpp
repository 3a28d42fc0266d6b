#pragma once
// Completion callbacks for waiting on disk actions: a condition pulsed by one completion, one pulsed once a count
// of completions has arrived, and a self-deleting counter that passes the last of several completions on.

#include <stdint.h>

#include "base/errors.hpp"
#include "core/concurrency/cond_var.hpp"
#include "disk/io_callback.hpp"

// Pulsed when the action completes.
class io_cond_t : public cond_t, public linux_iocallback_t {
 public:
  void on_io_complete() override { pulse(); }
};

// Pulsed when `refcount` completions have arrived; the owner may raise the count before the actions it adds.
class io_countdown_t : public cond_t, public linux_iocallback_t {
 public:
  explicit io_countdown_t(int64_t count) : refcount(count) {}
  void on_io_complete() override {
    guarantee(refcount > 0);
    --refcount;
    if (refcount == 0) {
      pulse();
    }
  }

  int64_t refcount;
};

// Made on the heap for `refcount` completions; the last one deletes it and tells `callback`.
class io_forwarding_countdown_t : public linux_iocallback_t {
 public:
  io_forwarding_countdown_t(linux_iocallback_t *callback, int64_t count) : refcount(count), callback_(callback) {}
  void on_io_complete() override {
    guarantee(refcount > 0);
    --refcount;
    if (refcount == 0) {
      linux_iocallback_t *callback = callback_;
      delete this;
      callback->on_io_complete();
    }
  }

  int64_t refcount;

 private:
  linux_iocallback_t *const callback_;
};
