#pragma once
// Lengths on a reference ellipsoid: the geodesic distance from a point to a geometry value, the point reached along
// an azimuth, polygonal rings standing for circles, and the 16-byte form of a position inside shard reads.

#include "base/archive/archive.hpp"
#include "datum/datum.hpp"
#include "geo/ellipsoid.hpp"
#include "geo/geo_position.hpp"
#include "geo/geo_shape.hpp"
#include "geo/kernel/s2.hpp"

// In the ellipsoid's unit; the closest point is found on the sphere, the length measured on the ellipsoid.
double geodesic_distance(const geo::S2Point &p, const ql::datum_t &g, const ellipsoid_spec_t &e);
double geodesic_distance(const geo::S2Point &p, const geo_shape_t &g, const ellipsoid_spec_t &e);
double geodesic_distance(const geo_position_t &p1, const geo_position_t &p2, const ellipsoid_spec_t &e);
// The point reached from the start after the distance along the azimuth (degrees clockwise from north).
geo_position_t geodesic_point_at_distance(const geo_position_t &start, double distance, double azimuth,
                                          const ellipsoid_spec_t &e);

// n vertices at the radius from the center, the first due south, in order of increasing azimuth, then the first
// again; empty for n = 0.
geo_position_list_t make_circle_ring(const geo_position_t &center, double radius, unsigned int num_vertices,
                                     const ellipsoid_spec_t &e);
// A ring wholly inside the circle, and one that wholly holds it.
geo_position_list_t make_inner_circle_ring(const geo_position_t &center, double radius, unsigned int num_vertices,
                                           const ellipsoid_spec_t &e);
geo_position_list_t make_outer_circle_ring(const geo_position_t &center, double radius, unsigned int num_vertices,
                                           const ellipsoid_spec_t &e);

// The latitude and longitude of a direction, in degrees, as a position.
geo_position_t position_of_unit_point(const geo::S2Point &p);

void serialize_geo_position(write_message_t *wm, const geo_position_t &p);
archive_result_t deserialize_geo_position(read_stream_t *s, geo_position_t *p);
