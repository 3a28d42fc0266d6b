#pragma once
// The placement of a table's replicas: from the number of shards and the number of replicas wanted on the servers
// of each server tag, the replica servers, primary and non-voting replicas of every shard. Load is balanced over
// the servers of each tag, counting what the other tables place on them, and an existing table keeps its data
// where it lies when that costs no balance. A pure computation over snapshots; the caller stores the result.

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "base/containers/name_string.hpp"
#include "base/time.hpp"
#include "btree/nodes/key_range.hpp"
#include "core/uuid.hpp"
#include "rpc/connectivity/server_id.hpp"
#include "servers/server_config_client.hpp"
#include "table_config/table_metadata.hpp"

class signal_t;
class table_meta_client_t;

// What an administrator asks for.
class config_generation_params_t {
 public:
  uint32_t num_shards = 1;
  // Replicas per server tag, the primary included; a count of 0 places nothing.
  std::map<name_string_t, uint32_t> num_replicas;
  // Tags whose replicas do not vote (primaries always vote).
  std::set<name_string_t> nonvoting_replica_tags;
  // The tag whose servers take the primaries.
  name_string_t primary_replica_tag;
};

// Gives way to other coroutines every 10 ms of a long computation.
class calculation_yielder_t {
 public:
  calculation_yielder_t();
  // Yields once when 10 ms have passed since the last yield; interrupted_exc_t when the interruptor has fired.
  void maybe_yield(const signal_t *interruptor);

 private:
  ticks_t last_yield_;
};

// Fills `config_shards_out` (empty on entry) with one shard for each shard of `shard_scheme` and
// `server_names_out` with the names of the servers that got replicas. `table_id` is nil for a table that does not
// exist yet; otherwise the table's current configuration decides which servers already hold which data. Throws
// admin_op_exc_t when the request cannot be met, no_such_table_exc_t and failed_table_op_exc_t for an existing
// table that cannot be read, interrupted_exc_t.
void generate_table_config(const server_config_client_t *server_config_client, uuid_u table_id,
                           table_meta_client_t *table_meta_client, const config_generation_params_t &params,
                           const table_shard_scheme_t &shard_scheme, const signal_t *interruptor,
                           std::vector<table_config_t::shard_t> *config_shards_out,
                           server_name_map_t *server_names_out);

// Refuses a request that no placement can meet (admin_op_exc_t, nothing changed).
void validate_config_generation_params(const config_generation_params_t &params,
                                       const std::map<name_string_t, std::set<server_id_t>> &servers_by_tag,
                                       const server_name_map_t &server_names);

// Adds what the table's shards place on each server: 8 for a replica, 2 more for a primary.
void calculate_server_usage(const table_config_t &config, std::map<server_id_t, int32_t> *usage);

// The mean cost of copying to `server` the data of the old shards that `range` overlaps: 0 for the old primary, 1
// for a voting replica, 2 for a non-voting replica, 3 for none. `range` must not be empty.
double estimate_backfill_cost(const key_range_t &range, const table_config_and_shards_t &old_config,
                              const server_id_t &server);

// One candidate placement of a shard on a server.
class pairing_t {
 public:
  double cost;
  uint32_t shard;
};

// A server of the tag being placed, with what it would cost to put each shard on it.
class server_pairings_t {
 public:
  // Usage this placement has already put on the server.
  int32_t self_usage_cost = 0;
  // Cheapest first; among equal costs, in the order inserted.
  std::multiset<pairing_t, bool (*)(const pairing_t &, const pairing_t &)> pairings{
      [](const pairing_t &x, const pairing_t &y) { return x.cost < y.cost; }};
  // Usage of the server by the other tables.
  int32_t other_usage_cost = 0;
  server_id_t server;
};

// The servers to choose from: least used by this placement first, then cheapest first pairing, then least used by
// other tables; equal ones in the order inserted. Every candidate has a pairing.
class server_pairings_order_t {
 public:
  bool operator()(const std::shared_ptr<server_pairings_t> &x, const std::shared_ptr<server_pairings_t> &y) const;
};
typedef std::multiset<std::shared_ptr<server_pairings_t>, server_pairings_order_t> pairing_candidates_t;

// Places `replicas` replicas of each of `num_shards` shards, each time on the first candidate by its cheapest
// pairing whose shard still needs a replica, adding `usage_cost` to that candidate; `callback` hears every choice.
// Consumes the candidates.
void pick_best_pairings(uint32_t num_shards, uint32_t replicas, pairing_candidates_t *candidates, int32_t usage_cost,
                        calculation_yielder_t *yielder, const signal_t *interruptor,
                        const std::function<void(uint32_t, const server_id_t &)> &callback);
