/*
 * Walks the pairs of a geometry object once, refusing unknown field names and wrongly typed
 * values, then requires that both `type` and `coordinates` were seen.
 */
#include "datum/pseudo_geometry.hpp"

namespace pseudo {

const char *const geometry_string = "GEOMETRY";

void check_geometry_object(const ql::datum_t &obj) {
  bool has_type = false;
  bool has_coordinates = false;
  for (size_t i = 0; i < obj.obj_size(); ++i) {
    auto pair = obj.get_pair(i);
    if (pair.first == "coordinates") {
      pair.second.check_type(ql::datum_t::R_ARRAY);
      has_coordinates = true;
    } else if (pair.first == "type") {
      pair.second.check_type(ql::datum_t::R_STR);
      has_type = true;
    } else if (pair.first == "crs" || pair.first == ql::datum_t::quql_type_string) {
      // Accepted as they are.
    } else {
      rfail_datum(ql::base_exc_t::QUERY_LOGIC, "Unrecognized field `%s` found in geometry object.",
                  pair.first.to_std().c_str());
    }
  }
  // Asked only after the walk, so an unknown field or a wrong type is reported before a missing
  // one; an empty object fails here on `type`.
  rcheck_datum(has_type, ql::base_exc_t::NON_EXISTENCE, "Field `type` not found in geometry object.");
  rcheck_datum(has_coordinates, ql::base_exc_t::NON_EXISTENCE, "Field `coordinates` not found in geometry object.");
}

}  // namespace pseudo
