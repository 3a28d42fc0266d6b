/*
 * Serves rows held in memory as a stream. Converting to an array and reading batches both move
 * rows out from a shared index onwards, so an array made after some batches holds only the
 * remaining rows.
 */
#include "qmo_protocol/vector_datum_stream.hpp"

#include <algorithm>
#include <utility>

#include "qmo_protocol/datum_builder.hpp"
#include "qmo_protocol/env.hpp"
#include "qmo_protocol/val.hpp"

namespace ql {

vector_datum_stream_t::vector_datum_stream_t(backtrace_id_t bt, std::vector<datum_t> &&rows,
                                             std::optional<changefeed::keyspec_t> &&changespec)
    : datum_stream_t(bt), rows_(std::move(rows)), changespec_(std::move(changespec)) {}

std::unique_ptr<val_t> vector_datum_stream_t::to_array(env_t *env) {
  array_builder_t array(env->limits);
  array.reserve(rows_.size() - index_);
  for (; index_ < rows_.size(); ++index_) {
    array.add(std::move(rows_[index_]));
  }
  return std::make_unique<val_t>(std::move(array).to_datum(), backtrace());
}

std::vector<datum_t> vector_datum_stream_t::next_batch(env_t *, const batchspec_t &batchspec) {
  // With 10 rows, index 8 and a limit of 5, the end is 8 + 2 = 10. Once all rows are out the batch
  // is empty.
  const size_t end = index_ + std::min<uint64_t>(rows_.size() - index_, batchspec.get_max_els());
  std::vector<datum_t> batch(std::make_move_iterator(rows_.begin() + index_),
                             std::make_move_iterator(rows_.begin() + end));
  index_ = end;
  return batch;
}

}  // namespace ql
