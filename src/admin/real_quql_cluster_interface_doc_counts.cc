// The estimated number of documents of each shard of a table, from the table's sampled key distribution: each
// sample's count is shared evenly among the shards its key range spans.
#include "admin/real_quql_cluster_interface_doc_counts.hpp"

#include "admin/real_quql_cluster_interface.hpp"
#include "admin/real_quql_cluster_interface_errors.hpp"
#include "admin/tables/split_points.hpp"
#include "auth/user_context.hpp"
#include "core/concurrency/cross_thread_signal.hpp"
#include "query/context.hpp"
#include "query/env.hpp"

namespace {

// The shard that holds the key: the first whose split point is above it, or the last.
size_t find_shard_for_key(const table_shard_scheme_t &scheme, const store_key_t &key) {
  // A key equal to a split point moves on to the next shard, so a split point is the first key of
  // the shard to its right: with split points g and p, f gives 0, g gives 1 and z gives 2.
  size_t shard = 0;
  while (shard < scheme.split_points.size() && !(key < scheme.split_points[shard])) ++shard;
  return shard;
}

}  // namespace

// Example with split points g and p and samples a: 10 and h: 9. The first spans shards 0 and 1 and
// adds 5 to each; the second spans 1 and 2 and adds 4 to each, losing one to rounding. The result
// is 5, 9, 4. An empty distribution gives a zero for each shard.
std::vector<int64_t> estimate_doc_counts(const table_shard_scheme_t &scheme,
                                         const std::map<store_key_t, int64_t> &distribution) {
  std::vector<int64_t> counts(scheme.num_shards(), 0);
  for (auto it = distribution.begin(); it != distribution.end(); ++it) {
    const size_t first = find_shard_for_key(scheme, it->first);
    size_t last = counts.size() - 1;
    const auto next = std::next(it);
    if (next != distribution.end()) {
      store_key_t below_next = next->first;
      // A sample's range excludes the next sample's key, so a next key equal to a split point must
      // not draw in the shard that begins there. The map is ordered, so this key has a smaller one
      // before it and can be decremented.
      guarantee(below_next.decrement(), "jt->first cannot be the leftmost key");
      last = find_shard_for_key(scheme, below_next);
    }
    const int64_t share = it->second / static_cast<int64_t>(last - first + 1);
    for (size_t i = first; i <= last; ++i) counts[i] += share;
  }
  return counts;
}

bool real_quql_cluster_interface_t::table_estimate_doc_counts(const auth::user_context_t &user_context,
                                                              counted_t<const ql::db_t> db, const name_string_t &name,
                                                              ql::env_t *env, std::vector<int64_t> *doc_counts_out,
                                                              admin_err_t *error_out) {
  guarantee_not_system_db(db->name);
  // Built before the thread switch, and so destroyed after the switch back, on the caller's
  // thread.
  cross_thread_signal_t home_interruptor(env->interruptor, home_thread());
  on_thread_t thread_switcher(home_thread());
  return catch_table_op_errors(db->name, name, {"", ""}, error_out, [&] {
    uuid_u table_id;
    table_meta_client_->find(db->id, name, &table_id);
    // The check needs the id that the lookup yields, and comes before the configuration and the
    // distribution are read.
    user_context.require_read_permission(query_context_, db->id, table_id);
    table_config_and_shards_t config;
    table_meta_client_->get_config(table_id, &home_interruptor, &config);
    std::map<store_key_t, int64_t> distribution;
    {
      const namespace_interface_access_t table = namespace_repo_.get_namespace_interface(table_id, &home_interruptor);
      read_key_distribution(table_id, table.get(), table_meta_client_, &home_interruptor, &distribution);
    }
    *doc_counts_out = estimate_doc_counts(config.shard_scheme, distribution);
  });
}
