// The console-signal thread.

#include "runtime/console_signals.hpp"

#include <atomic>

#include "base/errors.hpp"
#include "runtime/crash_signals.hpp"

namespace {

// Set by the destructor before it sends the stop signal, so run() can tell a real stop from the
// same signal sent by anyone else, which it ignores.
std::atomic<bool> stopping(false);

// Sent to the thread to stop it.
int stop_signal() { return SIGRTMIN + 1; }

// Takes only the four console signals: run() handles the stop signal before calling this, and
// signals_ holds no others.
int console_event_of(int signo) {
  switch (signo) {
    case SIGINT: return 0;
    case SIGQUIT: return 1;
    case SIGHUP: return 2;
    case SIGTERM: return 6;
    default: unreachable("signal %d", signo);
  }
}

}  // namespace

console_signal_thread_t::console_signal_thread_t(void (*handler)(int event)) : handler_(handler) {
  sigemptyset(&signals_);
  for (int signo : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, stop_signal()}) sigaddset(&signals_, signo);
  // Must precede pthread_create: the new thread inherits this mask, and sigwaitinfo needs its
  // signals blocked.
  int res = pthread_sigmask(SIG_BLOCK, &signals_, &old_mask_);
  guarantee_xerr(res == 0, res, "could not block the console signals");
  res = pthread_create(&thread_, nullptr, &console_signal_thread_t::run, this);
  guarantee_xerr(res == 0, res, "could not create the console-signal thread");
}

console_signal_thread_t::~console_signal_thread_t() {
  // Set before pthread_kill; otherwise run() could consume the signal, see false and wait again,
  // leaving pthread_join stuck.
  stopping = true;
  int res = pthread_kill(thread_, stop_signal());
  guarantee_xerr(res == 0, res, "could not signal the console-signal thread");
  res = pthread_join(thread_, nullptr);
  guarantee_xerr(res == 0, res, "could not join the console-signal thread");
  stopping = false;
  res = pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  guarantee_xerr(res == 0, res, "could not restore the signal mask");
}

bool console_signal_thread_t::stop_requested() { return stopping; }

void *console_signal_thread_t::run(void *arg) {
  console_signal_thread_t *self = static_cast<console_signal_thread_t *>(arg);
  install_alternate_signal_stack();
  for (;;) {
    siginfo_t info;
    int signo = sigwaitinfo(&self->signals_, &info);
    if (signo == -1) {
      // EINTR means a handler for a signal outside the set interrupted the wait.
      guarantee_err(errno == EINTR, "sigwaitinfo failed");
      continue;
    }
    if (signo == stop_signal()) {
      if (stopping) return nullptr;
      continue;
    }
    // Runs on this thread, so a handler that blocks delays later signals and the destructor's
    // join.
    self->handler_(console_event_of(signo));
  }
}
