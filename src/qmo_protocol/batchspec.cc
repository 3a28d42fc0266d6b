/*
 * Builds the limits of a batch and derives narrower ones from them. The constructor checks the row
 * limits, while capped_at edits a copy directly and so has to keep the least rows within the most
 * rows itself.
 */
#include "qmo_protocol/batchspec.hpp"

#include <algorithm>
#include <limits>

#include "errors.hpp"

namespace ql {

batchspec_t::batchspec_t(batch_type_t batch_type, int64_t min_els, int64_t max_els, int64_t max_size,
                         int64_t first_scaledown, int64_t max_dur, microtime_t start_time)
    : batch_type_(batch_type),
      min_els_(min_els),
      max_els_(max_els),
      max_size_(max_size),
      first_scaledown_(first_scaledown),
      max_dur_(max_dur),
      start_time_(start_time) {
  guarantee(min_els_ >= 0 && min_els_ <= max_els_ && max_els_ > 0);
}

batchspec_t batchspec_t::all() {
  const int64_t unlimited = std::numeric_limits<int64_t>::max();
  // The zero duration sets no deadline, since batcher_t ignores it for TERMINAL.
  return batchspec_t(batch_type_t::TERMINAL, 0, unlimited, unlimited, 1, 0, current_microtime());
}

batchspec_t batchspec_t::capped_at(int64_t max_els) const {
  guarantee(max_els > 0);
  batchspec_t out = *this;
  out.max_els_ = std::min(max_els_, max_els);
  // Limits of 8 to 100 rows capped at 5 become 5 to 5; without this the least would exceed the
  // most.
  out.min_els_ = std::min(min_els_, out.max_els_);
  return out;
}

}  // namespace ql
