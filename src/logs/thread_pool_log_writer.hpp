#pragma once
// The log writer of a running server: installed on every event-loop thread, it lets a log call only format its text
// and spawn a coroutine; the coroutine stamps the message on the writer's home thread and has a blocking thread
// write it under a mutex, so lines reach the file in timestamp order and event-loop threads never wait for the
// disk. A failed write is kept in the log-write issue tracker until a later write succeeds. The file is read back
// from its end for the logs table and for other servers.

#include <stdint.h>
#include <time.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/log_message.hpp"
#include "base/logger.hpp"
#include "core/concurrency/mutex.hpp"
#include "core/concurrency/signal.hpp"
#include "logs/log_write_issue_tracker.hpp"
#include "runtime/threading.hpp"

class thread_pool_log_writer_t : public home_thread_mixin_t, public thread_log_writer_t {
 public:
  // Inside a coroutine of the running pool: installs the writer on every thread of the pool.
  thread_pool_log_writer_t();
  // Removes it from every thread, after waiting for the messages still on their way.
  ~thread_pool_log_writer_t() override;
  thread_pool_log_writer_t(const thread_pool_log_writer_t &) = delete;
  thread_pool_log_writer_t &operator=(const thread_pool_log_writer_t &) = delete;

  // On the home thread, in a coroutine: writes one stamped message.
  void write(const log_message_t &msg);

  // On the home thread, in a coroutine: returns once the messages logged on this thread before the call are written
  // (their coroutines run in the order they were spawned, and take the write mutex, which serves in turn, before
  // this call's does).
  void wait_until_written();

  log_write_issue_tracker_t *get_log_write_issue_tracker() { return &log_write_issue_tracker_; }

  // In a coroutine: the messages of the log file whose timestamps lie in [min_timestamp, max_timestamp], newest
  // first, from at most max_lines lines counted from the end; read on a blocking thread. Throws interrupted_exc_t
  // when the interruptor is pulsed, log_read_exc_t when the file can't be opened or read. Lines that can't be parsed
  // are left out; the first time that happens in the writer's life it is logged.
  std::vector<log_message_t> tail(int32_t max_lines, timespec min_timestamp, timespec max_timestamp,
                                  const signal_t *interruptor);

  void take_log_message(log_level_t level, std::string &&text) override;

 private:
  void install_on_thread(int i);
  void uninstall_on_thread(int i);
  void write_blocking(const log_message_t &msg, std::string *error_out, bool *ok_out);
  void tail_blocking(int32_t max_lines, timespec min_timestamp, timespec max_timestamp,
                     const std::atomic<bool> *cancel, std::vector<log_message_t> *messages_out,
                     std::string *error_out, bool *ok_out);

  mutex_t write_mutex_;
  log_write_issue_tracker_t log_write_issue_tracker_;
  bool parse_error_logged_ = false;
};

// The writer installed on the calling thread, or null.
thread_pool_log_writer_t *TLS_get_global_log_writer();
