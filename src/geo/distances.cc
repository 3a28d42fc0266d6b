// Lengths of the distance units.

#include "geo/distances.hpp"

#include "base/errors.hpp"
#include "geo/geo_exception.hpp"

// Names are matched exactly, case included: "km" is accepted, while "KM" and an empty name throw.
distance_unit_t parse_distance_unit(const std::string &name) {
  if (name == "m")
    return distance_unit_t::METER;
  if (name == "km")
    return distance_unit_t::KILOMETER;
  if (name == "mi")
    return distance_unit_t::INTERNATIONAL_MILE;
  if (name == "nm")
    return distance_unit_t::NAUTICAL_MILE;
  if (name == "ft")
    return distance_unit_t::INTERNATIONAL_FOOT;
  throw geo_exception_t("Unrecognized distance unit `" + name + "`.");
}

double meters_per_unit(distance_unit_t unit) {
  switch (unit) {
    case distance_unit_t::METER:
      return 1;
    case distance_unit_t::KILOMETER:
      return 1000;
    case distance_unit_t::INTERNATIONAL_MILE:
      return 1609.344;
    case distance_unit_t::NAUTICAL_MILE:
      return 1852;
    case distance_unit_t::INTERNATIONAL_FOOT:
      return 0.3048;
  }
  // Every enumerator returns above, so this is reached only by a value cast from outside the enum.
  unreachable();
}

// Goes through meters: 2 miles in feet is (1609.344 / 0.3048) * 2, about 10560. Between equal
// units the ratio is exactly 1, so the value comes back unchanged.
double convert_distance_unit(double value, distance_unit_t from, distance_unit_t to) {
  return (meters_per_unit(from) / meters_per_unit(to)) * value;
}
