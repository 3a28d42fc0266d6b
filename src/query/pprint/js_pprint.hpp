#pragma once
// Stored query terms printed as in the JavaScript driver's notation: top-level functions with "r." in front,
// methods chained with dots on their first argument, functions as function blocks, as in
// r.table("t").filter(function (var1) { return r.gt(var1, 5); }).count(). At most 15 levels of terms are printed,
// deeper ones as "...". Functions described to users are printed at 80 columns, running queries in the jobs table
// at 89.

#include "query/pprint/document.hpp"
#include "query/raw_term.hpp"

namespace pprint {

// The document of the term, for pretty_print. A term of the wrong shape fails with a sanity error.
document_ptr_t pretty_print_as_js(const ql::raw_term_t &t);

// The same with "<hidden>" in place of the value under every "password" key (of objects, datum objects,
// r.object's arguments and options), for the texts that others than the query's sender read: the jobs table.
document_ptr_t pretty_print_as_js_hiding_passwords(const ql::raw_term_t &t);

}  // namespace pprint
