// The placement of replicas: validation of the request, the usage of servers by other tables, backfill cost
// estimates and the greedy choice of servers for primaries and secondaries, tag by tag.

#include "admin/tables/generate_config.hpp"

#include <string>
#include <utility>

#include "auth/admin_op_exc.hpp"
#include "base/containers/printf_buffer.hpp"
#include "base/errors.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/signal.hpp"
#include "runtime/coroutines.hpp"
#include "table_manager/table_meta_client.hpp"

namespace {

// Usage of servers, by what one replica costs.
constexpr int32_t secondary_usage_cost = 8;
// A server holding one primary and one secondary of other tables counts 10 + 8 = 18.
constexpr int32_t primary_usage_cost = 10;
// The extra usage of another table's primary over its secondaries.
constexpr int32_t other_primary_extra_usage = primary_usage_cost - secondary_usage_cost;
// This is 10,000,000 ticks, the promised 10 ms, so a tick is taken to be a nanosecond.
constexpr ticks_t yield_interval_ticks = 1000000000 / 100;

}  // namespace

// The clock starts at construction, so the first yield comes no earlier than one full interval
// later.
calculation_yielder_t::calculation_yielder_t() : last_yield_(get_ticks()) {}

// The interruptor is checked on each call, whether or not the call yields, and after the yield, so
// a pulse that arrives while other coroutines run is noticed before the computation goes on.
void calculation_yielder_t::maybe_yield(const signal_t *interruptor) {
  ticks_t now = get_ticks();
  if (now > last_yield_ + yield_interval_ticks) {
    coro_t::yield();
    // The time is read again instead of reusing `now`, so that time spent in other coroutines does
    // not count towards the next interval.
    last_yield_ = get_ticks();
  }
  if (interruptor->is_pulsed())
    throw interrupted_exc_t();
}

// Throws at the first rule broken. Whether a tag has enough servers for its count is not tested
// here; generate_table_config does that tag by tag.
void validate_config_generation_params(const config_generation_params_t &params,
                                       const std::map<name_string_t, std::set<server_id_t>> &servers_by_tag,
                                       const server_name_map_t &server_names) {
  if (params.num_shards == 0)
    throw_admin_op_exc("Every table must have at least one shard.");
  // The sum has 64 bits because the counts have 32: two counts of 2^31 would wrap to 0 in 32 bits
  // and be refused as no replicas.
  uint64_t total_replicas = 0;
  for (const auto &entry : params.num_replicas) total_replicas += entry.second;
  if (total_replicas == 0)
    throw_admin_op_exc(
        "You must set `replicas` to at least one. `replicas` includes the primary replica; if there are zero "
        "replicas, there is nowhere to put the data.");
  static const size_t max_shards = 64;
  if (params.num_shards > max_shards)
    throw_admin_op_exc(strprintf("Maximum number of shards is %zu.", max_shards));
  // A primary tag with count 0 is refused like a missing one. The placement relies on this when it
  // computes `count - 1` for the secondaries, which would wrap for an unsigned 0.
  auto primary = params.num_replicas.find(params.primary_replica_tag);
  if (primary == params.num_replicas.end() || primary->second == 0)
    throw_admin_op_exc(strprintf(
        "Can't use server tag `%s` for primary replicas because you specified no replicas in server tag `%s`.",
        params.primary_replica_tag.c_str(), params.primary_replica_tag.c_str()));
  // The tag only has to be present in the request; a non-voting tag with count 0 passes and places
  // nothing.
  for (const name_string_t &tag : params.nonvoting_replica_tags) {
    if (params.num_replicas.count(tag) == 0)
      throw_admin_op_exc(
          strprintf("You specified that the replicas in server tag `%s` should be non-voting, but you didn't specify a "
                    "number of replicas in server tag `%s`.",
                    tag.c_str(), tag.c_str()));
  }
  // Maps each server to the first tag that claimed it. Tags must be disjoint because each is
  // placed on its own: a server under two tags could be chosen twice for one shard, and the set of
  // replicas would then come out too small.
  std::map<server_id_t, name_string_t> claimed_by;
  for (const auto &[tag, count] : params.num_replicas) {
    // Skipped tags claim no servers, so a tag with count 0 may overlap others or have no servers
    // at all.
    if (count == 0)
      continue;
    auto servers = servers_by_tag.find(tag);
    if (servers == servers_by_tag.end() || servers->second.empty())
      throw_admin_op_exc(strprintf("Could not find any servers with server tag `%s`.", tag.c_str()));
    for (const server_id_t &server : servers->second) {
      // emplace leaves an existing entry alone, so on failure `claim.first` still names the
      // earlier tag for the message.
      auto claim = claimed_by.emplace(server, tag);
      if (!claim.second)
        throw_admin_op_exc(
            strprintf("Server tags `%s` and `%s` overlap; the server `%s` has both tags. The server tags used for "
                      "replication settings for a given table must be non-overlapping.",
                      tag.c_str(), claim.first->second.c_str(), server_names.get(server).c_str()));
    }
  }
}

// Adds to what the map already holds, so calls for several tables accumulate. A shard with primary
// A and replicas {A, B} adds 8 + 2 = 10 to A and 8 to B; the primary reaches 10 only because it is
// also listed in `all_replicas`.
void calculate_server_usage(const table_config_t &config, std::map<server_id_t, int32_t> *usage) {
  for (const table_config_t::shard_t &shard : config.shards) {
    for (const server_id_t &server : shard.all_replicas) (*usage)[server] += secondary_usage_cost;
    (*usage)[shard.primary_replica] += other_primary_extra_usage;
  }
}

// Each overlapped old shard weighs the same, whatever its size. If `range` overlaps two old shards
// and the server is the primary of one and holds nothing of the other, the cost is (0 + 3) / 2 =
// 1.5.
double estimate_backfill_cost(const key_range_t &range, const table_config_and_shards_t &old_config,
                              const server_id_t &server) {
  guarantee(!range.is_empty());
  double sum = 0;
  size_t denominator = 0;
  for (size_t i = 0; i < old_config.shard_scheme.num_shards(); ++i) {
    if (!old_config.shard_scheme.get_shard_range(i).overlaps(range))
      continue;
    guarantee(i < old_config.config.shards.size(), "the configuration has a shard for each of its ranges");
    const table_config_t::shard_t &shard = old_config.config.shards[i];
    // The primary is tested first because it is also among `all_replicas` and would otherwise be
    // charged 1 as a voting replica.
    if (shard.primary_replica == server)
      sum += 0;
    else if (shard.all_replicas.count(server) == 0)
      sum += 3;
    else if (shard.nonvoting_replicas.count(server) != 0)
      sum += 2;
    else
      sum += 1;
    ++denominator;
  }
  guarantee(denominator != 0);
  return sum / denominator;
}

// Balance outranks data locality: a server with self usage 0 and cheapest cost 3 comes before one
// with self usage 8 and cost 0. The fields compared here must not change while a candidate is in
// the set, or its order breaks.
bool server_pairings_order_t::operator()(const std::shared_ptr<server_pairings_t> &x,
                                         const std::shared_ptr<server_pairings_t> &y) const {
  if (x->self_usage_cost != y->self_usage_cost)
    return x->self_usage_cost < y->self_usage_cost;
  guarantee(!x->pairings.empty());
  guarantee(!y->pairings.empty());
  const double x_cost = x->pairings.begin()->cost, y_cost = y->pairings.begin()->cost;
  if (x_cost != y_cost)
    return x_cost < y_cost;
  return x->other_usage_cost < y->other_usage_cost;
}

// Every turn uses up one pairing of the first candidate, placed or not, so the loop ends and a
// server gets a shard at most once. With two shards, one replica and equal servers A and B, A
// takes shard 0; B, now less used, finds shard 0 full, drops it, and takes shard 1.
void pick_best_pairings(uint32_t num_shards, uint32_t replicas, pairing_candidates_t *candidates, int32_t usage_cost,
                        calculation_yielder_t *yielder, const signal_t *interruptor,
                        const std::function<void(uint32_t, const server_id_t &)> &callback) {
  std::vector<uint32_t> placed_per_shard(num_shards, 0);
  // Zero replicas give a target of 0 and no turn at all, which is the secondary round of a primary
  // tag with count 1.
  const uint64_t target = static_cast<uint64_t>(num_shards) * replicas;
  uint64_t placed = 0;
  while (placed < target) {
    // Validation leaves every shard at least as many candidates as it still needs.
    guarantee(!candidates->empty(), "no candidate server left for a shard that needs a replica");
    std::shared_ptr<server_pairings_t> candidate = *candidates->begin();
    // The candidate leaves the set before its usage and pairings change, since both decide its
    // position; the shared pointer copied above keeps it alive meanwhile.
    candidates->erase(candidates->begin());
    auto cheapest = candidate->pairings.begin();
    const uint32_t shard = cheapest->shard;
    // When the shard is already full the pairing is dropped without charging the server, which
    // then competes with its next cheapest one.
    if (placed_per_shard[shard] < replicas) {
      callback(shard, candidate->server);
      ++placed;
      ++placed_per_shard[shard];
      candidate->self_usage_cost += usage_cost;
    }
    candidate->pairings.erase(cheapest);
    // A server without pairings stays out, because the ordering reads the first pairing of each
    // candidate.
    if (!candidate->pairings.empty())
      candidates->insert(candidate);
    yielder->maybe_yield(interruptor);
  }
}

namespace {

// Counted copies of the candidates that still have pairings, in server order; placement changes the copies only.
pairing_candidates_t make_candidates(const std::map<server_id_t, server_pairings_t> &servers) {
  // The pairings are copied in depth, so the primary round can use up its candidates while the map
  // keeps the pairings for the secondary round.
  pairing_candidates_t candidates;
  for (const auto &entry : servers) {
    // A server can run out before the secondaries: with a single shard, the one that took the
    // primary has no pairing left.
    if (!entry.second.pairings.empty())
      candidates.insert(std::make_shared<server_pairings_t>(entry.second));
  }
  return candidates;
}

}  // namespace

// The tags are placed one after another, primaries before secondaries within the primary tag. An
// exception after placement has begun can leave a partial result in `config_shards_out`.
void generate_table_config(const server_config_client_t *server_config_client, uuid_u table_id,
                           table_meta_client_t *table_meta_client, const config_generation_params_t &params,
                           const table_shard_scheme_t &shard_scheme, const signal_t *interruptor,
                           std::vector<table_config_t::shard_t> *config_shards_out,
                           server_name_map_t *server_names_out) {
  calculation_yielder_t yielder;

  std::map<name_string_t, std::set<server_id_t>> servers_by_tag;
  server_name_map_t server_names;
  server_config_client->get_server_config_map()->read_all(
      [&](const server_id_t &server, const server_config_versioned_t *config) {
        bool matched = false;
        for (const name_string_t &tag : config->config.tags) {
          // Only tags named in the request are collected. A server matching two of them is entered
          // under both, which lets the validation find the overlap.
          if (params.num_replicas.count(tag) != 0) {
            servers_by_tag[tag].insert(server);
            matched = true;
          }
        }
        if (matched)
          server_names.names[server] = std::make_pair(config->version, config->config.name);
      });

  validate_config_generation_params(params, servers_by_tag, server_names);
  yielder.maybe_yield(interruptor);

  std::map<uuid_u, table_config_and_shards_t> configs;
  std::map<uuid_u, table_basic_config_t> disconnected;
  table_meta_client->list_configs(interruptor, &configs, &disconnected);
  // Points into `configs`, which is not changed after the lookup; null means a new table with no
  // data to keep in place.
  const table_config_and_shards_t *old_config = nullptr;
  if (!table_id.is_nil()) {
    auto it = configs.find(table_id);
    if (it == configs.end()) {
      // A table that is known but whose configuration could not be obtained is reported as failed,
      // not as missing.
      if (disconnected.count(table_id) != 0)
        throw failed_table_op_exc_t();
      throw no_such_table_exc_t();
    }
    old_config = &it->second;
  }

  // The table's own current replicas are left out, since they are about to be placed anew.
  // Disconnected tables add nothing, as their configurations are not in `configs`.
  std::map<server_id_t, int32_t> usage;
  for (const auto &entry : configs) {
    if (entry.first != table_id)
      calculate_server_usage(entry.second.config, &usage);
  }

  // Default shards have a primary equal to `server_id_t()`, which the primary round below takes as
  // not yet assigned.
  config_shards_out->assign(params.num_shards, table_config_t::shard_t());
  size_t total_replicas = 0;
  for (const auto &[tag, count] : params.num_replicas) {
    if (count == 0)
      continue;
    total_replicas += count;
    const std::set<server_id_t> &tag_servers = servers_by_tag[tag];
    // Replicas of one shard need distinct servers. With at least `count` servers, each paired with
    // every shard, the picking cannot run out of candidates.
    if (tag_servers.size() < count)
      throw_admin_op_exc(strprintf(
          "Can't put %zu replicas on servers with the tag `%s` because there are only %zu servers with the tag "
          "`%s`. It's impossible to have more replicas of the data than there are servers.",
          static_cast<size_t>(count), tag.c_str(), tag_servers.size(), tag.c_str()));

    std::map<server_id_t, server_pairings_t> servers;
    for (const server_id_t &server : tag_servers) {
      server_pairings_t candidate;
      candidate.server = server;
      auto used = usage.find(server);
      candidate.other_usage_cost = used == usage.end() ? 0 : used->second;
      for (uint32_t shard = 0; shard < params.num_shards; ++shard) {
        // For a new table all costs are equal, so usage decides between servers, and each server
        // offers its shards in index order.
        const double cost = old_config == nullptr
                                ? 0.0
                                : estimate_backfill_cost(shard_scheme.get_shard_range(shard), *old_config, server);
        candidate.pairings.insert(pairing_t{cost, shard});
      }
      servers.emplace(server, std::move(candidate));
      yielder.maybe_yield(interruptor);
    }

    const bool primary_tag = tag == params.primary_replica_tag;
    // Primaries go first so that their higher usage and the shards they occupy are known when the
    // secondaries are chosen.
    if (primary_tag) {
      pairing_candidates_t candidates = make_candidates(servers);
      pick_best_pairings(params.num_shards, 1, &candidates, primary_usage_cost, &yielder, interruptor,
                         [&](uint32_t shard, const server_id_t &server) {
                           table_config_t::shard_t &out = config_shards_out->at(shard);
                           guarantee(out.primary_replica == server_id_t(), "a shard gets one primary");
                           out.all_replicas.insert(server);
                           out.primary_replica = server;
                           // The server's entry for the secondaries: it carries the primary's usage and cannot
                           // also take a secondary of the shard.
                           server_pairings_t &entry = servers.at(server);
                           // pick_best_pairings charges only its own copy, which is thrown away;
                           // the usage must be added here as well for the secondary round to see
                           // it.
                           entry.self_usage_cost += primary_usage_cost;
                           // The pairings are ordered by cost, so the shard has to be searched
                           // for; the loop stops at once because the erased iterator cannot be
                           // advanced.
                           for (auto it = entry.pairings.begin(); it != entry.pairings.end(); ++it) {
                             if (it->shard == shard) {
                               entry.pairings.erase(it);
                               break;
                             }
                           }
                         });
    }

    // Applies to secondaries only: the primary round never fills `nonvoting_replicas`, so a
    // primary votes even when its tag is listed.
    const bool nonvoting = params.nonvoting_replica_tags.count(tag) != 0;
    pairing_candidates_t candidates = make_candidates(servers);
    // The primary already took one of the tag's replicas: a count of 3 leaves 2 secondaries per
    // shard here, but 3 under any other tag.
    pick_best_pairings(params.num_shards, primary_tag ? count - 1 : count, &candidates, secondary_usage_cost, &yielder,
                       interruptor, [&](uint32_t shard, const server_id_t &server) {
                         table_config_t::shard_t &out = config_shards_out->at(shard);
                         out.all_replicas.insert(server);
                         if (nonvoting)
                           out.nonvoting_replicas.insert(server);
                       });
  }

  for (const table_config_t::shard_t &shard : *config_shards_out) {
    guarantee(shard.primary_replica != server_id_t(), "every shard has a primary");
    // Replicas are kept in a set, so a server placed twice in a shard would make it smaller than
    // the sum of the counts.
    guarantee(shard.all_replicas.size() == total_replicas);
    for (const server_id_t &server : shard.all_replicas)
      server_names_out->names[server] = server_names.names.at(server);
  }
}
