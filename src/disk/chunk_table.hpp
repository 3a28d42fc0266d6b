#pragma once
// The chunks of one file that unfinished disk actions use, for the conflict resolver: a table from chunk number to
// the chunk's queue of actions. Uncontended use allocates nothing per action: a queue keeps its first action in
// place and allocates room for the ones behind it only when a second arrives, and the table is open-addressed
// (linear probing, entries shifted back on removal) and keeps its room from one action to the next, growing only
// when more chunks are in use at once than it has room for; a large room goes once the table is empty.

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "base/errors.hpp"

// The actions on one chunk: the front one may go ahead, the others wait behind it in submission order.
template <class action_t>
class chunk_queue_t {
 public:
  chunk_queue_t() = default;
  chunk_queue_t(chunk_queue_t &&other) noexcept
      : front_(std::exchange(other.front_, nullptr)), behind_(std::move(other.behind_)) {}
  chunk_queue_t &operator=(chunk_queue_t &&other) noexcept {
    front_ = std::exchange(other.front_, nullptr);
    behind_ = std::move(other.behind_);
    return *this;
  }

  bool empty() const { return front_ == nullptr; }
  action_t *front() const { return front_; }

  void push_back(action_t *action) {
    if (front_ == nullptr) {
      front_ = action;
      return;
    }
    if (behind_ == nullptr)
      behind_.reset(new std::deque<action_t *>);
    behind_->push_back(action);
  }

  void pop_front() {
    if (behind_ == nullptr || behind_->empty()) {
      front_ = nullptr;
      return;
    }
    front_ = behind_->front();
    behind_->pop_front();
  }

 private:
  action_t *front_ = nullptr;
  std::unique_ptr<std::deque<action_t *>> behind_;
};

template <class action_t>
class chunk_table_t {
 public:
  typedef chunk_queue_t<action_t> queue_t;

  // The chunk's queue, or null when no action uses the chunk. Valid until the next insertion or removal.
  queue_t *find(int64_t chunk) {
    const size_t i = index_of(chunk);
    return i == absent ? nullptr : &slots_[i].queue;
  }

  // The chunk's queue, made empty when the chunk was not in use (*created tells which). Valid until the next
  // insertion or removal; a new queue must be given an action before either.
  queue_t *find_or_insert(int64_t chunk, bool *created) {
    if ((size_ + 1) * 4 > slots_.size() * 3)
      grow();
    size_t i = home_of(chunk);
    for (; !slots_[i].queue.empty(); i = next(i)) {
      if (slots_[i].chunk == chunk) {
        *created = false;
        return &slots_[i].queue;
      }
    }
    slots_[i].chunk = chunk;
    ++size_;
    *created = true;
    return &slots_[i].queue;
  }

  // Takes the front action off the chunk's queue (the chunk must be in use) and the chunk out of the table when
  // no action is left on it. Returns the new front, or null.
  action_t *pop_front(int64_t chunk) {
    const size_t i = index_of(chunk);
    guarantee(i != absent, "a chunk that is not in use");
    slots_[i].queue.pop_front();
    if (!slots_[i].queue.empty())
      return slots_[i].queue.front();
    remove_at(i);
    return nullptr;
  }

  // The chunks in use in [first, end), in increasing order.
  std::vector<int64_t> chunks_in(int64_t first, int64_t end) const {
    std::vector<int64_t> result;
    if (static_cast<uint64_t>(end - first) <= slots_.size()) {
      for (int64_t chunk = first; chunk < end; ++chunk) {
        if (index_of(chunk) != absent)
          result.push_back(chunk);
      }
      return result;
    }
    for (const slot_t &slot : slots_) {
      if (!slot.queue.empty() && slot.chunk >= first && slot.chunk < end)
        result.push_back(slot.chunk);
    }
    std::sort(result.begin(), result.end());
    return result;
  }

 private:
  struct slot_t {
    int64_t chunk = 0;
    // Empty in a free slot.
    queue_t queue;
  };

  static constexpr size_t absent = SIZE_MAX;
  static constexpr size_t kept_when_empty = 1024;

  // The slot of the chunk, or absent.
  size_t index_of(int64_t chunk) const {
    if (size_ == 0)
      return absent;
    for (size_t i = home_of(chunk);; i = next(i)) {
      if (slots_[i].queue.empty())
        return absent;
      if (slots_[i].chunk == chunk)
        return i;
    }
  }

  size_t home_of(int64_t chunk) const {
    // Fibonacci hashing spreads runs of consecutive chunk numbers over the table.
    return static_cast<size_t>((static_cast<uint64_t>(chunk) * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  size_t next(size_t i) const { return (i + 1) & (slots_.size() - 1); }

  // Empties the slot. Later entries of the same probe run move back into the hole, so that every entry stays
  // reachable from its home slot without passing a free one.
  void remove_at(size_t hole) {
    for (size_t i = next(hole); !slots_[i].queue.empty(); i = next(i)) {
      const size_t home = home_of(slots_[i].chunk);
      const bool stays = hole < i ? (hole < home && home <= i) : (hole < home || home <= i);
      if (!stays) {
        slots_[hole] = std::move(slots_[i]);
        hole = i;
      }
    }
    slots_[hole] = slot_t();
    --size_;
    // A table left empty after a burst of wide actions gives its room back.
    if (size_ == 0 && slots_.size() > kept_when_empty) {
      slots_ = std::vector<slot_t>();
    }
  }

  void grow() {
    std::vector<slot_t> old = std::move(slots_);
    const size_t capacity = old.empty() ? 64 : 2 * old.size();
    slots_ = std::vector<slot_t>(capacity);
    shift_ = 64;
    for (size_t c = capacity; c > 1; c /= 2) --shift_;
    for (slot_t &slot : old) {
      if (slot.queue.empty())
        continue;
      size_t i = home_of(slot.chunk);
      while (!slots_[i].queue.empty()) i = next(i);
      slots_[i] = std::move(slot);
    }
  }

  // A power of two in size once anything was inserted.
  std::vector<slot_t> slots_;
  // 64 minus the base-2 logarithm of the table's size.
  int shift_ = 64;
  size_t size_ = 0;
};
