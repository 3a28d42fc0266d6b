// Bringing a memory account up to date from the thread's allocation counts.
#include "runtime/memory_account.hpp"

#include <algorithm>

#include "base/errors.hpp"

memory_account_t::memory_account_t(size_t limit)
    : limit_(limit), used_(0), peak_(0), running_(false), at_resume_{0, 0} {}

int64_t memory_account_t::current() const {
  int64_t count = used_;
  if (running_) {
    const thread_allocations_t now = thread_allocations();
    count +=
        static_cast<int64_t>(now.allocated - at_resume_.allocated) - static_cast<int64_t>(now.freed - at_resume_.freed);
  }
  return std::max<int64_t>(count, 0);
}

size_t memory_account_t::used() const {
  const size_t count = static_cast<size_t>(current());
  peak_ = std::max(peak_, count);
  return count;
}

bool memory_account_t::has_room_for(size_t more) const {
  const size_t count = used();
  return more <= limit_ && count <= limit_ - more;
}

void memory_account_t::charge(size_t bytes) {
  used_ += static_cast<int64_t>(bytes);
  peak_ = std::max(peak_, static_cast<size_t>(current()));
}

void memory_account_t::refund(size_t bytes) { used_ = std::max<int64_t>(used_ - static_cast<int64_t>(bytes), 0); }

void memory_account_t::resume() {
  guarantee(!running_, "a memory account resumed twice");
  running_ = true;
  at_resume_ = thread_allocations();
}

void memory_account_t::suspend() {
  guarantee(running_, "a memory account suspended while not running");
  used_ = current();
  peak_ = std::max(peak_, static_cast<size_t>(used_));
  running_ = false;
}
