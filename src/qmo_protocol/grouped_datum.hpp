#pragma once
// Grouped data as the client receives it: the GROUPED_DATA object.

#include "qmo_protocol/configured_limits.hpp"
#include "qmo_protocol/datum.hpp"
#include "qmo_protocol/grouped.hpp"

namespace ql {

// {"$quql_type$": "GROUPED_DATA", "data": [[group, value], ...]} in the groups' order; the array of groups is
// bounded by the limits.
datum_t to_datum(const grouped_data_t &groups, const configured_limits_t &limits);

}  // namespace ql
