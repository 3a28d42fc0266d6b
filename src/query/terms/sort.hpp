#pragma once
// ORDER_BY with ASC and DESC, which give the direction of one ordering, and DISTINCT. A table with an index is
// ordered or reduced by its read; everything else is read whole and sorted or reduced in memory, bounded by the
// query's array size limit.

#include "base/containers/counted.hpp"
#include "query/compile_scope.hpp"
#include "query/raw_term.hpp"
#include "query/term.hpp"

namespace ql {

counted_t<const term_t> make_orderby_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_asc_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_desc_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_distinct_term(compile_scope_t *scope, const raw_term_t &term);

}  // namespace ql
