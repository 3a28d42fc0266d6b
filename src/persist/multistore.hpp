#pragma once
// A hosted table's data file and what is built on it: the block store with its merger on one thread, the
// multiplexer that cuts the file into eight block spaces, the store of each CPU shard on a thread of its own, and
// the table's branch history. Registered with the table persistence that opened it while it lives.

#include <stddef.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/base_path.hpp"
#include "core/concurrency/auto_drainer.hpp"
#include "persist/branch_history_manager.hpp"
#include "runtime/threading.hpp"
#include "table_manager/table_persistence_interface.hpp"

class cache_balancer_t;
class disk_io_service_t;
class filepath_file_opener_t;
class merger_serializer_t;
class perfmon_collection_t;
class query_context_t;
class serializer_multiplexer_t;
class serializer_t;

class real_multistore_ptr_t : public multistore_ptr_t, public home_thread_mixin_t {
 public:
  // Every data file open at this moment, by table id, with a lock on its multistore's drainer.
  typedef std::map<uuid_u, std::pair<real_multistore_ptr_t *, auto_drainer_t::lock_t>> live_map_t;

  // Opens the table's data file at path, or creates it when `create` is set (every store's metainfo then at the
  // zero version over the whole region); takes the history manager and the thread allocations (the serializer's,
  // then one per store) over. A second live multistore of one table is a broken invariant.
  real_multistore_ptr_t(const uuid_u &table_id, const std::string &path, bool create,
                        std::unique_ptr<real_branch_history_manager_t> history_manager, const base_path_t &base_path,
                        disk_io_service_t *io_backender, cache_balancer_t *cache_balancer,
                        query_context_t *query_context, perfmon_collection_t *perfmons,
                        std::unique_ptr<thread_allocation_t> serializer_thread,
                        std::vector<std::unique_ptr<thread_allocation_t>> store_threads, live_map_t *live_multistores);
  // Gives the threads back, leaves the live map, waits for its users there, then closes the stores, the block
  // store and the history, each on its thread.
  ~real_multistore_ptr_t() override;
  real_multistore_ptr_t(const real_multistore_ptr_t &) = delete;
  real_multistore_ptr_t &operator=(const real_multistore_ptr_t &) = delete;

  branch_history_manager_t *get_branch_history_manager() override { return history_manager_.get(); }
  store_view_t *get_cpu_sharded_store(size_t i) override;
  store_t *get_shard_store(size_t i) override;

  // The block store and its thread, for the garbage-collection check.
  serializer_t *serializer() const;
  threadnum_t serializer_thread() const { return serializer_threadnum_; }

 private:
  std::unique_ptr<real_branch_history_manager_t> history_manager_;
  std::unique_ptr<filepath_file_opener_t> file_opener_;
  std::unique_ptr<merger_serializer_t> serializer_;
  std::unique_ptr<serializer_multiplexer_t> multiplexer_;
  std::vector<std::unique_ptr<store_t>> stores_;
  std::unique_ptr<thread_allocation_t> serializer_thread_;
  std::vector<std::unique_ptr<thread_allocation_t>> store_threads_;
  // Where each was, once the allocations are given back.
  const threadnum_t serializer_threadnum_;
  std::vector<threadnum_t> store_threadnums_;
  auto_drainer_t drainer_;
  live_map_t *const live_multistores_;
  const live_map_t::iterator registration_;
};
