#pragma once
// The per-query limits a client can set with global optional arguments: the largest array a query may build and
// the length of a changefeed's queue.

#include <stddef.h>
#include <stdint.h>

#include <string>

class global_optargs_t;
class query_context_t;
class signal_t;

namespace ql {

class configured_limits_t {
 public:
  static constexpr size_t default_changefeed_queue_size = 100000;
  static constexpr size_t default_array_size_limit = 100000;

  constexpr configured_limits_t()
      : changefeed_queue_size_(default_changefeed_queue_size), array_size_limit_(default_array_size_limit) {}
  constexpr configured_limits_t(size_t changefeed_queue_size, size_t array_size_limit)
      : changefeed_queue_size_(changefeed_queue_size), array_size_limit_(array_size_limit) {}

  // For datums built outside the limits of a client's query.
  static const configured_limits_t unlimited;

  // The limits of one query: the options "changefeed_queue_size" and "array_limit" (the defaults where the query
  // has none, or no options at all) evaluated in an environment of their own. Defined with the evaluation
  // environment, which it needs.
  static configured_limits_t from_optargs(query_context_t *ctx, const signal_t *interruptor,
                                          const global_optargs_t *optargs);

  size_t changefeed_queue_size() const { return changefeed_queue_size_; }
  size_t array_size_limit() const { return array_size_limit_; }

  bool operator==(const configured_limits_t &other) const {
    return changefeed_queue_size_ == other.changefeed_queue_size_ && array_size_limit_ == other.array_size_limit_;
  }

 private:
  size_t changefeed_queue_size_;
  size_t array_size_limit_;
};

// A limit value given by a client, which must be at least 1; limits travel as 32-bit sizes, so a larger value
// means 4294967295, no limit.
size_t check_limit_value(const char *display_name, int64_t value);

}  // namespace ql

class write_message_t;
class read_stream_t;
enum class archive_result_t : int;

// Eight bytes: the queue size, then the array limit, 4 bytes little-endian each.
void serialize_configured_limits(write_message_t *wm, const ql::configured_limits_t &limits);
archive_result_t deserialize_configured_limits(read_stream_t *s, ql::configured_limits_t *limits);
