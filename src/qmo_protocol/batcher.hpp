#pragma once
// The running limits of one batch of a stream: how many rows it may still take at least and at most, how many bytes
// are left, and when it has to go out. Readers note every row they put into a batch and ask whether to send it.

#include <stdint.h>

#include "qmo_protocol/batchspec.hpp"
#include "qmo_protocol/datum.hpp"
#include "time.hpp"

namespace ql {

class batcher_t {
 public:
  // The limits of the batch settings, the deadline their longest time after their start; a TERMINAL batch has none.
  explicit batcher_t(const batchspec_t &spec);

  // One more row: both row counts drop by one and the byte budget by the row's serialized size.
  void note_el(const datum_t &row);

  // Full once the most rows are taken, once the bytes are used up and the least rows taken, or once the deadline
  // has passed and a row was taken.
  bool should_send_batch() const;

 private:
  bool seen_one_el_;
  int64_t min_els_left_;
  int64_t els_left_;
  int64_t size_left_;
  microtime_t end_time_;
};

}  // namespace ql
