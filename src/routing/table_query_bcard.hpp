#pragma once
// The table query card: what an execution of a table region publishes in the directory for query routing: the
// region, the primary's card when the publisher is the region's primary and takes up-to-date reads and writes, and
// the direct query card when its replica serves outdated reads.
// Byte form, current version only: region, then for each optional card a presence byte (0 or 1; anything else is
// RANGE_ERROR) and the card when present.

#include <optional>

#include "base/archive/stl_types.hpp"
#include "routing/direct_query_bcard.hpp"
#include "routing/primary_query_metadata.hpp"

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
