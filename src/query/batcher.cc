// The running limits of one batch of a stream.
#include "query/batcher.hpp"

#include <algorithm>
#include <limits>

#include "base/errors.hpp"
#include "datum/serialize_datum.hpp"

namespace ql {

namespace {

constexpr microtime_t no_deadline = std::numeric_limits<microtime_t>::max();

// Sums of times that would pass the largest value mean no deadline.
microtime_t add_capped(microtime_t a, microtime_t b) { return b > no_deadline - a ? no_deadline : a + b; }

int64_t scaled_down(int64_t value, int64_t factor) {
  return value == batchspec_t::no_limit ? value : std::max<int64_t>(value / factor, 1);
}

microtime_t deadline_of(const batchspec_t &spec, microtime_t now) {
  const microtime_t created = spec.get_start_time();
  const microtime_t dur = static_cast<microtime_t>(spec.get_max_dur());
  const microtime_t factor = static_cast<microtime_t>(spec.get_first_scaledown());
  switch (spec.get_batch_type()) {
    case batch_type_t::NORMAL: {
      const microtime_t since_created = now > created ? now - created : 0;
      return std::max(add_capped(created, dur), add_capped(now, since_created));
    }
    case batch_type_t::NORMAL_FIRST:
      return std::max(add_capped(created, dur / factor), add_capped(now, dur / (2 * factor)));
    case batch_type_t::TERMINAL:
    case batch_type_t::SINDEX_CONSTANT:
      return no_deadline;
  }
  unreachable();
}

}  // namespace

batcher_t::batcher_t(const batchspec_t &spec)
    : batch_type_(spec.get_batch_type()),
      saw_element_(false),
      min_elements_left_(spec.get_min_els()),
      elements_left_(spec.get_max_els()),
      bytes_left_(spec.get_max_size()),
      deadline_(deadline_of(spec, batch_clock_now())) {
  if (batch_type_ == batch_type_t::NORMAL_FIRST) {
    const int64_t factor = spec.get_first_scaledown();
    min_elements_left_ = std::max<int64_t>(spec.get_min_els() / factor, 1);
    elements_left_ = scaled_down(spec.get_max_els(), factor);
    bytes_left_ = scaled_down(spec.get_max_size(), factor);
  }
}

void batcher_t::note_el(const datum_t &row) {
  saw_element_ = true;
  elements_left_ -= 1;
  min_elements_left_ -= 1;
  // The size the row takes in the messages that carry the batch, which forward a stored value's bytes as they are
  // instead of walking it again.
  bytes_left_ -= static_cast<int64_t>(datum_serialized_size(row, datum_serialization_check_t::REUSE_BUFFERS));
}

bool batcher_t::batch_is_full(bool skip_deadline) const {
  if (elements_left_ <= 0 || (bytes_left_ <= 0 && min_elements_left_ <= 0))
    return true;
  return !skip_deadline && saw_element_ && batch_clock_now() >= deadline_;
}

microtime_t batcher_t::time_left() const {
  const microtime_t now = batch_clock_now();
  return now >= deadline_ ? 0 : deadline_ - now;
}

}  // namespace ql
