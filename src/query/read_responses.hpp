#pragma once
// The answers of the shards to reads: a row, the result of a range or intersection read (with the changefeed stamps
// taken at the read when it asked for them), the rows nearest to a point, the changefeed servers and limit managers
// a subscription reached, changefeed stamps, sampled key counts, and the empty answer of a dummy read. Plain values;
// their byte form is in protocol_wire.hpp.

#include <stdint.h>

#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "btree/nodes/keys.hpp"
#include "core/uuid.hpp"
#include "datum/datum.hpp"
#include "datum/error.hpp"
#include "datum/quql_version.hpp"
#include "query/grouped_wire.hpp"
#include "query/rget_stream.hpp"
#include "query/shard_variant.hpp"
#include "region/hash_region.hpp"
#include "rpc/mailbox/raw_mailbox.hpp"

namespace ql {

// What a range read computed on a shard, or the error it raised there: counts, sums, averages (sum and count),
// reductions (a group's value may be unset), minima and maxima, the rows when there is no terminal, or an error.
typedef shard_variant_t<grouped_t<uint64_t>, grouped_t<double>, grouped_t<std::pair<double, uint64_t>>,
                        grouped_t<datum_t>, grouped_t<optimizer_t>, grouped_t<stream_t>, exc_t>
    shard_result_t;

}  // namespace ql

struct point_read_response_t {
  point_read_response_t() = default;
  explicit point_read_response_t(ql::datum_t _data) : data(std::move(_data)) {}

  ql::datum_t data;
};

// The stamp of one changefeed server for a stamped read, the shard it was taken on and the key where the read
// starts there.
struct shard_stamp_info_t {
  uint64_t stamp = 0;
  region_t shard_region;
  store_key_t stamp_key;
};

struct changefeed_stamp_response_t {
  // Per changefeed server; absent when no stamp could be taken.
  std::optional<std::map<uuid_u, shard_stamp_info_t>> stamp_infos;
};

// Also the answer of an intersection read.
struct rget_read_response_t {
  // Present when the read carried a stamp.
  std::optional<changefeed_stamp_response_t> stamp_response;
  ql::shard_result_t result;
  quql_version_t quql_version = quql_version_t::EARLIEST;
};

struct nearest_geo_read_response_t {
  // Distance and row, nearest first.
  typedef std::vector<std::pair<double, ql::datum_t>> result_t;

  shard_variant_t<result_t, ql::exc_t> outcome;
};

struct changefeed_subscribe_response_t {
  std::set<uuid_u> servers;
  std::set<raw_mailbox_t::address_t> addrs;
};

struct changefeed_limit_subscribe_response_t {
  int64_t shards = 0;
  std::vector<raw_mailbox_t::address_t> limit_managers;
};

struct changefeed_point_stamp_response_t {
  struct valid_response_t {
    // The changefeed server and its stamp.
    std::pair<uuid_u, uint64_t> stamp;
    ql::datum_t initial_val;
  };
  std::optional<valid_response_t> resp;
};

struct distribution_read_response_t {
  region_t region;
  std::map<store_key_t, int64_t> counts_by_key;
};

struct dummy_read_response_t {};
