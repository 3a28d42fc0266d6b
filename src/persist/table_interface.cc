// The tables' records in the metadata file, and the opening, creation and removal of their data files.

#include "persist/table_interface.hpp"

#include <errno.h>

#include <vector>

#include "base/logger.hpp"
#include "base/os/filesystem.hpp"
#include "base/serializer_file_path.hpp"
#include "base/utils.hpp"
#include "core/concurrency/cond_var.hpp"
#include "serializer/serializer.hpp"

// Moves tables between active, inactive and absent in the metadata file, and ties each active one
// to a Raft storage object and a data file. Each change of state runs in a single write
// transaction, so the records of a table switch together. The Raft storages are owned by
// raft_storages_, and callers get plain pointers that die when the table is saved again or erased,
// or all tables are read anew. Opened multistores belong to the caller but are tracked in
// live_multistores_, which the garbage collection query walks. The class here wraps a metadata
// read transaction, so that callbacks can pass it back to open_multistore() through the abstract
// interface.
class real_table_persistence_interface_t::file_read_txn_t : public table_persistence_interface_t::read_txn_t {
 public:
  file_read_txn_t(metadata_file_t *file, const signal_t *interruptor) : txn(file, interruptor) {}
  metadata_file_t::read_txn_t txn;
};

metadata_file_t::key_t<table_active_persistent_state_t> metadata_key_table_active(const uuid_u &table_id) {
  return metadata_file_t::key_t<table_active_persistent_state_t>("table.active/").suffix(uuid_to_str(table_id));
}

metadata_file_t::key_t<table_inactive_persistent_state_t> metadata_key_table_inactive(const uuid_u &table_id) {
  return metadata_file_t::key_t<table_inactive_persistent_state_t>("table.inactive/").suffix(uuid_to_str(table_id));
}

// The pointers are kept and not owned, so what they point to must outlive this object. The
// allocator's comparison orders threads by their number.
real_table_persistence_interface_t::real_table_persistence_interface_t(disk_io_service_t *io_backender,
                                                                       cache_balancer_t *cache_balancer,
                                                                       const base_path_t &base_path,
                                                                       query_context_t *query_context,
                                                                       metadata_file_t *metadata_file)
    : io_backender_(io_backender),
      cache_balancer_(cache_balancer),
      base_path_(base_path),
      query_context_(query_context),
      metadata_file_(metadata_file),
      thread_allocator_([](threadnum_t a, threadnum_t b) { return a < b; }) {}

// Each multistore is given a pointer to live_multistores_, so they all have to be gone before the
// map is.
real_table_persistence_interface_t::~real_table_persistence_interface_t() {
  guarantee(live_multistores_.empty(), "a table's data file is still open");
}

void real_table_persistence_interface_t::read_all_table_states(const active_callback_t &active_cb,
                                                               const inactive_callback_t &inactive_cb,
                                                               const signal_t *interruptor) {
  file_read_txn_t txn(metadata_file_, interruptor);
  // The active records are gathered first, so that loading each table's Raft storage, which reads
  // through the same transaction, starts only after this scan has ended.
  std::map<uuid_u, table_active_persistent_state_t> active_states;
  txn.txn.read_many<table_active_persistent_state_t>(
      metadata_file_t::key_t<table_active_persistent_state_t>("table.active/"),
      [&](const std::string &uuid_str, const table_active_persistent_state_t &state) {
        active_states.emplace(parse_uuid(uuid_str), state);
      },
      interruptor);
  // Destroys the storages of an earlier read; pointers handed out for them are invalid from here
  // on.
  raft_storages_.clear();
  for (const auto &entry : active_states) {
    auto storage = std::make_unique<table_raft_storage_interface_t>(metadata_file_, &txn.txn, entry.first, interruptor);
    table_raft_storage_interface_t *const storage_ptr = storage.get();
    // The map takes ownership before the callback runs, so the callback may keep the pointer
    // beyond this call.
    raft_storages_[entry.first] = std::move(storage);
    active_cb(entry.first, entry.second, storage_ptr, &txn);
  }
  txn.txn.read_many<table_inactive_persistent_state_t>(
      metadata_file_t::key_t<table_inactive_persistent_state_t>("table.inactive/"),
      [&](const std::string &uuid_str, const table_inactive_persistent_state_t &state) {
        inactive_cb(parse_uuid(uuid_str), state, &txn);
      },
      interruptor);
}

// The returned storage stays owned by this object. The previous one for the table is destroyed at
// the start, so its pointer must no longer be in use by then.
table_persistence_interface_t::raft_storage_t *real_table_persistence_interface_t::save_active_state(
    const uuid_u &table_id, const table_active_persistent_state_t &state,
    const raft_persistent_state_t<table_raft_state_t> &raft_state) {
  raft_storages_.erase(table_id);
  cond_t never;
  metadata_file_t::write_txn_t txn(metadata_file_, &never);
  txn.erase(metadata_key_table_inactive(table_id), &never);
  // The old log keys must go before the new storage writes its own. If the old log held 5 to 9 and
  // the new state starts after 20, a leftover key 5 would fail the index check at the next load.
  table_raft_storage_interface_t::erase_storage(&txn, table_id);
  txn.write(metadata_key_table_active(table_id), state, &never);
  auto storage = std::make_unique<table_raft_storage_interface_t>(metadata_file_, &txn, table_id, raft_state);
  table_raft_storage_interface_t *const storage_ptr = storage.get();
  raft_storages_[table_id] = std::move(storage);
  return storage_ptr;
}

// A table that is no longer hosted keeps only its inactive record: its Raft storage and branch
// history go in the same transaction. The data file is not touched here; drop_multistore() removes
// that.
void real_table_persistence_interface_t::save_inactive_state(const uuid_u &table_id,
                                                             const table_inactive_persistent_state_t &state) {
  raft_storages_.erase(table_id);
  cond_t never;
  metadata_file_t::write_txn_t txn(metadata_file_, &never);
  txn.erase(metadata_key_table_active(table_id), &never);
  txn.write(metadata_key_table_inactive(table_id), state, &never);
  table_raft_storage_interface_t::erase_storage(&txn, table_id);
  real_branch_history_manager_t::erase_branches(&txn, table_id);
}

// Erases under both record keys, so the caller need not know which state the table was in.
void real_table_persistence_interface_t::erase_table_state(const uuid_u &table_id) {
  raft_storages_.erase(table_id);
  cond_t never;
  metadata_file_t::write_txn_t txn(metadata_file_, &never);
  txn.erase(metadata_key_table_active(table_id), &never);
  txn.erase(metadata_key_table_inactive(table_id), &never);
  table_raft_storage_interface_t::erase_storage(&txn, table_id);
  real_branch_history_manager_t::erase_branches(&txn, table_id);
}

std::string real_table_persistence_interface_t::file_path(const uuid_u &table_id) const {
  return serializer_file_path_t(base_path_, uuid_to_str(table_id)).permanent_path();
}

// The transaction must be one that this class made, since it is cast back to file_read_txn_t
// without a check. The branch history is read through it, so it matches the table records seen in
// the same transaction.
void real_table_persistence_interface_t::open_multistore(const uuid_u &table_id, read_txn_t *txn,
                                                         std::unique_ptr<multistore_ptr_t> *out,
                                                         const signal_t *interruptor,
                                                         perfmon_collection_t *perfmons) {
  auto history_manager = std::make_unique<real_branch_history_manager_t>(
      table_id, metadata_file_, &static_cast<file_read_txn_t *>(txn)->txn, interruptor);

  // Only a file that is not there is made anew: one that is there and does not open stays as it is, and the
  // table is not served.
  const std::string path = file_path(table_id);
  // The result selects one of three ways: 0 opens the existing file, ENOENT creates it, and any
  // other error throws. The throw comes before *out is reset, so the caller then still has its
  // previous multistore.
  const int open_error = os_check_opens_for_read_write(path);
  if (open_error != 0 && open_error != ENOENT) {
    throw table_file_exc_t(strprintf("Table %s: cannot open its data file %s: %s", uuid_to_str(table_id).c_str(),
                                     path.c_str(), errno_string(open_error).c_str()));
  }
  const bool create = open_error == ENOENT;
  // The previous multistore goes first: it may be the same table's.
  out->reset();

  auto serializer_thread = std::make_unique<thread_allocation_t>(&thread_allocator_, thread_use_t::store_home);
  // A read of the whole table runs on all its stores at once: spread, they keep every thread busy.
  thread_spread_t spread;
  // One thread allocation per store, all drawn through the same spread object; the multistore
  // takes them over together with the one for the serializer.
  std::vector<std::unique_ptr<thread_allocation_t>> store_threads;
  for (size_t i = 0; i < multistore_ptr_t::CPU_SHARDING_FACTOR; ++i) {
    store_threads.push_back(std::make_unique<thread_allocation_t>(&thread_allocator_, &spread));
  }
  out->reset(new real_multistore_ptr_t(table_id, path, create, std::move(history_manager), base_path_,
                                       io_backender_, cache_balancer_, query_context_, perfmons,
                                       std::move(serializer_thread), std::move(store_threads), &live_multistores_));
}

// For callers without a read transaction at hand: opens one that lasts for the call and otherwise
// behaves as open_multistore(), including its exception.
void real_table_persistence_interface_t::make_multistore(const uuid_u &table_id,
                                                         std::unique_ptr<multistore_ptr_t> *out,
                                                         const signal_t *interruptor,
                                                         perfmon_collection_t *perfmons) {
  file_read_txn_t txn(metadata_file_, interruptor);
  open_multistore(table_id, &txn, out, interruptor, perfmons);
}

void real_table_persistence_interface_t::drop_multistore(const uuid_u &table_id,
                                                         std::unique_ptr<multistore_ptr_t> *multistore) {
  guarantee(multistore->get() != nullptr);
  // The multistore is destroyed before the unlink, so the file is no longer in use by it when its
  // name goes.
  multistore->reset();
  const std::string path = file_path(table_id);
  logNTC("Removing file %s\n", path.c_str());
  const int res = os_remove_file(path);
  guarantee_xerr(res == 0 || res == ENOENT, res, "unlink failed for file %s", path.c_str());
}

// Visits the database threads in turn, because each serializer is asked on its own thread. The
// answer is put together from separate moments, not from one instant across all files.
bool real_table_persistence_interface_t::any_gc_active() {
  for (threadnum_t thread = 0; thread < get_num_db_threads(); ++thread) {
    std::vector<std::pair<serializer_t *, auto_drainer_t::lock_t>> on_thread;
    for (const auto &entry : live_multistores_) {
      real_multistore_ptr_t *const multistore = entry.second.first;
      // The map is read on the calling thread, before the switch. The copied lock keeps the
      // multistore from finishing its teardown while its serializer is being asked; entries
      // without a serializer are passed over.
      if (multistore->serializer() != nullptr && multistore->serializer_thread() == thread) {
        on_thread.emplace_back(multistore->serializer(), entry.second.second);
      }
    }
    if (on_thread.empty()) continue;
    // Lasts until the end of this round, so the next round reads the map on the calling thread
    // again. It is declared after on_thread and therefore destroyed first, which means the locks
    // are released back on the calling thread, also on the early return.
    on_thread_t thread_switch(thread);
    for (const auto &serializer : on_thread) {
      if (serializer.first->is_gc_active()) return true;
    }
  }
  return false;
}
