#pragma once
// How far the query side has read the initial values of one shard: the next stamp it wants from the shard's
// change server, the key the read has reached, and the key ranges read so far with the stamp of each read.

#include <stdint.h>

#include <deque>
#include <utility>

#include "btree/nodes/key_range.hpp"
#include "btree/nodes/keys.hpp"

namespace ql {
namespace changefeed {

struct stamped_range_t {
  uint64_t next_stamp_wanted = 0;
  store_key_t fence_key;
  std::deque<std::pair<key_range_t, uint64_t>> ranges;
};

}  // namespace changefeed
}  // namespace ql
