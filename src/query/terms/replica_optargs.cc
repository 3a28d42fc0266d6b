// The replica options that TABLE_CREATE and RECONFIGURE read into a table's configuration parameters.
#include <limits>
#include <string>

#include "datum/datum.hpp"
#include "query/cluster_interface.hpp"
#include "query/terms/db_admin.hpp"
#include "query/terms/db_table.hpp"
#include "query/val.hpp"

namespace ql {

namespace {

// Turns the replica options of a query into table configuration parameters, checking types and
// counts on the way. read_replica_optargs takes the options in a fixed order: replica counts,
// non-voting tags, primary tag. An option passed as a null pointer leaves its part of the
// parameters as the caller set it. Errors are raised against the argument that caused them.
size_t checked_count(const val_t &target, int64_t count) {
  // Counts must fit in 32 unsigned bits: 4294967295 is accepted and 4294967296 is refused.
  rcheck_target(&target, count >= 0 && count <= std::numeric_limits<uint32_t>::max(), base_exc_t::QUERY_LOGIC,
                "Integer too large: %lli", static_cast<long long>(count));
  return static_cast<size_t>(count);
}

void read_replicas(const val_t &replicas, bool nonvoting_given, table_generate_config_params_t *params,
                   bool primary_given) {
  const datum_t value = replicas.as_datum();
  // The option replaces the earlier counts instead of adding to them, so tags it does not mention
  // disappear.
  params->num_replicas.clear();
  if (value.get_type() == datum_t::R_OBJECT) {
    // An object spreads replicas over several tags, and nothing in it says which tag holds the
    // primary.
    rcheck_target(&replicas, primary_given, base_exc_t::QUERY_LOGIC,
                  "`primary_replica_tag` must be specified when `replicas` is an OBJECT.");
    for (size_t i = 0; i < value.obj_size(); ++i) {
      const auto pair = value.get_pair(i);
      // Each key has to be a valid server tag name. For example, {a: 2, b: 1} stores 2 under `a`
      // and 1 under `b`.
      const name_string_t tag = name_from_text(&replicas, pair.first.to_std(), "Server tag");
      rcheck_target(&replicas, pair.second.get_type() == datum_t::R_NUM, base_exc_t::QUERY_LOGIC,
                    "Expected type NUMBER but found %s.", pair.second.get_type_name().c_str());
      const int64_t count = checked_convert_to_int(&replicas, pair.second.as_num());
      // Tested ahead of checked_count so that a negative number gets a message of its own.
      rcheck_target(&replicas, count >= 0, base_exc_t::QUERY_LOGIC, "Can't have a negative number of replicas");
      params->num_replicas[tag] = checked_count(replicas, count);
    }
  } else if (value.get_type() == datum_t::R_NUM) {
    // A bare number puts all replicas under one tag, so options that tell tags apart make sense
    // only with the object form.
    rcheck_target(&replicas, !primary_given, base_exc_t::QUERY_LOGIC,
                  "`replicas` must be an OBJECT if `primary_replica_tag` is specified.");
    rcheck_target(&replicas, !nonvoting_given, base_exc_t::QUERY_LOGIC,
                  "`replicas` must be an OBJECT if `nonvoting_replica_tags` is specified.");
    // The tag is the one the caller had already put in `params`, since the check above rules out a
    // new one. With 3, the map ends up with that tag as its single entry, at 3.
    params->num_replicas[params->primary_replica_tag] = size_from_val(replicas);
  } else {
    rfail_target(&replicas, base_exc_t::QUERY_LOGIC, "Expected type OBJECT or NUMBER but found %s:\n%s",
                 value.get_type_name().c_str(), value.print(quql_version_t::LATEST).c_str());
  }
}

}  // namespace

size_t size_from_val(const val_t &value) { return checked_count(value, value.as_int()); }

size_t shard_count_of(const val_t &shards) {
  const int64_t num_shards = shards.as_int();
  // Zero is refused here, whereas size_from_val lets it through.
  rcheck_target(&shards, num_shards > 0, base_exc_t::QUERY_LOGIC, "Every table must have at least one shard.");
  return static_cast<size_t>(num_shards);
}

void read_replica_optargs(const val_t *replicas, const val_t *nonvoting_replica_tags,
                          const val_t *primary_replica_tag, table_generate_config_params_t *params) {
  // The replica counts are read first, but the checks in read_replicas depend on the other two
  // options, so it is told whether they are present.
  if (replicas != nullptr) {
    read_replicas(*replicas, nonvoting_replica_tags != nullptr, params, primary_replica_tag != nullptr);
  }
  if (nonvoting_replica_tags != nullptr) {
    // As with the counts, the given list replaces the old tags; an empty array leaves none.
    params->nonvoting_replica_tags.clear();
    const datum_t tags = nonvoting_replica_tags->as_datum();
    rcheck_target(nonvoting_replica_tags, tags.get_type() == datum_t::R_ARRAY, base_exc_t::QUERY_LOGIC,
                  "Expected type ARRAY but found %s:\n%s", tags.get_type_name().c_str(),
                  tags.print(quql_version_t::LATEST).c_str());
    for (size_t i = 0; i < tags.arr_size(); ++i) {
      const datum_t tag = tags.get(i);
      rcheck_target(nonvoting_replica_tags, tag.get_type() == datum_t::R_STR, base_exc_t::QUERY_LOGIC,
                    "Expected type STRING but found %s:\n%s", tag.get_type_name().c_str(),
                    tag.print(quql_version_t::LATEST).c_str());
      params->nonvoting_replica_tags.insert(
          name_from_text(nonvoting_replica_tags, tag.as_str().to_std(), "Server tag"));
    }
  }
  if (primary_replica_tag != nullptr) {
    // This comes after read_replicas, which uses the old tag just in the case where this option is
    // absent.
    params->primary_replica_tag = name_from_arg(*primary_replica_tag, "Server tag");
  }
}

}  // namespace ql
