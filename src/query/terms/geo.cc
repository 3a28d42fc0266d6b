// The geospatial terms: geometry values made from points, GeoJSON and circles, converted back to GeoJSON, measured,
// tested for intersection and inclusion, and tables read through geospatial indexes. Geometry errors become
// QUERY_LOGIC errors with their text unchanged, at the term.

#include "query/terms/geo.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "datum/datum_builder.hpp"
#include "datum/pseudo_geometry.hpp"
#include "geo/distances.hpp"
#include "geo/geodesic.hpp"
#include "geo/geojson.hpp"
#include "geo/intersection.hpp"
#include "query/datum_stream.hpp"
#include "query/env.hpp"
#include "query/op.hpp"
#include "query/table.hpp"
#include "query/terms/db_admin.hpp"
#include "query/terms/obj_or_seq.hpp"

namespace ql {

namespace {

// The ellipsoids that a `geo_system` name can select, each given as equator radius and flattening.
// The WGS84 radius is in metres, so lengths worked out on it are metres too.
const ellipsoid_spec_t wgs84_ellipsoid(6378137, 1 / 298.257223563);
// A perfect sphere of radius 1. The terms below still treat lengths on it as metres: half a great
// circle measures about 3.14159 with the default unit, and a given `unit` is converted from that
// figure.
const ellipsoid_spec_t unit_sphere_ellipsoid(1, 0);

// Base of the terms that may run into a geometry error. A subclass writes eval_geo and lets
// geo_exception_t escape; eval_impl catches it and raises the query error at the term, so no
// subclass needs a handler of its own.
class geo_term_t : public op_term_t {
 public:
  geo_term_t(compile_scope_t *scope, const raw_term_t &term, argspec_t argspec, optargspec_t optargspec)
      : op_term_t(scope, term, argspec, std::move(optargspec)) {}

  // std::min keeps the smaller of the two levels: the answer never rises above one_server, and a
  // lower one from op_term_t stands. point_term_t overrides this to drop the cap.
  deterministic_t is_deterministic() const override {
    return std::min(op_term_t::is_deterministic(), deterministic_t::one_server);
  }

 protected:
  // The subclass's evaluation. Arguments are evaluated inside it too, so a geo_exception_t that
  // escapes from one of them is also reported at this term.
  virtual std::unique_ptr<val_t> eval_geo(eval_scope_t *scope, eval_args_t *args, eval_flags_t flags) const = 0;

 private:
  // Final, so that a subclass cannot replace the translation by accident: it has to go through
  // eval_geo.
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t flags) const final {
    try {
      return eval_geo(scope, args, flags);
    } catch (const geo_exception_t &e) {
      // The text is passed as an argument and not as the format, so a percent sign in it is
      // printed as it stands.
      rfail_target(this, base_exc_t::QUERY_LOGIC, "%s", e.what());
    }
    // Control never gets here: the try block returns or throws, and the handler throws.
    unreachable();
  }
};

// The counterpart of geo_term_t for terms whose first argument may be one object or a sequence.
// They need obj_or_seq_op_term_t as their base, so the error translation and the one_server cap
// are repeated here. Subclasses write obj_eval_geo, which is given the object already evaluated
// and fetches only argument 1 itself.
class geo_obj_or_seq_op_term_t : public obj_or_seq_op_term_t {
 public:
  geo_obj_or_seq_op_term_t(compile_scope_t *scope, const raw_term_t &term)
      : obj_or_seq_op_term_t(scope, term, element_mode_t::FILTER_ELEMENTS, argspec_t(2), {pseudo::geometry_string}) {}

  deterministic_t is_deterministic() const override {
    return std::min(op_term_t::is_deterministic(), deterministic_t::one_server);
  }

 protected:
  // `object` arrives without a check that it is a geometry. An override must call check_is_ptype
  // before it reads the object as one, as both subclasses below do.
  virtual std::unique_ptr<val_t> obj_eval_geo(eval_scope_t *scope, eval_args_t *args,
                                              const datum_t &object) const = 0;

 private:
  // Final for the same reason as geo_term_t::eval_impl: geometry errors are turned into query
  // errors in one place.
  std::unique_ptr<val_t> eval_on_object(eval_scope_t *scope, eval_args_t *args,
                                        const datum_t &object) const final {
    try {
      return obj_eval_geo(scope, args, object);
    } catch (const geo_exception_t &e) {
      rfail_target(this, base_exc_t::QUERY_LOGIC, "%s", e.what());
    }
    unreachable();
  }
};

// Reads `geo_system` as a name or as an object with its own `a` and `f`. The object {a: 1, f: 0}
// gives the same ellipsoid as "unit_sphere". Errors about the values are raised at the optional
// argument, not at the whole term.
ellipsoid_spec_t read_geo_system_optarg(eval_scope_t *scope, eval_args_t *args) {
  const std::unique_ptr<val_t> v = args->optarg(scope, "geo_system");
  if (!v)
    return wgs84_ellipsoid;
  const datum_t d = v->as_datum();
  // The object form is tested first, because what follows reads the value as a string.
  if (d.get_type() == datum_t::R_OBJECT) {
    const double a = d.get_field("a").as_num();
    const double f = d.get_field("f").as_num();
    rcheck_target(v.get(), a > 0, base_exc_t::QUERY_LOGIC, "The equator radius `a` must be positive.");
    // The polar radius is a * (1 - f): f = 0 is a sphere, and f = 1 would leave a polar radius of
    // zero, so 1 itself is refused.
    rcheck_target(v.get(), f >= 0 && f < 1, base_exc_t::QUERY_LOGIC, "The flattening `f` must be in the range [0, 1).");
    return ellipsoid_spec_t(a, f);
  }
  const std::string name = v->as_str().to_std();
  // Names are compared exactly, so "wgs84" in lower case is not recognized.
  if (name == "WGS84")
    return wgs84_ellipsoid;
  if (name == "unit_sphere")
    return unit_sphere_ellipsoid;
  rfail_target(v.get(), base_exc_t::QUERY_LOGIC,
               "Unrecognized geo system \"%s\" (valid options: \"WGS84\", \"unit_sphere\").", name.c_str());
  unreachable();
}

// The unit of the lengths the user gives and gets back, metres when absent. The geometry functions
// work in metres, so callers convert on the way in (circle, get_nearest) or on the way out
// (distance).
distance_unit_t read_unit_optarg(eval_scope_t *scope, eval_args_t *args) {
  const std::unique_ptr<val_t> v = args->optarg(scope, "unit");
  return v ? parse_distance_unit(v->as_str().to_std()) : distance_unit_t::METER;
}

// A Point geometry or a [longitude, latitude] pair.
lat_lon_point_t parse_point_argument(const val_t &arg) {
  // The geometry test comes first; whatever is not a geometry is then read as an array, and its
  // size is checked before its elements are fetched.
  const datum_t d = arg.as_datum();
  if (d.is_ptype(pseudo::geometry_string))
    return geo_position_from_geojson(d);
  rcheck_target(&arg, d.arr_size() == 2, base_exc_t::QUERY_LOGIC,
                "Expected point coordinate pair.  Got %zu element array instead of a 2 element one.", d.arr_size());
  // The pair's own order is kept, longitude first, as in point_term_t: [-122.4, 37.8] is longitude
  // -122.4 and latitude 37.8.
  return lat_lon_point_t(d.get(0).as_num(), d.get(1).as_num());
}

// Reads all the arguments as points, in argument order, which becomes the order of the vertices in
// the line or polygon built from them.
geo_position_list_t collect_point_arguments(eval_scope_t *scope, eval_args_t *args) {
  geo_position_list_t points;
  points.reserve(args->num_args());
  for (size_t i = 0; i < args->num_args(); ++i)
    points.push_back(parse_point_argument(*args->arg(scope, i)));
  return points;
}

// The argument as a Polygon with one ring.
datum_t check_polygon_argument(const val_t &arg) {
  // as_ptype comes first, so the fields below are read only from a geometry.
  const datum_t polygon = arg.as_ptype(pseudo::geometry_string);
  const std::string type = polygon.get_field("type").as_str().to_std();
  rcheck_target(&arg, type == "Polygon", base_exc_t::QUERY_LOGIC, "Expected a Polygon but found a %s.",
                type.c_str());
  // In GeoJSON the first ring is the shell and later ones are holes. The test also lets through a
  // polygon with no rings at all, so a caller must look at the count before it takes ring 0.
  rcheck_target(&arg, polygon.get_field("coordinates").arr_size() <= 1, base_exc_t::QUERY_LOGIC,
                "Expected a Polygon with only an outer shell.  This one has holes.");
  return polygon;
}

// The built geometry, checked as a user's GeoJSON would be.
std::unique_ptr<val_t> checked_geometry(const term_t *term, datum_t geometry) {
  // Validation comes before the value is wrapped, so a malformed shape is never returned. Callers
  // run inside eval_geo, where a geo_exception_t is translated.
  validate_geojson(geometry);
  return term->datum_val(std::move(geometry));
}

// Turns a plain GeoJSON object into a geometry value by adding the type marker that as_ptype and
// is_ptype look for. The coordinates are kept as the user wrote them.
class geojson_term_t : public geo_term_t {
 public:
  geojson_term_t(compile_scope_t *scope, const raw_term_t &term)
      : geo_term_t(scope, term, argspec_t(1), optargspec_t({})) {}
  const char *name() const override { return "geojson"; }

 private:
  std::unique_ptr<val_t> eval_geo(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    const datum_t geojson = args->arg(scope, 0)->as_datum();
    validate_geojson(geojson);
    object_builder_t builder(geojson);
    // `add` returns true when the key was already there, hence the negation. An object that
    // already carries the marker, such as the result of another geojson term, is refused and not
    // tagged twice.
    rcheck_target(this, !builder.add(datum_t::quql_type_string, datum_t(pseudo::geometry_string)),
                  base_exc_t::QUERY_LOGIC, "GeoJSON object already had a $quql_type$ field.");
    // `bbox` is an optional GeoJSON member. It is dropped from the value, so to_geojson does not
    // give it back.
    builder.delete_field("bbox");
    return datum_val(std::move(builder).to_datum());
  }
};

// The reverse of geojson_term_t: it removes the marker and leaves the other fields alone. It does
// no geometry, so it derives from op_term_t directly and has neither the error translation nor the
// one_server cap.
class to_geojson_term_t : public op_term_t {
 public:
  to_geojson_term_t(compile_scope_t *scope, const raw_term_t &term)
      : op_term_t(scope, term, argspec_t(1), optargspec_t({})) {}
  const char *name() const override { return "to_geojson"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    object_builder_t builder(args->arg(scope, 0)->as_ptype(pseudo::geometry_string));
    builder.delete_field(datum_t::quql_type_string);
    return datum_val(std::move(builder).to_datum());
  }
};

class point_term_t : public geo_term_t {
 public:
  point_term_t(compile_scope_t *scope, const raw_term_t &term)
      : geo_term_t(scope, term, argspec_t(2), optargspec_t({})) {}
  const char *name() const override { return "point"; }
  // Lifts the cap set by geo_term_t: a point is put together from two given numbers, with no
  // geodesic calculation.
  deterministic_t is_deterministic() const override { return op_term_t::is_deterministic(); }

 private:
  std::unique_ptr<val_t> eval_geo(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    // Separate statements fix the order of evaluation, longitude before latitude; as two arguments
    // of one call they could be evaluated in either order.
    const double lon = args->arg(scope, 0)->as_num();
    const double lat = args->arg(scope, 1)->as_num();
    return checked_geometry(this, make_geo_point(geo_position_t(lon, lat), scope->env->limits));
  }
};

// Takes two or more points; -1 in the argspec means no upper bound. The array limit in `limits` is
// handed to make_geo_line.
class line_term_t : public geo_term_t {
 public:
  line_term_t(compile_scope_t *scope, const raw_term_t &term)
      : geo_term_t(scope, term, argspec_t(2, -1), optargspec_t({})) {}
  const char *name() const override { return "line"; }

 private:
  std::unique_ptr<val_t> eval_geo(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    return checked_geometry(this, make_geo_line(collect_point_arguments(scope, args), scope->env->limits));
  }
};

// Like line_term_t, but with at least three points, the fewest that can enclose an area. The
// result is validated because a count alone does not make a ring valid: its edges may cross.
class polygon_term_t : public geo_term_t {
 public:
  polygon_term_t(compile_scope_t *scope, const raw_term_t &term)
      : geo_term_t(scope, term, argspec_t(3, -1), optargspec_t({})) {}
  const char *name() const override { return "polygon"; }

 private:
  std::unique_ptr<val_t> eval_geo(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    return checked_geometry(this, make_geo_polygon(collect_point_arguments(scope, args), scope->env->limits));
  }
};

// Reuses the points of a line as the shell of a polygon. The result is validated afresh, since a
// good line may be a bad polygon: one with two points encloses nothing.
class fill_term_t : public geo_term_t {
 public:
  fill_term_t(compile_scope_t *scope, const raw_term_t &term)
      : geo_term_t(scope, term, argspec_t(1), optargspec_t({})) {}
  const char *name() const override { return "fill"; }

 private:
  std::unique_ptr<val_t> eval_geo(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    const datum_t line = args->arg(scope, 0)->as_ptype(pseudo::geometry_string);
    return checked_geometry(this, make_geo_polygon(geo_position_list_from_geojson(line), scope->env->limits));
  }
};

// Approximates a circle by a ring of points around the center, returned as a polygon or, with
// `fill` false, as a line along the edge.
class circle_term_t : public geo_term_t {
 public:
  circle_term_t(compile_scope_t *scope, const raw_term_t &term)
      : geo_term_t(scope, term, argspec_t(2), optargspec_t({"geo_system", "unit", "fill", "num_vertices"})) {}
  const char *name() const override { return "circle"; }

 private:
  std::unique_ptr<val_t> eval_geo(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    // Both arguments are evaluated here but converted only after the options are read, so a bad
    // option is reported before a center or radius of the wrong type.
    const std::unique_ptr<val_t> center_arg = args->arg(scope, 0);
    const std::unique_ptr<val_t> radius_arg = args->arg(scope, 1);
    bool fill = true;
    if (const std::unique_ptr<val_t> v = args->optarg(scope, "fill"))
      fill = v->as_bool();
    unsigned int num_vertices = 32;
    if (const std::unique_ptr<val_t> v = args->optarg(scope, "num_vertices")) {
      const size_t count = size_from_val(*v);
      // Zero is refused here, before make_circle_ring is asked for a ring without vertices.
      rcheck_target(v.get(), count != 0, base_exc_t::QUERY_LOGIC, "num_vertices must be positive.");
      // The ring holds one point more than the count: a count the array limit refuses is refused before any of
      // it is allocated.
      const size_t limit = scope->env->limits.array_size_limit();
      // Strictly less, to leave room for the extra point: with a limit of 100000, a count of 99999
      // gives 100000 points and passes, while 100000 would give 100001 and is refused.
      rcheck_target(v.get(), count < limit, base_exc_t::RESOURCE_LIMIT, "Array over size limit `%zu`.", limit);
      num_vertices = static_cast<unsigned int>(count);
    }
    const ellipsoid_spec_t e = read_geo_system_optarg(scope, args);
    const distance_unit_t unit = read_unit_optarg(scope, args);
    const lat_lon_point_t center = parse_point_argument(*center_arg);
    // The ellipsoid's radius is in metres, so the circle's must be too: 2 kilometres become 2000.
    const double radius = convert_distance_unit(radius_arg->as_num(), unit, distance_unit_t::METER);
    geo_position_list_t ring = make_circle_ring(center, radius, num_vertices, e);
    const configured_limits_t &limits = scope->env->limits;
    return checked_geometry(this, fill ? make_geo_polygon(ring, limits) : make_geo_line(ring, limits));
  }
};

// Measures from a point to any geometry, so one of the two arguments must be a Point. They may
// come in either order.
class distance_term_t : public geo_term_t {
 public:
  distance_term_t(compile_scope_t *scope, const raw_term_t &term)
      : geo_term_t(scope, term, argspec_t(2), optargspec_t({"geo_system", "unit"})) {}
  const char *name() const override { return "distance"; }

 private:
  std::unique_ptr<val_t> eval_geo(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    const std::unique_ptr<val_t> a = args->arg(scope, 0);
    const std::unique_ptr<val_t> b = args->arg(scope, 1);
    const ellipsoid_spec_t e = read_geo_system_optarg(scope, args);
    const distance_unit_t unit = read_unit_optarg(scope, args);
    const datum_t ga = a->as_ptype(pseudo::geometry_string);
    const datum_t gb = b->as_ptype(pseudo::geometry_string);
    // If the first argument is a Point it is the one measured from, even when both are. Otherwise
    // the second takes that role, and point_from_geojson receives it whatever its type is.
    const bool a_is_point = ga.get_field("type").as_str() == "Point";
    const datum_t &point = a_is_point ? ga : gb;
    const datum_t &other = a_is_point ? gb : ga;
    const double meters = geodesic_distance(*point_from_geojson(point), other, e);
    // The distance is in metres until this step: 1500 becomes 1.5 when the unit is kilometres.
    return datum_val(datum_t(convert_distance_unit(meters, distance_unit_t::METER, unit)));
  }
};

// Cuts a hole by adding the second polygon's shell to the first one's rings. Both arguments must
// be free of holes, and the result has two rings, so it cannot be an argument of another
// polygon_sub.
class polygon_sub_term_t : public geo_term_t {
 public:
  polygon_sub_term_t(compile_scope_t *scope, const raw_term_t &term)
      : geo_term_t(scope, term, argspec_t(2), optargspec_t({})) {}
  const char *name() const override { return "polygon_sub"; }

 private:
  std::unique_ptr<val_t> eval_geo(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    const datum_t outer = check_polygon_argument(*args->arg(scope, 0));
    const datum_t inner = check_polygon_argument(*args->arg(scope, 1));
    // A hole must lie inside the shell. This is checked before the rings are joined, so the user
    // reads about containment and not about a malformed polygon.
    rcheck_target(this, geojson_includes(*polygon_from_geojson(outer), inner), base_exc_t::QUERY_LOGIC,
                  "The second argument to `polygon_sub` is not contained in the first one.");
    // Coordinates [A] and [B] become [A, B]: ring A stays the shell, and B, now second, is read as
    // a hole.
    array_builder_t rings(outer.get_field("coordinates"), scope->env->limits);
    const datum_t inner_rings = inner.get_field("coordinates");
    if (inner_rings.arr_size() != 0)
      rings.add(inner_rings.get(0));
    // The builder starts from the outer polygon, so the type marker and the "Polygon" type carry
    // over and only the coordinates are replaced.
    object_builder_t builder(outer);
    builder.overwrite("coordinates", std::move(rings).to_datum());
    return checked_geometry(this, std::move(builder).to_datum());
  }
};

// True when the two geometries share some point. Any geometry type is let through on both sides,
// unlike in includes_term_t.
class intersects_term_t : public geo_obj_or_seq_op_term_t {
 public:
  using geo_obj_or_seq_op_term_t::geo_obj_or_seq_op_term_t;
  const char *name() const override { return "intersects"; }

 private:
  std::unique_ptr<val_t> obj_eval_geo(eval_scope_t *scope, eval_args_t *args, const datum_t &object) const override {
    // The other geometry is fetched on each call, that is, once for each object tested.
    const datum_t other = args->arg(scope, 1)->as_ptype(pseudo::geometry_string);
    object.check_is_ptype(pseudo::geometry_string);
    return datum_val(datum_t::boolean(geojson_intersects(object, other)));
  }
};

// The object is the container and argument 1 the thing contained, so swapping them changes the
// answer. On a sequence the elements are the containers.
class includes_term_t : public geo_obj_or_seq_op_term_t {
 public:
  using geo_obj_or_seq_op_term_t::geo_obj_or_seq_op_term_t;
  const char *name() const override { return "includes"; }

 private:
  std::unique_ptr<val_t> obj_eval_geo(eval_scope_t *scope, eval_args_t *args, const datum_t &object) const override {
    // Checked before polygon_from_geojson, which expects a geometry.
    object.check_is_ptype(pseudo::geometry_string);
    const std::unique_ptr<geo::S2Polygon> polygon = polygon_from_geojson(object);
    const datum_t other = args->arg(scope, 1)->as_ptype(pseudo::geometry_string);
    return datum_val(datum_t::boolean(geojson_includes(*polygon, other)));
  }
};

// The index optional argument of a geospatial table read: given, and not the primary key.
std::string geo_index_name(const term_t *term, eval_scope_t *scope, eval_args_t *args, const table_t &table,
                           const char *what) {
  const std::unique_ptr<val_t> index = args->optarg(scope, "index");
  // Must come before the name is read, since an absent option is a null pointer. The error is
  // raised at the term because there is no option to point at; `what` is the term's name for the
  // messages.
  rcheck_target(term, index != nullptr, base_exc_t::QUERY_LOGIC, "%s requires an index argument.", what);
  const std::string name = index->as_str().to_std();
  rcheck_target(term, name != table.get_pkey(), base_exc_t::QUERY_LOGIC, "%s cannot use the primary index.", what);
  return name;
}

// Returns a selection, the rows together with their table, where get_nearest_term_t returns a
// plain datum.
class get_intersecting_term_t : public geo_term_t {
 public:
  get_intersecting_term_t(compile_scope_t *scope, const raw_term_t &term)
      : geo_term_t(scope, term, argspec_t(2), optargspec_t({"index"})) {}
  const char *name() const override { return "get_intersecting"; }

 private:
  std::unique_ptr<val_t> eval_geo(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    counted_t<table_t> table = args->arg(scope, 0)->as_table();
    const std::unique_ptr<val_t> query = args->arg(scope, 1);
    const std::string index = geo_index_name(this, scope, args, *table, "get_intersecting");
    const datum_t geometry = query->as_ptype(pseudo::geometry_string);
    // The table is used here and moved away in the next statement, so the two cannot change
    // places.
    counted_t<datum_stream_t> rows = table->get_intersecting(scope->env, geometry, index, this);
    return std::make_unique<val_t>(make_counted<selection_t>(std::move(table), std::move(rows)), backtrace());
  }
};

// Finds the rows nearest to a point, bounded by distance and by number. Both bounds have defaults,
// so a call with only an index is still limited.
class get_nearest_term_t : public geo_term_t {
 public:
  get_nearest_term_t(compile_scope_t *scope, const raw_term_t &term)
      : geo_term_t(scope, term, argspec_t(2),
                   optargspec_t({"index", "max_results", "max_dist", "geo_system", "unit"})) {}
  const char *name() const override { return "get_nearest"; }

 private:
  std::unique_ptr<val_t> eval_geo(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    counted_t<table_t> table = args->arg(scope, 0)->as_table();
    const std::unique_ptr<val_t> center_arg = args->arg(scope, 1);
    const std::string index = geo_index_name(this, scope, args, *table, "get_nearest");
    const lat_lon_point_t center = parse_point_argument(*center_arg);
    const ellipsoid_spec_t e = read_geo_system_optarg(scope, args);
    const distance_unit_t unit = read_unit_optarg(scope, args);
    // In metres whatever `unit` says, because only a given max_dist is converted: with kilometres
    // and no max_dist, the bound is 100 kilometres.
    double max_dist = 100000;
    if (const std::unique_ptr<val_t> v = args->optarg(scope, "max_dist")) {
      // The user's figure is in `unit`, so the unit has to be read before this: 5 kilometres
      // become 5000.
      max_dist = convert_distance_unit(v->as_num(), unit, distance_unit_t::METER);
      rcheck_target(v.get(), max_dist > 0, base_exc_t::QUERY_LOGIC, "max_dist must be positive.");
    }
    uint64_t max_results = 100;
    if (const std::unique_ptr<val_t> v = args->optarg(scope, "max_results")) {
      const int64_t n = v->as_int();
      // Tested while the number is still signed; cast first, -1 would turn into
      // 18446744073709551615 and pass as a huge limit.
      rcheck_target(v.get(), n > 0, base_exc_t::QUERY_LOGIC, "max_results must be positive.");
      max_results = static_cast<uint64_t>(n);
    }
    // max_dist is in metres by now, yet `unit` is passed as well, since the table receives it
    // separately from the bound.
    return datum_val(table->get_nearest(scope->env, center, max_dist, max_results, e, unit, index,
                                        scope->env->limits));
  }
};

}  // namespace

// The term classes live in the unnamed namespace, so these factories are the only way to create
// them from elsewhere. A new term needs a factory here and its declaration in the header.
counted_t<const term_t> make_geojson_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const geojson_term_t>(scope, term);
}
counted_t<const term_t> make_to_geojson_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const to_geojson_term_t>(scope, term);
}
counted_t<const term_t> make_point_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const point_term_t>(scope, term);
}
counted_t<const term_t> make_line_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const line_term_t>(scope, term);
}
counted_t<const term_t> make_polygon_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const polygon_term_t>(scope, term);
}
counted_t<const term_t> make_intersects_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const intersects_term_t>(scope, term);
}
counted_t<const term_t> make_includes_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const includes_term_t>(scope, term);
}
counted_t<const term_t> make_distance_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const distance_term_t>(scope, term);
}
counted_t<const term_t> make_circle_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const circle_term_t>(scope, term);
}
counted_t<const term_t> make_get_intersecting_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const get_intersecting_term_t>(scope, term);
}
counted_t<const term_t> make_fill_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const fill_term_t>(scope, term);
}
counted_t<const term_t> make_get_nearest_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const get_nearest_term_t>(scope, term);
}
counted_t<const term_t> make_polygon_sub_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const polygon_sub_term_t>(scope, term);
}

}  // namespace ql
