// The records of the running writes' versions in a shard store's metainfo: recording, settling, withdrawing.

#include "store/store_version_claims.hpp"

#include <iterator>

#include "base/errors.hpp"
#include "store/store_metainfo.hpp"

version_claims_t::ticket_t version_claims_t::record(store_metainfo_map_t *metainfo, real_superblock_t *superblock,
                                                    const region_map_t<binary_blob_t> &new_metainfo) {
  // Tickets grow by one per record, so the order of the map is the order in which the writes
  // recorded their versions; withdraw and forget_finished rely on that.
  const ticket_t ticket = next_ticket_++;
  entries_.emplace(ticket, entry_t{metainfo->exchange(superblock, new_metainfo), true});
  return ticket;
}

void version_claims_t::settle(ticket_t ticket) {
  const auto it = entries_.find(ticket);
  guarantee(it != entries_.end() && it->second.running);
  entries_.erase(it);
  forget_finished();
}

void version_claims_t::withdraw(ticket_t ticket, store_metainfo_map_t *metainfo, real_superblock_t *superblock) {
  const auto it = entries_.find(ticket);
  guarantee(it != entries_.end() && it->second.running);
  region_map_t<binary_blob_t> back = it->second.before;
  const region_t &region = back.get_domain();
  // The earlier withdrawn writes, latest first, so that the earliest one's state is what remains where they meet.
  for (auto earlier = std::make_reverse_iterator(it); earlier != entries_.rend(); ++earlier) {
    const entry_t &e = earlier->second;
    // Example: write 0 replaces v0 by v1, write 1 replaces v1 by v2 on the same region, and write
    // 0 withdraws. When write 1 withdraws, its own saved state is v1, and this step overlays v0,
    // so the version of the withdrawn write does not return.
    if (!e.running && regions_overlap(region, e.before.get_domain()))
      back.update(e.before.mask(region_intersection(region, e.before.get_domain())));
  }
  metainfo->update(superblock, back);
  it->second.running = false;
  forget_finished();
}

void version_claims_t::forget_finished() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    bool needed = false;
    if (!it->second.running) {
      // Only a later running write can still need this saved state, for its own withdrawal;
      // settled writes have already left the map.
      for (auto later = std::next(it); later != entries_.end() && !needed; ++later) {
        needed = later->second.running && regions_overlap(it->second.before.get_domain(),
                                                          later->second.before.get_domain());
      }
    }
    it = it->second.running || needed ? std::next(it) : entries_.erase(it);
  }
}
