#include "datum/configured_limits.hpp"

#include <limits>

#include "base/archive/archive.hpp"
#include "datum/error.hpp"

namespace ql {

const configured_limits_t configured_limits_t::unlimited(std::numeric_limits<uint32_t>::max(),
                                                         std::numeric_limits<uint32_t>::max());

size_t check_limit_value(const char *display_name, int64_t value) {
  rcheck_datum(value >= 1, base_exc_t::QUERY_LOGIC, "Illegal %s `%lli`.  (Must be >= 1.)", display_name,
               static_cast<long long>(value));
  if (static_cast<uint64_t>(value) > std::numeric_limits<uint32_t>::max()) {
    return std::numeric_limits<uint32_t>::max();
  }
  return static_cast<size_t>(value);
}

}  // namespace ql

void serialize_configured_limits(write_message_t *wm, const ql::configured_limits_t &limits) {
  serialize_universal(wm, static_cast<uint32_t>(limits.changefeed_queue_size()));
  serialize_universal(wm, static_cast<uint32_t>(limits.array_size_limit()));
}

archive_result_t deserialize_configured_limits(read_stream_t *s, ql::configured_limits_t *limits) {
  uint32_t changefeed_queue_size;
  archive_result_t res = deserialize_uint32(s, &changefeed_queue_size);
  if (res != archive_result_t::SUCCESS) {
    *limits = ql::configured_limits_t(changefeed_queue_size, limits->array_size_limit());
    return res;
  }
  uint32_t array_size_limit;
  res = deserialize_uint32(s, &array_size_limit);
  *limits = ql::configured_limits_t(changefeed_queue_size, array_size_limit);
  return res;
}
