// The system database's tables and the interface that serves them.
#include "clustering/administration/system_table_backends.hpp"

#include <string>
#include <utility>

#include "clustering/administration/auth/permissions_artificial_table_backend.hpp"
#include "clustering/administration/auth/users_artificial_table_backend.hpp"
#include "clustering/administration/cluster_config.hpp"
#include "clustering/administration/empty_system_table.hpp"
#include "qmo_protocol/artificial_table/in_memory.hpp"

namespace {

const char *const system_database_name = "quillmoor";

}  // namespace

system_table_backends_t::system_table_backends_t(const system_table_services_t &services) {
  artificial_quql_cluster_interface_t::tables_t tables;
  // Adds the table of one form, or of two forms in the order name form, UUID form.
  auto add = [&](const char *name, std::unique_ptr<artificial_table_backend_t> name_form,
                 std::unique_ptr<artificial_table_backend_t> uuid_form = nullptr) {
    artificial_table_backend_t *first = name_form.get();
    artificial_table_backend_t *second = uuid_form != nullptr ? uuid_form.get() : first;
    backends_.push_back(std::move(name_form));
    if (uuid_form != nullptr) {
      backends_.push_back(std::move(uuid_form));
    }
    tables[name_string_t::guarantee_valid(name)] = {first, second};
  };
  auto empty = [&](const char *name) { add(name, std::make_unique<empty_system_table_backend_t>(name)); };

  add("permissions",
      std::make_unique<auth::permissions_artificial_table_backend_t>(
          services.auth_view, services.cluster_view, services.table_meta_client, admin_identifier_format_t::NAME),
      std::make_unique<auth::permissions_artificial_table_backend_t>(
          services.auth_view, services.cluster_view, services.table_meta_client, admin_identifier_format_t::UUID));
  add("users", std::make_unique<auth::users_artificial_table_backend_t>(services.auth_view, services.cluster_view));
  add("cluster_config", std::make_unique<cluster_config_artificial_table_backend_t>(services.heartbeat_view));
  // The tables of issues, jobs, logs, server configurations and statuses and statistics have no rows on this server
  // yet; one backend serves both forms of each.
  empty("current_issues");
  empty("logs");
  empty("server_config");
  empty("server_status");
  empty("stats");
  empty("jobs");
  add("_debug_scratch", std::make_unique<in_memory_artificial_table_backend_t>());
  empty("_debug_stats");

  cluster_interface_ = std::make_unique<artificial_quql_cluster_interface_t>(
      name_string_t::guarantee_valid(system_database_name), std::move(tables), services.next);
}

system_table_backends_t::~system_table_backends_t() {
  cluster_interface_.reset();
  while (!backends_.empty()) {
    backends_.pop_back();
  }
}
