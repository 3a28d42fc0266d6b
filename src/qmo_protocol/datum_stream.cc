#include "qmo_protocol/datum_stream.hpp"

#include <algorithm>
#include <utility>

#include "qmo_protocol/val.hpp"

namespace ql {

array_datum_stream_t::array_datum_stream_t(datum_t array, backtrace_id_t bt)
    : datum_stream_t(bt), array_(std::move(array)) {
  guarantee(array_.get_type() == datum_t::R_ARRAY);
}

datum_t array_datum_stream_t::as_array(env_t *) { return array_; }

std::unique_ptr<val_t> array_datum_stream_t::to_array(env_t *) { return std::make_unique<val_t>(array_, backtrace()); }

bool array_datum_stream_t::is_exhausted() const { return index_ >= array_.arr_size(); }

std::vector<datum_t> array_datum_stream_t::next_batch(env_t *, const batchspec_t &batchspec) {
  int64_t max_els = batchspec.max_els();
  if (batchspec.get_batch_type() == batch_type_t::NORMAL_FIRST && max_els != batchspec_t::no_limit)
    max_els = std::max<int64_t>(max_els / batchspec.first_scaledown_factor(), 1);
  const size_t remaining = array_.arr_size() - std::min(index_, array_.arr_size());
  const size_t end = index_ + static_cast<size_t>(std::min<uint64_t>(remaining, static_cast<uint64_t>(max_els)));
  std::vector<datum_t> batch;
  batch.reserve(end - index_);
  for (; index_ < end; ++index_) batch.push_back(array_.get(index_));
  return batch;
}

counted_t<datum_stream_t> as_datum_stream(const datum_t &d, backtrace_id_t bt) {
  if (d.get_type() != datum_t::R_ARRAY) {
    rfail_datum(exc_type_for_datum(d), "Cannot convert %s to SEQUENCE", d.get_type_name().c_str());
  }
  return make_counted<array_datum_stream_t>(d, bt);
}

}  // namespace ql
