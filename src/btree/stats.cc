// Registration of a tree's statistics and the per-tree handle.

#include "btree/stats.hpp"

#include "base/time.hpp"
#include "buffer_cache/alt.hpp"

namespace {

constexpr int BACKFILL_ACCOUNT_PRIORITY = 10;

std::string collection_name(const std::string &name) { return "btree-" + name; }

}  // namespace

// Members are built in header order, so the four counters join btree_collection before membership_
// shows that collection to the parent. Keep membership_ declared last.
btree_stats_t::btree_stats_t(perfmon_collection_t *parent, const std::string &name)
    : pm_keys_read(secs_to_ticks(1)),
      pm_keys_set(secs_to_ticks(1)),
      members_(&btree_collection, {{&pm_keys_read, "keys_read"},
                                   {&pm_total_keys_read, "total_keys_read"},
                                   {&pm_keys_set, "keys_set"},
                                   {&pm_total_keys_set, "total_keys_set"}}) {
  if (parent != nullptr)
    membership_.emplace(parent, &btree_collection, collection_name(name));
}

// Destruction runs in reverse: the collection leaves the parent first, then the counters leave the
// collection, and only then are they destroyed.
btree_stats_t::~btree_stats_t() = default;

void btree_stats_t::rename(perfmon_collection_t *parent, const std::string &name) {
  // Reset comes before the null check, so renaming with a null parent leaves the tree
  // unregistered. The counters themselves are untouched and keep their totals.
  membership_.reset();
  if (parent != nullptr)
    membership_.emplace(parent, &btree_collection, collection_name(name));
}

void btree_stats_t::record_key_read(uint64_t count) {
  pm_keys_read.record(static_cast<double>(count));
  pm_total_keys_read.get() += static_cast<int64_t>(count);
}

void btree_stats_t::record_key_set() {
  pm_keys_set.record();
  ++pm_total_keys_set.get();
}

// The two prefixes stack: a secondary tree with identifier "abc" registers as "btree-index-abc", a
// primary one as "btree-abc".
btree_handle_t::btree_handle_t(cache_t *_cache, perfmon_collection_t *parent, const std::string &identifier,
                               btree_index_kind_t kind)
    : stats(parent, kind == btree_index_kind_t::secondary ? "index-" + identifier : identifier),
      cache(_cache),
      backfill_account(_cache->create_cache_account(BACKFILL_ACCOUNT_PRIORITY)) {}

btree_handle_t::~btree_handle_t() = default;
