#pragma once
// The units that geospatial terms measure distances in, each a fixed length in meters, and the conversion between
// them.

// Meters 0, kilometers 1, international miles 2, nautical miles 3, international feet 4.
enum class dist_unit_t { M = 0, KM = 1, MI = 2, NM = 3, FT = 4 };

double meters_per_unit(dist_unit_t unit);
// The distance in `from` units as a distance in `to` units.
double convert_distance_unit(double value, dist_unit_t from, dist_unit_t to);
