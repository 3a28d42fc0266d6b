#pragma once
// The tables' records in the metadata file and their data files: "table.active/" + table id for a table hosted
// here (with its Raft storage and branch history beside it), "table.inactive/" + table id for one known but not
// hosted, and one data file per hosted table, named by its id, in the data directory. All on one thread, the
// manager of all tables'.

#include <map>
#include <memory>

#include "base/base_path.hpp"
#include "persist/file.hpp"
#include "persist/multistore.hpp"
#include "persist/raft_storage_interface.hpp"
#include "runtime/threading.hpp"
#include "table_manager/table_persistence_interface.hpp"

class cache_balancer_t;
class disk_io_service_t;
class query_context_t;

class real_table_persistence_interface_t : public table_persistence_interface_t {
 public:
  real_table_persistence_interface_t(disk_io_service_t *io_backender, cache_balancer_t *cache_balancer,
                                     const base_path_t &base_path, query_context_t *query_context,
                                     metadata_file_t *metadata_file);
  // No multistore may be live.
  ~real_table_persistence_interface_t() override;
  real_table_persistence_interface_t(const real_table_persistence_interface_t &) = delete;
  real_table_persistence_interface_t &operator=(const real_table_persistence_interface_t &) = delete;

  void read_all_table_states(const active_callback_t &active_cb, const inactive_callback_t &inactive_cb,
                             const signal_t *interruptor) override;
  raft_storage_t *save_active_state(const uuid_u &table_id, const table_active_persistent_state_t &state,
                                    const raft_persistent_state_t<table_raft_state_t> &raft_state) override;
  void save_inactive_state(const uuid_u &table_id, const table_inactive_persistent_state_t &state) override;
  void erase_table_state(const uuid_u &table_id) override;
  void open_multistore(const uuid_u &table_id, read_txn_t *txn, std::unique_ptr<multistore_ptr_t> *out,
                       const signal_t *interruptor, perfmon_collection_t *perfmons) override;
  void make_multistore(const uuid_u &table_id, std::unique_ptr<multistore_ptr_t> *out, const signal_t *interruptor,
                       perfmon_collection_t *perfmons) override;
  // Removing a data file that is already gone is no error; any other failure stops the process.
  void drop_multistore(const uuid_u &table_id, std::unique_ptr<multistore_ptr_t> *multistore) override;

  // Whether the block store of any open data file is collecting garbage.
  bool any_gc_active();

  // The path of the table's data file.
  std::string file_path(const uuid_u &table_id) const;

 private:
  class file_read_txn_t;

  disk_io_service_t *const io_backender_;
  cache_balancer_t *const cache_balancer_;
  const base_path_t base_path_;
  query_context_t *const query_context_;
  metadata_file_t *const metadata_file_;
  real_multistore_ptr_t::live_map_t live_multistores_;
  std::map<uuid_u, std::unique_ptr<table_raft_storage_interface_t>> raft_storages_;
  thread_allocator_t thread_allocator_;
};

metadata_file_t::key_t<table_active_persistent_state_t> metadata_key_table_active(const uuid_u &table_id);
metadata_file_t::key_t<table_inactive_persistent_state_t> metadata_key_table_inactive(const uuid_u &table_id);
