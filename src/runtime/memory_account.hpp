#pragma once
// The memory that one piece of work (a client's query request) takes while it runs: the heap memory that the
// coroutines running it allocate less what they free while they run, as the allocator counts it per thread (when it
// does: arch/os/thread_allocations.hpp), and what the work charges explicitly for memory it holds outside the heap
// or that was made for it elsewhere (the stacks of the coroutines that continue its recursion, the parsed text of a
// query). The coroutines that carry an account bring it up to date whenever they start and stop running
// (coroutines.hpp), so one account follows its work across coroutines and threads; only one coroutine carrying it
// runs at a time. The count never goes below zero: memory that the work frees but others allocated gives it no
// credit.

#include <stddef.h>
#include <stdint.h>

#include "base/os/thread_allocations.hpp"

class memory_account_t {
 public:
  explicit memory_account_t(size_t limit);
  memory_account_t(const memory_account_t &) = delete;
  memory_account_t &operator=(const memory_account_t &) = delete;

  size_t limit() const { return limit_; }
  // What the work takes now, the running stretch of its coroutine included.
  size_t used() const;
  // The most it took whenever the count was brought up to date or asked for room.
  size_t peak() const { return peak_; }
  // Whether `more` bytes on top of what the work takes now stay within the limit.
  bool has_room_for(size_t more) const;

  void charge(size_t bytes);
  void refund(size_t bytes);

  // On the thread where a coroutine carrying the account starts, and stops, running.
  void resume();
  void suspend();

 private:
  // The count with what the running stretch allocated and freed so far.
  int64_t current() const;

  const size_t limit_;
  int64_t used_;
  mutable size_t peak_;
  bool running_;
  // The thread's counts when the running stretch began.
  thread_allocations_t at_resume_;
};
