#pragma once
// CPU sharding: the hash space of every region is cut into CPU_SHARD_COUNT slices of CPU_SHARD_WIDTH, one per store
// of a table on a server; every contract and every execution covers a region inside one of them.

#include <stdint.h>

#include "region/hash_region.hpp"

constexpr int CPU_SHARD_COUNT = 8;
static_assert(CPU_SHARD_WIDTH * CPU_SHARD_COUNT == HASH_REGION_HASH_SIZE);

// Every key, over CPU shard n's hash range; n must lie in [0, CPU_SHARD_COUNT).
region_t get_cpu_shard_region(int n);

// The CPU shard whose hash range is exactly the region's (the key range is not looked at); any other hash range is
// a broken invariant.
int get_cpu_shard_number(const region_t &region);

// The CPU shard of a key hash.
inline int cpu_shard_of_hash(uint64_t hash) { return static_cast<int>(hash >> 60); }
