#pragma once
// Waiting for the results of non-blocking calls on sockets and pipes. An event_watcher_t registers one handle with
// the event queue of its owning thread; an overlapped_operation_t is one outstanding call on that handle: it tries
// the call at once, unless an earlier call said it took everything the handle had (and no report came since), and
// while the handle is not ready retries it on the owning thread each time the handle reports readiness in the call's
// direction, until it completes. The handle is registered once and reports changes of its readiness. Results (byte count and errno, 0 for success)
// are handed to the operation, whose completed signal is pulsed once.

#include <stddef.h>

#include <functional>

#include "core/concurrency/cond_var.hpp"
#include "runtime/event_callback.hpp"
#include "runtime/threading.hpp"

class iocp_event_queue_t;
class overlapped_operation_t;

class event_watcher_t : public linux_event_callback_t {
 public:
  // On the thread that uses the handle. The error callback (may be null) is called once, with poll_event_err, when
  // an operation on the handle fails.
  event_watcher_t(int fd, linux_event_callback_t *error_callback);
  // Takes the handle off the queue; the handle itself stays open (its owner closes it, after this). No operation
  // may be outstanding.
  ~event_watcher_t() override;
  event_watcher_t(const event_watcher_t &) = delete;
  event_watcher_t &operator=(const event_watcher_t &) = delete;

  // The handle moves to another thread: -1 (on the old thread) takes it off that thread's queue, a thread number
  // (on that thread) puts it on the queue there. No operation may be outstanding.
  void set_owning_thread(threadnum_t thread);
  threadnum_t owning_thread() const { return owning_thread_; }

  void clear_error_callback() { error_callback_ = nullptr; }

  int fd() const { return fd_; }

  // A readiness report of the handle, from the owning thread's queue.
  void on_event(int event_mask) override;

 private:
  friend class overlapped_operation_t;

  static int index_of(int direction) { return direction == poll_event_in ? 0 : 1; }
  // Operations waiting for readiness: one per direction (index 0 in, 1 out).
  overlapped_operation_t *&waiting_op(int direction) { return waiting_[index_of(direction)]; }
  bool &drained(int direction) { return drained_[index_of(direction)]; }

  int fd_;
  linux_event_callback_t *error_callback_;
  threadnum_t owning_thread_;
  // The queue the handle is registered with (that of the owning thread), or null.
  iocp_event_queue_t *queue_;
  overlapped_operation_t *waiting_[2];
  // Per direction: a call noted that it took everything, and no report of readiness came since.
  bool drained_[2];
  // A report said the handle failed, hung up or its peer stopped sending. What is left to read (at least the end
  // of the stream) stays there without further reports, so from then on no call counts as having taken everything.
  bool ending_;
};

class overlapped_operation_t {
 public:
  // One try of the non-blocking call: returns false when the handle is not ready (EAGAIN); otherwise sets the byte
  // count and the error (0 on success) and returns true.
  typedef std::function<bool(size_t *bytes, int *error)> attempt_t;

  explicit overlapped_operation_t(event_watcher_t *event_watcher);
  // The result must have come (or abort() have returned).
  ~overlapped_operation_t();
  overlapped_operation_t(const overlapped_operation_t &) = delete;
  overlapped_operation_t &operator=(const overlapped_operation_t &) = delete;

  // Issues the call in a direction (poll_event_in or poll_event_out), at most one outstanding per direction and
  // handle. A call that completes at once has its result in when this returns.
  void start(int direction, attempt_t attempt);

  // Stores the result; a failure (error not 0) first detaches the watcher's error callback, if any, and calls its
  // on_event(poll_event_err). Then pulses the completed signal.
  void set_result(size_t bytes, int error);
  // From inside the call: it took everything the handle had in its direction (a read shorter than asked for on a
  // stream socket), so that the next call there waits for a report of readiness instead of trying at once.
  void note_drained();
  // The result of a cancelled call: 0 bytes, ECANCELED. A cancellation is no failure of the handle: the error
  // callback is not called, so that closing one half of a socket (which cancels the call waiting there) leaves the
  // other half open.
  void set_cancel();
  // Unless the result is in, withdraws the call and records it as cancelled.
  void abort();

  // Waits for the result or the interruptor; an interruption aborts the call. Never throws: the result then says
  // ECANCELED, or holds the real one when that came first.
  void wait_interruptible(const signal_t *interruptor);
  // The same, but an interruption aborts the call and throws interrupted_exc_t.
  void wait_interruptible_or_throw(const signal_t *interruptor);

  bool has_result() const { return completed_.is_pulsed(); }
  const signal_t *completed() const { return &completed_; }
  size_t bytes() const { return nb_bytes_; }
  int error() const { return error_; }

 private:
  friend class event_watcher_t;

  // Tries the call once more after a readiness report; true when it completed.
  bool retry();

  event_watcher_t *event_watcher_;
  size_t nb_bytes_;
  int error_;
  cond_t completed_;
  int direction_;
  attempt_t attempt_;
};
