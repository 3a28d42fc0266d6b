#pragma once
// The terms of ranges of values: BETWEEN (and its older form) restricting a table to a range of index values, the
// sentinels r.minval and r.maxval that bound such ranges, and RANGE, a sequence of consecutive integers.

#include <stdint.h>

#include "base/containers/counted.hpp"
#include "query/compile_scope.hpp"
#include "query/raw_term.hpp"
#include "query/term.hpp"

namespace ql {

// What a null bound of BETWEEN means.
enum class between_null_t : int32_t {
  UNBOUNDED = 0,  // no bound on that side (the older form)
  ERROR = 1,      // a query error
};

// table.between(lower, upper) with optional `index`, `left_bound` (closed by default) and `right_bound` (open by
// default): the slice of the table whose index values lie in that range.
counted_t<const term_t> make_between_deprecated_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_between_term(compile_scope_t *scope, const raw_term_t &term);
// r.minval and r.maxval.
counted_t<const term_t> make_minval_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_maxval_term(compile_scope_t *scope, const raw_term_t &term);
// r.range(), r.range(end), r.range(start, end): the integers from start (0 by default) below end, or without end.
counted_t<const term_t> make_range_term(compile_scope_t *scope, const raw_term_t &term);

}  // namespace ql
