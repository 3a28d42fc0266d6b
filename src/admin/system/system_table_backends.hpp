#pragma once
// system_table_backends_t: the system database of a server process. It builds every system-table backend once,
// owns them, and builds last the cluster administration interface that queries call, which serves them as the
// tables of `quillmoor` in front of the user databases' interface.

#include <memory>
#include <vector>

#include "admin/real_quql_cluster_interface.hpp"
#include "admin/system/artificial_quql_cluster_interface.hpp"
#include "admin/tables/db_config_rows.hpp"
#include "admin/tables/table_readiness.hpp"
#include "auth/metadata.hpp"
#include "core/concurrency/watchable_map.hpp"
#include "directory/directory_metadata.hpp"
#include "rpc/semilattice/view.hpp"

class directory_server_config_client_t;
class mailbox_manager_t;
class server_config_client_t;
class table_meta_client_t;

// What the backends read and change; everything outlives the registry.
struct system_table_services_t {
  // The interface of the user databases.
  quql_cluster_interface_t *next;
  std::shared_ptr<semilattice_readwrite_view_t<auth_semilattice_metadata_t>> auth_view;
  std::shared_ptr<semilattice_readwrite_view_t<cluster_semilattice_metadata_t>> cluster_view;
  std::shared_ptr<semilattice_readwrite_view_t<heartbeat_semilattice_metadata_t>> heartbeat_view;
  table_meta_client_t *table_meta_client;
  server_config_client_t *server_config_client;
  // The same client with its connection tables and configuration changes, for the server tables.
  directory_server_config_client_t *server_directory_client;
  // How the db_config table drops a database, and where the table tables find a table's query interface.
  db_dropper_t drop_database;
  table_query_interfaces_t table_query_interfaces;
  // The other processes, found in every process's directory entry, and the messaging to their services.
  mailbox_manager_t *mailbox_manager;
  watchable_map_t<peer_id_t, cluster_directory_metadata_t> *directory;
};

// What the registry needs of the user databases' administration interface, which it is given as `next` too.
system_table_services_t system_table_services_of(
    real_quql_cluster_interface_t *admin,
    std::shared_ptr<semilattice_readwrite_view_t<auth_semilattice_metadata_t>> auth_view,
    std::shared_ptr<semilattice_readwrite_view_t<cluster_semilattice_metadata_t>> cluster_view,
    std::shared_ptr<semilattice_readwrite_view_t<heartbeat_semilattice_metadata_t>> heartbeat_view,
    table_meta_client_t *table_meta_client, directory_server_config_client_t *server_config_client,
    mailbox_manager_t *mailbox_manager, watchable_map_t<peer_id_t, cluster_directory_metadata_t> *directory);

class system_table_backends_t {
 public:
  // On the thread whose views these are, which becomes every backend's home thread.
  explicit system_table_backends_t(const system_table_services_t &services);
  ~system_table_backends_t();
  system_table_backends_t(const system_table_backends_t &) = delete;
  system_table_backends_t &operator=(const system_table_backends_t &) = delete;

  artificial_quql_cluster_interface_t *get_cluster_interface() { return cluster_interface_.get(); }
  // The name forms of the tables whose rows the administration interface answers with.
  const admin_system_tables_t &get_admin_tables() const { return admin_tables_; }

 private:
  // In the order of creation; destroyed the other way round, after the interface.
  std::vector<std::unique_ptr<artificial_table_backend_t>> backends_;
  admin_system_tables_t admin_tables_;
  std::unique_ptr<artificial_quql_cluster_interface_t> cluster_interface_;
};
