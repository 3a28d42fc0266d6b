#pragma once
// The statistics requests behind the rows of the `stats` table: one class per kind of row (the cluster, a server, a
// table, a table on one server), each knowing which counters to ask for, which servers to ask and how to make its
// row of their answers; the parse of a row id into a request; and gathered_stats_t, the answers of all asked
// servers reduced to the numbers that the rows show.

#include <map>
#include <memory>
#include <vector>

#include "admin/stats/stat_manager.hpp"
#include "core/uuid.hpp"
#include "datum/datum.hpp"
#include "directory/directory_metadata.hpp"
#include "query/cluster_interface.hpp"
#include "rpc/connectivity/server_id.hpp"

class cluster_semilattice_metadata_t;
class server_config_client_t;
class table_meta_client_t;

// One table's numbers on one server, in the order of the fields of its row.
struct table_stats_entry_t {
  double read_docs_per_sec = 0;
  double read_docs_total = 0;
  double written_docs_per_sec = 0;
  double written_docs_total = 0;
  double cache_in_use_bytes = 0;
  double metadata_bytes = 0;
  double data_bytes = 0;
  double garbage_bytes = 0;
  double preallocated_bytes = 0;
  double read_bytes_per_sec = 0;
  double read_bytes_total = 0;
  double written_bytes_per_sec = 0;
  double written_bytes_total = 0;
};

struct server_stats_entry_t {
  bool responded = false;
  double queries_per_sec = 0;
  double queries_total = 0;
  double client_connections = 0;
  double clients_active = 0;
  std::map<uuid_u, table_stats_entry_t> tables;
};

// Every answer of one read reduced to numbers. An answer of the wrong shape fails the read with a query sanity
// check; one that names no server counts as no answer.
class gathered_stats_t {
 public:
  // One answer per asked server; an empty datum for a server that did not answer.
  explicit gathered_stats_t(const std::vector<ql::datum_t> &answers);

  double sum_over_servers(double server_stats_entry_t::*field) const;
  double sum_over_all_tables(double table_stats_entry_t::*field) const;
  // The server must be among those that answered.
  double sum_over_server_tables(const server_id_t &server, double table_stats_entry_t::*field) const;
  double sum_table_over_servers(const uuid_u &table, double table_stats_entry_t::*field) const;

  std::map<server_id_t, server_stats_entry_t> servers;
};

class stats_request_t {
 public:
  virtual ~stats_request_t() {}
  // The counters the row needs.
  virtual stat_paths_t get_filter() const = 0;
  // The peers to ask, of the current directory.
  virtual std::vector<peer_id_t> get_servers(const std::map<peer_id_t, cluster_directory_metadata_t> &directory,
                                             server_config_client_t *server_config_client) const = 0;
  // The row; false when it does not exist.
  virtual bool to_datum(const gathered_stats_t &stats, const cluster_semilattice_metadata_t &metadata,
                        server_config_client_t *server_config_client, table_meta_client_t *table_meta_client,
                        admin_identifier_format_t format, ql::datum_t *row_out) const = 0;
};

class cluster_stats_request_t : public stats_request_t {
 public:
  static const char *const row_kind;
  static bool parse(const ql::datum_t &info, std::unique_ptr<stats_request_t> *request_out);

  stat_paths_t get_filter() const override;
  std::vector<peer_id_t> get_servers(const std::map<peer_id_t, cluster_directory_metadata_t> &directory,
                                     server_config_client_t *server_config_client) const override;
  bool to_datum(const gathered_stats_t &stats, const cluster_semilattice_metadata_t &metadata,
                server_config_client_t *server_config_client, table_meta_client_t *table_meta_client,
                admin_identifier_format_t format, ql::datum_t *row_out) const override;
};

class server_stats_request_t : public stats_request_t {
 public:
  static const char *const row_kind;
  static bool parse(const ql::datum_t &info, std::unique_ptr<stats_request_t> *request_out);
  explicit server_stats_request_t(const server_id_t &server_id) : server_id_(server_id) {}

  stat_paths_t get_filter() const override;
  std::vector<peer_id_t> get_servers(const std::map<peer_id_t, cluster_directory_metadata_t> &directory,
                                     server_config_client_t *server_config_client) const override;
  bool to_datum(const gathered_stats_t &stats, const cluster_semilattice_metadata_t &metadata,
                server_config_client_t *server_config_client, table_meta_client_t *table_meta_client,
                admin_identifier_format_t format, ql::datum_t *row_out) const override;

 private:
  server_id_t server_id_;
};

class table_stats_request_t : public stats_request_t {
 public:
  static const char *const row_kind;
  static bool parse(const ql::datum_t &info, std::unique_ptr<stats_request_t> *request_out);
  explicit table_stats_request_t(const uuid_u &table_id) : table_id_(table_id) {}

  stat_paths_t get_filter() const override;
  std::vector<peer_id_t> get_servers(const std::map<peer_id_t, cluster_directory_metadata_t> &directory,
                                     server_config_client_t *server_config_client) const override;
  bool to_datum(const gathered_stats_t &stats, const cluster_semilattice_metadata_t &metadata,
                server_config_client_t *server_config_client, table_meta_client_t *table_meta_client,
                admin_identifier_format_t format, ql::datum_t *row_out) const override;

 private:
  uuid_u table_id_;
};

class table_server_stats_request_t : public stats_request_t {
 public:
  static const char *const row_kind;
  static bool parse(const ql::datum_t &info, std::unique_ptr<stats_request_t> *request_out);
  table_server_stats_request_t(const uuid_u &table_id, const server_id_t &server_id)
      : table_id_(table_id), server_id_(server_id) {}

  stat_paths_t get_filter() const override;
  std::vector<peer_id_t> get_servers(const std::map<peer_id_t, cluster_directory_metadata_t> &directory,
                                     server_config_client_t *server_config_client) const override;
  bool to_datum(const gathered_stats_t &stats, const cluster_semilattice_metadata_t &metadata,
                server_config_client_t *server_config_client, table_meta_client_t *table_meta_client,
                admin_identifier_format_t format, ql::datum_t *row_out) const override;

 private:
  uuid_u table_id_;
  server_id_t server_id_;
};

// The paths that every kind of row reads, for a read of the whole table.
stat_paths_t all_stats_filter();

// The request of the row id, trying the kinds in the order cluster, table, server, table_server; false when no kind
// takes it. The id must be a non-empty array whose first element is a string.
bool parse_stats_request(const ql::datum_t &info, std::unique_ptr<stats_request_t> *request_out);
