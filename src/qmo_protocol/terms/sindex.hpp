#pragma once
// The secondary index terms that change a table's indexes by name: drop one, rename one.

#include "containers/counted.hpp"
#include "qmo_protocol/compile_scope.hpp"
#include "qmo_protocol/raw_term.hpp"
#include "qmo_protocol/term.hpp"

namespace ql {

// table.index_drop(name): {"dropped": 1}.
counted_t<const term_t> make_sindex_drop_term(compile_scope_t *scope, const raw_term_t &term);
// table.index_rename(old, new) with an optional `overwrite`: {"renamed": 1}, or {"renamed": 0} when the names are
// the same; neither name may be the primary key's.
counted_t<const term_t> make_sindex_rename_term(compile_scope_t *scope, const raw_term_t &term);

}  // namespace ql
