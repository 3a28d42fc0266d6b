#pragma once
// A first-come, first-served counting semaphore for coroutines. An acquirer (new_semaphore_in_line_t) takes a place
// in the line and is granted its count when it reaches the head and fits; only the head is ever considered, so a
// smaller request never overtakes a larger one. A request larger than the whole capacity gets in when nothing is
// held. Capacity and held counts can change while in use.

#include <stdint.h>

#include "base/containers/intrusive_list.hpp"
#include "core/concurrency/cond_var.hpp"

class new_semaphore_in_line_t;

class new_semaphore_t {
 public:
  explicit new_semaphore_t(int64_t _capacity);
  // Nothing may be held or waiting.
  ~new_semaphore_t();
  new_semaphore_t(const new_semaphore_t &) = delete;
  new_semaphore_t &operator=(const new_semaphore_t &) = delete;

  int64_t get_capacity() const { return capacity_; }
  // The sum of the counts held.
  int64_t get_current() const { return current_; }

  // May go below what is held: then nobody more gets in until enough is given back.
  void set_capacity(int64_t new_capacity);

  // Whether an acquirer of `count` joining the line now would be granted before its init returned.
  bool grants_at_once(int64_t count) const {
    return waiters_.empty() && (count <= capacity_ - current_ || current_ == 0);
  }

 private:
  friend class new_semaphore_in_line_t;

  // Grants the head of the line while it fits (or nothing is held).
  void pulse_waiters();

  int64_t capacity_;
  int64_t current_;
  intrusive_list_t<new_semaphore_in_line_t> waiters_;
};

// Empty (no semaphore), waiting in line, or holding its count. Moving takes the place in line, the count and the
// acquisition signal with its subscribers; the source becomes empty.
class new_semaphore_in_line_t : public intrusive_list_node_t<new_semaphore_in_line_t> {
 public:
  new_semaphore_in_line_t() : semaphore_(nullptr), count_(0) {}
  new_semaphore_in_line_t(new_semaphore_t *_semaphore, int64_t _count);
  new_semaphore_in_line_t(new_semaphore_in_line_t &&movee) noexcept;
  new_semaphore_in_line_t &operator=(new_semaphore_in_line_t &&movee) noexcept;
  ~new_semaphore_in_line_t();

  // Joins the end of the line; an acquirer that reaches the head and fits is granted before this returns.
  void init(new_semaphore_t *_semaphore, int64_t _count);

  // Pulsed when the count is granted.
  const signal_t *acquisition_signal() const { return &cond_; }
  int64_t count() const { return count_; }

  // While waiting, the new count is used when the acquirer reaches the head; while holding, the semaphore's current
  // count follows at once (it may go above the capacity).
  void change_count(int64_t new_count);

  // Merges another holding acquirer of the same semaphore into this holding one; the other becomes empty.
  void transfer_in(new_semaphore_in_line_t &&other);

  // Gives the count back or leaves the line; the acquirer becomes empty.
  void reset();

 private:
  friend class new_semaphore_t;

  new_semaphore_t *semaphore_;
  int64_t count_;
  cond_t cond_;
};
