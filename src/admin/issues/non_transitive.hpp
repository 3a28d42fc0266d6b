#pragma once
// Non-transitive connectivity: servers that do not see every server of the cluster, or that not every server sees,
// found from the connection counts of the server configuration client. One issue with a fixed text, so it has the
// same id in every cluster.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "admin/issues/issue.hpp"

class non_transitive_issue_t : public issue_t {
 public:
  explicit non_transitive_issue_t(const std::string &message);

  bool is_critical() const override { return false; }
  const datum_string_t &get_name() const override;
  bool build_info_and_description(const cluster_semilattice_metadata_t &metadata,
                                  server_config_client_t *server_config_client,
                                  table_meta_client_t *table_meta_client, admin_identifier_format_t format,
                                  ql::datum_t *info_out, datum_string_t *description_out) const override;

  std::string message;
  std::set<server_id_t> servers;
};

class non_transitive_issue_tracker_t : public issue_tracker_t {
 public:
  explicit non_transitive_issue_tracker_t(server_config_client_t *server_config_client)
      : server_config_client_(server_config_client) {}

  // No issue, or one listing every server but proxies whose count is not twice the number of servers that have
  // connections. Throws interrupted_exc_t when the interruptor is pulsed, whatever the answer.
  std::vector<std::unique_ptr<issue_t>> get_issues(const signal_t *interruptor) const override;

 private:
  server_config_client_t *server_config_client_;
};
