#pragma once
// version_claims_t: the versions that the running writes of a shard store have recorded in its metainfo. A write
// records the new metainfo of its region as soon as it holds the superblock, before its rows, so that writes follow
// one another down the tree without waiting for each other's rows. Once its rows are done it either settles (every
// row landed, or failed for a reason of its own that every replica meets alike) or withdraws the record: its
// interruptor fired, and a row whose functions were stopped was left as it was, so the store must not claim the
// write's version. A withdrawal sets the write's region back to what it held before the write. Every write recorded
// after it claims its rows too; where such a write's region meets the region of an earlier write that withdrew, its
// own withdrawal sets that part back to what the earlier one's region held before. A withdrawn write is remembered
// for as long as a write recorded after it over a region that meets its own is still running.

#include <stdint.h>

#include <map>

#include "base/containers/binary_blob.hpp"
#include "region/hash_region.hpp"
#include "region/region_map.hpp"

class real_superblock_t;
class store_metainfo_map_t;

class version_claims_t {
 public:
  typedef uint64_t ticket_t;

  version_claims_t() = default;
  version_claims_t(const version_claims_t &) = delete;
  version_claims_t &operator=(const version_claims_t &) = delete;

  // With the superblock held for write: records the new metainfo and returns the write's ticket.
  ticket_t record(store_metainfo_map_t *metainfo, real_superblock_t *superblock,
                  const region_map_t<binary_blob_t> &new_metainfo);
  // The write's rows are done and its record stays.
  void settle(ticket_t ticket);
  // With the superblock held for write again, in the write's own transaction (so that no flush holds the writes
  // recorded after it without the withdrawal): sets the write's region back.
  void withdraw(ticket_t ticket, store_metainfo_map_t *metainfo, real_superblock_t *superblock);

  // The writes recorded and not yet forgotten, running or withdrawn.
  size_t remembered() const { return entries_.size(); }

 private:
  struct entry_t {
    // What the write's region held before the write recorded its version.
    region_map_t<binary_blob_t> before;
    bool running;
  };

  // Drops the withdrawn writes after which no write over a region that meets theirs is running.
  void forget_finished();

  std::map<ticket_t, entry_t> entries_;
  ticket_t next_ticket_ = 0;
};
