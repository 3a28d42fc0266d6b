// Reads of a secondary index: a range of index values, or a set of values each asked for a number of times. Rows
// arrive in the order of their index keys, whose values may be cut; each merged batch is put in the order of the
// values themselves.

#include <algorithm>
#include <utility>

#include "datum/error.hpp"
#include "runtime/coroutines.hpp"
#include "shard/readgen.hpp"

namespace ql {

namespace {

// One sort yields the coroutine at every this many comparisons.
constexpr uint64_t comparisons_per_yield = 10000;

// Where the left item stands against the right one in the read's order (negative before, zero alike, positive
// after): by index value, then by primary key, which the callables give only when the values are equal; both
// reversed for a descending read. Yields at every comparisons_per_yield-th call that `count` counts.
template <class left_primary_t, class right_primary_t>
int item_order(const rget_item_t &l, const rget_item_t &r, bool descending, uint64_t *count,
               const left_primary_t &left_primary, const right_primary_t &right_primary) {
  r_sanity_check(l.sindex_key.has() && r.sindex_key.has());
  if (++*count % comparisons_per_yield == 0 && coro_t::self() != nullptr)
    coro_t::yield();
  int cmp = l.sindex_key.cmp(r.sindex_key);
  if (cmp == 0)
    cmp = left_primary().compare(right_primary());
  const int sign = (cmp > 0) - (cmp < 0);
  return descending ? -sign : sign;
}

// The datumspec with its index keys for the latest function version, which most indexes have: the first read hands them
// to every shard, and the merge of its answers takes them back.
datumspec_t with_latest_index_keys(datumspec_t datumspec) {
  datumspec.remember_enclosing_index_keys(quql_version_t::LATEST);
  return datumspec;
}

}  // namespace

sindex_readgen_t::sindex_readgen_t(env_t *env, std::string _table_name, read_mode_t _read_mode, std::string _sindex,
                                   datumspec_t _datumspec, sorting_t sorting, require_sindex_val_t keep_sindex_values)
    : rget_readgen_t(env, std::move(_table_name), _read_mode, with_latest_index_keys(std::move(_datumspec)), sorting,
                     keep_sindex_values),
      sindex(std::move(_sindex)) {}

std::unique_ptr<rget_readgen_t> sindex_readgen_t::make(env_t *env, std::string table_name, read_mode_t read_mode,
                                                       std::string sindex, const datumspec_t &datumspec,
                                                       sorting_t sorting, require_sindex_val_t keep_sindex_values) {
  return std::make_unique<sindex_readgen_t>(env, std::move(table_name), read_mode, std::move(sindex), datumspec,
                                            sorting, keep_sindex_values);
}

key_range_t sindex_readgen_t::requested_keyrange(quql_version_t quql_version) const {
  return datumspec.enclosing_index_keys(quql_version);
}

rget_read_t sindex_readgen_t::make_range_read(const std::optional<active_ranges_t> &active_ranges,
                                              const std::optional<quql_version_t> &quql_version,
                                              std::optional<changefeed_stamp_t> stamp,
                                              std::vector<transform_spec_t> transforms,
                                              const batchspec_t &batchspec) const {
  std::optional<region_t> index_region;
  datumspec_t ds;
  if (active_ranges.has_value()) {
    index_region = region_t(active_ranges_covering_range(*active_ranges));
    r_sanity_check(quql_version);
    ds = datumspec.trim_to_key_range(index_region->inner, *quql_version);
  } else {
    r_sanity_check(!sent_first_read);
    sent_first_read = true;
    ds = datumspec;
  }
  r_sanity_check(!ds.is_empty());
  rget_read_t read =
      base_range_read(std::move(stamp), region_t::universe(), active_ranges, std::move(transforms), batchspec);
  read.sindex = sindex_rangespec_t{sindex, std::move(index_region), std::move(ds), keep_sindex_values};
  return read;
}

void sindex_readgen_t::sort_items(std::vector<rget_item_t> *items, const batchspec_t &batchspec) const {
  const sorting_t order = sorting(batchspec);
  if (items->empty() || order == sorting_t::UNORDERED)
    return;
  const bool descending = order == sorting_t::DESCENDING;
  uint64_t comparisons = 0;
  // The merge of the shards' index keys leaves the items in the read's order unless keys cut the values short: then
  // there is nothing to sort, and the primary keys are taken out of the index keys only where two values are equal.
  bool in_order = true;
  for (size_t i = 1; i < items->size() && in_order; ++i) {
    const rget_item_t &l = (*items)[i - 1];
    const rget_item_t &r = (*items)[i];
    in_order = item_order(
                   l, r, descending, &comparisons, [&] { return datum_t::index_key_primary(l.key); },
                   [&] { return datum_t::index_key_primary(r.key); }) <= 0;
  }
  if (in_order)
    return;
  // Each item's primary key, taken out of its index key once (an item without an index value fails the check
  // below when it is compared); the items are sorted through their places.
  std::vector<std::string> primaries;
  primaries.reserve(items->size());
  for (const rget_item_t &item : *items)
    primaries.push_back(item.sindex_key.has() ? datum_t::index_key_primary(item.key) : std::string());
  std::vector<size_t> order_of(items->size());
  for (size_t i = 0; i < order_of.size(); ++i) order_of[i] = i;
  std::sort(order_of.begin(), order_of.end(), [&](size_t li, size_t ri) {
    return item_order((*items)[li], (*items)[ri], descending, &comparisons,
                      [&]() -> const std::string & { return primaries[li]; },
                      [&]() -> const std::string & { return primaries[ri]; }) < 0;
  });
  std::vector<rget_item_t> sorted;
  sorted.reserve(items->size());
  for (size_t i : order_of) sorted.push_back(std::move((*items)[i]));
  *items = std::move(sorted);
}

changefeed::keyspec_t::range_t sindex_readgen_t::changefeed_range_spec(std::vector<transform_spec_t> transforms) const {
  return changefeed::keyspec_t::range_t{std::move(transforms), index_name(), sorting_, datumspec};
}

}  // namespace ql
