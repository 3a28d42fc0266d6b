#pragma once
// The byte form of grouped results: the varint count of groups, then per group in key order the key (a presence
// byte, 1 and the datum for a set key, 0 alone for the group of ungrouped data) and the group's value in the form of
// its type. Also the best-row value of the minimum and maximum terminals, which travels inside such results.

#include <stdint.h>

#include <utility>

#include "base/archive/stl_types.hpp"
#include "base/errors.hpp"
#include "datum/datum.hpp"
#include "query/datum_wire.hpp"
#include "query/grouped.hpp"

namespace ql {

// The row holding the best value so far and that value; both unset while no row was seen.
struct optimizer_t {
  optimizer_t() = default;
  optimizer_t(datum_t _row, datum_t _val) : row(std::move(_row)), val(std::move(_val)) {}

  datum_t row;
  datum_t val;
};

// The per-group value forms: a count as a varint, a sum as an 8-byte double, an average as the sum and then the count
// as a varint, a reduction as a datum that may be unset (with its presence byte), an optimizer as a presence byte and,
// when its row is set, the row and the value. Writing an optimizer with a row and no value fails the query.
void serialize_group_value(write_message_t *wm, uint64_t count);
archive_result_t deserialize_group_value(read_stream_t *s, uint64_t *count);
void serialize_group_value(write_message_t *wm, double sum);
archive_result_t deserialize_group_value(read_stream_t *s, double *sum);
void serialize_group_value(write_message_t *wm, const std::pair<double, uint64_t> &average);
archive_result_t deserialize_group_value(read_stream_t *s, std::pair<double, uint64_t> *average);
void serialize_group_value(write_message_t *wm, const datum_t &reduction);
archive_result_t deserialize_group_value(read_stream_t *s, datum_t *reduction);
void serialize_group_value(write_message_t *wm, const optimizer_t &o);
archive_result_t deserialize_group_value(read_stream_t *s, optimizer_t *o);

template <cluster_version_t W, class T>
void serialize(write_message_t *wm, const grouped_t<T> &g) {
  serialize_varint_uint64(wm, g.m.size());
  for (const auto &group : g.m) {
    serialize_maybe_datum(wm, group.first);
    serialize_group_value(wm, group.second);
  }
}

// The target must be empty. A failed read leaves the groups read before the failure in it.
template <cluster_version_t W, class T>
archive_result_t deserialize(read_stream_t *s, grouped_t<T> *g) {
  guarantee(g->m.empty());
  uint64_t count;
  archive_result_t res = archive_internal::deserialize_count(s, &count);
  if (res != archive_result_t::SUCCESS)
    return res;
  for (uint64_t i = 0; i < count; ++i) {
    std::pair<datum_t, T> group;
    res = deserialize_maybe_datum(s, &group.first);
    if (res != archive_result_t::SUCCESS)
      return res;
    res = deserialize_group_value(s, &group.second);
    if (res != archive_result_t::SUCCESS)
      return res;
    g->m.emplace_hint(g->m.end(), std::move(group));
  }
  return archive_result_t::SUCCESS;
}

}  // namespace ql
