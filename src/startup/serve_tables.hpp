#pragma once
// The tables of a serving process: the manager of all tables (on a server with the tables' records and data files
// in the data directory, the page-cache budget of their stores and the statistics collections of the hosted
// tables, and the throttler their backfills take turns at), and the table metadata client over what the managers
// of all processes publish.

#include <memory>
#include <optional>
#include <utility>

#include "base/base_path.hpp"
#include "core/concurrency/watchable.hpp"
#include "core/concurrency/watchable_map.hpp"
#include "replication/standard_backfill_throttler.hpp"
#include "servers/config.hpp"
#include "table_manager/multi_table_manager.hpp"
#include "table_manager/table_meta_client.hpp"

class alt_cache_balancer_t;
class disk_io_service_t;
class metadata_file_t;
class perfmon_collection_t;
class query_context_t;
class real_table_persistence_interface_t;
class server_config_client_t;
class table_perfmon_repository_t;

class serve_tables_t {
 public:
  typedef watchable_map_t<std::pair<peer_id_t, uuid_u>, table_manager_bcard_t> table_manager_directory_t;
  typedef watchable_map_t<peer_id_t, multi_table_manager_bcard_t> multi_table_manager_directory_t;

  // What a server needs to host tables; a proxy has none of it.
  struct hosting_t {
    disk_io_service_t *io_backender;
    base_path_t base_path;
    metadata_file_t *metadata_file;
    query_context_t *query_context;
    // The configuration of every connected server, and which server is connected to which.
    watchable_map_t<server_id_t, server_config_versioned_t> *server_configs;
    server_connections_map_t *server_connections;
    // The page-cache budget of the hosted tables' stores, in bytes.
    watchable_t<uint64_t> *total_cache_size;
  };

  // After the cluster run has started. multi_table_manager_directory is the card of every peer's manager of all
  // tables and table_manager_directory every peer's 'T' map, this process's own included; server_config_client
  // tells the metadata client which servers are connected. Loads the stored tables of a server.
  serve_tables_t(const server_id_t &server_id, mailbox_manager_t *mailbox_manager,
                 multi_table_manager_directory_t *multi_table_manager_directory,
                 table_manager_directory_t *table_manager_directory, server_config_client_t *server_config_client,
                 const std::optional<hosting_t> &hosting, perfmon_collection_t *perfmon_parent);
  // Stops hosting, then closes the data files.
  ~serve_tables_t();
  serve_tables_t(const serve_tables_t &) = delete;
  serve_tables_t &operator=(const serve_tables_t &) = delete;

  table_meta_client_t *get_table_meta_client() { return table_meta_client_.get(); }
  multi_table_manager_t *get_multi_table_manager() { return multi_table_manager_.get(); }
  // Whether any data file hosted here is being compacted; false on a proxy, which hosts none.
  bool any_compaction_running();

 private:
  std::unique_ptr<alt_cache_balancer_t> cache_balancer_;
  standard_backfill_throttler_t backfill_throttler_;
  std::unique_ptr<table_perfmon_repository_t> table_perfmons_;
  std::unique_ptr<real_table_persistence_interface_t> persistence_;
  std::unique_ptr<multi_table_manager_t> multi_table_manager_;
  std::unique_ptr<table_meta_client_t> table_meta_client_;
};
