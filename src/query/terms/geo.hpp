/*
 * Declares one factory for each geospatial term. Each takes the compile scope and the raw term,
 * and returns a counted pointer to a const term_t, so callers depend on the common interface and
 * never on the concrete classes. The signatures are all alike and do not show how many arguments
 * or which options a term accepts: the constructors in the source file state that. Errors in the
 * geometry itself appear later, when the term is evaluated.
 */
#pragma once
// The geospatial terms: POINT, LINE, POLYGON, CIRCLE, GEOJSON, TO_GEOJSON, FILL, POLYGON_SUB, DISTANCE, INTERSECTS,
// INCLUDES, GET_INTERSECTING and GET_NEAREST.

#include "base/containers/counted.hpp"
#include "query/compile_scope.hpp"
#include "query/raw_term.hpp"
#include "query/term.hpp"

namespace ql {

counted_t<const term_t> make_geojson_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_to_geojson_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_point_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_line_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_polygon_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_intersects_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_includes_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_distance_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_circle_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_get_intersecting_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_fill_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_get_nearest_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_polygon_sub_term(compile_scope_t *scope, const raw_term_t &term);

}  // namespace ql
