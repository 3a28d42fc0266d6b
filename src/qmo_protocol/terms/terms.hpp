#pragma once
// The construction functions of the term classes, one per term type (or family of term types), which the term
// registry calls by the raw term's type. Each constructs its class in the compile scope, which checks the term and
// compiles its arguments.

#include "containers/counted.hpp"
#include "qmo_protocol/compile_scope.hpp"
#include "qmo_protocol/raw_term.hpp"
#include "qmo_protocol/term.hpp"

namespace ql {

// Literals and constructors.
counted_t<const term_t> make_datum_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_make_array_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_make_obj_term(compile_scope_t *scope, const raw_term_t &term);

// Variables.
counted_t<const term_t> make_var_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_implicit_var_term(compile_scope_t *scope, const raw_term_t &term);

// Control.
counted_t<const term_t> make_funcall_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_branch_term(compile_scope_t *scope, const raw_term_t &term);

// Errors.
counted_t<const term_t> make_error_term(compile_scope_t *scope, const raw_term_t &term);

// Arrays spliced into argument lists.
counted_t<const term_t> make_args_term(compile_scope_t *scope, const raw_term_t &term);

// Databases and tables.
counted_t<const term_t> make_db_term(compile_scope_t *scope, const raw_term_t &term);

}  // namespace ql
