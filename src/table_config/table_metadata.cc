// Table configuration records: the shards' key ranges, the replicas that vote, and the archive forms.

#include "table_config/table_metadata.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "base/archive/in_turn.hpp"
#include "base/archive/stl_types.hpp"
#include "base/errors.hpp"
#include "query/index_function_read.hpp"

// Works out which of a shard's replicas vote and which keys a shard covers, and turns table
// configurations and the edits to them into archive bytes and back. The records nest, so an outer
// record's writer or reader calls those of its parts, and each reader must take the fields in the
// order in which its writer put them. Readers also check rules that single fields can't show: the
// order of the split points, and the fit of a new configuration's parts. The template bodies live
// here, so the instantiations at the end decide which pairs of record and version other source
// files can link against.
std::set<server_id_t> table_config_t::shard_t::voting_replicas() const {
  std::set<server_id_t> voters;
  // set_difference needs both inputs sorted by the same order, which the two std::sets provide.
  // With replicas {A, B, C} and non-voting {C} the result is {A, B}; an id found only in the
  // non-voting set has no effect. The output comes in ascending order, so the hint at the end
  // keeps each insertion cheap.
  std::set_difference(all_replicas.begin(), all_replicas.end(), nonvoting_replicas.begin(), nonvoting_replicas.end(),
                      std::inserter(voters, voters.end()));
  return voters;
}

key_range_t table_shard_scheme_t::get_shard_range(size_t i) const {
  // Both lookups below depend on this bound: an index of num_shards() would read split_points one
  // past its end.
  guarantee(i < num_shards());
  key_range_t range;
  // With split points g and p, shard 0 runs from the minimum key up to g, shard 1 from g up to p,
  // and shard 2 from p without bound. Neighbours share a split point, closed on one side and open
  // on the other, so no key falls in two shards or between them.
  range.left = i == 0 ? store_key_t::min() : split_points[i - 1];
  // The last shard has no split point after it, so it must be told apart before split_points[i] is
  // read. Without split points, shard 0 is both first and last and covers the whole key space.
  range.right = i == split_points.size() ? key_range_t::right_bound_t() : key_range_t::right_bound_t(split_points[i]);
  return range;
}

namespace {

// The leader turns a new configuration into its table's Raft state and contracts, which need one shard
// configuration for each shard of the scheme and the name of every replica.
bool can_be_proposed(const table_config_and_shards_t &c) {
  // Two split points call for three shard entries, and a scheme without split points still calls
  // for one.
  if (c.config.shards.size() != c.shard_scheme.num_shards()) {
    return false;
  }
  for (const table_config_t::shard_t &shard : c.config.shards) {
    for (const server_id_t &replica : shard.all_replicas) {
      // Names of servers that hold no replica do no harm; what counts is that no replica lacks
      // one.
      if (c.server_names.names.count(replica) == 0) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const table_basic_config_t &x) {
  serialize_in_turn<W>(wm, x.name, x.database, x.primary_key);
}

template <cluster_version_t W>
requires(table_config_readable_version<W>) archive_result_t deserialize(read_stream_t *s, table_basic_config_t *x) {
  return deserialize_in_turn<W>(s, &x->name, &x->database, &x->primary_key);
}

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const table_config_t::shard_t &x) {
  serialize_in_turn<W>(wm, x.all_replicas, x.nonvoting_replicas, x.primary_replica);
}

template <cluster_version_t W>
requires(table_config_readable_version<W>) archive_result_t deserialize(read_stream_t *s, table_config_t::shard_t *x) {
  return deserialize_in_turn<W>(s, &x->all_replicas, &x->nonvoting_replicas, &x->primary_replica);
}

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const table_config_t &x) {
  serialize_in_turn<W>(wm, x.basic, x.shards, x.sindexes, x.write_acks, x.durability);
}

template <cluster_version_t W>
requires(table_config_readable_version<W>) archive_result_t deserialize(read_stream_t *s, table_config_t *x) {
  // The writer puts out all five fields in one run, but the indexes need a different read
  // function, so the reading is split in three around them. Each step runs only if the one before
  // succeeded, since after a failure the stream no longer stands at the start of the next field.
  archive_result_t res = deserialize_in_turn<W>(s, &x->basic, &x->shards);
  if (res == archive_result_t::SUCCESS) {
    res = deserialize_with_index_functions<W>(s, &x->sindexes);
  }
  return res == archive_result_t::SUCCESS ? deserialize_in_turn<W>(s, &x->write_acks, &x->durability) : res;
}

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const table_shard_scheme_t &x) {
  serialize<W>(wm, x.split_points);
}

template <cluster_version_t W>
requires(shard_scheme_readable_version<W>) archive_result_t deserialize(read_stream_t *s, table_shard_scheme_t *x) {
  const archive_result_t res = deserialize<W>(s, &x->split_points);
  if (res != archive_result_t::SUCCESS) {
    return res;
  }
  // Shard ranges are cut between neighbouring split points, which must not meet or cross.
  const auto not_ascending = std::adjacent_find(x->split_points.begin(), x->split_points.end(),
                                                [](const store_key_t &a, const store_key_t &b) { return !(a < b); });
  // The search stops at the first neighbours where a < b fails, which catches equal keys as well
  // as descending ones: g, p, p is refused at the second pair, because a shard from p to p would
  // be empty. A list of no or one split point has no pair to fail.
  return not_ascending == x->split_points.end() ? archive_result_t::SUCCESS : archive_result_t::RANGE_ERROR;
}

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const table_config_and_shards_t &x) {
  serialize_in_turn<W>(wm, x.config, x.shard_scheme, x.server_names);
}

template <cluster_version_t W>
requires(table_config_readable_version<W>) archive_result_t
    deserialize(read_stream_t *s, table_config_and_shards_t *x) {
  return deserialize_in_turn<W>(s, &x->config, &x->shard_scheme, &x->server_names);
}

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(
    write_message_t *wm, const table_config_and_shards_change_t::set_table_config_and_shards_t &x) {
  serialize<W>(wm, x.new_config_and_shards);
}

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) archive_result_t
    deserialize(read_stream_t *s, table_config_and_shards_change_t::set_table_config_and_shards_t *x) {
  // This call compiles only while CLUSTER is among the versions that table_config_readable_version
  // admits, so a new current version must be added to that concept too.
  const archive_result_t res = deserialize<W>(s, &x->new_config_and_shards);
  if (res != archive_result_t::SUCCESS) {
    return res;
  }
  // The check compares parts with one another, so it has to wait until all of them are read. Two
  // split points with two shard entries, for example, decode well one by one but are refused here.
  return can_be_proposed(x->new_config_and_shards) ? archive_result_t::SUCCESS : archive_result_t::RANGE_ERROR;
}

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm,
                                                         const table_config_and_shards_change_t::sindex_create_t &x) {
  serialize_in_turn<W>(wm, x.name, x.definition);
}

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) archive_result_t
    deserialize(read_stream_t *s, table_config_and_shards_change_t::sindex_create_t *x) {
  const archive_result_t res = deserialize<W>(s, &x->name);
  // The definition goes through the same index function reader as the indexes of a whole
  // configuration.
  return res == archive_result_t::SUCCESS ? deserialize_with_index_functions<W>(s, &x->definition) : res;
}

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm,
                                                         const table_config_and_shards_change_t::sindex_drop_t &x) {
  serialize<W>(wm, x.name);
}

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) archive_result_t
    deserialize(read_stream_t *s, table_config_and_shards_change_t::sindex_drop_t *x) {
  return deserialize<W>(s, &x->name);
}

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm,
                                                         const table_config_and_shards_change_t::sindex_rename_t &x) {
  // Both names are strings, so swapping them here or in the reader alone would still decode, but
  // would rename the wrong way round.
  serialize_in_turn<W>(wm, x.name, x.new_name, x.overwrite);
}

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) archive_result_t
    deserialize(read_stream_t *s, table_config_and_shards_change_t::sindex_rename_t *x) {
  return deserialize_in_turn<W>(s, &x->name, &x->new_name, &x->overwrite);
}

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm,
                                                         const table_config_and_shards_change_t &x) {
  // The tag follows from the alternative's position in the variant: sindex_drop_t has index 2 and
  // is sent as 3. Reordering the alternatives, or inserting one before the end, therefore changes
  // the bytes.
  serialize<W>(wm, static_cast<uint8_t>(x.change.index() + 1));
  std::visit([wm](const auto &alternative) { serialize<W>(wm, alternative); }, x.change);
}

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) archive_result_t
    deserialize(read_stream_t *s, table_config_and_shards_change_t *x) {
  using change_variant_t = decltype(x->change);
  uint8_t tag;
  const archive_result_t res = deserialize<W>(s, &tag);
  if (res != archive_result_t::SUCCESS) {
    return res;
  }
  // This keeps tag - 1 within the variant's indexes, 0 to 3. Tag 0 would otherwise give -1, and
  // tag 5 an alternative that does not exist. The upper limit comes from the variant, so it grows
  // with it.
  if (tag < 1 || tag > std::variant_size_v<change_variant_t>) {
    return archive_result_t::RANGE_ERROR;
  }
  // The index is known only at run time while an alternative's type is fixed at compile time,
  // hence the sequence of all possible indexes.
  return archive_internal::deserialize_variant_alternative<W>(
      s, &x->change, tag - 1, std::make_index_sequence<std::variant_size_v<change_variant_t>>{});
}

// A record added to this file needs an entry here and one among the readers, or its users
// elsewhere fail to link.
#define TABLE_CONFIG_WRITERS(W)                                                                             \
  template void serialize<W>(write_message_t *, const table_basic_config_t &);                              \
  template void serialize<W>(write_message_t *, const table_config_t::shard_t &);                           \
  template void serialize<W>(write_message_t *, const table_config_t &);                                    \
  template void serialize<W>(write_message_t *, const table_shard_scheme_t &);                              \
  template void serialize<W>(write_message_t *, const table_config_and_shards_t &);                         \
  template void serialize<W>(write_message_t *,                                                             \
                             const table_config_and_shards_change_t::set_table_config_and_shards_t &);      \
  template void serialize<W>(write_message_t *, const table_config_and_shards_change_t::sindex_create_t &); \
  template void serialize<W>(write_message_t *, const table_config_and_shards_change_t::sindex_drop_t &);   \
  template void serialize<W>(write_message_t *, const table_config_and_shards_change_t::sindex_rename_t &); \
  template void serialize<W>(write_message_t *, const table_config_and_shards_change_t &);

#define TABLE_CONFIG_READERS(W)                                                         \
  template archive_result_t deserialize<W>(read_stream_t *, table_basic_config_t *);    \
  template archive_result_t deserialize<W>(read_stream_t *, table_config_t::shard_t *); \
  template archive_result_t deserialize<W>(read_stream_t *, table_config_t *);          \
  template archive_result_t deserialize<W>(read_stream_t *, table_config_and_shards_t *);

// Kept apart from the other readers because the shard scheme is read in two more versions, v1_16
// and v2_0.
#define SHARD_SCHEME_READER(W) template archive_result_t deserialize<W>(read_stream_t *, table_shard_scheme_t *);

TABLE_CONFIG_WRITERS(cluster_version_t::CLUSTER)
SHARD_SCHEME_READER(cluster_version_t::v1_16)
SHARD_SCHEME_READER(cluster_version_t::v2_0)
SHARD_SCHEME_READER(cluster_version_t::v2_1)
SHARD_SCHEME_READER(cluster_version_t::v2_2)
SHARD_SCHEME_READER(cluster_version_t::v2_3)
TABLE_CONFIG_READERS(cluster_version_t::v2_1)
TABLE_CONFIG_READERS(cluster_version_t::v2_2)
TABLE_CONFIG_READERS(cluster_version_t::v2_3)

template archive_result_t deserialize<cluster_version_t::CLUSTER>(
    read_stream_t *, table_config_and_shards_change_t::set_table_config_and_shards_t *);
// The edits are read in the current version alone, so their readers are instantiated for CLUSTER
// directly and not through the version lists above.
template archive_result_t deserialize<cluster_version_t::CLUSTER>(read_stream_t *,
                                                                  table_config_and_shards_change_t::sindex_create_t *);
template archive_result_t deserialize<cluster_version_t::CLUSTER>(read_stream_t *,
                                                                  table_config_and_shards_change_t::sindex_drop_t *);
template archive_result_t deserialize<cluster_version_t::CLUSTER>(read_stream_t *,
                                                                  table_config_and_shards_change_t::sindex_rename_t *);
template archive_result_t deserialize<cluster_version_t::CLUSTER>(read_stream_t *, table_config_and_shards_change_t *);
