#include "query/vector_datum_stream.hpp"

#include <utility>
#include <variant>

#include "query/batcher.hpp"

namespace ql {

vector_datum_stream_t::vector_datum_stream_t(backtrace_id_t bt, std::vector<datum_t> &&rows,
                                             std::optional<changefeed::keyspec_t> &&changespec)
    : eager_datum_stream_t(bt), rows_(std::move(rows)), changespec_(std::move(changespec)) {}

std::vector<changefeed::changespec_t> vector_datum_stream_t::changespecs() {
  rcheck_target(this, changespec_.has_value(), base_exc_t::QUERY_LOGIC, "Cannot call `changes` on this stream.");
  return {changefeed::changespec_t{*changespec_, counted_t<datum_stream_t>(this)}};
}

void vector_datum_stream_t::add_transformation(const transform_spec_t &transform, backtrace_id_t bt) {
  if (changespec_.has_value()) {
    if (auto *range = std::get_if<changefeed::keyspec_t::range_t>(&changespec_->spec))
      range->transforms.push_back(transform);
  }
  eager_datum_stream_t::add_transformation(transform, bt);
}

datum_t vector_datum_stream_t::next_impl() { return index_ < rows_.size() ? rows_[index_++] : datum_t(); }

datum_t vector_datum_stream_t::next(env_t *env, const batchspec_t &batchspec) {
  return transformations().empty() ? next_impl() : eager_datum_stream_t::next(env, batchspec);
}

std::vector<datum_t> vector_datum_stream_t::next_raw_batch(env_t *env, const batchspec_t &batchspec) {
  return fill_batch(
      env, batchspec, [this] { return next_impl(); }, nullptr);
}

}  // namespace ql
