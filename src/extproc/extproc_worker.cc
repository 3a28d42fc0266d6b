// A worker process's handle: start, job, resynchronisation, kill and exit.

#include "extproc/extproc_worker.hpp"

#include <exception>

#include "base/archive/archive.hpp"
#include "base/errors.hpp"
#include "base/logger.hpp"
#include "base/utils.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/wait_any.hpp"
#include "core/timing.hpp"
#include "extproc/extproc_spawner.hpp"
#include "extproc/extproc_worker_exc.hpp"
#include "extproc/extproc_worker_loop.hpp"
#include "extproc/worker_output_log.hpp"
#include "runtime/worker_process.hpp"

namespace {

// Sends the value's bytes as one message; false when the write failed.
template <class T>
bool send_value(write_stream_t *s, T value) {
  write_message_t wm;
  serialize<cluster_version_t::CLUSTER>(&wm, value);
  return send_write_message(s, &wm) == 0;
}

// How long a worker told to exit may take to end before it is killed.
constexpr int64_t exit_limit_ms = 5000;

}  // namespace

extproc_worker_t::extproc_worker_t(extproc_spawner_t *spawner, int64_t resync_timeout_ms)
    : spawner_(spawner), resync_timeout_ms_(resync_timeout_ms), worker_pid_(0), interruptor_(nullptr) {}

extproc_worker_t::~extproc_worker_t() {
  if (!is_running())
    return;
  watcher_.emplace(channel_.get(), nullptr);
  stream_.emplace(channel_.get(), &*watcher_);
  cond_t never;
  stream_->set_interruptor(&never);
  try {
    run_job(extproc_routine_id_t::exit);
    if (!send_value<int32_t>(&*stream_, 0))
      throw extproc_worker_exc_t("failed to send exit code to worker");
    stream_.reset();
    watcher_.reset();
    reap_process(exit_limit_ms);
  } catch (const extproc_worker_exc_t &e) {
    logERR("Failed to shutdown worker process: '%s'.  Killing it.", e.what());
    stream_.reset();
    watcher_.reset();
    kill_process();
  }
  channel_.reset();
}

void extproc_worker_t::acquired(const signal_t *interruptor) {
  int status;
  if (is_running() && os_try_reap(pidfd_.get(), &status)) {
    // The idle worker ended meanwhile (killed from outside, say): a new one serves this job.
    forget_process();
  }
  if (!is_running()) {
    scoped_fd_t output;
    spawner_->spawn(&channel_, &worker_pid_, &pidfd_, &output);
    output_ = std::make_unique<worker_output_log_t>(&output, worker_pid_);
  }
  // The socket pair is connected from the start: there is no connection of the worker to wait for.
  watcher_.emplace(channel_.get(), nullptr);
  stream_.emplace(channel_.get(), &*watcher_);
  guarantee(interruptor_ == nullptr);
  interruptor_ = interruptor;
  guarantee(interruptor_ != nullptr);
  stream_->set_interruptor(interruptor_);
}

void extproc_worker_t::run_job(extproc_routine_id_t routine) {
  if (!send_value(&*stream_, static_cast<uint32_t>(routine)))
    throw extproc_worker_exc_t("failed to send job function to worker");
}

void extproc_worker_t::released(bool errored, const signal_t *caller_interruptor) {
  guarantee(interruptor_ != nullptr);
  if (caller_interruptor != nullptr && caller_interruptor->is_pulsed())
    errored = true;
  if (!errored) {
    signal_timer_t timer;
    timer.start(resync_timeout_ms_);
    wait_any_t combined(&timer, interruptor_);
    stream_->set_interruptor(&combined);
    try {
      if (!send_value(&*stream_, extproc_server_sync_word))
        throw extproc_worker_exc_t("failed to send magic number");
      uint64_t word;
      if (deserialize<cluster_version_t::CLUSTER>(&*stream_, &word) != archive_result_t::SUCCESS || word != extproc_worker_sync_word)
        throw extproc_worker_exc_t("did not receive magic number");
    } catch (const std::exception &) {
      errored = true;
      if (!combined.is_pulsed() || timer.is_pulsed())
        logERR("worker process failed to resynchronize with main process");
    }
  }
  stream_.reset();
  watcher_.reset();
  interruptor_ = nullptr;
  if (errored)
    kill_process();
}

void extproc_worker_t::kill_process() {
  guarantee(worker_pid_ != 0);
  const int res = os_kill_process(pidfd_.get());
  if (res != 0)
    logWRN("failed to kill worker process: %s", errno_string(res).c_str());
  reap_process(-1);
}

void extproc_worker_t::forget_process() {
  output_.reset();
  worker_pid_ = 0;
  pidfd_.reset();
  channel_.reset();
}

void extproc_worker_t::reap_process(int64_t limit_ms) {
  {
    int status;
    event_watcher_t process_watcher(pidfd_.get(), nullptr);
    const overlapped_operation_t::attempt_t reaped = [this, &status](size_t *bytes, int *error) {
      *bytes = 0;
      *error = 0;
      return os_try_reap(pidfd_.get(), &status);
    };
    bool ended_in_time;
    {
      overlapped_operation_t ended(&process_watcher);
      ended.start(poll_event_in, reaped);
      if (limit_ms < 0) {
        ended.completed()->wait_lazily_unordered();
      } else {
        signal_timer_t limit;
        limit.start(limit_ms);
        ended.wait_interruptible(&limit);
      }
      ended_in_time = ended.error() == 0;
    }
    if (!ended_in_time) {
      // Past the limit: the worker did not end by itself.
      const int res = os_kill_process(pidfd_.get());
      if (res != 0)
        logWRN("failed to kill worker process: %s", errno_string(res).c_str());
      overlapped_operation_t killed(&process_watcher);
      killed.start(poll_event_in, reaped);
      killed.completed()->wait_lazily_unordered();
    }
  }
  forget_process();
}
