#pragma once
// The server's handle on one worker process: it starts the process when a job first needs it, carries the job's
// bytes over the channel on the job's thread, resynchronises with the worker after a job or kills it, and tells it
// to exit when the handle goes. Every process it started is reaped, and what it wrote is in the server's log.

#include <stdint.h>
#include <sys/types.h>

#include <memory>
#include <optional>

#include "base/os/io_utils.hpp"
#include "extproc/extproc_routine.hpp"
#include "io/event_watcher.hpp"
#include "io/socket_stream.hpp"

class extproc_spawner_t;
class signal_t;
class worker_output_log_t;

class extproc_worker_t {
 public:
  // A worker must answer the resynchronisation within resync_timeout_ms.
  explicit extproc_worker_t(extproc_spawner_t *spawner, int64_t resync_timeout_ms = default_resync_timeout_ms);
  // Tells a running worker to exit (killing it when that fails) and waits until it has ended.
  ~extproc_worker_t();
  extproc_worker_t(const extproc_worker_t &) = delete;
  extproc_worker_t &operator=(const extproc_worker_t &) = delete;

  // Prepares the handle for a job on this thread, starting a process when there is none; the interruptor (not
  // null) cuts the job's reads and writes short.
  void acquired(const signal_t *interruptor);
  // Sends the routine's index; throws extproc_worker_exc_t "failed to send job function to worker".
  void run_job(extproc_routine_id_t routine);
  // Ends the job: resynchronises within 100 ms, or kills the process when the job errored, the caller's
  // interruptor (may be null) is pulsed or the resynchronisation fails.
  void released(bool errored, const signal_t *caller_interruptor);

  // Kills the process (which must be running) and reaps it.
  void kill_process();
  bool is_running() const { return worker_pid_ != 0; }
  // The running process's id, or 0.
  pid_t pid() const { return worker_pid_; }

  // The channel during a job.
  socket_stream_t *stream() { return &*stream_; }

  // How long the resynchronisation may take.
  static constexpr int64_t default_resync_timeout_ms = 100;

 private:
  // Waits until the process has ended and reaps it, killing it once the wait passes the limit; then forgets it.
  void reap_process(int64_t limit_ms);
  // The process has been reaped: forgets it, once everything it wrote is logged.
  void forget_process();

  extproc_spawner_t *const spawner_;
  const int64_t resync_timeout_ms_;
  pid_t worker_pid_;
  scoped_fd_t pidfd_;
  scoped_fd_t channel_;
  // Built on the job's thread for one job.
  std::optional<event_watcher_t> watcher_;
  std::optional<socket_stream_t> stream_;
  const signal_t *interruptor_;
  // The process's output, read into the log on the thread that started it.
  std::unique_ptr<worker_output_log_t> output_;
};
