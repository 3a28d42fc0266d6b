#pragma once
// A position as GeoJSON writes it: longitude first, then latitude, both in degrees.

#include <utility>
#include <vector>

using geo_position_t = std::pair<double, double>;
using geo_position_list_t = std::vector<geo_position_t>;
