#pragma once
// The eq_join term: for each row of the left sequence, {"left": row, "right": match} for every document of a table
// whose value in an index (by default the primary key) equals a key computed from the row. The keys of a whole left
// batch are looked up with one table reader; ordered, one left row at a time so that the joins keep its order. Rows
// whose key is missing or null join nothing.

#include <map>
#include <memory>
#include <vector>

#include "datum/datum_string.hpp"
#include "query/eager_datum_stream.hpp"
#include "query/func.hpp"
#include "query/reader.hpp"
#include "query/table.hpp"

namespace ql {

class eq_join_datum_stream_t : public eager_datum_stream_t {
 public:
  eq_join_datum_stream_t(counted_t<datum_stream_t> &&stream, counted_t<table_t> &&table, datum_string_t &&index,
                         counted_t<const func_t> &&func, bool ordered, backtrace_id_t bt);

  bool is_array() const override { return left_is_array_; }
  bool is_exhausted() const override;
  feed_type_t cfeed_type() const override { return left_cfeed_type_; }
  bool is_infinite() const override { return left_is_infinite_; }

 private:
  std::vector<datum_t> next_raw_batch(env_t *env, const batchspec_t &batchspec) override;
  // Reads the next left batch and starts a reader of the table rows that match its keys; false at the left end.
  bool start_lookup_cycle(env_t *env, const batchspec_t &left_spec);

  counted_t<datum_stream_t> stream_;
  std::unique_ptr<reader_t> lookup_reader_;
  // Matches read and not yet joined, taken from the back.
  std::vector<rget_item_t> pending_items_;
  counted_t<table_t> table_;
  datum_string_t index_;
  // The left rows of the current lookup cycle by key, rows of one key in their order.
  std::multimap<datum_t, datum_t> left_rows_by_key_;
  counted_t<const func_t> func_;
  bool ordered_;
  bool left_is_array_;
  bool left_is_infinite_;
  feed_type_t left_cfeed_type_;
};

}  // namespace ql
