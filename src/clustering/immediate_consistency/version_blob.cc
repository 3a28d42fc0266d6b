// The 24-byte metainfo blob of a version.

#include "clustering/immediate_consistency/version_blob.hpp"

#include <stdint.h>
#include <string.h>

binary_blob_t version_to_blob(const version_t &v) {
  uint8_t bytes[uuid_u::static_size + 8];
  memcpy(bytes, v.branch.data(), uuid_u::static_size);
  for (int i = 0; i < 8; ++i) bytes[uuid_u::static_size + i] = static_cast<uint8_t>(v.timestamp.num >> (8 * i));
  return binary_blob_t(bytes, sizeof(bytes));
}

region_map_t<binary_blob_t> version_metainfo(const region_t &region, const version_t &v) {
  return region_map_t<binary_blob_t>(region, version_to_blob(v));
}
