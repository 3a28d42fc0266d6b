// The event loop over epoll: posted callbacks wait in a locked queue; a post from another thread while the loop
// sleeps in its wait also writes an eventfd in the epoll set (once until the loop has seen it), so that it wakes up.
// The eventfd is watched edge-triggered, so that every write is reported once and the loop never reads it: its count
// only grows, by one a wake-up, which no process lives long enough to overflow.
// A loop that is busy finds the post when it next looks at the queue, before it waits again, and asks epoll for
// ready handles only every few passes, so that a run of posted work costs no system call a callback.

#include "runtime/event_queue.hpp"

#include <stdint.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

#include "base/errors.hpp"
#include "runtime/work_counts.hpp"

iocp_event_queue_t::iocp_event_queue_t(linux_queue_parent_t *parent)
    : timer_deadline_(0),
      timer_callback_(nullptr),
      parent_(parent),
      epoll_fd_(-1),
      wakeup_fd_(-1),
      wakeup_pending_(false),
      sleeping_(false),
      passes_since_poll_(0),
      ready_count_(0),
      ready_next_(0) {
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  guarantee_err(epoll_fd_ != -1, "epoll_create1 failed");
  wakeup_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  guarantee_err(wakeup_fd_ != -1, "eventfd failed");
  epoll_event ev = {};
  ev.events = EPOLLIN | EPOLLET;
  ev.data.ptr = nullptr;
  int res = epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wakeup_fd_, &ev);
  guarantee_err(res == 0, "epoll_ctl: failed to add the wake-up descriptor");
}

iocp_event_queue_t::~iocp_event_queue_t() {
  int res = close(wakeup_fd_);
  guarantee_err(res == 0, "could not close the wake-up descriptor");
  res = close(epoll_fd_);
  guarantee_err(res == 0, "could not close the epoll descriptor");
}

namespace {

// The queue whose loop runs on this thread.
thread_local iocp_event_queue_t *running_queue = nullptr;

}  // namespace

void iocp_event_queue_t::post(linux_event_callback_t *callback) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(posted_lock_);
    posted_.push_back(callback);
    if (running_queue != this && sleeping_ && !wakeup_pending_) {
      wakeup_pending_ = true;
      wake = true;
    }
  }
  // Written after the lock is let go, so that the woken loop does not find it still held. Until the write the
  // descriptor is not ready, so the loop reads it only after the write.
  if (wake) {
    work_counts::add(work_counts::count_t::loop_wakeups);
    uint64_t one = 1;
    ssize_t res = write(wakeup_fd_, &one, sizeof(one));
    guarantee_err(res == sizeof(one), "could not write the wake-up descriptor");
  }
}

void iocp_event_queue_t::withdraw(linux_event_callback_t *callback) {
  std::lock_guard<std::mutex> lock(posted_lock_);
  std::erase(posted_, callback);
}

bool iocp_event_queue_t::has_posted() {
  std::lock_guard<std::mutex> lock(posted_lock_);
  return !posted_.empty();
}

iocp_event_queue_t::pass_t iocp_event_queue_t::begin_pass(linux_event_callback_t **callback) {
  std::lock_guard<std::mutex> lock(posted_lock_);
  if (posted_.empty()) {
    // Reports collected before are handed out first; the loop waits only when none is left.
    if (ready_next_ < ready_count_)
      return pass_t::poll;
    sleeping_ = true;
    return pass_t::wait;
  }
  if (++passes_since_poll_ >= passes_between_polls) {
    passes_since_poll_ = 0;
    return pass_t::poll;
  }
  *callback = posted_.front();
  posted_.pop_front();
  return pass_t::take;
}

void iocp_event_queue_t::end_wait() {
  std::lock_guard<std::mutex> lock(posted_lock_);
  sleeping_ = false;
}

linux_event_callback_t *iocp_event_queue_t::take_posted_callback(bool woken) {
  std::lock_guard<std::mutex> lock(posted_lock_);
  // Only the post that set the flag writes, once: until it is cleared no other post writes, so none is missed.
  if (woken)
    wakeup_pending_ = false;
  if (posted_.empty())
    return nullptr;
  linux_event_callback_t *callback = posted_.front();
  posted_.pop_front();
  return callback;
}

void iocp_event_queue_t::give_back_posted_callback(linux_event_callback_t *callback) {
  std::lock_guard<std::mutex> lock(posted_lock_);
  posted_.push_front(callback);
}

namespace {

int event_mask_of(uint32_t events) {
  int mask = 0;
  if (events & (EPOLLIN | EPOLLRDHUP))
    mask |= poll_event_in;
  if (events & EPOLLRDHUP)
    mask |= poll_event_rdhup;
  if (events & EPOLLOUT)
    mask |= poll_event_out;
  if (events & EPOLLERR)
    mask |= poll_event_err;
  if (events & EPOLLHUP)
    mask |= poll_event_hup;
  return mask;
}

}  // namespace

void iocp_event_queue_t::watch_handle(int fd, linux_event_callback_t *callback) {
  epoll_event ev = {};
  ev.events = EPOLLIN | EPOLLRDHUP | EPOLLOUT | EPOLLET;
  ev.data.ptr = callback;
  int res = epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev);
  guarantee_err(res == 0, "epoll_ctl: failed to add handle");
}

void iocp_event_queue_t::forget_handle(int fd, linux_event_callback_t *callback) {
  int res = epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
  guarantee_err(res == 0, "epoll_ctl: failed to remove handle");
  // Its reports still to come go too: the callback may go with the handle.
  epoll_event *const end =
      std::remove_if(ready_ + ready_next_, ready_ + ready_count_,
                     [callback](const epoll_event &ev) { return ev.data.ptr == static_cast<void *>(callback); });
  ready_count_ = static_cast<int>(end - ready_);
}

void iocp_event_queue_t::schedule_timer(ticks_t deadline, timer_provider_callback_t *callback) {
  timer_deadline_ = deadline;
  timer_callback_ = callback;
}

void iocp_event_queue_t::unschedule_timer() { timer_callback_ = nullptr; }

int iocp_event_queue_t::timeout_ms() const {
  if (timer_callback_ == nullptr)
    return -1;
  ticks_t d = timer_deadline_ - get_ticks();
  if (d <= 0)
    return 0;
  int64_t ms = (d - 1) / 1000000 + 1;
  return ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
}

void iocp_event_queue_t::run() {
  iocp_event_queue_t *outer_queue = running_queue;
  running_queue = this;
  // The first pass looks at the handles and the timer whatever is posted.
  passes_since_poll_ = passes_between_polls - 1;
  while (!parent_->should_shut_down()) {
    work_counts::loop_pass();
    // A pass that takes a callback at once does not ask epoll. The others only collect what is ready when callbacks
    // are waiting; otherwise they wait until the armed timer, and a post from another thread meanwhile wakes them.
    linux_event_callback_t *callback = nullptr;
    const pass_t pass = begin_pass(&callback);
    epoll_event ev;
    int n = 0;
    bool timed_out = false;
    if (pass != pass_t::take) {
      if (ready_next_ == ready_count_) {
        const int got = epoll_wait(epoll_fd_, ready_, max_ready, pass == pass_t::wait ? timeout_ms() : 0);
        if (pass == pass_t::wait)
          end_wait();
        // A signal that interrupts the wait (a crash signal on its way to the reporter) is not a failure of the loop.
        guarantee_err(got >= 0 || errno == EINTR, "epoll_wait failed");
        timed_out = got == 0 && pass == pass_t::wait;
        ready_count_ = got > 0 ? got : 0;
        ready_next_ = 0;
      }
      if (ready_next_ < ready_count_) {
        ev = ready_[ready_next_++];
        n = 1;
      }
    }

    if (timer_callback_ != nullptr && (timed_out || get_ticks() > timer_deadline_)) {
      // The timer comes first and may withdraw the callback this pass took: that goes back to the head of the queue.
      if (callback != nullptr) {
        give_back_posted_callback(callback);
        callback = nullptr;
      }
      timer_provider_callback_t *timer_callback = timer_callback_;
      timer_callback_ = nullptr;
      timer_callback->on_timer();
    }

    if (n > 0 && ev.data.ptr != nullptr) {
      // A watched handle. Its registration always lives on the thread that owns it, so the report is handled here.
      static_cast<linux_event_callback_t *>(ev.data.ptr)->on_event(event_mask_of(ev.events));
    } else {
      if (callback == nullptr)
        callback = take_posted_callback(n > 0);
      if (callback != nullptr)
        callback->on_event(poll_event_in);
    }

    parent_->pump();
  }
  running_queue = outer_queue;
}
