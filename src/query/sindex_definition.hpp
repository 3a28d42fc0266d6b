#pragma once
// What a secondary index is (its function and how its keys are made), as every table's stored and replicated
// configuration holds it, with its byte form; and how far an index is built, as the listing of a table's indexes
// reports it.

#include <stdint.h>

#include "base/archive/archive.hpp"
#include "datum/quql_version.hpp"
#include "datum/sindex_build_status.hpp"
#include "query/wire_func.hpp"

// Whether each element of an array result makes an index key of its own.
enum class sindex_multi_bool_t : uint8_t { SINGLE = 0, MULTI = 1 };
ARCHIVE_RANGED_ENUM(sindex_multi_bool_t, uint8_t, sindex_multi_bool_t::SINGLE, sindex_multi_bool_t::MULTI)

struct sindex_definition_t {
  ql::wire_func_t func;
  quql_version_t func_version = quql_version_t::LATEST;
  sindex_multi_bool_t multi = sindex_multi_bool_t::SINGLE;
  sindex_geo_bool_t geo = sindex_geo_bool_t::REGULAR;

  // The same versions and flags, and functions whose current byte forms are the same: two functions that compute
  // alike but were written differently make different definitions.
  bool operator==(const sindex_definition_t &other) const;
};

// The function in its current wire form, then one byte each for the function's version, multi and geo.
void serialize_sindex_definition(write_message_t *wm, const sindex_definition_t &definition);
// Reads the form of cluster versions 2.1 to 2.3: a version byte outside 2..6 or a flag above 1 is RANGE_ERROR. The
// older forms live only in stored table configurations, whose reader knows them.
archive_result_t deserialize_sindex_definition(cluster_version_t version, read_stream_t *s,
                                               sindex_definition_t *out);

ARCHIVE_READ_BY_VERSION(sindex_definition_t, serialize_sindex_definition, deserialize_sindex_definition)

// How far an index is built, as the store lists it.
struct sindex_status_t {
  double progress_numerator = 0;
  double progress_denominator = 0;
  bool ready = false;
  // The index function was written for an older language version.
  bool outdated = false;
  // Microseconds since 1970; -1 when no start was recorded.
  int64_t start_time = -1;
};
