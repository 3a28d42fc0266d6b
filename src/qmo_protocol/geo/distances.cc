// Lengths of the distance units.

#include "qmo_protocol/geo/distances.hpp"

#include "errors.hpp"

double meters_per_unit(dist_unit_t unit) {
  switch (unit) {
    case dist_unit_t::M:
      return 1;
    case dist_unit_t::KM:
      return 1000;
    case dist_unit_t::MI:
      return 1609.344;
    case dist_unit_t::NM:
      return 1852;
    case dist_unit_t::FT:
      return 0.3048;
  }
  unreachable();
}

// Goes through meters: 5 KM in M is (1000 / 1) * 5 = 5000, and 1 MI in KM is 1609.344 / 1000 =
// 1.609344.
double convert_distance_unit(double value, dist_unit_t from, dist_unit_t to) {
  return (meters_per_unit(from) / meters_per_unit(to)) * value;
}
