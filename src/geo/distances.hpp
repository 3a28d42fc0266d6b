#pragma once
// The units that geospatial terms measure distances in, each a fixed length in meters, and the conversion between
// them.

#include <string>

// Meters 0, kilometers 1, international miles 2, nautical miles 3, international feet 4.
enum class distance_unit_t {
  METER = 0,
  KILOMETER = 1,
  INTERNATIONAL_MILE = 2,
  NAUTICAL_MILE = 3,
  INTERNATIONAL_FOOT = 4
};

// The unit named "m", "km", "mi", "nm" or "ft"; any other name is a geometry error.
distance_unit_t parse_distance_unit(const std::string &name);
double meters_per_unit(distance_unit_t unit);
// The distance in `from` units as a distance in `to` units.
double convert_distance_unit(double value, distance_unit_t from, distance_unit_t to);
