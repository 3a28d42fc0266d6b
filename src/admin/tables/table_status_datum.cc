// The table_status row: the servers' reports folded shard by shard into one state per server, the disconnected
// replicas after them, the leader and the readiness flags.

#include "admin/tables/table_status_datum.hpp"

#include <map>
#include <utility>

#include "admin/datum_adapter/datum_adapter.hpp"
#include "datum/datum_builder.hpp"

namespace {

// Builds the table_status row from a computed status. For each shard, the reports of every server
// are merged over the shard's key range into one set of flags, which then yields a single state
// name; configured replicas without a report are added after that. The row builder puts the shards
// beside the leader and the readiness flags, and the error row takes the same path with a status
// that has nothing but none_reachable set.
ql::datum_t server_to_datum(const server_id_t &server, const computed_table_status_t &status,
                            admin_identifier_format_t format) {
  return name_or_server_id_to_datum(status.server_names.get(server), server, format);
}

ql::datum_t replica_to_datum(ql::datum_t server, const char *state) {
  ql::object_builder_t replica;
  replica.overwrite("server", std::move(server));
  replica.overwrite("state", ql::datum_t(state));
  return std::move(replica).to_datum();
}

// Merged flags can have several bits set, so the order of the tests decides: a server that is both
// backfilling and transitioning shows as "backfilling". "ready" is what remains when none of the
// four is set.
const char *state_name(const shard_replica_status_t &flags) {
  if (flags.backfilling)
    return "backfilling";
  if (flags.waiting_for_quorum)
    return "waiting_for_quorum";
  if (flags.waiting_for_primary)
    return "waiting_for_primary";
  if (flags.transitioning)
    return "transitioning";
  return "ready";
}

ql::datum_t shard_to_datum(size_t shard, const computed_table_status_t &status, admin_identifier_format_t format) {
  const key_range_t range = status.config.shard_scheme.get_shard_range(shard);
  // Every server's reports over the shard's range, or-ed together.
  std::map<server_id_t, shard_replica_status_t> states;
  for (const auto &entry : status.server_shards) {
    const server_id_t &server = entry.first;
    // The status map is keyed by right bounds, so the shard's left key is converted to one to mark
    // where the visit starts.
    entry.second.visit(key_range_t::right_bound_t(range.left), range.right,
                  [&](const key_range_t::right_bound_t &, const key_range_t::right_bound_t &,
                      const shard_replica_status_t &report) {
                    // Creates the entry on the server's first report within the shard; whether an
                    // entry exists later tells the servers that reported on this shard from those
                    // that did not.
                    shard_replica_status_t &s = states[server];
                    // The worst part of the range shows for the whole shard: a secondary that is
                    // ready on one half and backfilling on the other ends up with is_secondary and
                    // backfilling set, and is listed as "backfilling".
                    s.is_primary |= report.is_primary;
                    s.is_secondary |= report.is_secondary;
                    s.waiting_for_primary |= report.waiting_for_primary;
                    s.waiting_for_quorum |= report.waiting_for_quorum;
                    s.backfilling |= report.backfilling;
                    s.transitioning |= report.transitioning;
                  });
  }

  ql::array_builder_t primaries(ql::configured_limits_t::unlimited);
  ql::array_builder_t replicas(ql::configured_limits_t::unlimited);
  for (const auto &[server, flags] : states) {
    // Reports that give the server no role in the shard and no transition put it in neither list.
    if (!flags.is_primary && !flags.is_secondary && !flags.transitioning)
      continue;
    // A primary is named here and also listed among the replicas below, with its state.
    if (flags.is_primary)
      primaries.add(server_to_datum(server, status, format));
    replicas.add(replica_to_datum(server_to_datum(server, status, format), state_name(flags)));
  }
  // Adds the configured replicas that the reports did not account for. They follow the reporting
  // servers, which come in the order of their ids.
  for (const server_id_t &server : status.config.config.shards.at(shard).all_replicas) {
    if (status.disconnected.count(server) != 0) {
      replicas.add(replica_to_datum(server_to_datum(server, status, format), "disconnected"));
    } else if (states.count(server) == 0) {
      // It reports other parts of the table only, as while the table is resharded: it holds none of this shard.
      replicas.add(replica_to_datum(server_to_datum(server, status, format), "transitioning"));
    }
  }

  ql::object_builder_t object;
  object.overwrite("primary_replicas", std::move(primaries).to_datum());
  object.overwrite("replicas", std::move(replicas).to_datum());
  return std::move(object).to_datum();
}

}  // namespace

ql::datum_t table_status_to_datum(const uuid_u &table_id, const name_string_t &table_name, const ql::datum_t &db,
                                  const computed_table_status_t &status, admin_identifier_format_t format) {
  ql::object_builder_t row;
  // Null, unlike an empty array, says that the shards are unknown. The configuration is not read
  // in this case, as it may never have been filled in.
  if (status.none_reachable) {
    row.overwrite("shards", ql::datum_t::null());
  } else {
    ql::array_builder_t shards(ql::configured_limits_t::unlimited);
    for (size_t i = 0; i < status.config.config.shards.size(); ++i) shards.add(shard_to_datum(i, status, format));
    row.overwrite("shards", std::move(shards).to_datum());
  }
  row.overwrite("raft_leader", status.raft_leader.has_value() ? server_to_datum(*status.raft_leader, status, format)
                                                              : ql::datum_t::null());
  ql::object_builder_t flags;
  // The comparisons rely on the enumerators of table_readiness_t ascending from UNAVAILABLE to
  // ALL_REPLICAS_READY, each level including the ones below. READY_FOR_READS thus sets the first
  // two flags and leaves the writes flag and all_replicas_ready false.
  flags.overwrite("ready_for_outdated_reads",
                  ql::datum_t::boolean(status.readiness >= table_readiness_t::READY_FOR_OUTDATED_READS));
  flags.overwrite("ready_for_reads", ql::datum_t::boolean(status.readiness >= table_readiness_t::READY_FOR_READS));
  flags.overwrite("ready_for_writes", ql::datum_t::boolean(status.readiness >= table_readiness_t::READY_FOR_WRITES));
  flags.overwrite("all_replicas_ready",
                  ql::datum_t::boolean(status.readiness == table_readiness_t::ALL_REPLICAS_READY));
  row.overwrite("status", std::move(flags).to_datum());
  row.overwrite("id", uuid_to_datum(table_id));
  row.overwrite("db", db);
  row.overwrite("name", name_to_datum(table_name));
  return std::move(row).to_datum();
}

ql::datum_t table_status_error_to_datum(const uuid_u &table_id, const name_string_t &table_name, const ql::datum_t &db,
                                        admin_identifier_format_t identifier_format) {
  // The defaults supply the rest: readiness is UNAVAILABLE and the leader is unset, so the flags
  // come out false and raft_leader null.
  computed_table_status_t unreachable;
  unreachable.none_reachable = true;
  return table_status_to_datum(table_id, table_name, db, unreachable, identifier_format);
}
