#pragma once
// Cutting an operation that carries its own region to a shard: the copy keeps the part of its region that the
// shard region holds.

#include "region/hash_region.hpp"

// *out is the operation with the common part of its region and the shard's; false when they have none.
template <class operation_t>
bool cut_to_region(const operation_t &operation, const region_t &shard_region, operation_t *out) {
  *out = operation;
  out->region = region_intersection(shard_region, operation.region);
  return !region_is_empty(out->region);
}
