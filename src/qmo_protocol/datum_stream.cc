/*
 * Hands out the rows of a stream one at a time on top of batch reads, and serves an array datum as
 * such a stream. The base class keeps the last fetched batch and a position in it; when the
 * position reaches the end, it asks the subclass for more. Rows waiting in that buffer are unknown
 * to next_batch, so a caller that mixes both ways of reading gets them out of order.
 */
#include "qmo_protocol/datum_stream.hpp"

#include <algorithm>
#include <utility>

#include "qmo_protocol/val.hpp"

namespace ql {

datum_t datum_stream_t::next(env_t *env, const batchspec_t &batchspec) {
  // Also true before the first call, when the batch is empty and the index is 0.
  if (batch_index_ == batch_.size()) {
    batch_ = next_batch(env, batchspec);
    batch_index_ = 0;
    if (batch_.empty()) {
      return datum_t();
    }
  }
  // The row is moved out, which is fine because the index passes each slot once.
  return std::move(batch_[batch_index_++]);
}

array_datum_stream_t::array_datum_stream_t(datum_t array, backtrace_id_t bt)
    : datum_stream_t(bt), array_(std::move(array)) {
  guarantee(array_.get_type() == datum_t::R_ARRAY);
}

datum_t array_datum_stream_t::as_array(env_t *) { return array_; }

std::unique_ptr<val_t> array_datum_stream_t::to_array(env_t *) { return std::make_unique<val_t>(array_, backtrace()); }

std::vector<datum_t> array_datum_stream_t::next_batch(env_t *, const batchspec_t &batchspec) {
  // index_ never exceeds the array's size, so the subtraction cannot wrap. With 10 elements,
  // index_ at 8 and a limit of 5, end is 8 + min(2, 5) = 10.
  const size_t end = index_ + std::min<uint64_t>(array_.arr_size() - index_, batchspec.get_max_els());
  std::vector<datum_t> batch;
  batch.reserve(end - index_);
  for (; index_ < end; ++index_) {
    batch.push_back(array_.get(index_));
  }
  return batch;
}

counted_t<datum_stream_t> as_datum_stream(const datum_t &d, backtrace_id_t bt) {
  if (d.get_type() != datum_t::R_ARRAY) {
    rfail_datum(exc_type_for_datum(d), "Cannot convert %s to SEQUENCE", d.get_type_name().c_str());
  }
  return make_counted<array_datum_stream_t>(d, bt);
}

}  // namespace ql
