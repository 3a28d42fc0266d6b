#pragma once
// The secondary index terms: create, drop and rename a table's indexes by name, list them, report how far they are
// built and wait until they are.

#include "base/containers/counted.hpp"
#include "query/compile_scope.hpp"
#include "query/raw_term.hpp"
#include "query/term.hpp"

namespace ql {

// table.index_create(name[, function or blob]) with optional `multi` and `geo`: {"created": 1}. Without a function
// the index is of each document's field named like the index; a blob of index status gives its function and flags.
counted_t<const term_t> make_sindex_create_term(compile_scope_t *scope, const raw_term_t &term);
// table.index_drop(name): {"dropped": 1}.
counted_t<const term_t> make_sindex_drop_term(compile_scope_t *scope, const raw_term_t &term);
// table.index_rename(old, new) with an optional `overwrite`: {"renamed": 1}, or {"renamed": 0} when the names are
// the same; neither name may be the primary key's.
counted_t<const term_t> make_sindex_rename_term(compile_scope_t *scope, const raw_term_t &term);
// table.index_list(): the names of the table's indexes, in order.
counted_t<const term_t> make_sindex_list_term(compile_scope_t *scope, const raw_term_t &term);
// table.index_status(names...): the status object of each index named, or of every index when none is.
counted_t<const term_t> make_sindex_status_term(compile_scope_t *scope, const raw_term_t &term);
// table.index_wait(names...): the same, once every index reported is ready.
counted_t<const term_t> make_sindex_wait_term(compile_scope_t *scope, const raw_term_t &term);

}  // namespace ql
