#pragma once
// The GROUP term, which partitions a sequence into groups keyed by functions of its rows or by an index's values.

#include "base/containers/counted.hpp"
#include "query/compile_scope.hpp"
#include "query/raw_term.hpp"
#include "query/term.hpp"

namespace ql {

// seq.group(f, ...) with optional `index` and `multi`: the stream grouped by the functions' results (a field name
// stands for its getter), followed by the index value under which a table row was read when `index` names a
// secondary index. What comes after works within each group.
counted_t<const term_t> make_group_term(compile_scope_t *scope, const raw_term_t &term);

}  // namespace ql
