#pragma once
// The chunks of one file that unfinished disk actions use, for the conflict resolver: a table from chunk number to
// the chunk's queue of actions. Uncontended use allocates nothing per action: a queue keeps its first action in
// place and allocates room for the ones behind it only when a second arrives, and the table is an open table over
// one array that keeps its room from one action to the next, growing only when more chunks are in use at once than
// it has room for; a large room goes once the table is empty.

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "base/containers/int64_open_table.hpp"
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
    entry_t *entry = table_.find(chunk);
    return entry == nullptr ? nullptr : &entry->value;
  }

  // The chunk's queue, made empty when the chunk was not in use (*created tells which). Valid until the next
  // insertion or removal; a new queue must be given an action before either.
  queue_t *find_or_insert(int64_t chunk, bool *created) {
    const auto [entry, added] = table_.try_emplace(chunk, queue_t());
    *created = added;
    return &entry->value;
  }

  // Takes the front action off the chunk's queue (the chunk must be in use) and the chunk out of the table when
  // no action is left on it. Returns the new front, or null.
  action_t *pop_front(int64_t chunk) {
    entry_t *entry = table_.find(chunk);
    guarantee(entry != nullptr, "a chunk that is not in use");
    entry->value.pop_front();
    if (!entry->value.empty())
      return entry->value.front();
    table_.erase(entry);
    // A table left empty after a burst of wide actions gives its room back.
    if (table_.empty() && table_.capacity() > kept_when_empty)
      table_.reset();
    return nullptr;
  }

  // The chunks in use in [first, end), in increasing order.
  std::vector<int64_t> chunks_in(int64_t first, int64_t end) const {
    std::vector<int64_t> result;
    if (static_cast<uint64_t>(end - first) <= table_.capacity()) {
      for (int64_t chunk = first; chunk < end; ++chunk) {
        if (table_.find(chunk) != nullptr)
          result.push_back(chunk);
      }
      return result;
    }
    table_.for_each([&](const entry_t &entry) {
      if (entry.key >= first && entry.key < end)
        result.push_back(entry.key);
    });
    std::sort(result.begin(), result.end());
    return result;
  }

 private:
  struct queue_is_free_t {
    bool operator()(const queue_t &queue) const { return queue.empty(); }
  };
  typedef int64_open_table_t<queue_t, queue_is_free_t, 64> table_t;
  typedef typename table_t::entry_t entry_t;

  static constexpr size_t kept_when_empty = 1024;

  table_t table_;
};
