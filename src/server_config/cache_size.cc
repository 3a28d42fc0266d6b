/*
 * Derives a default page cache size from the available memory and logs warnings about a chosen
 * size. Both jobs come as a pair of overloads: one reads the available memory from the system and
 * passes it to the other, which works only on its arguments. Nothing is remembered between calls,
 * so two calls can see different amounts of memory.
 */
#include "server_config/cache_size.hpp"

#include <algorithm>

#include "base/errors.hpp"
#include "base/logger.hpp"
#include "runtime/system_info.hpp"

namespace {

const int64_t server_overhead_reserve = 1073741824;  // 1 GiB
const uint64_t very_low_cache_size = 104857600;      // 100 MiB, also the smallest default
const uint64_t max_total_cache_size = 2147483647;

}  // namespace

uint64_t get_avail_mem_size() {
  uint64_t bytes;
  const int res = os_available_memory(&bytes);
  guarantee_xerr(res == 0, res, "could not read the available memory");
  return bytes;
}

uint64_t get_max_total_cache_size() { return max_total_cache_size; }

uint64_t get_default_total_cache_size() { return get_default_total_cache_size(get_avail_mem_size()); }

uint64_t get_default_total_cache_size(uint64_t avail_mem) {
  // Signed arithmetic: less than the reserve available leaves a negative amount, which the floor below replaces.
  const int64_t avail = static_cast<int64_t>(std::min<uint64_t>(avail_mem, INT64_MAX));
  // The cap applies before the halving, so the default never exceeds 1073741823 bytes. With 2 GiB
  // available, 1 GiB is left after the reserve and the result is 512 MiB.
  int64_t x = std::min<int64_t>(avail - server_overhead_reserve, max_total_cache_size);
  x /= 2;
  if (x < static_cast<int64_t>(very_low_cache_size))
    return very_low_cache_size;
  return static_cast<uint64_t>(x);
}

void log_warnings_for_total_cache_size(uint64_t total_cache_size) {
  log_warnings_for_total_cache_size(total_cache_size, get_avail_mem_size());
}

void log_warnings_for_total_cache_size(uint64_t total_cache_size, uint64_t avail_mem) {
  if (total_cache_size > avail_mem) {
    logWRN("Cache size is larger than available memory.");
  } else if (total_cache_size + server_overhead_reserve > avail_mem) {
    logWRN("Cache size does not leave much memory for server and query overhead (available memory: %llu MB).",
           static_cast<unsigned long long>(avail_mem >> 20));
  }
  // Independent of the checks above, so a small cache on a full machine draws two warnings.
  if (total_cache_size <= very_low_cache_size)
    logWRN("Cache size is very low and may impact performance.");
}
