// The running limits of one batch of a stream.
#include "qmo_protocol/batcher.hpp"

#include <limits>

#include "qmo_protocol/serialize_datum.hpp"

namespace ql {

namespace {

microtime_t deadline_of(const batchspec_t &spec) {
  if (spec.get_batch_type() == batch_type_t::TERMINAL)
    return std::numeric_limits<microtime_t>::max();
  const microtime_t start = spec.get_start_time();
  const microtime_t dur = static_cast<microtime_t>(spec.get_max_dur());
  // Compared by subtraction because the sum itself could overflow: start 100 and duration 50 give
  // 150, while a sum past the maximum becomes the maximum.
  return dur > std::numeric_limits<microtime_t>::max() - start ? std::numeric_limits<microtime_t>::max() : start + dur;
}

}  // namespace

batcher_t::batcher_t(const batchspec_t &spec)
    : seen_one_el_(false),
      min_els_left_(spec.get_min_els()),
      els_left_(spec.get_max_els()),
      size_left_(spec.get_max_size()),
      end_time_(deadline_of(spec)) {}

void batcher_t::note_el(const datum_t &row) {
  seen_one_el_ = true;
  // The counts may run below zero, which is why should_send_batch tests for zero or less.
  els_left_ -= 1;
  min_els_left_ -= 1;
  size_left_ -= static_cast<int64_t>(datum_serialized_size(row, datum_serialization_check_t::CHECK_NESTED));
}

bool batcher_t::should_send_batch() const {
  // With at least 8 rows wanted and the bytes used up after 3, the batch goes on to row 8, unless
  // the most rows come first.
  if (els_left_ <= 0 || (size_left_ <= 0 && min_els_left_ <= 0))
    return true;
  // Without a row, a passed deadline alone sends nothing.
  return seen_one_el_ && current_microtime() >= end_time_;
}

}  // namespace ql
