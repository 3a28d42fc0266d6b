#pragma once
// The issues of tables: a table that is not fully ready while some of its replica servers cannot be reached, or
// whose hosting servers all fail to answer (table availability); and the secondary indexes made under an older
// version of the query language whose functions are more than simple selectors (outdated indexes).

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "admin/issues/issue.hpp"
#include "admin/tables/table_readiness.hpp"

class multi_table_manager_t;

// Whether the index should be remade: made under an older version, and more than reading a field.
bool is_outdated_index(const sindex_definition_t &definition);

// Once at start-up, on the multi-table manager's thread: a warning line for each table hosted here that has
// outdated indexes, naming them. Interruption ends the walk quietly.
void log_outdated_indexes_on_start(multi_table_manager_t *multi_table_manager,
                                   const cluster_semilattice_metadata_t &metadata, const signal_t *interruptor);

class table_availability_issue_t : public issue_t {
 public:
  table_availability_issue_t(const uuid_u &table_id, computed_table_status_t &&status);

  // When the table cannot take writes.
  bool is_critical() const override;
  const datum_string_t &get_name() const override;
  bool build_info_and_description(const cluster_semilattice_metadata_t &metadata,
                                  server_config_client_t *server_config_client,
                                  table_meta_client_t *table_meta_client, admin_identifier_format_t format,
                                  ql::datum_t *info_out, datum_string_t *description_out) const override;

  const uuid_u table_id;
  const computed_table_status_t status;
};

class table_issue_tracker_t : public issue_tracker_t {
 public:
  table_issue_tracker_t(server_config_client_t *server_config_client, table_meta_client_t *table_meta_client,
                        table_query_interfaces_t table_query_interfaces);

  // Every table checked, 16 at a time; the issues in the order the checks end.
  std::vector<std::unique_ptr<issue_t>> get_issues(const signal_t *interruptor) const override;

 private:
  server_config_client_t *server_config_client_;
  table_meta_client_t *table_meta_client_;
  table_query_interfaces_t table_query_interfaces_;
};

// The one issue of every outdated index of the cluster; its id is its type's.
class outdated_index_issue_t : public issue_t {
 public:
  explicit outdated_index_issue_t(std::map<uuid_u, std::set<std::string>> &&outdated_indexes);

  bool is_critical() const override { return false; }
  const datum_string_t &get_name() const override;
  // False when none of its tables exists any longer.
  bool build_info_and_description(const cluster_semilattice_metadata_t &metadata,
                                  server_config_client_t *server_config_client,
                                  table_meta_client_t *table_meta_client, admin_identifier_format_t format,
                                  ql::datum_t *info_out, datum_string_t *description_out) const override;

  const std::map<uuid_u, std::set<std::string>> outdated_indexes;
};

class outdated_index_issue_tracker_t : public issue_tracker_t {
 public:
  explicit outdated_index_issue_tracker_t(table_meta_client_t *table_meta_client)
      : table_meta_client_(table_meta_client) {}

  // The tables whose hosting servers answer; the others are not examined.
  std::vector<std::unique_ptr<issue_t>> get_issues(const signal_t *interruptor) const override;

 private:
  table_meta_client_t *table_meta_client_;
};
