#pragma once
// A table persistence that hands out the real one's stores behind views that fail the test when a store is read or
// written off its own thread: the page cache under a store belongs to that thread alone.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "replication/recording_store.hpp"
#include "runtime/threading.hpp"
#include "table_manager/table_persistence_interface.hpp"

namespace persist_test {

// Passes everything to the store it wraps, whose home thread it takes.
class thread_checked_store_t : public replication_test::recording_store_t {
 public:
  explicit thread_checked_store_t(store_view_t *inner) : recording_store_t(inner) {
    real_home_thread_ = inner->home_thread();
  }

  void read(const read_t &read, read_response_t *response, read_token_t *token,
            const signal_t *interruptor) override {
    check("read");
    recording_store_t::read(read, response, token, interruptor);
  }
  void write(const region_map_t<binary_blob_t> &new_metainfo, const write_t &write, write_response_t *response,
             write_durability_t durability, state_timestamp_t timestamp, order_token_t order_token,
             write_token_t *token, const signal_t *interruptor) override {
    check("written");
    recording_store_t::write(new_metainfo, write, response, durability, timestamp, order_token, token, interruptor);
  }

 private:
  void check(const char *what) {
    if (get_thread_id() != home_thread())
      ADD_FAILURE() << "a store of thread " << home_thread() << " " << what << " on thread " << get_thread_id();
  }
};

// The real stores, each CPU shard's behind a checked view.
class thread_checked_multistore_t : public multistore_ptr_t {
 public:
  explicit thread_checked_multistore_t(std::unique_ptr<multistore_ptr_t> inner) : inner_(std::move(inner)) {
    for (size_t i = 0; i < CPU_SHARDING_FACTOR; ++i)
      views_.push_back(std::make_unique<thread_checked_store_t>(inner_->get_cpu_sharded_store(i)));
  }

  branch_history_manager_t *get_branch_history_manager() override { return inner_->get_branch_history_manager(); }
  store_view_t *get_cpu_sharded_store(size_t i) override { return views_[i].get(); }
  store_t *get_shard_store(size_t i) override { return inner_->get_shard_store(i); }

  // The real stores, for their persistence to close; the views go with this object.
  std::unique_ptr<multistore_ptr_t> release() { return std::move(inner_); }

 private:
  std::unique_ptr<multistore_ptr_t> inner_;
  std::vector<std::unique_ptr<thread_checked_store_t>> views_;
};

class thread_checked_persistence_t : public table_persistence_interface_t {
 public:
  explicit thread_checked_persistence_t(table_persistence_interface_t *inner) : inner_(inner) {}

  void read_all_table_states(const active_callback_t &active_cb, const inactive_callback_t &inactive_cb,
                             const signal_t *interruptor) override {
    inner_->read_all_table_states(active_cb, inactive_cb, interruptor);
  }
  raft_storage_t *save_active_state(const uuid_u &table_id, const table_active_persistent_state_t &state,
                                    const raft_persistent_state_t<table_raft_state_t> &raft_state) override {
    return inner_->save_active_state(table_id, state, raft_state);
  }
  void save_inactive_state(const uuid_u &table_id, const table_inactive_persistent_state_t &state) override {
    inner_->save_inactive_state(table_id, state);
  }
  void erase_table_state(const uuid_u &table_id) override { inner_->erase_table_state(table_id); }
  void open_multistore(const uuid_u &table_id, read_txn_t *txn, std::unique_ptr<multistore_ptr_t> *out,
                       const signal_t *interruptor, perfmon_collection_t *perfmons) override {
    reopen(out, [&](std::unique_ptr<multistore_ptr_t> *real) {
      inner_->open_multistore(table_id, txn, real, interruptor, perfmons);
    });
  }
  void make_multistore(const uuid_u &table_id, std::unique_ptr<multistore_ptr_t> *out, const signal_t *interruptor,
                       perfmon_collection_t *perfmons) override {
    reopen(out, [&](std::unique_ptr<multistore_ptr_t> *real) {
      inner_->make_multistore(table_id, real, interruptor, perfmons);
    });
  }
  void drop_multistore(const uuid_u &table_id, std::unique_ptr<multistore_ptr_t> *multistore) override {
    std::unique_ptr<multistore_ptr_t> real = unwrap(multistore);
    inner_->drop_multistore(table_id, &real);
  }

 private:
  // The real stores behind *wrapped, if any; *wrapped is left empty.
  static std::unique_ptr<multistore_ptr_t> unwrap(std::unique_ptr<multistore_ptr_t> *wrapped) {
    std::unique_ptr<multistore_ptr_t> real;
    if (*wrapped != nullptr)
      real = static_cast<thread_checked_multistore_t *>(wrapped->get())->release();
    wrapped->reset();
    return real;
  }

  // The real persistence replaces the previous stores itself, at the moment it chooses.
  template <class open_t>
  static void reopen(std::unique_ptr<multistore_ptr_t> *out, const open_t &open) {
    std::unique_ptr<multistore_ptr_t> real = unwrap(out);
    open(&real);
    *out = std::make_unique<thread_checked_multistore_t>(std::move(real));
  }

  table_persistence_interface_t *const inner_;
};

}  // namespace persist_test
