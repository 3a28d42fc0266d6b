#pragma once
// Cutting an operation that carries its own region to a shard: the copy keeps the part of its region that the
// shard region holds.

#include <utility>

#include "region/hash_region.hpp"

// The operation with the common part of its region and the shard's, made in place as the alternative of `out`;
// null, with `out` untouched, when they have none.
template <class operation_t, class variant_t>
operation_t *cut_to_region(const operation_t &operation, const region_t &shard_region, variant_t *out) {
  region_t region = region_intersection(shard_region, operation.region);
  if (region_is_empty(region))
    return nullptr;
  operation_t *cut = &out->template emplace<operation_t>(operation);
  cut->region = std::move(region);
  return cut;
}
