#pragma once
// Stored query terms printed as s-expressions that follow the schema's term types directly, as in
// (get-field (table "t") "a"), (cond (a 1) (true 2)) and (fn (var1) (add var1 1)): a diagnostic form with no
// special names. At most 20 levels of terms are printed, deeper ones as "...".

#include "query/pprint/document.hpp"
#include "query/raw_term.hpp"

namespace pprint {

// The document of the term, for pretty_print. A term of the wrong shape fails with a sanity error.
document_ptr_t pretty_print_as_sexp(const ql::raw_term_t &t);

}  // namespace pprint
