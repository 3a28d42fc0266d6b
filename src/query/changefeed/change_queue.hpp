#pragma once
// The queues of changes a subscription keeps for its reader: one keeps every change in arrival order; the squashing
// one keeps one entry per primary key, where a later change of the row merges into the earlier one (its oldest
// unreported old value, its newest new value, at the place the key first entered) and an entry that comes back to
// what was last reported goes. The subscription bounds them, by their number of entries and by the memory their
// entries hold, which each queue keeps count of.

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <list>
#include <map>
#include <utility>

#include "query/changefeed/change_val.hpp"

namespace ql {
namespace changefeed {

class maybe_squashing_queue_t {
 public:
  virtual ~maybe_squashing_queue_t() {}
  virtual void add(change_val_t change) = 0;
  virtual size_t size() const = 0;
  virtual void clear() = 0;
  // Not on an empty queue.
  virtual change_val_t pop() = 0;
  virtual const change_val_t &front() const = 0;
  // Drops every change whose stamp is below the one given for its server, which must be given.
  virtual void drop_before_stamps(const std::map<uuid_u, uint64_t> &stamps) = 0;

  // The memory the entries hold: each entry's record and values (memory_of) and what the queue spends on it.
  size_t bytes() const { return bytes_; }

 protected:
  size_t bytes_ = 0;
};

// The memory a value holds: its handle and its serialized size (which a value read from a message takes as its
// buffer).
size_t memory_of(const datum_t &value);
// The memory one change holds: its record, its values and their index keys.
size_t memory_of(const change_val_t &change);

class nonsquashing_queue_t : public maybe_squashing_queue_t {
 public:
  void add(change_val_t change) override;
  size_t size() const override { return queue_.size(); }
  void clear() override;
  change_val_t pop() override;
  const change_val_t &front() const override;
  void drop_before_stamps(const std::map<uuid_u, uint64_t> &stamps) override;

 private:
  std::deque<change_val_t> queue_;
};

class squashing_queue_t : public maybe_squashing_queue_t {
 public:
  void add(change_val_t change) override;
  size_t size() const override;
  void clear() override;
  change_val_t pop() override;
  const change_val_t &front() const override;
  // A squashing queue never holds changes that still wait for their start stamps.
  void drop_before_stamps(const std::map<uuid_u, uint64_t> &stamps) override;

 private:
  // An entry's memory: the change, its key in the order list and the two containers' nodes.
  static size_t entry_bytes(const change_val_t &change);

  std::map<store_key_t, std::pair<change_val_t, std::list<store_key_t>::iterator>> queue_;
  std::list<store_key_t> queue_order_;
};

}  // namespace changefeed
}  // namespace ql
