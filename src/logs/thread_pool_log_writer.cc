// Installing the thread-pool log writer on every thread, carrying messages to its home thread and writing them on a
// blocking thread.

#include "logs/thread_pool_log_writer.hpp"

#include <memory>

#include "runtime/run_in_blocker_pool.hpp"
#include "logs/log_file_tail.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"
#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/pmap.hpp"
#include "base/errors.hpp"
#include "base/fallback_log_writer.hpp"

namespace {

// Counts the log coroutines spawned from this thread, so that uninstalling waits for them.
thread_local auto_drainer_t *global_log_drainer = nullptr;

// Starts on the thread that logged and finishes on the writer's home thread. The lock is held by
// the calling closure until this returns, so the writer can't be destroyed while the message is
// under way.
void log_coroutine(thread_pool_log_writer_t *writer, log_level_t level, const std::string &text,
                   const auto_drainer_t::lock_t &) {
  on_thread_t thread_switcher(writer->home_thread());
  // Stamped right before queueing on the mutex, with no wait in between, so the file stays in timestamp order.
  writer->write(fallback_log_writer.assemble_log_message(level, text));
}

}  // namespace

thread_pool_log_writer_t *TLS_get_global_log_writer() {
  // The downcast relies on the thread's slot holding nothing but null or a
  // thread_pool_log_writer_t.
  return static_cast<thread_pool_log_writer_t *>(TLS_get_thread_log_writer());
}

thread_pool_log_writer_t::thread_pool_log_writer_t() {
  pmap(get_thread_count(), [this](int64_t i) { install_on_thread(static_cast<int>(i)); });
}

thread_pool_log_writer_t::~thread_pool_log_writer_t() {
  // This runs before the members are destroyed, so messages still on their way find the mutex and
  // the issue tracker alive.
  pmap(get_thread_count(), [this](int64_t i) { uninstall_on_thread(static_cast<int>(i)); });
}

void thread_pool_log_writer_t::install_on_thread(int i) {
  on_thread_t thread_switcher(i);
  // Only one writer can be installed at a time; a second one ends in this guarantee.
  guarantee(TLS_get_global_log_writer() == nullptr);
  // The drainer pointer is thread-local, so it has to be set while running on thread i, and before
  // the writer is set, because take_log_message uses it without a check.
  global_log_drainer = new auto_drainer_t;
  TLS_set_thread_log_writer(this);
}

void thread_pool_log_writer_t::uninstall_on_thread(int i) {
  on_thread_t thread_switcher(i);
  guarantee(TLS_get_global_log_writer() == this);
  // Cleared first: what this thread logs while the drainer waits goes to the fallback writer.
  TLS_set_thread_log_writer(nullptr);
  delete global_log_drainer;
  global_log_drainer = nullptr;
}

void thread_pool_log_writer_t::take_log_message(log_level_t level, std::string &&text) {
  // Taken before the spawn: if the coroutine took it itself, the drainer could be gone before the
  // coroutine first ran.
  auto_drainer_t::lock_t lock(global_log_drainer);
  // The closure owns the text, since the caller doesn't wait for the coroutine to run.
  coro_t::spawn_sometime([this, level, text = std::move(text), lock]() { log_coroutine(this, level, text, lock); });
}

void thread_pool_log_writer_t::write(const log_message_t &msg) {
  // Held until the outcome is recorded, so the issue tracker reflects the latest write in file
  // order.
  mutex_t::acq_t write_mutex_acq(&write_mutex_, false);
  std::string error;
  bool ok;
  run_in_blocker_pool([&]() { write_blocking(msg, &error, &ok); });
  if (ok) {
    log_write_issue_tracker_.report_success();
  } else {
    log_write_issue_tracker_.report_error(error);
  }
}

void thread_pool_log_writer_t::wait_until_written() {
  guarantee(get_thread_id() == home_thread());
  cond_t written;
  // Taking the mutex directly could overtake messages whose coroutines are spawned but haven't
  // run. After logging A and B, this coroutine queues third, behind both writes.
  coro_t::spawn_sometime([this, &written] {
    mutex_t::acq_t write_mutex_acq(&write_mutex_, false);
    written.pulse();
  });
  written.wait_lazily_unordered();
}

void thread_pool_log_writer_t::write_blocking(const log_message_t &msg, std::string *error_out, bool *ok_out) {
  *ok_out = fallback_log_writer.write(msg, error_out);
}

namespace {

// Sets the flag that the scan on the blocking thread polls once per line.
class cancel_subscription_t : public signal_t::subscription_t {
 public:
  explicit cancel_subscription_t(std::atomic<bool> *cancel) : cancel_(cancel) {}
  // Relaxed order is enough, because the flag publishes no other data.
  void run() override { cancel_->store(true, std::memory_order_relaxed); }

 private:
  std::atomic<bool> *cancel_;
};

}  // namespace

std::vector<log_message_t> thread_pool_log_writer_t::tail(int32_t max_lines, timespec min_timestamp,
                                                          timespec max_timestamp, const signal_t *interruptor) {
  std::atomic<bool> cancel(false);
  std::vector<log_message_t> messages;
  std::string error;
  bool ok = false;
  {
    // The inner scope ends the subscription before the flag is read below, and before the flag
    // goes out of scope.
    cancel_subscription_t subscription(&cancel);
    subscription.reset(interruptor);
    run_in_blocker_pool(
        [&]() { tail_blocking(max_lines, min_timestamp, max_timestamp, &cancel, &messages, &error, &ok); });
  }
  // The error text has two meanings: with ok false it is the read failure, with ok true it
  // describes a line that was skipped.
  if (!ok) throw log_read_exc_t(error);
  // A cancelled scan returns normally with only part of the messages, so the flag has to turn that
  // into an exception.
  if (cancel.load(std::memory_order_relaxed)) throw interrupted_exc_t();
  if (!error.empty() && !parse_error_logged_) {
    logERR("%s", error.c_str());
    parse_error_logged_ = true;
  }
  return messages;
}

// Turns a read failure on the blocking thread into a text and a flag, from which tail throws the
// exception again in the caller's coroutine.
void thread_pool_log_writer_t::tail_blocking(int32_t max_lines, timespec min_timestamp, timespec max_timestamp,
                                             const std::atomic<bool> *cancel,
                                             std::vector<log_message_t> *messages_out, std::string *error_out,
                                             bool *ok_out) {
  try {
    *messages_out = tail_log_file(fallback_log_writer.filename().path(), max_lines, min_timestamp, max_timestamp,
                                  *cancel, error_out);
    *ok_out = true;
  } catch (const log_read_exc_t &e) {
    *error_out = e.what();
    *ok_out = false;
  }
}
