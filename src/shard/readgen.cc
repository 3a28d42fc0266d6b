// What every read generator shares: the range of the ACTIVE regions, where each region resumes, the read mode of
// stamped reads, and the range reads of primary and secondary-index generators.

#include "shard/readgen.hpp"

#include <utility>

#include "base/errors.hpp"
#include "datum/error.hpp"

namespace ql {

readgen_t::readgen_t(env_t *env, std::string _table_name, read_mode_t _read_mode, sorting_t sorting)
    : global_optargs(env->global_optargs),
      user_context(env->user_context),
      table_name(std::move(_table_name)),
      profile(env->profile()),
      read_mode(_read_mode),
      sorting_(sorting) {}

sorting_t readgen_t::sorting(const batchspec_t &batchspec) const {
  return batchspec.get_sorting_override().value_or(sorting_);
}

key_range_t active_ranges_covering_range(const active_ranges_t &active_ranges) {
  store_key_t start = store_key_t::max();
  store_key_t end = store_key_t::min();
  bool seen_active = false;
  for (const auto &[key_range, group] : active_ranges.by_key_range) {
    switch (group.state()) {
      case hash_range_state_t::ACTIVE:
        for (const auto &[hash_range, region] : group.by_hash_range) {
          const store_key_t &right =
              region.key_range.right.unbounded ? store_key_t::max() : region.key_range.right.key();
          if (region.key_range.left < start)
            start = region.key_range.left;
          if (end < right)
            end = right;
        }
        seen_active = true;
        break;
      case hash_range_state_t::SATURATED:
      case hash_range_state_t::EXHAUSTED:
        break;
      default:
        unreachable();
    }
  }
  r_sanity_check(seen_active);
  return key_range_t(key_range_t::closed, start, key_range_t::open, end);
}

std::optional<std::map<region_t, store_key_t>> active_ranges_hints(sorting_t sorting,
                                                                   const std::optional<active_ranges_t> &active_ranges,
                                                                   resumed_regions_t resumed) {
  if (!active_ranges.has_value())
    return std::nullopt;
  std::map<region_t, store_key_t> hints;
  for (const auto &[key_range, group] : active_ranges->by_key_range) {
    switch (group.state()) {
      case hash_range_state_t::ACTIVE:
        break;
      case hash_range_state_t::SATURATED:
      case hash_range_state_t::EXHAUSTED:
        continue;
      default:
        unreachable();
    }
    for (const auto &[hash_range, region] : group.by_hash_range) {
      switch (region.state) {
        case hash_range_state_t::ACTIVE:
          if (resumed == resumed_regions_t::drained && !region.cache.empty())
            continue;
          break;
        case hash_range_state_t::SATURATED:
          if (resumed == resumed_regions_t::drained)
            continue;
          break;
        case hash_range_state_t::EXHAUSTED:
          continue;
        default:
          unreachable();
      }
      const key_range_t &range = region.key_range;
      hints[region_t(hash_range.first, hash_range.second, key_range)] =
          sorting != sorting_t::DESCENDING ? range.left
                                           : (range.right.unbounded ? store_key_t::max() : range.right.key());
    }
  }
  r_sanity_check(hints.size() > 0);
  return hints;
}

read_mode_t stamped_read_mode(read_mode_t read_mode) {
  switch (read_mode) {
    case read_mode_t::MAJORITY:
      return read_mode_t::MAJORITY;
    case read_mode_t::SINGLE:
    case read_mode_t::OUTDATED:
      return read_mode_t::SINGLE;
    case read_mode_t::DEBUG_DIRECT:
      rfail_datum(base_exc_t::QUERY_LOGIC,
                  "DEBUG_DIRECT is not a legal read mode for this operation (an up-to-date read mode is required).");
  }
  unreachable();
}

rget_readgen_t::rget_readgen_t(env_t *env, std::string _table_name, read_mode_t _read_mode, datumspec_t _datumspec,
                               sorting_t sorting, require_sindex_val_t _keep_sindex_values)
    : readgen_t(env, std::move(_table_name), _read_mode, sorting),
      datumspec(std::move(_datumspec)),
      keep_sindex_values(_keep_sindex_values) {}

read_t rget_readgen_t::make_next_read(const std::optional<active_ranges_t> &active_ranges,
                                      const std::optional<quql_version_t> &quql_version,
                                      std::optional<changefeed_stamp_t> stamp, std::vector<transform_spec_t> transforms,
                                      const batchspec_t &batchspec) const {
  const read_mode_t mode = stamp.has_value() ? stamped_read_mode(read_mode) : read_mode;
  return read_t(make_range_read(active_ranges, quql_version, std::move(stamp), std::move(transforms), batchspec),
                profile, mode);
}

read_t rget_readgen_t::make_terminal_read(const std::vector<transform_spec_t> &transforms,
                                          const terminal_spec_t &terminal, const batchspec_t &batchspec) const {
  rget_read_t read = make_range_read(std::nullopt, std::nullopt, std::nullopt, transforms, batchspec);
  read.terminal = terminal;
  return read_t(std::move(read), profile, read_mode);
}

rget_read_t rget_readgen_t::base_range_read(std::optional<changefeed_stamp_t> stamp, region_t region,
                                            const std::optional<active_ranges_t> &active_ranges,
                                            std::vector<transform_spec_t> transforms,
                                            const batchspec_t &batchspec) const {
  const bool row_limited = batchspec.get_max_els() != batchspec_t::no_limit;
  rget_read_t read;
  read.stamp = std::move(stamp);
  read.region = std::move(region);
  read.hints = active_ranges_hints(sorting(batchspec), active_ranges,
                                   row_limited ? resumed_regions_t::drained : resumed_regions_t::whole_groups);
  if (row_limited && active_ranges.has_value())
    read.batch_shares = active_ranges->readable_regions();
  read.optargs = global_optargs;
  read.user_context = user_context;
  read.table_name = table_name;
  read.batchspec = batchspec;
  read.transforms = std::move(transforms);
  read.sorting = sorting(batchspec);
  return read;
}

}  // namespace ql
