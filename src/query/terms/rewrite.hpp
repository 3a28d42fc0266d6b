#pragma once
// The terms that have no evaluation of their own: each is rewritten, when it is compiled, into a tree of other terms
// (UPDATE and DELETE into REPLACE, the joins into nested CONCAT_MAPs, DIFFERENCE into FILTER, SKIP into SLICE,
// WITH_FIELDS into PLUCK over HAS_FIELDS), which is compiled and evaluated in its place.

#include "base/containers/counted.hpp"
#include "query/compile_scope.hpp"
#include "query/raw_term.hpp"
#include "query/term.hpp"

namespace ql {

counted_t<const term_t> make_delete_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_update_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_difference_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_skip_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_with_fields_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_inner_join_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_outer_join_term(compile_scope_t *scope, const raw_term_t &term);

}  // namespace ql
