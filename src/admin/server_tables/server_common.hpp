#pragma once
// common_server_artificial_table_backend_t: the base of the system tables with one row per connected server
// (`server_config`, `server_status`, `_debug_stats`). Rows come from the cluster directory; the primary key is the
// server's uuid. A subclass builds a server's row and does its writes; this base lists the servers, finds one by
// key, runs every read on its home thread and marks rows changed as the directory changes.

#include <vector>

#include "changefeed/artificial_table/caching_cfeed_backend.hpp"
#include "core/concurrency/watchable_map.hpp"
#include "directory/directory_metadata.hpp"
#include "rpc/connectivity/server_id.hpp"

class directory_server_config_client_t;

class common_server_artificial_table_backend_t : public caching_cfeed_artificial_table_backend_t {
 public:
  std::string get_primary_key_name() override { return "id"; }
  bool read_all_rows_as_vector(const signal_t *interruptor, std::vector<ql::datum_t> *rows_out,
                               admin_err_t *error_out) override;
  // No row (an empty datum) for a key that names no connected server.
  bool read_row(ql::datum_t primary_key, const signal_t *interruptor, ql::datum_t *row_out,
                admin_err_t *error_out) override;

 protected:
  // On the thread of the client and the directory, which both outlive the backend.
  common_server_artificial_table_backend_t(directory_server_config_client_t *server_config_client,
                                           watchable_map_t<peer_id_t, cluster_directory_metadata_t> *directory);

  // The row of the server with this entry; false with the error when it cannot be built. On the home thread.
  virtual bool build_row(const server_id_t &server_id, const peer_id_t &peer_id,
                         const cluster_directory_metadata_t &metadata, const signal_t *interruptor,
                         ql::datum_t *row_out, admin_err_t *error_out) = 0;

  // The connected server that the key names, with its peer and a copy of its directory entry; false for a key that
  // is no server id, a server not connected, a proxy, or a peer whose entry is gone or is not a server's.
  bool find_server(const ql::datum_t &primary_key, server_id_t *server_id_out, peer_id_t *peer_id_out,
                   cluster_directory_metadata_t *metadata_out);

  watchable_map_t<peer_id_t, cluster_directory_metadata_t> *const directory;
  directory_server_config_client_t *const server_config_client;

 private:
  watchable_map_t<peer_id_t, cluster_directory_metadata_t>::all_keys_subscription_t directory_subscription_;
};
