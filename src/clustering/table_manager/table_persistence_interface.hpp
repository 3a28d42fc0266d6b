#pragma once
// What the manager of all tables keeps in the metadata file for each table it knows: the record of a hosted table
// (its Raft group and member id, with the Raft storage that follows it) or of a table known but not hosted, and the
// table's stores. The file-backed implementation lives with the metadata file; tests use one in memory.

#include <functional>
#include <memory>

#include "clustering/generic/raft_storage_interface.hpp"
#include "clustering/table_contract/contract_metadata.hpp"
#include "clustering/table_manager/table_metadata.hpp"
#include "containers/uuid.hpp"

class signal_t;
// A table's stores on this server: its branch history and one store view per CPU shard.
class multistore_ptr_t;

class table_persistence_interface_t {
 public:
  typedef raft_storage_interface_t<table_raft_state_t> raft_storage_t;

  // The read transaction a stored table's callback runs in; its stores are loaded within it.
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
  virtual void read_all_metadata(const active_callback_t &active_cb, const inactive_callback_t &inactive_cb,
                                 const signal_t *interruptor) = 0;
  // Replaces the table's records with the hosted record and the initial Raft state; returns the table's Raft
  // storage, valid until the table's records are written again or deleted.
  virtual raft_storage_t *write_metadata_active(const uuid_u &table_id, const table_active_persistent_state_t &state,
                                                const raft_persistent_state_t<table_raft_state_t> &raft_state) = 0;
  // Replaces the table's records with the not-hosted record.
  virtual void write_metadata_inactive(const uuid_u &table_id, const table_inactive_persistent_state_t &state) = 0;
  // Removes every record of the table; nothing when there is none.
  virtual void delete_metadata(const uuid_u &table_id) = 0;
  // Opens the existing stores of a stored hosted table within the transaction of its callback.
  virtual void load_multistore(const uuid_u &table_id, read_txn_t *txn, std::unique_ptr<multistore_ptr_t> *out,
                               const signal_t *interruptor) = 0;
  // Makes new, empty stores for the table.
  virtual void create_multistore(const uuid_u &table_id, std::unique_ptr<multistore_ptr_t> *out,
                                 const signal_t *interruptor) = 0;
  // Closes the table's stores (`multistore` must be set) and removes their data files.
  virtual void destroy_multistore(const uuid_u &table_id, std::unique_ptr<multistore_ptr_t> *multistore) = 0;
};
