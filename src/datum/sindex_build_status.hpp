#pragma once
// How far the building of a secondary index has come, as one server or shard reports it; the table managers fold
// several of these into one before the index status is shown.

#include <stdint.h>

#include "base/archive/archive.hpp"

// Whether a secondary index is a geospatial one.
enum class sindex_geo_bool_t : uint8_t { REGULAR = 0, GEO = 1 };
ARCHIVE_RANGED_ENUM(sindex_geo_bool_t, uint8_t, sindex_geo_bool_t::REGULAR, sindex_geo_bool_t::GEO)

class sindex_build_status_t {
 public:
  sindex_build_status_t() : processed(0), total(0), ready(false), outdated(false), start_time(0) {}

  // Folds another part's status into this one: amounts add up, ready only when both are, the earlier start.
  void accumulate(const sindex_build_status_t &other);

  double processed;
  double total;
  bool ready;
  bool outdated;
  uint64_t start_time;
};

// 26 bytes: the two doubles, the two flags and the start time.
void serialize_sindex_build_status(write_message_t *wm, const sindex_build_status_t &s);
archive_result_t deserialize_sindex_build_status(read_stream_t *s, sindex_build_status_t *out);

ARCHIVE_SAME_IN_EVERY_VERSION(sindex_build_status_t, serialize_sindex_build_status, deserialize_sindex_build_status)
