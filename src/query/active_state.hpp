#pragma once
// Where a read of several shards stands: for each changefeed shard the key range read since its start stamp and
// that stamp, and the query-language version of the read. A changefeed started on the read's stream splices itself
// onto the rows the stream has handed out with it.

#include <stdint.h>

#include <map>
#include <utility>

#include "btree/nodes/key_range.hpp"
#include "core/uuid.hpp"
#include "datum/quql_version.hpp"

namespace ql {

struct active_state_t {
  std::map<uuid_u, std::pair<key_range_t, uint64_t>> covered_by_shard;
  quql_version_t quql_version = quql_version_t::LATEST;
};

}  // namespace ql
