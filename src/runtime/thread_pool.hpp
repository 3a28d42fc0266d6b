#pragma once
// The pool of event-loop threads that the server runs on. run_in_thread_pool starts worker count + 1 threads, runs
// the given function in a coroutine on the last of them, and returns once the function has returned and every
// thread has stopped. Console signals (SIGINT, SIGQUIT, SIGHUP, SIGTERM) are blocked on every thread and taken by
// one plain thread, which hands the first one after start-up to the registered console event message.

#include <pthread.h>

#include <atomic>
#include <functional>
#include <string>

#include "runtime/coroutines.hpp"
#include "runtime/event_callback.hpp"
#include "runtime/event_queue.hpp"
#include "runtime/message_hub.hpp"
#include "base/os/spinlock.hpp"
#include "runtime/timer.hpp"

class blocker_pool_t;
class linux_thread_t;

// Requires 1 <= worker_count <= max_threads - 1. Blocks the calling thread until the pool has stopped.
void run_in_thread_pool(const std::function<void()> &function, int worker_count);

// The calling thread's pool's thread count (worker count + 1).
int get_thread_count();

// The number of processors this process may run on.
int get_cpu_count();

// What receives the next console event: a message that the pool hands to its last thread with the event's number
// (0 Control-C, 1 Control-Break, 2 console close, 5 log-off, 6 shutdown) once the event has arrived.
class console_event_message_t : public linux_thread_message_t {
 public:
  int source_signal() const { return source_signal_; }

 protected:
  console_event_message_t() : source_signal_(0) {}
  ~console_event_message_t() override = default;

 private:
  friend class linux_thread_pool_t;
  int source_signal_;
};

class linux_thread_pool_t {
 public:
  explicit linux_thread_pool_t(int worker_count);
  ~linux_thread_pool_t();
  linux_thread_pool_t(const linux_thread_pool_t &) = delete;
  linux_thread_pool_t &operator=(const linux_thread_pool_t &) = delete;

  // Starts the threads, delivers initial_message on the last one, waits until shutdown_thread_pool() is called,
  // then stops and joins every thread. On the main thread.
  void run(linux_thread_message_t *initial_message);

  // The calling thread's pool and thread object (null off the pool).
  static linux_thread_pool_t *get_thread_pool();
  static linux_thread_t *get_thread();

  // Makes run() stop the pool. Callable from any thread.
  void shutdown_thread_pool();

  // Under the pool lock: stores the message that receives the next console event; returns the former one.
  console_event_message_t *exchange_interrupt_message(console_event_message_t *message);

  // A console event (0 Control-C, 1 Control-Break, 2 console close, 6 shutdown) arrived on the signal thread.
  static void interrupt_handler(int event);

  // The pool's generic blocker pool of 2 threads, owned by the last thread while it runs.
  blocker_pool_t *generic_blocker_pool() const { return generic_blocker_pool_; }

  int thread_count() const { return n_threads_; }
  linux_thread_t *thread(int i) const { return threads_[i]; }

 private:
  struct thread_data_t;
  static void *start_thread(void *arg);

  spinlock_t interrupt_message_lock_;
  console_event_message_t *interrupt_message_;

  bool do_shutdown_;
  pthread_cond_t shutdown_cond_;
  pthread_mutex_t shutdown_cond_mutex_;

  blocker_pool_t *generic_blocker_pool_;

  pthread_t pthreads_[max_threads];
  linux_thread_t *threads_[max_threads];
  int n_threads_;
};

// One event-loop thread: its event queue, message hub, timers and coroutine state.
class linux_thread_t : public linux_event_callback_t, public linux_queue_parent_t {
 public:
  linux_thread_t(linux_thread_pool_t *parent_pool, int thread_id);
  ~linux_thread_t() override = default;
  linux_thread_t(const linux_thread_t &) = delete;
  linux_thread_t &operator=(const linux_thread_t &) = delete;

  // From the main thread: makes the loop stop after its current pass.
  void request_shutdown();

  void pump() override;
  bool should_shut_down() override;
  // The shutdown wake-up.
  void on_event(int event_mask) override;

  iocp_event_queue_t queue;
  linux_message_hub_t message_hub;
  timer_handler_t timer_handler;
  coro_globals_t coro_globals;

 private:
  // Read by the loop after every pass, set once from the main thread.
  std::atomic<bool> do_shutdown_;
  posted_event_t shutdown_notify_event_;
};
