#pragma once
// One row of a table that a query may read, replace or watch: the row with a given primary key, or the first row of
// an ordered slice. Each kind reads its row at most once. Errors name the position kept in the selection.

#include "containers/counted.hpp"
#include "qmo_protocol/backtrace_id.hpp"
#include "qmo_protocol/datum.hpp"

namespace ql {

class table_t;

class single_selection_t : public single_threaded_countable_t<single_selection_t> {
 public:
  virtual ~single_selection_t() {}

  // The selected row, read on first use.
  virtual datum_t get() = 0;
  // The position of the term that made the selection.
  virtual backtrace_id_t get_bt() const = 0;
  virtual counted_t<table_t> get_tbl() = 0;
};

}  // namespace ql
