#pragma once
// The type names of values that COERCE_TO, TYPE_OF and INFO speak of, with their numeric codes: a value kind times
// ten, plus for a datum its datum type ("NUMBER" is 66), and 32 for a selection over an in-memory array.

#include <string>

#include "query/bt_rcheckable.hpp"
#include "query/val.hpp"

namespace ql {

class env_t;

// The value's code: a selection over an array stream is 32, any other the kind times ten plus a datum's type.
int type_code_of(const val_t &value);
// The code of the name, in any case; an unknown name is the QUERY_LOGIC error "Unknown Type: %s" at the target.
int type_code_of_name(const std::string &name, const rcheckable_t *target);
// The name of a code that has one.
std::string type_code_name(int code);
// What TYPE_OF answers: a datum's own type name ("PTYPE<TIME>" for a time), "GROUPED_STREAM" for the output of
// `group`, else the name of the value's code.
std::string type_name_of(env_t *env, const val_t &value);

}  // namespace ql
