#pragma once
// What the query fuzz targets do with a term that a reader accepted, as a server would go on with it: compile it
// (a query error is the expected answer to a term that does not compile), evaluate a tree of plain values, and
// write it in wire form and read it back unchanged.

#include <string>

#include "query/raw_term.hpp"

namespace fuzz {

// Compiles the term with nothing visible and, when every node of the tree is a DATUM, MAKE_ARRAY or MAKE_OBJ term,
// evaluates it. Query errors of either step are answers; anything else is a fault. Returns whether it compiled:
// only a compiled term is ever sent on, so only such a term must survive the wire.
bool compile_and_evaluate(const ql::raw_term_t &term);

// The term's wire bytes, which must read back into a term whose wire bytes are the same. Returns those bytes.
std::string check_term_wire_round_trip(const ql::raw_term_t &term);

}  // namespace fuzz
