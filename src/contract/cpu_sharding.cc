// CPU sharding: the regions of the CPU shards and the shard of a region.

#include "contract/cpu_sharding.hpp"

#include "base/errors.hpp"

region_t get_cpu_shard_region(int subregion_number) {
  guarantee(subregion_number >= 0);
  guarantee(subregion_number < 8);
  const uint64_t beg = static_cast<uint64_t>(subregion_number) * CPU_SHARD_WIDTH;
  const uint64_t end = subregion_number + 1 == CPU_SHARD_COUNT ? HASH_REGION_HASH_SIZE : beg + CPU_SHARD_WIDTH;
  return region_t(beg, end, key_range_t::universe());
}

int get_cpu_shard_number(const region_t &region) {
  const int subregion_number = cpu_shard_of_hash(region.beg);
  guarantee(region.beg == subregion_number * CPU_SHARD_WIDTH);
  // The condition's text, spacing included, is what the crash report shows.
  // clang-format off
  guarantee(region.end == ( subregion_number + 1 == 8 ? HASH_REGION_HASH_SIZE : region.beg + CPU_SHARD_WIDTH));
  // clang-format on
  return subregion_number;
}
