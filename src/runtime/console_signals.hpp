#pragma once
// Console signals (SIGINT, SIGQUIT, SIGHUP, SIGTERM) for the lifetime of a thread pool: they are blocked on every
// thread, and one plain thread takes them with sigwaitinfo and hands each to the handler as a console event number:
// 0 Control-C (SIGINT), 1 Control-Break (SIGQUIT), 2 console close (SIGHUP), 6 shutdown (SIGTERM).

#include <pthread.h>
#include <signal.h>

class console_signal_thread_t {
 public:
  // On the main thread, before any other thread of the pool exists, so that they all inherit the blocked signals.
  explicit console_signal_thread_t(void (*handler)(int event));
  // Stops the thread and restores the signal mask of the calling thread.
  ~console_signal_thread_t();
  console_signal_thread_t(const console_signal_thread_t &) = delete;
  console_signal_thread_t &operator=(const console_signal_thread_t &) = delete;

  // True while the thread is being stopped; a handler that waits gives up then.
  static bool stop_requested();

 private:
  static void *run(void *arg);

  void (*handler_)(int event);
  sigset_t signals_;
  sigset_t old_mask_;
  pthread_t thread_;
};
