#pragma once
// A reusable barrier for plain threads: each wait() returns once the given number of threads have called it in the
// same cycle. The thread pool uses one to start and stop its threads together.

#include <pthread.h>
#include <stdint.h>

class thread_barrier_t {
 public:
  explicit thread_barrier_t(int num_workers);
  // Nobody may be waiting any more.
  ~thread_barrier_t();

  thread_barrier_t(const thread_barrier_t &) = delete;
  thread_barrier_t &operator=(const thread_barrier_t &) = delete;

  void wait();

 private:
  int num_workers_;
  int num_waiters_;
  pthread_mutex_t mutex_;
  pthread_cond_t cond_;
  // Counts completed cycles; a waiter leaves once it has moved past the value seen on arrival, so that spurious
  // wake-ups and the arrivals of the next cycle release nobody early.
  uint64_t cycle_;
};
