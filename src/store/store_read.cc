// Running the read of a shard: the one alternative of the read_t on the superblock that the store's read entry
// holds. Point reads, the changefeed subscription and stamps, and dummy reads are answered here; the cases that scan
// the trees are in the range-read part. Every response ends with shard count 1 and a stop event.

#include "store/store_read.hpp"

#include "buffer_cache/alt.hpp"
#include "datum/profile.hpp"
#include "store/btree_point_ops.hpp"
#include "store/changefeed/server.hpp"

namespace {

class read_visitor_t {
 public:
  explicit read_visitor_t(read_context_t *_rc) : rc(_rc) {}

  void operator()(const point_read_t &get) {
    rc->response->response = point_read_response_t();
    point_read_response_t *res = &std::get<point_read_response_t>(rc->response->response);
    get_row(get.key, rc->btree, rc->superblock, res, rc->trace);
  }

  void operator()(const rget_read_t &rget) { execute_rget_read(rc, rget); }
  void operator()(const intersecting_geo_read_t &geo_read) { execute_intersecting_geo_read(rc, geo_read); }
  void operator()(const nearest_geo_read_t &geo_read) { execute_nearest_geo_read(rc, geo_read); }

  void operator()(const changefeed_subscribe_t &s) {
    store_t::changefeed_server_ref_t cserver = rc->store->get_or_make_changefeed_server(s.region);
    guarantee(cserver.first != nullptr);
    cserver.first->register_client(s.addr, s.region, cserver.second);
    rc->response->response = changefeed_subscribe_response_t();
    auto *res = std::get_if<changefeed_subscribe_response_t>(&rc->response->response);
    guarantee(res != nullptr);
    res->servers.insert(cserver.first->get_server_uuid());
    res->addrs.insert(cserver.first->drop_client_mailbox_address());
  }

  void operator()(const changefeed_stamp_t &s) {
    rc->response->response = take_changefeed_stamp(rc->store, rc->superblock, s, s.region, s.region.inner.left);
  }

  void operator()(const changefeed_limit_subscribe_t &s) { execute_limit_subscribe(rc, s); }

  void operator()(const changefeed_point_stamp_t &s) {
    rc->superblock->get()->read_acq_signal()->wait_lazily_unordered();
    rc->response->response = changefeed_point_stamp_response_t();
    auto *res = &std::get<changefeed_point_stamp_response_t>(rc->response->response);
    store_t::changefeed_server_ref_t cserver = rc->store->find_changefeed_server_for_key(s.key);
    if (cserver.first == nullptr)
      return;
    res->resp.emplace();
    const std::optional<uint64_t> stamp = cserver.first->current_stamp(s.addr, cserver.second);
    res->resp->stamp = std::make_pair(cserver.first->get_server_uuid(), stamp.has_value() ? *stamp : UINT64_MAX);
    point_read_response_t val;
    get_row(s.key, rc->btree, rc->superblock, &val, rc->trace);
    res->resp->initial_val = val.data;
  }

  void operator()(const distribution_read_t &dg) { execute_distribution_read(rc, dg); }

  void operator()(const dummy_read_t &) { rc->response->response = dummy_read_response_t(); }

 private:
  read_context_t *const rc;
};

}  // namespace

changefeed_stamp_response_t take_changefeed_stamp(store_t *store, real_superblock_t *superblock,
                                                  const changefeed_stamp_t &stamp, const region_t &current_shard,
                                                  const store_key_t &read_start) {
  // A stamp must be taken on the current tree: the rows read after it are those as of the stamp.
  guarantee(!superblock->get()->is_snapshotted());
  superblock->get()->read_acq_signal()->wait_lazily_unordered();
  changefeed_stamp_response_t out;
  store_t::changefeed_server_ref_t cserver = store->find_changefeed_server(stamp.region);
  if (cserver.first == nullptr)
    return out;
  const std::optional<uint64_t> next_stamp = cserver.first->current_stamp(stamp.addr, cserver.second);
  if (!next_stamp.has_value())
    return out;
  shard_stamp_info_t info;
  info.stamp = *next_stamp;
  info.shard_region = current_shard;
  info.stamp_key = read_start;
  out.stamp_infos.emplace();
  (*out.stamp_infos)[cserver.first->get_server_uuid()] = info;
  return out;
}

void store_t::execute_read(const read_t &read, read_response_t *response, real_superblock_t *superblock,
                           const signal_t *interruptor) {
  std::unique_ptr<profile::trace_t> trace = ql::new_trace_if_profiling(read.profile);
  {
    std::optional<profile::task_scope_t> task;
    if (read.profile == ql::profile_flag_t::PROFILE)
      task.emplace("Perform read on shard.", trace);
    read_context_t rc{response, ctx, interruptor, btree.get(), this, superblock, trace.get()};
    read_visitor_t visitor(&rc);
    std::visit(visitor, read.read);
  }
  response->shard_count = 1;
  // The stop closes the shard's job in the profile; a read not profiled has no profile that would read it.
  if (trace != nullptr) {
    response->event_log = trace->extract_event_log();
    response->event_log.emplace_back(std::in_place_type<profile::stop_t>);
  }
}
