// The reader over rows in memory.
#include "query/vector_reader.hpp"

#include <utility>

#include "datum/error.hpp"

namespace ql {

void vector_reader_t::add_transformation(const transform_spec_t &) { r_sanity_check(false); }

bool vector_reader_t::add_stamp(const changefeed_stamp_t &) { r_sanity_check(false); }

std::optional<active_state_t> vector_reader_t::get_active_state() { r_sanity_check(false); }

void vector_reader_t::accumulate(env_t *, eager_acc_t *, const terminal_spec_t &) { r_sanity_check(false); }

void vector_reader_t::accumulate_all(env_t *, eager_acc_t *) { r_sanity_check(false); }

std::vector<datum_t> vector_reader_t::next_batch(env_t *, const batchspec_t &) {
  r_sanity_check(!finished_);
  finished_ = true;
  return std::move(rows_);
}

std::vector<rget_item_t> vector_reader_t::next_item_batch(env_t *, const batchspec_t &) {
  r_sanity_check(!finished_);
  finished_ = true;
  std::vector<rget_item_t> items;
  items.reserve(rows_.size());
  for (datum_t &row : rows_) {
    items.emplace_back(store_key_t(), datum_t(), std::move(row));
  }
  rows_.clear();
  return items;
}

changefeed::keyspec_t vector_reader_t::changefeed_keyspec() const { r_sanity_check(false); }

}  // namespace ql
