// The query context: its statistics, the per-thread copies of the users and permissions and the per-thread sets of
// query caches.
#include "query/context.hpp"

#include <utility>

#include "base/time.hpp"
#include "rpc/semilattice/watchable.hpp"
#include "runtime/thread_pool.hpp"

// Sets up the query counters and one copy of the users and permissions for each thread. The
// constructor fills two vectors in step, and get_auth_watchable and read_auth then index them by
// the calling thread's id, so that a query uses the entry made for its own thread.
query_context_stats_t::query_context_stats_t(perfmon_collection_t *parent)
    : collection_membership_(parent, &collection_, "query_engine"),
      queries_per_sec(secs_to_ticks(1)),
      members_(&collection_, {{&client_connections, "client_connections"},
                              {&clients_active, "clients_active"},
                              {&queries_per_sec, "queries_per_sec"},
                              {&queries_total, "queries_total"}}) {}

query_context_t::query_context_t(
    js_job_source_t *_extproc_pool, mailbox_manager_t *_manager, quql_cluster_interface_t *_cluster_interface,
    const std::shared_ptr<semilattice_read_view_t<auth_semilattice_metadata_t>> &auth_metadata,
    perfmon_collection_t *parent_collection, std::string _http_proxy)
    : extproc_pool(_extproc_pool),
      cluster_interface(_cluster_interface),
      manager(_manager),
      http_proxy(std::move(_http_proxy)),
      stats(parent_collection) {
  const int n_threads = get_thread_count();
  auth_watchables.reserve(n_threads);
  auth_views.reserve(n_threads);
  // Entries are pushed from thread 0 upwards, so position equals thread id: with 4 threads, thread
  // 3 finds its own at index 3.
  for (threadnum_t thread = 0; thread < n_threads; ++thread) {
    semilattice_watchable_t<auth_semilattice_metadata_t> source(auth_metadata);
    auth_watchables.push_back(
        std::make_unique<cross_thread_watchable_variable_t<auth_semilattice_metadata_t>>(&source, thread));
    // Made once per thread and kept, so read_auth needs no new watchable for each call.
    auth_views.push_back(auth_watchables.back()->get_watchable());
  }
}

query_context_t::~query_context_t() = default;

// Each call makes a watchable that the caller owns.
std::unique_ptr<watchable_t<auth_semilattice_metadata_t>> query_context_t::get_auth_watchable() const {
  return auth_watchables[get_thread_id()]->get_watchable();
}

// Nothing is returned; the callback carries out what it needs through its captures.
void query_context_t::read_auth(const std::function<void(const auth_semilattice_metadata_t *)> &read) const {
  auth_views[get_thread_id()]->apply_read(read);
}

// The reference belongs to the calling thread, so code that switches threads must ask again.
query_context_t::query_cache_set_t &query_context_t::query_caches_of_this_thread() { return *query_caches.get(); }
