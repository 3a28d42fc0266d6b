#pragma once
// A replicated entry that can be deleted for good: once one copy is deleted, every join keeps it deleted.

#include <utility>

#include "base/archive/archive.hpp"
// The encodings of standard types must be visible where the value's encoding is defined.
#include "base/archive/stl_types.hpp"
#include "base/errors.hpp"

template <class T>
class deletable_t {
 public:
  // Deleted.
  deletable_t() : live_(false), value_() {}
  explicit deletable_t(T value) : live_(true), value_(std::move(value)) {}

  bool is_deleted() const { return !live_; }
  const T &get_ref() const {
    guarantee(live_, "reading a deleted entry");
    return value_;
  }
  T *get_mutable() {
    guarantee(live_, "changing a deleted entry");
    return &value_;
  }
  void mark_deleted() {
    live_ = false;
    value_ = T();
  }

  // Both deleted, or both live with equal values.
  bool operator==(const deletable_t &other) const { return live_ == other.live_ && (!live_ || value_ == other.value_); }

  friend void semilattice_join(deletable_t *a, const deletable_t &b) {
    if (a->is_deleted())
      return;
    if (b.is_deleted()) {
      a->mark_deleted();
      return;
    }
    semilattice_join(&a->value_, b.value_);
  }

  // The live byte (1 live, 0 deleted), then the value when live.
  template <cluster_version_t W>
  friend void serialize(write_message_t *wm, const deletable_t &d) {
    serialize<W>(wm, d.live_);
    if (d.live_)
      serialize<W>(wm, d.value_);
  }

  template <cluster_version_t W>
  friend archive_result_t deserialize(read_stream_t *s, deletable_t *d) {
    bool live;
    archive_result_t res = deserialize<W>(s, &live);
    if (res != archive_result_t::SUCCESS)
      return res;
    if (!live) {
      d->mark_deleted();
      return archive_result_t::SUCCESS;
    }
    T value;
    res = deserialize<W>(s, &value);
    if (res != archive_result_t::SUCCESS)
      return res;
    *d = deletable_t(std::move(value));
    return archive_result_t::SUCCESS;
  }

 private:
  bool live_;
  T value_;
};
