#pragma once
// system_table_backends_t: the system database of a server process. It builds every system-table backend once,
// owns them, and builds last the cluster administration interface that queries call, which serves them as the
// tables of `quillmoor` in front of the user databases' interface.

#include <memory>
#include <vector>

#include "clustering/administration/artificial_quql_cluster_interface.hpp"
#include "clustering/administration/metadata.hpp"
#include "rpc/semilattice/view.hpp"

class table_meta_client_t;

// What the backends read and change; everything outlives the registry.
struct system_table_services_t {
  // The interface of the user databases.
  quql_cluster_interface_t *next;
  std::shared_ptr<semilattice_readwrite_view_t<auth_semilattice_metadata_t>> auth_view;
  std::shared_ptr<semilattice_readwrite_view_t<cluster_semilattice_metadata_t>> cluster_view;
  std::shared_ptr<semilattice_readwrite_view_t<heartbeat_semilattice_metadata_t>> heartbeat_view;
  table_meta_client_t *table_meta_client;
};

class system_table_backends_t {
 public:
  // On the thread whose views these are, which becomes every backend's home thread.
  explicit system_table_backends_t(const system_table_services_t &services);
  ~system_table_backends_t();
  system_table_backends_t(const system_table_backends_t &) = delete;
  system_table_backends_t &operator=(const system_table_backends_t &) = delete;

  artificial_quql_cluster_interface_t *get_cluster_interface() { return cluster_interface_.get(); }

 private:
  // In the order of creation; destroyed the other way round, after the interface.
  std::vector<std::unique_ptr<artificial_table_backend_t>> backends_;
  std::unique_ptr<artificial_quql_cluster_interface_t> cluster_interface_;
};
