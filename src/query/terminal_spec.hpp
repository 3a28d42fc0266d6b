#pragma once
// The terminal that a range read runs on the shards: count, sum, average, minimum, maximum or reduce, in that fixed
// order (the order is the tag on the wire), or the limit read of limit changefeeds, which the shard builds for
// itself and which never travels.

#include <stdint.h>

#include <memory>
#include <vector>

#include "base/archive/archive.hpp"
#include "btree/nodes/keys.hpp"
#include "query/shard_settings.hpp"
#include "query/shard_variant.hpp"
#include "query/wire_func_wrappers.hpp"
#include "region/hash_region.hpp"

namespace ql {

class op_t;

enum class is_primary_t { NO = 0, YES = 1 };

// The first rows of an ordered range for a limit changefeed, read on the shard by the changefeed code.
struct limit_read_t {
  is_primary_t is_primary = is_primary_t::NO;
  uint32_t limit = 0;
  region_t region;
  store_key_t last_key;
  sorting_t sorting = sorting_t::UNORDERED;
  // The transforms of the changefeed's range, owned by the changefeed code.
  const std::vector<std::unique_ptr<op_t>> *ops = nullptr;
};

// Writing one is a broken invariant that stops the server; reading one is RANGE_ERROR.
void serialize_limit_read(write_message_t *wm, const limit_read_t &x);
archive_result_t deserialize_limit_read(read_stream_t *s, limit_read_t *x);

ARCHIVE_SAME_IN_EVERY_VERSION(limit_read_t, serialize_limit_read, deserialize_limit_read)

typedef shard_variant_t<count_wire_func_t, sum_wire_func_t, avg_wire_func_t, min_wire_func_t, max_wire_func_t,
                        reduce_wire_func_t, limit_read_t>
    terminal_spec_t;

}  // namespace ql
