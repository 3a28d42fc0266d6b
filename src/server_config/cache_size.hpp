#pragma once
// The page cache's total memory budget: the largest legal size, the size chosen when none is configured, and the
// warnings about a chosen size.

#include <stdint.h>

// Available physical memory in bytes.
uint64_t get_avail_mem_size();

// 2147483647 bytes.
uint64_t get_max_total_cache_size();

// Half of what is left of the available memory after reserving 1 GiB for the server and its queries, at least
// 100 MiB and at most just under 1 GiB.
uint64_t get_default_total_cache_size();
uint64_t get_default_total_cache_size(uint64_t avail_mem);

// Warns when the size exceeds the available memory or leaves less than 1 GiB of it, and when it is 100 MiB or less.
void log_warnings_for_total_cache_size(uint64_t total_cache_size);
void log_warnings_for_total_cache_size(uint64_t total_cache_size, uint64_t avail_mem);
