#pragma once
// This process's entry in the cluster directory, as the serving sequence publishes it: the entry it starts with, the
// copiers that keep a field of it equal to a value of this server's configuration service, and the ports of the
// client listeners once they are up.

#include <stdint.h>

#include <memory>

#include "core/concurrency/publisher.hpp"
#include "core/concurrency/watchable.hpp"
#include "core/concurrency/watchable_variable.hpp"
#include "directory/directory_metadata.hpp"
#include "rpc/connectivity/cluster.hpp"
#include "startup/serve_info.hpp"

typedef watchable_variable_t<cluster_directory_metadata_t> directory_entry_var_t;

// The entry before the client listeners are up: their ports are the ones asked for, the cache size is 0, the
// services not run here have nil addresses, and the configuration and its service's card are left for the caller.
cluster_directory_metadata_t make_directory_entry(bool i_am_a_server, const server_id_t &server_id,
                                                  const peer_id_t &peer_id, const serve_info_t &serve_info,
                                                  const connectivity_cluster_t::run_t &cluster_run,
                                                  const multi_table_manager_bcard_t &multi_table_manager_bcard);

// Sets the port that the driver listener, or the administrative HTTP listener, really got; peers hear of it only
// when it differs from the one asked for.
void set_directory_driver_port(directory_entry_var_t *entry, int port);
void set_directory_http_port(directory_entry_var_t *entry, int port);

// Copies the source's value into one field of the entry at once and again on every change. Lives on the thread of
// both.
template <class value_t>
class directory_field_copier_t {
 public:
  directory_field_copier_t(watchable_t<value_t> *source, directory_entry_var_t *entry,
                           value_t cluster_directory_metadata_t::*field)
      : source_(source->clone()),
        entry_(entry),
        field_(field),
        subscription_([this]() { copy(); }, source_.get(), initial_call_t::YES) {}
  directory_field_copier_t(const directory_field_copier_t &) = delete;
  directory_field_copier_t &operator=(const directory_field_copier_t &) = delete;

 private:
  void copy() {
    const value_t value = source_->get();
    entry_->apply_atomic_op([&](cluster_directory_metadata_t *metadata) {
      if (metadata->*field_ == value)
        return false;
      metadata->*field_ = value;
      return true;
    });
  }

  std::unique_ptr<watchable_t<value_t>> source_;
  directory_entry_var_t *entry_;
  value_t cluster_directory_metadata_t::*field_;
  watchable_subscription_t subscription_;
};
