#pragma once
// What index status and index wait report of one index: its name, progress, flags, the blob of its definition and
// the query text that creates it again.

#include <string>

#include "datum/datum.hpp"
#include "query/sindex_definition.hpp"

namespace ql {

// "indexCreate('<name>', <the function as JavaScript>" with ", {multi: true}", ", {geo: true}" or
// ", {multi: true, geo: true}" for the flags set, then ")".
std::string index_query_text(const std::string &name, const sindex_definition_t &definition);

// {"index", "progress" (only while not ready: numerator over the denominator, at least 1), "ready", "outdated",
// "multi", "geo", "function" (the definition's blob), "query"}.
datum_t index_status_to_datum(const std::string &name, const sindex_definition_t &definition,
                              const sindex_status_t &status);

}  // namespace ql
