#pragma once
// The readers that turn parsed JSON into datums: a RapidJSON value (client queries, worker results, the JSON term)
// and a cJSON tree (the JSON term of older query-language versions). Every string and key is checked for UTF-8,
// duplicate keys are refused, arrays are held to the query's size limit and objects pass the pseudo-type step with
// literals allowed. The writers are members of datum_t.

#include <rapidjson/fwd.h>

#include "datum/configured_limits.hpp"
#include "datum/datum.hpp"
#include "datum/quql_version.hpp"

struct cJSON;

namespace ql {

datum_t to_datum(const rapidjson::Value &json, const configured_limits_t &limits, quql_version_t version);
datum_t to_datum(const cJSON *json, const configured_limits_t &limits, quql_version_t version);

}  // namespace ql
