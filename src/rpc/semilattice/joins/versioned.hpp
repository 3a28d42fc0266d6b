#pragma once
// A replicated value with the time it was last set and a random tiebreaker. Of two versions the later timestamp
// wins, then the greater tiebreaker, so every server that joins the same versions keeps the same one.

#include <stdint.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "base/archive/archive.hpp"
// The encodings of standard types must be visible where the value's encoding is defined.
#include "base/archive/stl_types.hpp"
#include "base/time.hpp"
#include "core/uuid.hpp"

template <class T>
class versioned_t {
 public:
  // The smallest timestamp, which any set value beats.
  static constexpr int64_t never_set = std::numeric_limits<int64_t>::min();

  // A default value with the smallest timestamp and the nil tiebreaker.
  versioned_t() : value_(), timestamp_(never_set), tiebreaker_(nil_uuid()) {}
  // An initial value: the smallest timestamp and a fresh random tiebreaker.
  explicit versioned_t(T initial) : value_(std::move(initial)), timestamp_(never_set), tiebreaker_(generate_uuid()) {}

  static versioned_t make_with_manual_timestamp(int64_t timestamp, const uuid_u &tiebreaker, T value) {
    versioned_t v;
    v.value_ = std::move(value);
    v.timestamp_ = timestamp;
    v.tiebreaker_ = tiebreaker;
    return v;
  }

  const T &get_ref() const { return value_; }
  int64_t get_timestamp() const { return timestamp_; }
  const uuid_u &get_tiebreaker() const { return tiebreaker_; }

  // Stores the value with the later of now (in seconds) and the previous timestamp plus one, and a new tiebreaker;
  // so a value set twice in one second, or after the clock went back, still gets a later timestamp. At the largest
  // timestamp there is no later one, and the value keeps it rather than falling back to now, which would lose every
  // join against the value it replaced.
  void set(T value) {
    value_ = std::move(value);
    const int64_t next = timestamp_ == std::numeric_limits<int64_t>::max() ? timestamp_ : timestamp_ + 1;
    timestamp_ = std::max(get_secs(), next);
    tiebreaker_ = generate_uuid();
  }

  bool operator==(const versioned_t &other) const = default;

  // Keeps *a unless b is later (timestamp, then tiebreaker bytes).
  friend void semilattice_join(versioned_t *a, const versioned_t &b) {
    if (b.timestamp_ > a->timestamp_ || (b.timestamp_ == a->timestamp_ && a->tiebreaker_ < b.tiebreaker_))
      *a = b;
  }

  // The value, the timestamp (8 bytes) and the tiebreaker (16 bytes).
  template <cluster_version_t W>
  friend void serialize(write_message_t *wm, const versioned_t &v) {
    serialize<W>(wm, v.value_);
    serialize<W>(wm, v.timestamp_);
    serialize<W>(wm, v.tiebreaker_);
  }

  template <cluster_version_t W>
  friend archive_result_t deserialize(read_stream_t *s, versioned_t *v) {
    archive_result_t res = deserialize<W>(s, &v->value_);
    if (res != archive_result_t::SUCCESS)
      return res;
    res = deserialize<W>(s, &v->timestamp_);
    if (res != archive_result_t::SUCCESS)
      return res;
    return deserialize<W>(s, &v->tiebreaker_);
  }

 private:
  T value_;
  int64_t timestamp_;
  uuid_u tiebreaker_;
};
