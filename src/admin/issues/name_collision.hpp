#pragma once
// Name-collision issues: two or more servers, live databases, or tables of one database under the same name. The
// tracker finds them afresh at every call; an issue's id depends only on the name (and, for tables, the database),
// so it stays while the set of colliding entities changes.

#include <memory>
#include <string>
#include <vector>

#include "admin/issues/issue.hpp"
#include "rpc/semilattice/view.hpp"

class name_collision_issue_t : public issue_t {
 public:
  enum class kind_t { database, server, table };

  // The ids as texts, in the order met; for tables, the database whose tables collide.
  name_collision_issue_t(kind_t kind, const std::string &name, std::vector<std::string> ids,
                         const uuid_u &database_id = nil_uuid());

  bool is_critical() const override { return true; }
  const datum_string_t &get_name() const override;
  bool build_info_and_description(const cluster_semilattice_metadata_t &metadata,
                                  server_config_client_t *server_config_client,
                                  table_meta_client_t *table_meta_client, admin_identifier_format_t format,
                                  ql::datum_t *info_out, datum_string_t *description_out) const override;

  const kind_t kind;
  const std::string name;
  const std::vector<std::string> ids;
  const uuid_u database_id;
};

class name_collision_issue_tracker_t : public issue_tracker_t {
 public:
  name_collision_issue_tracker_t(
      server_config_client_t *server_config_client,
      std::shared_ptr<semilattice_read_view_t<cluster_semilattice_metadata_t>> cluster_view,
      table_meta_client_t *table_meta_client);

  // Server collisions, then database collisions, then table collisions, each kind in the order of its names. Never
  // waits.
  std::vector<std::unique_ptr<issue_t>> get_issues(const signal_t *interruptor) const override;

 private:
  server_config_client_t *server_config_client_;
  std::shared_ptr<semilattice_read_view_t<cluster_semilattice_metadata_t>> cluster_view_;
  table_meta_client_t *table_meta_client_;
};
