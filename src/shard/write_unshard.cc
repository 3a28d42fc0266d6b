// Merging the answers of the shards to one write: the statistics of a batched write added up field by field, the
// single answer of a point write or delete, the first answer of a sync or dummy write; the profile events joined.

#include <set>
#include <string>
#include <variant>

#include "base/containers/overloaded.hpp"
#include "datum/datum_builder.hpp"
#include "datum/datum_merge.hpp"
#include "shard/protocol.hpp"
#include "shard/shard_profiles.hpp"

namespace {

// The shards' statistics objects added up, with the warnings of the merge; datum errors are thrown.
ql::datum_t merged_stats(const write_response_t *responses, size_t count, const ql::configured_limits_t &limits) {
  ql::datum_t stats = ql::datum_t::empty_object();
  std::set<std::string> conditions;
  for (size_t i = 0; i < count; ++i) {
    const ql::datum_t *stats_i = std::get_if<ql::datum_t>(&responses[i].response.as_variant());
    guarantee(stats_i != 0);
    stats = stats.merge(*stats_i, ql::stats_merge, limits, &conditions);
  }
  ql::object_builder_t with_warnings(stats);
  with_warnings.add_warnings(conditions, limits);
  return std::move(with_warnings).to_datum();
}

// A point write or delete goes to the one region that holds its key, so exactly one shard answers it.
void copy_single_response(const write_response_t *responses, size_t count, write_response_t *out) {
  if (count != 1) {
    crash("Response with count %zu (greater than 1) returned for non-batched write.  (type = %d)", count,
          count == 0 ? -1 : static_cast<int>(responses[0].response.index()));
  }
  *out = responses[0];
}

}  // namespace

void write_t::unshard(const write_response_t *responses, size_t count, write_response_t *response_out,
                      query_context_t *, const signal_t *) const {
  const auto merge_stats = [&]() { response_out->response = merged_stats(responses, count, limits); };
  std::visit(
      overloaded_t{[&](const batched_replace_t &) { merge_stats(); }, [&](const batched_insert_t &) { merge_stats(); },
                   [&](const point_write_t &) { copy_single_response(responses, count, response_out); },
                   [&](const point_delete_t &) { copy_single_response(responses, count, response_out); },
                   [&](const auto &) { *response_out = responses[0]; }},
      write.as_variant());
  join_shard_profiles(profile, responses, count, response_out);
}
