// Cutting a read to the part that one shard region holds, and the routing flags of reads.

#include <map>
#include <variant>

#include "base/containers/overloaded.hpp"
#include "datum/error.hpp"
#include "shard/protocol.hpp"
#include "shard/region_cut.hpp"

namespace {

// A shard splits its hash range into this many CPU shards, which read a range side by side.
constexpr int64_t cpu_shards_per_shard = 8;

// The shard region as reads see it: bounded to the right, at the greatest key when it was unbounded.
region_t visiting_region(const region_t &region) {
  region_t out = region;
  // The right bound becomes a real key, which is also the form in which a region is looked up
  // among the hints of a range read.
  if (out.inner.right.unbounded)
    out.inner.right = key_range_t::right_bound_t(store_key_t::max());
  return out;
}

typedef std::map<region_t, store_key_t>::const_iterator hint_t;

// Moves the start (or, read backwards, the end) of an interrupted read to the key where the hint resumes it.
void apply_resume_key(const hint_t &it, rget_read_t *rr) {
  // The resume key is included when reading forwards and excluded when reading backwards, as right
  // bounds are exclusive. For a region from a to m and the key f, forwards leaves f to m and
  // backwards leaves a to f.
  const bool backwards = rr->sorting == sorting_t::DESCENDING;
  if (!rr->sindex.has_value()) {
    if (backwards) {
      const key_range_t::right_bound_t rb(it->second);
      // A resume key may only shrink the region. One outside it would make this shard read keys
      // that belong to another.
      guarantee(rb <= rr->region.inner.right);
      rr->region.inner.right = rb;
    } else {
      guarantee(it->second >= rr->region.inner.left);
      rr->region.inner.left = it->second;
    }
    // A region with nothing left to read must not be among the hints at all.
    r_sanity_check(!rr->region.inner.is_empty());
    return;
  }
  // With a secondary index the resume key is a position in the index, so the index region is
  // narrowed and the primary key region stays as it was cut.
  guarantee(rr->sindex->region);
  if (backwards) {
    rr->sindex->region->inner.right = key_range_t::right_bound_t(it->second);
  } else {
    rr->sindex->region->inner.left = it->second;
  }
  r_sanity_check(!rr->sindex->region->inner.is_empty());
}

// Cuts a range read in a fixed order: hint lookup, overlap test, construction of the part, then
// narrowing to the resume key. The part is built in place in out, so it may be there even when the
// result is false.
bool cut_range_read(const rget_read_t &whole, const region_t &shard_region, read_t *out) {
  // Set and used only when the read has hints.
  hint_t it;
  if (whole.hints.has_value()) {
    // The lookup needs the exact region, not an overlapping one. A shard without an entry is left
    // out of the read.
    it = whole.hints->find(shard_region);
    if (it == whole.hints->end())
      return false;
  }
  // Regions that overlap have a common part that is not empty.
  if (!regions_overlap(shard_region, whole.region))
    return false;
  // The batch is divided among the regions expected to answer. A read with three hints gives each
  // a third unless batch_shares holds another number; without hints the divisor is the CPU shard
  // count.
  rget_read_t *rr = &out->read.emplace<rget_read_t>(
      rget_read_t::cut_t(), whole, shard_region,
      whole.batchspec.divided_among(whole.hints.has_value()
                                        ? whole.batch_shares.value_or(static_cast<int64_t>(whole.hints->size()))
                                        : cpu_shards_per_shard));
  if (whole.hints.has_value()) {
    // The constructor filtered the keys and set the stamp by the region before it was narrowed, so
    // both are brought into line afterwards. With keys c, f and k and the resume key f, forwards
    // keeps f and k, backwards only c.
    apply_resume_key(it, rr);
    if (rr->selected_keys.has_value())
      std::erase_if(*rr->selected_keys,
                    [rr](const auto &entry) { return !region_contains_key(rr->region, entry.first); });
    if (rr->stamp.has_value())
      rr->stamp->region = rr->region;
  }
  // No key set means the whole range is wanted, while an empty one means that none of the wanted
  // keys lie here and the shard need not be asked.
  return !rr->selected_keys.has_value() || !rr->selected_keys->empty();
}

}  // namespace

// Builds one shard's part of a range read. The whole is copied from, not moved, as it is cut again
// for other shards. Its hints and batch_shares are not carried over: the caller applies them to
// this part.
rget_read_t::rget_read_t(cut_t, const rget_read_t &whole, const region_t &shard, ql::batchspec_t batch)
    : region(region_intersection(shard, whole.region)),
      current_shard(shard),
      optargs(whole.optargs),
      user_context(whole.user_context),
      table_name(whole.table_name),
      batchspec(std::move(batch)),
      transforms(whole.transforms),
      terminal(whole.terminal),
      sindex(whole.sindex),
      sorting(whole.sorting) {
  // The stamp keeps its address but covers only this part's region.
  if (whole.stamp.has_value()) {
    stamp.emplace(whole.stamp->addr, region);
  }
  if (whole.selected_keys.has_value()) {
    // The set is created even if no key matches, so that an empty selection stays distinct from no
    // selection.
    std::map<store_key_t, uint64_t> &kept = selected_keys.emplace();
    for (const auto &entry : *whole.selected_keys) {
      // Entries come in ascending order, so each insertion belongs at the end and the hint spares
      // a search.
      if (region_contains_key(region, entry.first))
        kept.emplace_hint(kept.end(), entry);
    }
  }
}

bool read_t::shard(const region_t &shard_region, read_t *read_out) const {
  const region_t region = visiting_region(shard_region);
  read_out->profile = profile;
  read_out->read_mode = read_mode;
  return std::visit(overloaded_t{[&](const point_read_t &r) {
                                   if (!region_contains_key(region, r.key))
                                     return false;
                                   read_out->read.emplace<point_read_t>(r);
                                   return true;
                                 },
                                 [&](const rget_read_t &r) { return cut_range_read(r, region, read_out); },
                                 [&](const intersecting_geo_read_t &r) {
                                   // The stamp is copied with the whole read's region and has to
                                   // be set to the cut one.
                                   intersecting_geo_read_t *out = cut_to_region(r, region, &read_out->read);
                                   if (out == nullptr)
                                     return false;
                                   if (out->stamp.has_value())
                                     out->stamp->region = out->region;
                                   return true;
                                 },
                                 [&](const changefeed_subscribe_t &r) {
                                   // There is no overlap test: a subscription goes to every shard
                                   // it is cut for, with that shard's full region in place of its
                                   // own.
                                   read_out->read.emplace<changefeed_subscribe_t>(r).region = region;
                                   return true;
                                 },
                                 [&](const changefeed_limit_subscribe_t &r) {
                                   changefeed_limit_subscribe_t *out = cut_to_region(r, region, &read_out->read);
                                   if (out == nullptr)
                                     return false;
                                   // The read's own region is the cut one, while current_shard
                                   // records the shard's full region.
                                   out->current_shard = region;
                                   return true;
                                 },
                                 [&](const changefeed_point_stamp_t &r) {
                                   if (!region_contains_key(region, r.key))
                                     return false;
                                   read_out->read.emplace<changefeed_point_stamp_t>(r);
                                   return true;
                                 },
                                 [&]<class other_t>(const other_t &r) {
                                   return cut_to_region(r, region, &read_out->read) != nullptr;
                                 }},
                    read.as_variant());
}

const store_key_t *read_t::single_key() const {
  if (const point_read_t *r = std::get_if<point_read_t>(&read.as_variant()))
    return &r->key;
  if (const changefeed_point_stamp_t *r = std::get_if<changefeed_point_stamp_t>(&read.as_variant()))
    return &r->key;
  return nullptr;
}

// Each alternative is named, with no generic case, so a new kind of read does not compile here
// until its routing is decided. Range and intersection reads need the primary only when they take
// a stamp.
bool read_t::route_to_primary() const {
  return std::visit(
      overloaded_t{[](const point_read_t &) { return false; }, [](const rget_read_t &r) { return r.stamp.has_value(); },
                   [](const intersecting_geo_read_t &r) { return r.stamp.has_value(); },
                   [](const nearest_geo_read_t &) { return false; },
                   [](const changefeed_subscribe_t &) { return true; }, [](const changefeed_stamp_t &) { return true; },
                   [](const changefeed_limit_subscribe_t &) { return true; },
                   [](const changefeed_point_stamp_t &) { return true; },
                   [](const distribution_read_t &) { return false; }, [](const dummy_read_t &) { return false; }},
      read.as_variant());
}

bool read_t::may_run_at_once() const {
  if (profile == ql::profile_flag_t::PROFILE)
    return false;
  // A new kind of read falls into the generic case and is treated as one that may wait.
  return std::visit(overloaded_t{[](const point_read_t &) { return true; },
                                 [](const rget_read_t &r) {
                                   return !r.stamp.has_value() && r.transforms.empty() && !r.terminal.has_value();
                                 },
                                 [](const auto &) { return false; }},
                    read.as_variant());
}

// For range and intersection reads this is the opposite of route_to_primary: a stamped one goes to
// the primary and reads without a snapshot. A new kind gets no snapshot unless it is added here.
bool read_t::needs_snapshot() const {
  return std::visit(overloaded_t{[](const rget_read_t &r) { return !r.stamp.has_value(); },
                                 [](const intersecting_geo_read_t &r) { return !r.stamp.has_value(); },
                                 [](const nearest_geo_read_t &) { return true; },
                                 [](const distribution_read_t &) { return true; }, [](const auto &) { return false; }},
                    read.as_variant());
}
