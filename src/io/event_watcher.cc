// Non-blocking calls that wait for readiness through the event queue of the handle's owning thread.

#include "io/event_watcher.hpp"

#include <errno.h>

#include "base/errors.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/wait_any.hpp"
#include "runtime/thread_pool.hpp"

namespace {

// The queue of the calling thread, which is why a watcher has to be created, or given to a new
// thread, on the thread that will own it.
iocp_event_queue_t *current_queue() { return &linux_thread_pool_t::get_thread()->queue; }

}  // namespace

event_watcher_t::event_watcher_t(int fd, linux_event_callback_t *error_callback)
    : fd_(fd),
      error_callback_(error_callback),
      owning_thread_(get_thread_id()),
      queue_(current_queue()),
      waiting_{nullptr, nullptr},
      drained_{false, false},
      ending_(false) {
  queue_->watch_handle(fd_, this);
}

event_watcher_t::~event_watcher_t() {
  guarantee(waiting_[0] == nullptr && waiting_[1] == nullptr, "event_watcher_t destroyed with an outstanding call");
  // The queue is null between the two halves of a move, when the handle is already off its old
  // queue.
  if (queue_ != nullptr)
    queue_->forget_handle(fd_, this);
}

void event_watcher_t::set_owning_thread(threadnum_t thread) {
  guarantee(waiting_[0] == nullptr && waiting_[1] == nullptr, "a handle with an outstanding call cannot move");
  if (queue_ != nullptr) {
    queue_->forget_handle(fd_, this);
    queue_ = nullptr;
  }
  owning_thread_ = thread;
  // What the old registration reported is not known here; the first call in each direction tries at once.
  drained_[0] = drained_[1] = false;
  if (thread != -1) {
    guarantee(thread == get_thread_id(), "a handle is given to a thread on that thread");
    queue_ = current_queue();
    queue_->watch_handle(fd_, this);
  }
}

void event_watcher_t::on_event(int event_mask) {
  // An error or hang-up ends every waiting call: their retries see it.
  const int any = poll_event_err | poll_event_hup;
  if ((event_mask & (any | poll_event_rdhup)) != 0) {
    ending_ = true;
    drained_[0] = drained_[1] = false;
  }
  // The peer's end of sending is not part of any: alone it clears the drained flags but retries no
  // call. With poll_event_in it retries the waiting read, whereas poll_event_hup retries both
  // directions.
  for (int direction : {poll_event_in, poll_event_out}) {
    if ((event_mask & (direction | any)) == 0)
      continue;
    // Cleared before the retry, because the attempt may call note_drained() and set it again; the
    // other order would lose that note.
    drained(direction) = false;
    overlapped_operation_t *op = waiting_op(direction);
    if (op != nullptr)
      op->retry();
  }
}

overlapped_operation_t::overlapped_operation_t(event_watcher_t *event_watcher)
    : event_watcher_(event_watcher), nb_bytes_(0), error_(0), direction_(0) {}

overlapped_operation_t::~overlapped_operation_t() {
  guarantee(direction_ == 0 || completed_.is_pulsed(),
            "overlapped_operation_t destroyed while its call is outstanding");
}

void overlapped_operation_t::start(int direction, attempt_t attempt) {
  guarantee(direction == poll_event_in || direction == poll_event_out);
  guarantee(event_watcher_->waiting_op(direction) == nullptr, "one outstanding call per direction");
  // Stored before the first try, since retry() and note_drained() rely on the direction and
  // retry() on the attempt.
  direction_ = direction;
  attempt_ = std::move(attempt);
  // A drained handle reports when it has more; trying now would only find it not ready.
  if (!event_watcher_->drained(direction_) && retry())
    return;
  event_watcher_->waiting_op(direction_) = this;
}

bool overlapped_operation_t::retry() {
  size_t bytes = 0;
  int error = 0;
  if (!attempt_(&bytes, &error))
    return false;
  // The slot is freed before the result is published, so that whoever reacts to the result can
  // start the next call in this direction without failing the check in start().
  event_watcher_->waiting_op(direction_) = nullptr;
  set_result(bytes, error);
  return true;
}

void overlapped_operation_t::note_drained() {
  if (!event_watcher_->ending_)
    event_watcher_->drained(direction_) = true;
}

void overlapped_operation_t::set_result(size_t bytes, int error) {
  nb_bytes_ = bytes;
  error_ = error;
  if (error != 0 && event_watcher_->error_callback_ != nullptr) {
    linux_event_callback_t *callback = event_watcher_->error_callback_;
    // Detached before it is called, so a second failure, even one raised from within the callback,
    // does not report again.
    event_watcher_->error_callback_ = nullptr;
    callback->on_event(poll_event_err);
  }
  // Pulsed last: a waiter that sees the signal finds the byte count and error already stored.
  completed_.pulse();
}

void overlapped_operation_t::set_cancel() {
  // Withdrawn by its caller, not failed by the handle: the error callback is for failures of the handle.
  nb_bytes_ = 0;
  error_ = ECANCELED;
  completed_.pulse();
}

// Harmless after completion, which keeps the real result and pulses the signal no second time. An
// operation that was never started has direction 0 and is simply marked cancelled.
void overlapped_operation_t::abort() {
  if (completed_.is_pulsed())
    return;
  if (direction_ != 0 && event_watcher_->waiting_op(direction_) == this) {
    event_watcher_->waiting_op(direction_) = nullptr;
  }
  set_cancel();
}

void overlapped_operation_t::wait_interruptible(const signal_t *interruptor) {
  wait_any_t either(&completed_, interruptor);
  either.wait_lazily_unordered();
  // Tests the result and not the interruptor: if both were pulsed, the call did complete and its
  // bytes are kept.
  if (!completed_.is_pulsed())
    abort();
}

void overlapped_operation_t::wait_interruptible_or_throw(const signal_t *interruptor) {
  try {
    ::wait_interruptible(&completed_, interruptor);
  } catch (const interrupted_exc_t &) {
    // Withdrawn before the exception leaves, as unwinding may destroy this operation while the
    // watcher still points to it. If the result had already come, abort() keeps it but the
    // exception is still thrown.
    abort();
    throw;
  }
}
