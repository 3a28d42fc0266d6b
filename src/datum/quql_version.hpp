#pragma once
// The version of the query language whose behaviour a query or an index function follows; one byte on the wire.

#include <stdint.h>

#include "base/archive/archive.hpp"

enum class quql_version_t : int8_t {
  v1_14 = 2,
  v1_15 = 3,
  v1_16 = 4,
  v2_0 = 5,
  v2_1 = 6,

  EARLIEST = v1_14,
  LATEST = v2_1,
};

// A byte outside EARLIEST..LATEST is RANGE_ERROR.
ARCHIVE_RANGED_ENUM(quql_version_t, uint8_t, quql_version_t::EARLIEST, quql_version_t::LATEST)
