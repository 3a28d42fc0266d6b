#pragma once
// One row of a table that a query may read, replace or watch: the row with a given primary key, or the first row of
// an ordered slice. Each kind reads its row at most once and writes it as a batch of one row through its table.
// Errors name the position kept in the selection.

#include <string>

#include "base/containers/counted.hpp"
#include "datum/backtrace_id.hpp"
#include "datum/datum.hpp"
#include "query/changefeed_keyspec.hpp"
#include "query/shard_settings.hpp"
#include "query/write_results.hpp"

namespace ql {

class env_t;
class func_t;
class table_slice_t;
class table_t;

class single_selection_t : public single_threaded_countable_t<single_selection_t> {
 public:
  // The row with the key, read when first asked for.
  static counted_t<single_selection_t> from_key(env_t *env, backtrace_id_t bt, counted_t<table_t> table, datum_t key);
  // A row already read from the table; it must hold its primary key.
  static counted_t<single_selection_t> from_row(env_t *env, backtrace_id_t bt, counted_t<table_t> table, datum_t row);
  // The first row of the ordered slice; reading an empty slice raises the message.
  static counted_t<single_selection_t> from_slice(env_t *env, backtrace_id_t bt, counted_t<table_slice_t> slice,
                                                  std::string err);

  virtual ~single_selection_t() {}

  // The selected row, read on first use.
  virtual datum_t get() = 0;
  // Writes what the function makes of the row; the write result.
  virtual datum_t replace(counted_t<const func_t> f, bool nondeterministic_replacements_ok,
                          durability_choice_t durability, return_changes_t return_changes) = 0;
  // The position of the term that made the selection.
  virtual backtrace_id_t get_bt() const = 0;
  // What a changefeed on the selection watches.
  virtual changefeed::keyspec_t get_spec() const = 0;
  virtual counted_t<table_t> get_tbl() = 0;
};

}  // namespace ql
