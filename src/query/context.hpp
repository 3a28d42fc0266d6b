#pragma once
// The server-wide query context through which every query reaches the rest of the server: the worker pool, the
// cluster administration interface, the mailbox manager, the HTTP proxy setting and where HTTP requests may connect;
// the query engine's statistics; on every thread a local copy of the cluster's users and permissions and the set of
// query caches living there.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "auth/auth_watchable_source.hpp"
#include "auth/metadata.hpp"
#include "core/concurrency/cross_thread_watchable.hpp"
#include "core/concurrency/one_per_thread.hpp"
#include "extproc/http_destination.hpp"
#include "perfmon/core.hpp"
#include "perfmon/counter.hpp"
#include "perfmon/rate_monitor.hpp"
#include "rpc/semilattice/view.hpp"

class js_job_source_t;
class mailbox_manager_t;
class quql_cluster_interface_t;

namespace ql {
class query_cache_t;
}  // namespace ql

// The collection "query_engine" in the parent collection, with its four counters in this order.
class query_context_stats_t {
 public:
  explicit query_context_stats_t(perfmon_collection_t *parent);
  query_context_stats_t(const query_context_stats_t &) = delete;
  query_context_stats_t &operator=(const query_context_stats_t &) = delete;

 private:
  perfmon_collection_t collection_;
  perfmon_membership_t collection_membership_;

 public:
  // Up by one while a client connection's query loop runs.
  perfmon_counter_t client_connections;
  // Up by one while the query server handles a request.
  perfmon_counter_t clients_active;
  // One event for every handled request, over a window of one second.
  perfmon_rate_monitor_t queries_per_sec;
  // One for every handled request.
  perfmon_counter_t queries_total;

 private:
  perfmon_multi_membership_t members_;
};

class query_context_t : public auth::auth_watchable_source_t {
 public:
  typedef std::set<ql::query_cache_t *> query_cache_set_t;

  // Visits every thread of the pool; the cluster interface may still be null (it is set once the administration
  // interfaces exist, before the query server starts).
  query_context_t(js_job_source_t *extproc_pool, mailbox_manager_t *manager, quql_cluster_interface_t *cluster_interface,
                  const std::shared_ptr<semilattice_read_view_t<auth_semilattice_metadata_t>> &auth_metadata,
                  perfmon_collection_t *parent_collection, std::string http_proxy);
  ~query_context_t() override;
  query_context_t(const query_context_t &) = delete;
  query_context_t &operator=(const query_context_t &) = delete;

  // A view of this thread's copy of the users and permissions, owned by the caller and read on this thread only.
  std::unique_ptr<watchable_t<auth_semilattice_metadata_t>> get_auth_watchable() const override;
  // Reads this thread's copy through the thread's own view, made once (every query's permission checks read it).
  void read_auth(const std::function<void(const auth_semilattice_metadata_t *)> &read) const override;

  // The query caches of this thread: each cache adds itself when made and removes itself when destroyed.
  query_cache_set_t &query_caches_of_this_thread();

  // Not owned.
  js_job_source_t *extproc_pool;
  quql_cluster_interface_t *cluster_interface;
  mailbox_manager_t *manager;

  const std::string http_proxy;
  // Published by the serving sequence once the server listens on every port.
  http_destinations_source_t http_destinations;

  query_context_stats_t stats;

 private:
  // Index: thread number. Each copy is refreshed on its thread after every change of the cluster's metadata.
  std::vector<std::unique_ptr<cross_thread_watchable_variable_t<auth_semilattice_metadata_t>>> auth_watchables;
  // Index: thread number. A view of each copy above, read on its thread only.
  std::vector<std::unique_ptr<watchable_t<auth_semilattice_metadata_t>>> auth_views;
  one_per_thread_t<query_cache_set_t> query_caches;
};
