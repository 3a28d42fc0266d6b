#pragma once
// table_query_bcard_t: what an execution of a table region publishes, under a fresh card id, for the table query
// clients of every server: its region, the card of its primary query server when it is the region's primary and
// takes up-to-date reads and writes, and the card of its direct query server when its replica serves outdated
// reads. A card is never changed in place: a publisher replaces it under a new card id.
// Byte form, current version only: the region, a presence byte (0 or 1) and the primary card when present, a
// presence byte and the direct card when present; any other presence byte is RANGE_ERROR.

#include <optional>

#include "clustering/query_routing/direct_query_bcard.hpp"
#include "clustering/query_routing/primary_query_metadata.hpp"
#include "containers/archive/in_turn.hpp"
#include "containers/archive/stl_types.hpp"
#include "region/hash_region.hpp"

class table_query_bcard_t {
 public:
  bool operator==(const table_query_bcard_t &) const = default;

  region_t region;
  std::optional<primary_query_bcard_t> primary;
  std::optional<direct_query_bcard_t> direct;
};

template <cluster_version_t W>
void serialize(write_message_t *wm, const table_query_bcard_t &x) {
  static_assert(W == cluster_version_t::CLUSTER, "values are written in the current version only");
  serialize_in_turn<W>(wm, x.region, x.primary, x.direct);
}

template <cluster_version_t W>
archive_result_t deserialize(read_stream_t *s, table_query_bcard_t *x) {
  static_assert(W == cluster_version_t::CLUSTER, "table query cards are read in the current version only");
  return deserialize_in_turn<W>(s, &x->region, &x->primary, &x->direct);
}
