// The registry of a store's changefeed servers: one server per region that some query subscribed to, found by the
// key range that holds a region or a key; the regions' key ranges never overlap and are always bounded: a shard
// region that reaches to the end of the key space is kept as ending at the largest key.

#include "query/context.hpp"
#include "store/btree_store.hpp"
#include "store/changefeed/server.hpp"

namespace {

// The region with an unbounded right end bounded at the largest key (250 bytes of 0xFF).
region_t bounded(region_t region) {
  if (region.inner.right.unbounded)
    region.inner.right = key_range_t::right_bound_t(store_key_t::max());
  return region;
}

}  // namespace

store_t::changefeed_server_ref_t store_t::find_changefeed_server(const region_t &region,
                                                                 const rwlock_in_line_t *acq) {
  guarantee(acq->lock() == &changefeed_servers_lock);
  const region_t lookup = bounded(region);
  for (const auto &pair : changefeed_servers) {
    if (pair.first.inner.contains_range(lookup.inner))
      return changefeed_server_ref_t(pair.second.get(), pair.second->acquire_keepalive());
  }
  return changefeed_server_ref_t(nullptr, auto_drainer_t::lock_t());
}

store_t::changefeed_server_ref_t store_t::find_changefeed_server(const region_t &region) {
  rwlock_acq_t acq(&changefeed_servers_lock, access_t::read);
  return find_changefeed_server(region, &acq);
}

store_t::changefeed_server_ref_t store_t::find_changefeed_server_for_key(const store_key_t &key) {
  rwlock_acq_t acq(&changefeed_servers_lock, access_t::read);
  for (const auto &pair : changefeed_servers) {
    if (pair.first.inner.contains_key(key))
      return changefeed_server_ref_t(pair.second.get(), pair.second->acquire_keepalive());
  }
  return changefeed_server_ref_t(nullptr, auto_drainer_t::lock_t());
}

store_t::changefeed_server_ref_t store_t::get_or_make_changefeed_server(const region_t &shard_region) {
  rwlock_acq_t acq(&changefeed_servers_lock, access_t::write);
  const region_t region = bounded(shard_region);
  guarantee(ctx != nullptr);
  guarantee(ctx->manager != nullptr);
  changefeed_server_ref_t found = find_changefeed_server(region, &acq);
  if (found.first != nullptr)
    return found;
  for (const auto &pair : changefeed_servers) {
    guarantee(!pair.first.inner.overlaps(region.inner));
  }
  auto inserted = changefeed_servers.emplace(region, new ql::changefeed::server_t(ctx->manager, this));
  guarantee(inserted.second);
  return changefeed_server_ref_t(inserted.first->second.get(), inserted.first->second->acquire_keepalive());
}

std::pair<const std::map<region_t, std::unique_ptr<ql::changefeed::server_t>> *, std::unique_ptr<rwlock_acq_t>>
store_t::access_changefeed_servers() {
  return std::make_pair(&changefeed_servers,
                        std::unique_ptr<rwlock_acq_t>(new rwlock_acq_t(&changefeed_servers_lock, access_t::read)));
}

void store_t::drop_changefeed_server(const region_t &shard_region) {
  std::unique_ptr<ql::changefeed::server_t> dropped;
  {
    rwlock_acq_t acq(&changefeed_servers_lock, access_t::write);
    auto it = changefeed_servers.find(bounded(shard_region));
    if (it != changefeed_servers.end()) {
      dropped = std::move(it->second);
      changefeed_servers.erase(it);
    }
  }
  // Destroyed outside the lock: it waits for its keep-alive locks.
  dropped.reset();
}
