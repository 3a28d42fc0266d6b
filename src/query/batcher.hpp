#pragma once
// The running limits of one batch of a stream: how many rows it may still take at least and at most, how many bytes
// are left, and when it has to go out. Readers note every row they put into a batch and ask whether to send it.

#include <stdint.h>

#include "base/time.hpp"
#include "datum/datum.hpp"
#include "query/batchspec.hpp"

namespace ql {

class batcher_t {
 public:
  // The limits of the batch settings, a NORMAL_FIRST batch's divided by its scale-down factor; the deadline
  // counted from now (batch_clock_now). NORMAL: the longest time after the settings were made, but at least as
  // long again as has passed since then; NORMAL_FIRST: the factor's share of that time after it was made, but at
  // least half that share from now; TERMINAL and SINDEX_CONSTANT batches have none.
  explicit batcher_t(const batchspec_t &spec);

  // One more row: both row counts drop by one and the byte budget by the row's serialized size.
  void note_el(const datum_t &row);

  // Full once the most rows are taken, once the bytes are used up and the least rows taken, or (unless the deadline
  // is skipped) once the deadline has passed and a row was taken.
  bool batch_is_full(bool skip_deadline) const;
  // The same, deadline included: what readers that fill a batch row by row ask.
  bool should_send_batch() const { return batch_is_full(false); }

  batch_type_t get_batch_type() const { return batch_type_; }
  // Microseconds until the deadline; 0 once it has passed.
  microtime_t time_left() const;

 private:
  batch_type_t batch_type_;
  bool saw_element_;
  int64_t min_elements_left_;
  int64_t elements_left_;
  int64_t bytes_left_;
  microtime_t deadline_;
};

}  // namespace ql
