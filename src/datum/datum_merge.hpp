#pragma once
// The resolver that adds up write-result statistics from several shards when their results are merged: numbers are
// summed, arrays joined (cut at the array size limit, with a condition for the client), strings keep the left one.

#include <set>
#include <string>

#include "datum/datum.hpp"

namespace ql {

datum_t stats_merge(const datum_string_t &key, datum_t l, datum_t r, const configured_limits_t &limits,
                    std::set<std::string> *conditions);

}  // namespace ql
