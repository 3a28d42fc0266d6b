/*
 * Checks that a literal wrapper holds nothing but its type tag and `value`, and defines the texts
 * shared by literal handling.
 */
#include "datum/pseudo_literal.hpp"

namespace pseudo {

const char *const literal_string = "LITERAL";
const char *const value_key = "value";
const char *const stray_literal_message =
    "Stray literal keyword found: literal is only legal inside of the object passed to merge or update and cannot "
    "nest inside other literals.";

// Neither field is required: an object without `value` passes, and the value itself is not
// examined.
void check_literal_object(const ql::datum_t &obj) {
  for (size_t i = 0; i < obj.obj_size(); ++i) {
    auto pair = obj.get_pair(i);
    if (pair.first == ql::datum_t::quql_type_string) {
      r_sanity_check(pair.second.as_str() == literal_string);
    } else if (pair.first != value_key) {
      rfail_datum(ql::base_exc_t::QUERY_LOGIC, "Invalid literal term with illegal key `%s`.",
                  pair.first.to_std().c_str());
    }
  }
}

}  // namespace pseudo
