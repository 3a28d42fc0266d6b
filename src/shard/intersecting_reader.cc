// The reader of geospatial intersections: the index meets a row through every grid cell its geometry covers, so
// the reader hands out each row (each element of a multi index) once, across all its reads.

#include <optional>
#include <utility>

#include "datum/error.hpp"
#include "geo/bounding_box.hpp"
#include "geo/geo_exception.hpp"
#include "geo/geojson.hpp"
#include "geo/intersection.hpp"
#include "query/env.hpp"
#include "shard/rget_reader.hpp"

namespace ql {

std::vector<rget_item_t> intersecting_reader_t::read_intersecting_batch(env_t *env, const read_t &read) {
  rget_read_response_t res = read_next_batch(env, read);
  const intersecting_geo_read_t *gr = std::get_if<intersecting_geo_read_t>(&read.read.as_variant());
  r_sanity_check(gr);
  r_sanity_check(gr->sindex.region);
  r_sanity_check(static_cast<bool>(stamp) == static_cast<bool>(gr->stamp));
  record_start_stamps(res);
  return merge_shard_results(sorting_t::UNORDERED, &res, std::nullopt);
}

namespace {

// A stamped read asks the shards for the rows meeting the geometry's bounding rectangle instead of the geometry; the
// geometry itself, returned, is the exact filter the rows must then pass here.
datum_t ask_for_bounding_box(intersecting_geo_read_t *read) {
  datum_t exact_filter = read->query_geometry;
  try {
    bounding_box_visitor_t visitor;
    const geo::S2LatLngRect box = dispatch_geojson(&visitor, exact_filter);
    read->query_geometry = make_geo_lat_lng_rect(box, configured_limits_t(100000, 100000));
  } catch (const geo_exception_t &e) {
    rfail_datum(base_exc_t::INTERNAL, "Setting up the `get_intersecting` changefeed failed: %s", e.what());
  } catch (const base_exc_t &e) {
    // A value the conversion cannot read as a geometry at all.
    rfail_datum(base_exc_t::INTERNAL, "Setting up the `get_intersecting` changefeed failed: %s", e.what());
  }
  return exact_filter;
}

}  // namespace

bool intersecting_reader_t::fill_items(env_t *env, const batchspec_t &batchspec) {
  started = true;
  while (items_index >= items.size() && !shards_exhausted()) {
    read_t read = readgen->make_next_read(active_ranges, quql_version, stamp, transforms, batchspec);
    intersecting_geo_read_t *gr = std::get_if<intersecting_geo_read_t>(&read.read.as_variant());
    r_sanity_check(gr != nullptr);
    // The filter converted once for the whole batch; its conversion succeeded already for the bounding box.
    std::optional<geo_shape_t> exact_filter;
    if (gr->stamp.has_value())
      exact_filter.emplace(ask_for_bounding_box(gr));
    std::vector<rget_item_t> unfiltered_items = read_intersecting_batch(env, read);
    if (unfiltered_items.empty()) {
      r_sanity_check(shards_exhausted());
      continue;
    }
    items_index = 0;
    items.clear();
    items.reserve(unfiltered_items.size());
    for (size_t i = 0; i < unfiltered_items.size(); ++i) {
      r_sanity_check(unfiltered_items[i].key.size() > 0);
      if (exact_filter && !geojson_intersects(*exact_filter, unfiltered_items[i].sindex_key))
        continue;
      secondary_key_parts_t parts = datum_t::split_secondary_key(unfiltered_items[i].key.as_string());
      std::pair<std::string, std::optional<uint64_t>> pkey_tag(std::move(parts.primary), parts.tag_num);
      if (processed_pkey_tags.count(pkey_tag) != 0)
        continue;
      if (processed_pkey_tags.size() >= env->limits.array_size_limit())
        rfail_datum(base_exc_t::RESOURCE_LIMIT, "Array size limit exceeded during geospatial index traversal.");
      processed_pkey_tags.insert(std::move(pkey_tag));
      items.push_back(std::move(unfiltered_items[i]));
    }
  }
  return items_index < items.size();
}

void intersecting_reader_t::accumulate_all(env_t *env, eager_acc_t *acc) {
  r_sanity_check(!started);
  started = true;
  const read_t read = readgen->make_next_read(active_ranges, quql_version, stamp, transforms, batchspec_t::all());
  accumulate_whole_read(env, acc, read, store_key_t::max(), sorting_t::UNORDERED);
}

}  // namespace ql
