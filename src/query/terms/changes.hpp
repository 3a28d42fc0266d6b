#pragma once
// The CHANGES term, which turns a table read or a selected row into a changefeed.

#include "base/containers/counted.hpp"
#include "query/compile_scope.hpp"
#include "query/raw_term.hpp"
#include "query/term.hpp"

namespace ql {

// seq.changes() or row.changes() with optional `squash`, `changefeed_queue_size`, `include_initial`,
// `include_offsets`, `include_states` and `include_types`: the endless stream of later changes of the rows the
// argument selects, once each table read of it is checked to be followable and subscribed to.
counted_t<const term_t> make_changes_term(compile_scope_t *scope, const raw_term_t &term);

}  // namespace ql
