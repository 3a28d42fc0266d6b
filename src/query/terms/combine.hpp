#pragma once
// The terms that combine sequences: UNION of several sequences, EQ_JOIN of a sequence with a table's rows by key, and
// ZIP, which flattens the joined pairs.

#include "base/containers/counted.hpp"
#include "query/compile_scope.hpp"
#include "query/raw_term.hpp"
#include "query/term.hpp"

namespace ql {

// r.union(seq, ...) with optional `interleave`: absent or true, the rows of all inputs as they arrive; false, each
// input after the other; an ordering (a field name, a function, or an array of them), the merge of inputs already
// in that order.
counted_t<const term_t> make_union_term(compile_scope_t *scope, const raw_term_t &term);
// seq.zip(): each {"left": l, "right": r} as the merge of l and r.
counted_t<const term_t> make_zip_term(compile_scope_t *scope, const raw_term_t &term);
// seq.eq_join(key, table) with optional `index` (the primary key by default) and `ordered`: {"left": row, "right":
// match} for each document of the table whose index value equals the row's key.
counted_t<const term_t> make_eq_join_term(compile_scope_t *scope, const raw_term_t &term);

}  // namespace ql
