#pragma once
// Grouped data as the client receives it: the GROUPED_DATA object.

#include "datum/configured_limits.hpp"
#include "datum/datum.hpp"
#include "query/grouped.hpp"

namespace ql {

// {"$quql_type$": "GROUPED_DATA", "data": [[group, value], ...]} in the groups' order; the array of groups is
// bounded by the limits.
datum_t to_datum(const grouped_data_t &groups, const configured_limits_t &limits);

}  // namespace ql
