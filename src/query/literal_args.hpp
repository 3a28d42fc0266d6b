#pragma once
// The walked forms of a MAKE_ARRAY whose arguments are a long run of bare literals, and of an array held as a datum
// (see term_walker.hpp): [2, arguments, first back-trace id, back-trace id] with the literals themselves, and
// [1, [], address, back-trace id] or [2, [], address, first back-trace id, back-trace id] with the address of the
// held datum. The element at index i of either MAKE_ARRAY is a DATUM term of id first + i, or 0 when the first is 0.

#include <rapidjson/document.h>
#include <stddef.h>

#include "datum/backtrace_id.hpp"
#include "datum/datum.hpp"
#include "query/raw_term.hpp"

namespace ql {

// The datum a walked term holds its array in, or null.
const datum_t *held_literal_array(const rapidjson::Value &term);
// Whether the walked term is a MAKE_ARRAY of bare or held literals.
bool has_literal_args(const rapidjson::Value &term);
bool has_literal_args(const raw_term_t &term);
// The back-trace id of element `index` of such a term.
backtrace_id_t literal_arg_bt(const rapidjson::Value &term, size_t index);
// Their values as one array datum, read unlimited in the latest version as each element's own datum would be.
datum_t literal_args_datum(const raw_term_t &term);

}  // namespace ql
