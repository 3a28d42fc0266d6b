// Reads of a geospatial index: the rows whose indexed geometry intersects the query geometry, in no order.

#include <utility>

#include "shard/readgen.hpp"

namespace ql {

intersecting_readgen_t::intersecting_readgen_t(env_t *env, std::string _table_name, read_mode_t _read_mode,
                                               std::string _sindex, datum_t _query_geometry)
    : readgen_t(env, std::move(_table_name), _read_mode, sorting_t::UNORDERED),
      sindex(std::move(_sindex)),
      query_geometry(std::move(_query_geometry)) {}

std::unique_ptr<readgen_t> intersecting_readgen_t::make(env_t *env, std::string table_name, read_mode_t read_mode,
                                                        std::string sindex, datum_t query_geometry) {
  return std::make_unique<intersecting_readgen_t>(env, std::move(table_name), read_mode, std::move(sindex),
                                                  std::move(query_geometry));
}

// The range does not depend on the query geometry: every index key is asked for, and the geometry
// alone selects the rows.
key_range_t intersecting_readgen_t::requested_keyrange(quql_version_t quql_version) const {
  return datum_range_t::universe().to_index_key_range(quql_version);
}

intersecting_geo_read_t intersecting_readgen_t::make_intersecting_read(
    const std::optional<active_ranges_t> &active_ranges, std::optional<changefeed_stamp_t> stamp,
    std::vector<transform_spec_t> transforms, const batchspec_t &batchspec) const {
  // The first read has no bookkeeping yet and starts from the whole key space. Later reads ask for
  // one range covering what the regions still have to read.
  const key_range_t index_range =
      active_ranges.has_value() ? active_ranges_covering_range(*active_ranges)
                                : key_range_t(key_range_t::closed, store_key_t::min(), key_range_t::open, store_key_t::max());
  intersecting_geo_read_t read;
  // A stamped read ignores the caller's batch limits and asks for everything at once. This has to
  // be decided before the next line moves the stamp away.
  read.batchspec = stamp.has_value() ? batchspec_t::all() : batchspec;
  read.stamp = std::move(stamp);
  read.region = region_t::universe();
  read.optargs = global_optargs;
  read.user_context = user_context;
  read.table_name = table_name;
  read.transforms = std::move(transforms);
  // The remaining index keys go into the region of the index part, while read.region above stays
  // the whole universe. The datum range is the universe too, so it filters nothing.
  read.sindex = sindex_rangespec_t{sindex, region_t(index_range), datumspec_t(datum_range_t::universe()),
                                   require_sindex_val_t::NO};
  // Copied, because the same generator builds the later reads. The reader replaces the geometry of
  // a stamped read by its bounding box, and that change must stay within the one read.
  read.query_geometry = query_geometry;
  return read;
}

// The version argument is unused, since no bound here is converted from a datum. Progress between
// reads comes only through active_ranges; the generator itself keeps none.
read_t intersecting_readgen_t::make_next_read(const std::optional<active_ranges_t> &active_ranges,
                                              const std::optional<quql_version_t> &,
                                              std::optional<changefeed_stamp_t> stamp,
                                              std::vector<transform_spec_t> transforms,
                                              const batchspec_t &batchspec) const {
  return read_t(make_intersecting_read(active_ranges, std::move(stamp), std::move(transforms), batchspec), profile,
                read_mode);
}

read_t intersecting_readgen_t::make_terminal_read(const std::vector<transform_spec_t> &transforms,
                                                  const terminal_spec_t &terminal,
                                                  const batchspec_t &batchspec) const {
  // No active ranges and no stamp: a terminal covers the whole index in one read, starting from
  // the beginning, and the caller's batchspec applies unchanged.
  intersecting_geo_read_t read = make_intersecting_read(std::nullopt, std::nullopt, transforms, batchspec);
  read.terminal = terminal;
  return read_t(std::move(read), profile, read_mode);
}

changefeed::keyspec_t::range_t intersecting_readgen_t::changefeed_range_spec(
    std::vector<transform_spec_t> transforms) const {
  // The geometry has to travel with the spec: the datum range is the universe, so without it a
  // changefeed could not tell which rows belong to the query.
  return changefeed::keyspec_t::range_t{std::move(transforms), index_name(), sorting_t::UNORDERED,
                                        datumspec_t(datum_range_t::universe()), query_geometry};
}

}  // namespace ql
