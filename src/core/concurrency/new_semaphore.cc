// The line of new_semaphore_t and its acquirers.

#include "core/concurrency/new_semaphore.hpp"

#include <utility>

// Keeps a line of waiting acquirers and a running sum of granted counts. Joining, leaving,
// resizing a count and changing the capacity all end in pulse_waiters(), the one place that
// grants. A granted acquirer is out of the list, so its pulsed cond_ is what tells holding from
// waiting.
new_semaphore_t::new_semaphore_t(int64_t _capacity) : capacity_(_capacity), current_(0) { guarantee(_capacity > 0); }

new_semaphore_t::~new_semaphore_t() {
  guarantee(current_ == 0);
  guarantee(waiters_.empty());
}

void new_semaphore_t::set_capacity(int64_t new_capacity) {
  guarantee(new_capacity > 0);
  capacity_ = new_capacity;
  pulse_waiters();
}

void new_semaphore_t::pulse_waiters() {
  while (new_semaphore_in_line_t *head = waiters_.head()) {
    // With capacity 10 and 8 held, a head asking for 3 stops the loop (3 > 2), even if a request
    // for 1 stands behind it.
    if (head->count_ > capacity_ - current_ && current_ != 0)
      break;
    // The count is charged and the node unlinked before the pulse, so subscribers run against
    // settled state.
    current_ += head->count_;
    waiters_.remove(head);
    head->cond_.pulse();
  }
}

new_semaphore_in_line_t::new_semaphore_in_line_t(new_semaphore_t *_semaphore, int64_t _count)
    : semaphore_(nullptr), count_(0) {
  init(_semaphore, _count);
}

new_semaphore_in_line_t::new_semaphore_in_line_t(new_semaphore_in_line_t &&movee) noexcept
    : intrusive_list_node_t<new_semaphore_in_line_t>(std::move(movee)),
      semaphore_(movee.semaphore_),
      count_(movee.count_),
      cond_(std::move(movee.cond_)) {
  movee.semaphore_ = nullptr;
  movee.count_ = 0;
}

new_semaphore_in_line_t &new_semaphore_in_line_t::operator=(new_semaphore_in_line_t &&movee) noexcept {
  if (&movee != this) {
    // Giving back the old count can grant movee itself, so its signal is tested only afterwards.
    reset();
    if (movee.semaphore_ != nullptr && !movee.cond_.is_pulsed()) {
      // Take the moved acquirer's place in the line.
      movee.semaphore_->waiters_.insert_before(&movee, this);
      movee.semaphore_->waiters_.remove(&movee);
    }
    semaphore_ = movee.semaphore_;
    count_ = movee.count_;
    cond_ = std::move(movee.cond_);
    movee.semaphore_ = nullptr;
    movee.count_ = 0;
  }
  return *this;
}

new_semaphore_in_line_t::~new_semaphore_in_line_t() { reset(); }

void new_semaphore_in_line_t::init(new_semaphore_t *_semaphore, int64_t _count) {
  guarantee(semaphore_ == nullptr);
  guarantee(_count >= 0);
  semaphore_ = _semaphore;
  count_ = _count;
  semaphore_->waiters_.push_back(this);
  semaphore_->pulse_waiters();
}

void new_semaphore_in_line_t::change_count(int64_t new_count) {
  guarantee(semaphore_ != nullptr);
  guarantee(new_count >= 0);
  if (cond_.is_pulsed())
    semaphore_->current_ += new_count - count_;
  count_ = new_count;
  semaphore_->pulse_waiters();
}

void new_semaphore_in_line_t::transfer_in(new_semaphore_in_line_t &&other) {
  guarantee(semaphore_ != nullptr);
  guarantee(other.semaphore_ == semaphore_);
  guarantee(cond_.is_pulsed());
  guarantee(other.cond_.is_pulsed());
  // Growing first keeps the merged count reserved: merging 2 into 3 moves current_ from 5 to 7 and
  // back to 5. Resetting other first would let a waiter take the 2.
  change_count(count_ + other.count_);
  other.reset();
}

void new_semaphore_in_line_t::reset() {
  if (semaphore_ == nullptr)
    return;
  if (cond_.is_pulsed()) {
    semaphore_->current_ -= count_;
  } else {
    semaphore_->waiters_.remove(this);
  }
  // Needed even when a mere waiter leaves, because a large head may have been blocking a smaller
  // request that fits.
  semaphore_->pulse_waiters();
  semaphore_ = nullptr;
  count_ = 0;
  cond_.reset();
}
