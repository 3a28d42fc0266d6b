// The cases of a shard read that scan its trees: range reads on the primary index or on an index (with the
// changefeed stamp a stamped read takes first), the two geospatial reads, the limit subscription and the key
// distribution. Errors of the index lookup and of the scans become the response's result; interruptions propagate.

#include "buffer_cache/alt.hpp"
#include "datum/error.hpp"
#include "query/changefeed/limit_item.hpp"
#include "query/transform.hpp"
#include "store/btree_geo_reads.hpp"
#include "store/btree_key_distribution.hpp"
#include "store/btree_range_scans.hpp"
#include "store/changefeed/server.hpp"
#include "store/store_read.hpp"

namespace {

// The result of a stamped read that got no stamp, either because no changefeed server covers the
// requested region or because the server does not know the client.
const char *const FEED_ABORTED = "Feed aborted before initial values were read.";

// For requests that fail because of the state of the table or feed, such as a missing index, one
// that is not ready or an aborted feed. Using an index of the wrong kind is reported through
// query_logic instead.
ql::exc_t op_failed(const std::string &message) {
  return ql::exc_t(ql::base_exc_t::OP_FAILED, message, ql::backtrace_id_t::empty());
}

ql::exc_t query_logic(const std::string &message) {
  return ql::exc_t(ql::base_exc_t::QUERY_LOGIC, message, ql::backtrace_id_t::empty());
}

// Lets each kept entry absorb the counts of the entries that follow it, so that about result_limit remain.
void scale_down_distribution(size_t result_limit, std::map<store_key_t, int64_t> *key_counts) {
  // The limit is a divisor below; the caller skips the call when it is 0.
  guarantee(result_limit > 0);
  // Each kept entry takes in this many followers, so groups have combine + 1 entries and at most
  // result_limit of them remain. With 10 entries and a limit of 4, combine is 2 and the groups are
  // 3, 3, 3 and 1. With 8 entries and the same limit the groups are 3, 3 and 2, one fewer than
  // allowed. The sum of the counts stays the same.
  const size_t combine = key_counts->size() / result_limit;
  for (auto it = key_counts->begin(); it != key_counts->end(); ++it) {
    auto next = std::next(it);
    for (size_t i = 0; i < combine && next != key_counts->end(); ++i) {
      it->second += next->second;
      next = key_counts->erase(next);
    }
  }
}

}  // namespace

// A missing index comes back as false and one that is not ready as an exception; both leave here
// as an OP_FAILED query error. Callers catch ql::exc_t and turn it into their response's result.
void lock_sindex_for_read(store_t *store, real_superblock_t *superblock, const std::string &table_name,
                          const std::string &sindex_id, std::optional<sindex_superblock_t> *sindex_sb_out,
                          sindex_description_t *description_out, uuid_u *sindex_uuid_out) {
  try {
    const bool found = store->open_sindex_superblock_for_read(sindex_id, table_name, superblock, sindex_sb_out,
                                                              description_out, sindex_uuid_out);
    if (!found) {
      throw op_failed(
          strprintf("Index `%s` was not found on table `%s`.", sindex_id.c_str(), table_name.c_str()));
    }
  } catch (const sindex_not_ready_exc_t &e) {
    throw op_failed(e.what());
  }
}

// The release argument governs the table superblock of a primary read only. An index read gives
// that superblock up in lock_sindex_for_read and then passes RELEASE for the index's own
// superblock, whatever the caller asked for.
void execute_range_read(ql::env_t *env, store_t *store, btree_slice_t *btree, real_superblock_t *superblock,
                        const rget_read_t &rget, rget_read_response_t *response, release_superblock_t release,
                        std::optional<uuid_u> *uuid_out) {
  guarantee(rget.current_shard.has_value());
  if (!rget.sindex.has_value()) {
    if (uuid_out != nullptr)
      uuid_out->reset();
    primary_range_scan(btree, *rget.current_shard, rget.region.inner, rget.selected_keys, superblock, env,
                       rget.batchspec, rget.transforms, rget.terminal, rget.sorting, response, release);
    return;
  }

  std::optional<sindex_superblock_t> sindex_sb;
  try {
    sindex_description_t description;
    uuid_u sindex_uuid;
    lock_sindex_for_read(store, superblock, rget.table_name, rget.sindex->id, &sindex_sb, &description, &sindex_uuid);
    if (uuid_out != nullptr)
      *uuid_out = sindex_uuid;
    // Filled in before the geospatial check, so a response refused there carries the version too.
    response->quql_version = description.latest_compatible_quql_version;
    // Without a region in the request, the key range is computed from the requested datum values
    // under the index's own version. The limit subscription takes this path, since it sets no
    // region. The scan is told which of the two cases applies.
    const key_range_t sindex_range =
        rget.sindex->region.has_value()
            ? rget.sindex->region->inner
            : rget.sindex->datumspec.enclosing_index_keys(description.latest_compatible_quql_version);
    // The kind of the index is known only from the description, so this check has to follow the
    // lookup.
    if (description.geo == sindex_geo_bool_t::GEO) {
      response->result = query_logic(strprintf(
          "Index `%s` is a geospatial index.  Only get_nearest and get_intersecting can use a geospatial index.",
          rget.sindex->id.c_str()));
      return;
    }
    secondary_range_scan(store->get_sindex_slice(sindex_uuid), *rget.current_shard, rget.sindex->datumspec,
                         sindex_range, !rget.sindex->region.has_value(), &*sindex_sb, env, rget.batchspec,
                         rget.transforms, rget.terminal, rget.region.inner, rget.sorting,
                         rget.sindex->sindex_value_flag, description, response, release_superblock_t::RELEASE);
  } catch (const ql::exc_t &e) {
    // Query errors from the lookup and the scan end up here. Interruptions are not caught and
    // reach the caller.
    response->result = e;
  } catch (const ql::datum_exc_t &e) {
    // A datum error carries no backtrace, so it is given an empty one to become a query error.
    response->result = ql::exc_t(e, ql::backtrace_id_t::empty());
  }
}

void execute_rget_read(read_context_t *rc, const rget_read_t &rget) {
  rc->response->response = rget_read_response_t();
  // Points into the response variant, so the variant must not be assigned again while res is in
  // use.
  auto *res = &std::get<rget_read_response_t>(rc->response->response);
  if (rget.stamp.has_value()) {
    // Present from the start, so that an aborted read still answers with a stamp response, one
    // without stamp infos.
    res->stamp_response = changefeed_stamp_response_t();
    r_sanity_check(rget.current_shard);
    r_sanity_check(rget.sorting == sorting_t::UNORDERED);
    // The key where this read begins, recorded as the stamp's key. An index read without a region
    // starts at the smallest key, and a primary read at the left end of its region.
    const store_key_t read_start =
        rget.sindex.has_value()
            ? (rget.sindex->region.has_value() ? rget.sindex->region->inner.left : store_key_t())
            : rget.region.inner.left;
    // Has to precede the snapshot below, because take_changefeed_stamp guarantees that the
    // superblock is not yet snapshotted.
    changefeed_stamp_response_t stamp =
        take_changefeed_stamp(rc->store, rc->superblock, *rget.stamp, *rget.current_shard, read_start);
    if (!stamp.stamp_infos.has_value()) {
      res->result = op_failed(FEED_ABORTED);
      return;
    }
    res->stamp_response = std::move(stamp);
    // The rows read next are those as of the stamp; later writes go on.
    rc->superblock->get()->snapshot_children();
  }
  ql::env_t env(rc->ctx, ql::return_empty_normal_batches_t::NO, rc->interruptor,
                ql::portable_env_t(rget.optargs, rget.user_context), rc->trace);
  execute_range_read(&env, rc->store, rc->btree, rc->superblock, rget, res, release_superblock_t::RELEASE, nullptr);
}

// Follows the same course as a stamped range read, but works on an index only and requires it to
// be geospatial. Each failure is stored as the result and ends the read before the scan.
void execute_intersecting_geo_read(read_context_t *rc, const intersecting_geo_read_t &geo_read) {
  ql::env_t env(rc->ctx, ql::return_empty_normal_batches_t::NO, rc->interruptor,
                ql::portable_env_t(geo_read.optargs, geo_read.user_context), rc->trace);
  rc->response->response = rget_read_response_t();
  auto *res = &std::get<rget_read_response_t>(rc->response->response);
  if (geo_read.stamp.has_value()) {
    res->stamp_response = changefeed_stamp_response_t();
    const store_key_t read_start =
        geo_read.sindex.region.has_value() ? geo_read.sindex.region->inner.left : store_key_t();
    // Taken before the index lookup, which releases the table superblock that the stamp needs.
    changefeed_stamp_response_t stamp =
        take_changefeed_stamp(rc->store, rc->superblock, *geo_read.stamp, geo_read.region, read_start);
    if (!stamp.stamp_infos.has_value()) {
      res->result = op_failed(FEED_ABORTED);
      return;
    }
    res->stamp_response = std::move(stamp);
  }
  sindex_description_t description;
  uuid_u sindex_uuid;
  std::optional<sindex_superblock_t> sindex_sb;
  try {
    lock_sindex_for_read(rc->store, rc->superblock, geo_read.table_name, geo_read.sindex.id, &sindex_sb,
                         &description, &sindex_uuid);
  } catch (const ql::exc_t &e) {
    res->result = e;
    return;
  }
  res->quql_version = description.latest_compatible_quql_version;
  if (description.geo != sindex_geo_bool_t::GEO) {
    res->result = query_logic(strprintf(
        "Index `%s` is not a geospatial index.  get_intersecting can only be used with a geospatial index.",
        geo_read.sindex.id.c_str()));
    return;
  }
  // The scan needs an explicit key range here; there is no fallback to datum values as in
  // execute_range_read.
  guarantee(geo_read.sindex.region.has_value());
  geo_intersection_scan(rc->store->get_sindex_slice(sindex_uuid), geo_read.region, geo_read.query_geometry,
                        geo_read.sindex.region->inner, &*sindex_sb, &env, geo_read.batchspec,
                        geo_read.transforms, geo_read.terminal, geo_read.region.inner, description,
                        geo_read.stamp.has_value(), res);
}

// Takes no stamp and has no transforms or terminal. Its response type differs from that of the
// other scans, so errors go into outcome, not result.
void execute_nearest_geo_read(read_context_t *rc, const nearest_geo_read_t &geo_read) {
  ql::env_t env(rc->ctx, ql::return_empty_normal_batches_t::NO, rc->interruptor,
                ql::portable_env_t(geo_read.optargs, geo_read.user_context), rc->trace);
  rc->response->response = nearest_geo_read_response_t();
  auto *res = &std::get<nearest_geo_read_response_t>(rc->response->response);
  sindex_description_t description;
  uuid_u sindex_uuid;
  std::optional<sindex_superblock_t> sindex_sb;
  try {
    lock_sindex_for_read(rc->store, rc->superblock, geo_read.table_name, geo_read.sindex_id, &sindex_sb,
                         &description, &sindex_uuid);
  } catch (const ql::exc_t &e) {
    res->outcome = e;
    return;
  }
  if (description.geo != sindex_geo_bool_t::GEO) {
    res->outcome = query_logic(
        strprintf("Index `%s` is not a geospatial index.  get_nearest can only be used with a geospatial index.",
                  geo_read.sindex_id.c_str()));
    return;
  }
  geo_nearest_scan(rc->store->get_sindex_slice(sindex_uuid), geo_read.center, geo_read.max_dist,
                   geo_read.max_results, geo_read.geo_system, &*sindex_sb, &env, geo_read.region.inner,
                   description, res);
}

// Reads the first rows within the limit, then registers a limit client that starts from them. If
// the order is refused or the read fails, the response stays a range-read response holding the
// error and nothing is registered.
void execute_limit_subscribe(read_context_t *rc, const changefeed_limit_subscribe_t &s) {
  std::optional<ql::changefeed::limit_order_t> order;
  try {
    order.emplace(s.spec.range.sorting);
  } catch (const ql::exc_t &e) {
    // An unordered spec: nothing is read or registered.
    rc->response->response = rget_read_response_t();
    std::get<rget_read_response_t>(rc->response->response).result = e;
    return;
  }
  ql::env_t env(rc->ctx, ql::return_empty_normal_batches_t::NO, rc->interruptor,
                ql::portable_env_t(s.optargs, s.user_context), rc->trace);
  std::vector<std::unique_ptr<ql::op_t>> ops;
  // The terminal below keeps a pointer to this vector, so it must outlive the read.
  for (const ql::transform_spec_t &t : s.spec.range.transforms) ops.push_back(ql::new_transform_op(t));
  const ql::is_primary_t is_primary = s.spec.range.sindex ? ql::is_primary_t::NO : ql::is_primary_t::YES;
  rget_read_t rget;
  rget.region = s.region;
  rget.current_shard = s.current_shard;
  rget.table_name = s.table;
  // The rows of this single read become the client's initial items, so it must not stop at a batch
  // boundary.
  rget.batchspec = ql::batchspec_t::all();
  // The start key depends on the direction: a descending read begins at the largest key, any other
  // at the smallest.
  rget.terminal = ql::terminal_spec_t(ql::limit_read_t{
      is_primary, s.spec.limit, s.region,
      s.spec.range.sorting == sorting_t::DESCENDING ? store_key_t::max() : store_key_t(), s.spec.range.sorting,
      &ops});
  if (s.spec.range.sindex) {
    // The region stays unset, which makes execute_range_read derive the key range from the datum
    // values.
    rget.sindex = sindex_rangespec_t();
    rget.sindex->id = *s.spec.range.sindex;
    rget.sindex->datumspec = s.spec.range.datumspec;
  }
  rget.sorting = s.spec.range.sorting;
  rc->response->response = rget_read_response_t();
  auto *res = &std::get<rget_read_response_t>(rc->response->response);
  std::optional<uuid_u> sindex_uuid;
  // A primary read keeps the table's superblock, so that no write slips in before the manager is registered.
  execute_range_read(&env, rc->store, rc->btree, rc->superblock, rget, res, release_superblock_t::KEEP, &sindex_uuid);
  // The read leaves either grouped streams or an error; anything else fails the guarantee below.
  // An error is already in the response, so returning is enough.
  ql::grouped_t<ql::stream_t> *gs = std::get_if<ql::grouped_t<ql::stream_t>>(&res->result.as_variant());
  if (gs == nullptr) {
    guarantee(std::get_if<ql::exc_t>(&res->result.as_variant()) != nullptr);
    return;
  }
  ql::raw_stream_t rows;
  // This read does no grouping and covers one shard, so at most one group with one substream is
  // accepted. No rows is a valid outcome: the client is then registered with an empty item list.
  if (!gs->m.empty()) {
    guarantee(gs->m.size() == 1);
    ql::stream_t &stream = gs->m.begin()->second;
    guarantee(stream.substreams.size() <= 1);
    if (!stream.substreams.empty())
      rows = std::move(stream.substreams.begin()->second.stream);
  }
  // Puts the rows into the requested order and cuts them to the limit, giving the set the client
  // starts with.
  std::vector<ql::changefeed::item_t> items =
      ql::changefeed::mangle_sort_truncate_stream(std::move(rows), is_primary, s.spec.range.sorting, s.spec.limit);
  guarantee(s.current_shard.has_value());
  store_t::changefeed_server_ref_t cserver = rc->store->get_or_make_changefeed_server(*s.current_shard);
  guarantee(cserver.first != nullptr);
  // The index uuid is empty for a primary subscription, as execute_range_read cleared it.
  cserver.first->register_limit_client(s.addr, s.region, s.table, sindex_uuid, rc->store->get_ctx(), s.optargs,
                                       s.user_context, s.uuid, s.spec, *order, std::move(items), cserver.second);
  // Destroys the range-read response that res, gs and the stream point into. None of them may be
  // used from here on; the rows were moved out earlier.
  rc->response->response = changefeed_limit_subscribe_response_t();
  auto *out = &std::get<changefeed_limit_subscribe_response_t>(rc->response->response);
  out->shards = 1;
  out->limit_managers.push_back(cserver.first->drop_limit_mailbox_address());
}

void execute_distribution_read(read_context_t *rc, const distribution_read_t &dg) {
  rc->response->response = distribution_read_response_t();
  auto *res = &std::get<distribution_read_response_t>(rc->response->response);
  // Receives only the left key of the region, not its right end, so entries outside the region
  // have to be removed afterwards.
  read_key_distribution(dg.depth_limit, dg.region.inner.left, rc->superblock, res);
  for (auto it = res->counts_by_key.begin(); it != res->counts_by_key.end();) {
    if (!dg.region.inner.contains_key(it->first)) {
      // Continues from the iterator erase returns, since the erased one is no longer valid.
      it = res->counts_by_key.erase(it);
    } else {
      ++it;
    }
  }
  // A limit of 0 means no limit. The check comes after the filtering, so only keys inside the
  // region count towards it.
  if (dg.result_limit > 0 && res->counts_by_key.size() > dg.result_limit)
    scale_down_distribution(dg.result_limit, &res->counts_by_key);
  res->region = dg.region;
}
