#pragma once
// The event queue of one event-loop thread: one epoll instance, with an eventfd that wakes it when another thread
// posts a callback while it waits (posts from the loop's own thread, or while it is busy, need no wake-up: the next
// pass looks at the queue itself).
// run() is the thread's main loop. Each pass waits until a posted callback, the readiness of a watched handle or the
// single earliest timer deadline arrives, then does, in this order: the due timer, at most one posted callback or
// readiness report, and the parent's pump(); then it asks the parent whether to stop. While callbacks are waiting,
// the readiness of handles is looked at on the first pass and then on every passes_between_polls-th pass only; the
// others take a callback, without a system call. One look collects up to max_ready reports, which the passes that
// would look next hand out first, one a pass. A watched handle is registered once, for both directions, and reports
// each change of its readiness (edge-triggered): a handle that stays ready after a report is not reported again until
// it becomes ready anew.

#include <sys/epoll.h>

#include <deque>
#include <mutex>

#include "base/time.hpp"
#include "runtime/event_callback.hpp"

class timer_provider_callback_t {
 public:
  virtual ~timer_provider_callback_t() {}
  virtual void on_timer() = 0;
};

class iocp_event_queue_t {
 public:
  explicit iocp_event_queue_t(linux_queue_parent_t *parent);
  ~iocp_event_queue_t();
  iocp_event_queue_t(const iocp_event_queue_t &) = delete;
  iocp_event_queue_t &operator=(const iocp_event_queue_t &) = delete;

  // Runs passes until the parent's should_shut_down() says stop. Only the owning thread calls it.
  void run();

  // Makes the loop call callback->on_event(poll_event_in) in a later pass, on the loop's thread. Callable from any
  // thread; callbacks posted from one thread are handled in the order posted. A callback may be posted again
  // before its earlier posts were handled; each post is one call.
  void post(linux_event_callback_t *callback);
  // Takes back every post of the callback not yet handled, so that the loop calls it for none of them. On the
  // loop's thread, or while the loop does not run; posts made after it are handled as usual.
  void withdraw(linux_event_callback_t *callback);
  // Whether any post is waiting to be handled.
  bool has_posted();

  // On the loop's thread: adds a handle, whose changes of readiness in either direction, errors and hang-ups go to
  // callback->on_event with the poll_event_* bits that apply (a handle that is ready when it is added reports so);
  // forget_handle takes the handle off (the callback it was added with), after which nothing more is reported for
  // it, not even a report collected before.
  void watch_handle(int fd, linux_event_callback_t *callback);
  void forget_handle(int fd, linux_event_callback_t *callback);

  // The one timer the loop knows: the earliest deadline (on get_ticks) of its thread's timer handler. schedule()
  // replaces an armed timer; the loop disarms the timer itself just before it calls on_timer().
  void schedule_timer(ticks_t deadline, timer_provider_callback_t *callback);
  void unschedule_timer();

 private:
  // The wait's time-out in milliseconds for the armed timer: -1 (infinite) when none is armed, 0 when the deadline
  // has passed, else the remaining time rounded up to whole milliseconds.
  int timeout_ms() const;
  // What a pass does first: take a posted callback (into *callback, under the same lock that finds it), look at
  // the ready handles and the timer without waiting, or, with nothing posted, wait; for the wait the loop counts as
  // sleeping until end_wait(), so that a post meanwhile writes the eventfd.
  enum class pass_t { take, poll, wait };
  pass_t begin_pass(linux_event_callback_t **callback);
  void end_wait();
  // Takes one posted callback off the queue, or null when none is left; `woken` after the eventfd was reported,
  // so that the next post from another thread writes it again. The other puts a taken callback back in front.
  linux_event_callback_t *take_posted_callback(bool woken);
  void give_back_posted_callback(linux_event_callback_t *callback);

  ticks_t timer_deadline_;
  timer_provider_callback_t *timer_callback_;
  linux_queue_parent_t *parent_;
  int epoll_fd_;
  int wakeup_fd_;

  std::mutex posted_lock_;
  std::deque<linux_event_callback_t *> posted_;
  // The eventfd has been written and its report not seen since.
  bool wakeup_pending_;
  // The loop is in (or about to enter) a wait that only a watched handle, the timer or the eventfd ends.
  bool sleeping_;
  // Passes that took a posted callback without looking at the handles, since the last look.
  static constexpr int passes_between_polls = 16;
  int passes_since_poll_;
  // The reports one look at the handles collected, handed out one a pass before the next look: [ready_next_,
  // ready_count_) are still to come.
  static constexpr int max_ready = 16;
  epoll_event ready_[max_ready];
  int ready_count_;
  int ready_next_;
};

// How the timer handler arms and disarms its thread's queue.
class timer_provider_t {
 public:
  explicit timer_provider_t(iocp_event_queue_t *queue) : queue_(queue) {}
  void schedule(ticks_t deadline, timer_provider_callback_t *callback) { queue_->schedule_timer(deadline, callback); }
  void unschedule() { queue_->unschedule_timer(); }

 private:
  iocp_event_queue_t *queue_;
};

// A callback bound to the queue it is posted to. Posting a pair whose queue is null does nothing, so that an owner
// can switch off its wake-ups by clearing the queue.
struct posted_event_t {
  posted_event_t() : queue(nullptr), callback(nullptr) {}
  posted_event_t(iocp_event_queue_t *q, linux_event_callback_t *cb) : queue(q), callback(cb) {}
  void post() const {
    if (queue != nullptr)
      queue->post(callback);
  }
  iocp_event_queue_t *queue;
  linux_event_callback_t *callback;
};
