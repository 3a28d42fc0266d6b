#pragma once
// The statistics of one B-tree ("keys_read", "total_keys_read", "keys_set", "total_keys_set"), registered in the
// parent collection as "btree-" followed by the tree's name, and the per-tree handle that the table store keeps for
// each primary and secondary tree.

#include <stdint.h>

#include <memory>
#include <optional>
#include <string>

#include "perfmon/core.hpp"
#include "perfmon/counter.hpp"
#include "perfmon/rate_monitor.hpp"

class cache_t;
namespace alt {
class cache_account_t;
}

class btree_stats_t {
 public:
  // A null parent registers nothing.
  btree_stats_t(perfmon_collection_t *parent, const std::string &name);
  ~btree_stats_t();
  btree_stats_t(const btree_stats_t &) = delete;
  btree_stats_t &operator=(const btree_stats_t &) = delete;

  // Registers the collection again under "btree-" + name, dropping the old registration.
  void rename(perfmon_collection_t *parent, const std::string &name);

  // Keys looked up (a scan counts its keys once, at its end), or one key written.
  void record_key_read(uint64_t count = 1);
  void record_key_set();

  perfmon_collection_t btree_collection;
  perfmon_rate_monitor_t pm_keys_read;
  perfmon_counter_t pm_total_keys_read;
  perfmon_rate_monitor_t pm_keys_set;
  perfmon_counter_t pm_total_keys_set;

 private:
  perfmon_multi_membership_t members_;
  std::optional<perfmon_membership_t> membership_;
};

enum class btree_index_kind_t { primary = 0, secondary = 1 };

class btree_handle_t {
 public:
  // A secondary tree is named "index-" + identifier, a primary tree by the identifier.
  btree_handle_t(cache_t *cache, perfmon_collection_t *parent, const std::string &identifier, btree_index_kind_t kind);
  ~btree_handle_t();
  btree_handle_t(const btree_handle_t &) = delete;
  btree_handle_t &operator=(const btree_handle_t &) = delete;

  btree_stats_t stats;
  cache_t *const cache;
  // The account (I/O priority 10) that backfill reads of this tree go through.
  std::unique_ptr<alt::cache_account_t> backfill_account;
};

// The table store calls a tree's handle its slice.
using btree_slice_t = btree_handle_t;
