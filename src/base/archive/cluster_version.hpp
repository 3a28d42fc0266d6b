#pragma once
// The versions of the serialization format. Every stored or transmitted value is read with the reader of the version
// that wrote it; writers produce only the current version.

#include <stdint.h>

// Stored as one signed byte wherever a version is itself written down. The values 0 and 1 belonged to releases whose
// data can no longer be read; they are recognised only to be rejected (see deserialize_cluster_version).
enum class cluster_version_t : int8_t {
  v1_14 = 2,
  v1_15 = 3,
  v1_16 = 4,
  v2_0 = 5,
  v2_1 = 6,
  v2_2 = 7,
  v2_3 = 8,
  CLUSTER = v2_3,
};
