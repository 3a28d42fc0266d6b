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

// Whether the items come in the read's order already, as the merge of the shards' index keys leaves them unless
// keys cut the values short: by index value, and items of one value by primary key.
bool in_order(const std::vector<rget_item_t> &items, sorting_t order) {
  const bool descending = order == sorting_t::DESCENDING;
  for (size_t i = 1; i < items.size(); ++i) {
    if (i % comparisons_per_yield == 0 && coro_t::self() != nullptr)
      coro_t::yield();
    const rget_item_t &l = items[i - 1];
    const rget_item_t &r = items[i];
    if (!l.sindex_key.has() || !r.sindex_key.has())
      return false;
    int cmp = l.sindex_key.cmp(r.sindex_key);
    if (cmp == 0)
      cmp = datum_t::index_key_primary(l.key).compare(datum_t::index_key_primary(r.key));
    if (descending ? cmp < 0 : cmp > 0)
      return false;
  }
  return true;
}

}  // namespace

sindex_readgen_t::sindex_readgen_t(env_t *env, std::string _table_name, read_mode_t _read_mode, std::string _sindex,
                                   datumspec_t _datumspec, sorting_t sorting, require_sindex_val_t keep_sindex_values)
    : rget_readgen_t(env, std::move(_table_name), _read_mode, std::move(_datumspec), sorting, keep_sindex_values),
      sindex(std::move(_sindex)) {}

std::unique_ptr<rget_readgen_t> sindex_readgen_t::make(env_t *env, std::string table_name, read_mode_t read_mode,
                                                       std::string sindex, const datumspec_t &datumspec,
                                                       sorting_t sorting, require_sindex_val_t keep_sindex_values) {
  return std::make_unique<sindex_readgen_t>(env, std::move(table_name), read_mode, std::move(sindex), datumspec,
                                            sorting, keep_sindex_values);
}

key_range_t sindex_readgen_t::requested_keyrange(quql_version_t quql_version) const {
  return datumspec.enclosing_range().to_index_key_range(quql_version);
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
  if (in_order(*items, order))
    return;
  // Each item's primary key, taken out of its index key once (an item without an index value fails the check
  // below when it is compared); the items are sorted through their places.
  std::vector<std::string> primaries;
  primaries.reserve(items->size());
  for (const rget_item_t &item : *items)
    primaries.push_back(item.sindex_key.has() ? datum_t::index_key_primary(item.key) : std::string());
  std::vector<size_t> order_of(items->size());
  for (size_t i = 0; i < order_of.size(); ++i) order_of[i] = i;
  uint64_t comparisons = 0;
  std::sort(order_of.begin(), order_of.end(), [&](size_t li, size_t ri) {
    const rget_item_t &l = (*items)[li];
    const rget_item_t &r = (*items)[ri];
    r_sanity_check(l.sindex_key.has() && r.sindex_key.has());
    if (++comparisons % comparisons_per_yield == 0 && coro_t::self() != nullptr)
      coro_t::yield();
    const bool descending = order == sorting_t::DESCENDING;
    const int by_value = l.sindex_key.cmp(r.sindex_key);
    if (by_value != 0)
      return descending ? by_value > 0 : by_value < 0;
    const int by_key = primaries[li].compare(primaries[ri]);
    return descending ? by_key > 0 : by_key < 0;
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
