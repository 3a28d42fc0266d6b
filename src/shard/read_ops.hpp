#pragma once
// The reads that a query sends to the shards of a table: a row by key, a range (of the primary index or of a
// secondary index) passed through transforms and a terminal, the rows of a geospatial index that intersect a
// geometry or lie nearest to a point, the changefeed subscriptions and stamps, a sample of the key distribution,
// and a read that carries only a region. Plain values; their byte form is in protocol_wire.hpp.

#include <stdint.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "auth/user_context.hpp"
#include "btree/nodes/keys.hpp"
#include "core/uuid.hpp"
#include "datum/datum.hpp"
#include "datum/datumspec.hpp"
#include "geo/ellipsoid.hpp"
#include "query/batchspec.hpp"
#include "query/changefeed_keyspec.hpp"
#include "query/optargs.hpp"
#include "query/shard_enums.hpp"
#include "query/shard_settings.hpp"
#include "query/terminal_spec.hpp"
#include "query/transform_spec.hpp"
#include "region/hash_region.hpp"
#include "rpc/mailbox/raw_mailbox.hpp"

// The mailbox of the query's changefeed client on the query's server.
typedef raw_mailbox_t::address_t changefeed_client_addr_t;

struct point_read_t {
  point_read_t() = default;
  explicit point_read_t(store_key_t _key) : key(std::move(_key)) {}

  store_key_t key;
};

// A changefeed client's address and the region it asks about.
struct changefeed_client_region_t {
  changefeed_client_region_t() = default;
  changefeed_client_region_t(changefeed_client_addr_t _addr, region_t _region)
      : addr(_addr), region(std::move(_region)) {}

  changefeed_client_addr_t addr;
  region_t region;
};

// The shard's current changefeed stamps for the region, taken for the client at the address.
struct changefeed_stamp_t : changefeed_client_region_t {
  using changefeed_client_region_t::changefeed_client_region_t;
};

// The secondary index a read goes through and the index values it wants.
struct sindex_rangespec_t {
  std::string id;
  // The range of index keys to read; set when the read is cut for a shard.
  std::optional<region_t> region;
  ql::datumspec_t datumspec;
  require_sindex_val_t sindex_value_flag = require_sindex_val_t::NO;
};

// With a stamp, the read must also carry the shard it was cut for and be unordered.
struct rget_read_t {
  rget_read_t() = default;
  // The read of `whole` cut for the shard `shard`, whose region must overlap the whole's: the common part of the
  // two regions, the shard as the current one, no hints or batch shares, the batch given, of the selected keys those
  // in the region and the stamp's region that of the read; made in one pass, where a copy of the whole was cut after.
  // A field added below is to be given its value there too (read_cut.cc).
  struct cut_t {};
  rget_read_t(cut_t, const rget_read_t &whole, const region_t &shard, ql::batchspec_t batch);

  std::optional<changefeed_stamp_t> stamp;
  region_t region;
  std::optional<region_t> current_shard;
  // Per shard region, the key at which the read resumes.
  std::optional<std::map<region_t, store_key_t>> hints;
  // The number of regions whose rows the batch is shared among, when more than the hinted regions: those whose
  // rows received earlier are still to be merged count too. Not part of the byte form: the query side cuts the
  // read before it is sent.
  std::optional<int64_t> batch_shares;
  // Set when the read selects a list of primary keys, each with its multiplicity.
  std::optional<std::map<store_key_t, uint64_t>> selected_keys;
  global_optargs_t optargs;
  auth::user_context_t user_context;
  std::string table_name;
  ql::batchspec_t batchspec = ql::batchspec_t::all();
  // Applied in list order, before the terminal.
  std::vector<ql::transform_spec_t> transforms;
  std::optional<ql::terminal_spec_t> terminal;
  std::optional<sindex_rangespec_t> sindex;
  sorting_t sorting = sorting_t::UNORDERED;
};

// The rows whose geometry in the geospatial index intersects the query geometry; answered like a range read.
struct intersecting_geo_read_t {
  std::optional<changefeed_stamp_t> stamp;
  region_t region;
  global_optargs_t optargs;
  auth::user_context_t user_context;
  std::string table_name;
  ql::batchspec_t batchspec = ql::batchspec_t::all();
  std::vector<ql::transform_spec_t> transforms;
  std::optional<ql::terminal_spec_t> terminal;
  sindex_rangespec_t sindex;
  ql::datum_t query_geometry;
};

// Up to max_results rows of the geospatial index nearest to the centre within max_dist, measured on geo_system.
struct nearest_geo_read_t {
  global_optargs_t optargs;
  auth::user_context_t user_context;
  // Longitude, then latitude, in degrees, as the term builds it and the traversal reads it.
  std::pair<double, double> center{0, 0};
  double max_dist = 0;
  uint64_t max_results = 0;
  ellipsoid_spec_t geo_system;
  region_t region;
  std::string table_name;
  std::string sindex_id;
};

// Subscribes the client at the address to the changes of the region.
struct changefeed_subscribe_t : changefeed_client_region_t {
  using changefeed_client_region_t::changefeed_client_region_t;
};

// Subscribes the client to the first rows of an ordered range, as the limit spec describes them.
struct changefeed_limit_subscribe_t {
  changefeed_client_addr_t addr;
  uuid_u uuid;
  ql::changefeed::keyspec_t::limit_t spec{};
  std::string table;
  global_optargs_t optargs;
  auth::user_context_t user_context;
  region_t region;
  std::optional<region_t> current_shard;
};

// The stamp and the current value of one row.
struct changefeed_point_stamp_t {
  changefeed_point_stamp_t() = default;
  changefeed_point_stamp_t(changefeed_client_addr_t _addr, store_key_t _key) : addr(_addr), key(std::move(_key)) {}

  changefeed_client_addr_t addr;
  store_key_t key;
};

// Sampled key counts of the region, from a walk of the tree down to depth_limit.
struct distribution_read_t {
  distribution_read_t() = default;
  distribution_read_t(int32_t _depth_limit, uint32_t _result_limit, region_t _region)
      : depth_limit(_depth_limit), result_limit(_result_limit), region(std::move(_region)) {}

  int32_t depth_limit = 0;
  // The most keys wanted in the merged answer.
  uint32_t result_limit = 0;
  region_t region;
};

struct dummy_read_t {
  dummy_read_t() = default;
  explicit dummy_read_t(region_t _region) : region(std::move(_region)) {}

  region_t region;
};
