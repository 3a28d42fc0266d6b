#pragma once
// The one place where term types are turned into compiled terms: the switch from a raw term's type to the class
// that implements it, and the entry through which every term of a query, a function body or a built term is
// compiled, with enough stack for each level of the tree.

#include "base/containers/counted.hpp"
#include "query/compile_scope.hpp"
#include "query/raw_term.hpp"
#include "query/term.hpp"

namespace ql {

// The term of the raw term's type, constructed (and so checked, its arguments compiled) in the scope. A term type
// whose class this server does not have yet fails the query with a logic error naming it.
counted_t<const term_t> compile_term(compile_scope_t *scope, const raw_term_t &t);

// compile_term with at least compile_stack_margin bytes of stack free.
counted_t<const term_t> compile_term_tree(compile_scope_t *scope, const raw_term_t &t);

}  // namespace ql
