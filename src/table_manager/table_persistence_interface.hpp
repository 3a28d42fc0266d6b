#pragma once
// What the manager of all tables keeps in the metadata file for each table it knows: the record of a hosted table
// (its Raft group and member id, with the Raft storage that follows it) or of a table known but not hosted, and the
// table's stores. The file-backed implementation lives with the metadata file; tests use one in memory.

#include <stddef.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "contract/contract_metadata.hpp"
#include "core/uuid.hpp"
#include "raft/raft_storage_interface.hpp"
#include "table_manager/table_metadata.hpp"

class branch_history_manager_t;
class perfmon_collection_t;
class signal_t;
class store_t;
class store_view_t;

// A table's stores on this server: its branch history and the store of each CPU shard, each store on a home thread
// of its own.
class multistore_ptr_t {
 public:
  static constexpr size_t CPU_SHARDING_FACTOR = 8;

  virtual ~multistore_ptr_t() {}
  virtual branch_history_manager_t *get_branch_history_manager() = 0;
  // Shard i, 0 to CPU_SHARDING_FACTOR - 1.
  virtual store_view_t *get_cpu_sharded_store(size_t i) = 0;
  virtual store_t *get_shard_store(size_t i) = 0;
};

class table_persistence_interface_t {
 public:
  typedef raft_storage_interface_t<table_raft_state_t> raft_storage_t;

  // The read transaction a stored table's callback runs in; its stores are opened within it.
  class read_txn_t {
   public:
    virtual ~read_txn_t() {}
  };

  typedef std::function<void(const uuid_u &table_id, const table_active_persistent_state_t &state,
                             raft_storage_t *raft_storage, read_txn_t *txn)>
      active_callback_t;
  typedef std::function<void(const uuid_u &table_id, const table_inactive_persistent_state_t &state, read_txn_t *txn)>
      inactive_callback_t;

  virtual ~table_persistence_interface_t() {}

  // Calls back once per stored table, as hosted or as not hosted. The Raft storage handed to `active_cb` stays
  // valid until the table's records are written again or deleted.
  virtual void read_all_table_states(const active_callback_t &active_cb, const inactive_callback_t &inactive_cb,
                                     const signal_t *interruptor) = 0;
  // Replaces the table's records with the hosted record and the initial Raft state; returns the table's Raft
  // storage, valid until the table's records are written again or deleted.
  virtual raft_storage_t *save_active_state(const uuid_u &table_id, const table_active_persistent_state_t &state,
                                            const raft_persistent_state_t<table_raft_state_t> &raft_state) = 0;
  // Replaces the table's records with the not-hosted record; the table's Raft state and branch history go.
  virtual void save_inactive_state(const uuid_u &table_id, const table_inactive_persistent_state_t &state) = 0;
  // Removes every record of the table; nothing when there is none.
  virtual void erase_table_state(const uuid_u &table_id) = 0;
  // Opens the table's stores within the transaction of its callback, making a new, empty data file when there is
  // none; replaces what *out held. The block store counts into perfmons. Throws table_file_exc_t when the file is
  // there but cannot be opened.
  virtual void open_multistore(const uuid_u &table_id, read_txn_t *txn, std::unique_ptr<multistore_ptr_t> *out,
                               const signal_t *interruptor, perfmon_collection_t *perfmons) = 0;
  // The same in a read transaction of its own.
  virtual void make_multistore(const uuid_u &table_id, std::unique_ptr<multistore_ptr_t> *out,
                               const signal_t *interruptor, perfmon_collection_t *perfmons) = 0;
  // Closes the table's stores (`multistore` must be set) and removes their data file.
  virtual void drop_multistore(const uuid_u &table_id, std::unique_ptr<multistore_ptr_t> *multistore) = 0;
};

// A table's data file is there and cannot be opened: the table is not served, and the file is left as it is.
class table_file_exc_t : public std::runtime_error {
 public:
  explicit table_file_exc_t(const std::string &what) : std::runtime_error(what) {}
};
