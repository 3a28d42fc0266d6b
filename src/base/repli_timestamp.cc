// Combining and printing replication timestamps.

#include "base/repli_timestamp.hpp"

#include <algorithm>

#include "base/containers/printf_buffer.hpp"

repli_timestamp_t repli_timestamp_max(repli_timestamp_t a, repli_timestamp_t b) {
  // Adding one wraps `invalid` round to 0, below every real stamp.
  return repli_timestamp_t{std::max(a.value + 1, b.value + 1) - 1};
}

void debug_print(printf_buffer_t *buf, repli_timestamp_t tstamp) {
  buf->appendf("%llu", static_cast<unsigned long long>(tstamp.value));
}
