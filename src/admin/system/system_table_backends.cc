// The system database's tables and the interface that serves them.
#include "admin/system/system_table_backends.hpp"

#include <string>
#include <utility>

#include "admin/issues/issues_backend.hpp"
#include "admin/jobs/jobs_backend.hpp"
#include "admin/server_tables/debug_stats_table.hpp"
#include "admin/server_tables/server_config_table.hpp"
#include "admin/server_tables/server_status_table.hpp"
#include "admin/server_tables/stats_table.hpp"
#include "admin/system/cluster_config.hpp"
#include "admin/system/logs_backend.hpp"
#include "admin/system/permissions_artificial_table_backend.hpp"
#include "admin/system/users_artificial_table_backend.hpp"
#include "admin/tables/db_config.hpp"
#include "admin/tables/debug_table_status.hpp"
#include "admin/tables/table_config.hpp"
#include "admin/tables/table_status.hpp"
#include "changefeed/artificial_table/in_memory.hpp"
#include "server_config/directory_server_config_client.hpp"

namespace {

// Builds the backends behind the 15 tables of the system database and puts one interface in front
// of them. system_table_services_of gathers the views, clients and functions the backends need;
// the constructor makes each backend from that struct, moves it into backends_ for ownership and
// records raw pointers to it by table name. The finished map goes to the cluster interface
// together with services.next. The interface and admin_tables_ only borrow the backends, so the
// destructor takes the interface down first and then the backends, last added first.
const char *const system_database_name = "quillmoor";

// A backend of the user tables' configurations or statuses, in one form.
template <class backend_t>
std::unique_ptr<artificial_table_backend_t> table_rows_backend(const system_table_services_t &services,
                                                               admin_identifier_format_t form) {
  // Any type used as backend_t must take these five arguments in this order; the two forms of a
  // table differ in the third alone.
  return std::make_unique<backend_t>(services.cluster_view, services.table_meta_client, form,
                                     services.server_config_client, services.table_query_interfaces);
}

}  // namespace

system_table_services_t system_table_services_of(
    real_quql_cluster_interface_t *admin,
    std::shared_ptr<semilattice_readwrite_view_t<auth_semilattice_metadata_t>> auth_view,
    std::shared_ptr<semilattice_readwrite_view_t<cluster_semilattice_metadata_t>> cluster_view,
    std::shared_ptr<semilattice_readwrite_view_t<heartbeat_semilattice_metadata_t>> heartbeat_view,
    table_meta_client_t *table_meta_client, directory_server_config_client_t *server_config_client,
    mailbox_manager_t *mailbox_manager, watchable_map_t<peer_id_t, cluster_directory_metadata_t> *directory) {
  // The struct starts with its raw pointers unset, so a field added to it needs an assignment here
  // too.
  system_table_services_t services;
  services.next = admin;
  services.auth_view = std::move(auth_view);
  services.cluster_view = std::move(cluster_view);
  services.heartbeat_view = std::move(heartbeat_view);
  services.table_meta_client = table_meta_client;
  services.server_config_client = server_config_client;
  services.mailbox_manager = mailbox_manager;
  services.directory = directory;
  services.server_directory_client = server_config_client;
  // The function holds the bare admin pointer, as does any copy of it, so admin must outlive them
  // all.
  services.drop_database = [admin](const auth::user_context_t &user_context, const uuid_u &db_id,
                                   const name_string_t &name, const signal_t *interruptor, admin_err_t *error_out) {
    return admin->db_drop_uuid(user_context, db_id, name, interruptor, nullptr, error_out);
  };
  services.table_query_interfaces = [admin](const uuid_u &table_id, const signal_t *interruptor) {
    return admin->table_query_interface(table_id, interruptor);
  };
  return services;
}

system_table_backends_t::system_table_backends_t(const system_table_services_t &services) {
  artificial_quql_cluster_interface_t::tables_t tables;
  // Adds the table of one form, or of two forms in the order name form, UUID form; returns the name form.
  auto add = [&](const char *name, std::unique_ptr<artificial_table_backend_t> name_form,
                 std::unique_ptr<artificial_table_backend_t> uuid_form = nullptr) {
    // Both raw pointers are read before the moves below, which leave name_form and uuid_form null.
    artificial_table_backend_t *first = name_form.get();
    // A table of one form fills both slots with the same backend: users gets {p, p}, while jobs
    // gets {name form, UUID form}.
    artificial_table_backend_t *second = uuid_form != nullptr ? uuid_form.get() : first;
    // The vector owns the backends through pointers, so they stay at their addresses when it grows
    // and the pointers in the map remain good.
    backends_.push_back(std::move(name_form));
    if (uuid_form != nullptr) {
      backends_.push_back(std::move(uuid_form));
    }
    // Adding a name twice would replace the first entry here, while the earlier backend would stay
    // in backends_ unserved.
    tables[name_string_t::guarantee_valid(name)] = {first, second};
    return first;
  };

  add("permissions",
      std::make_unique<auth::permissions_artificial_table_backend_t>(
          services.auth_view, services.cluster_view, services.table_meta_client, admin_identifier_format_t::NAME),
      std::make_unique<auth::permissions_artificial_table_backend_t>(
          services.auth_view, services.cluster_view, services.table_meta_client, admin_identifier_format_t::UUID));
  add("users", std::make_unique<auth::users_artificial_table_backend_t>(services.auth_view, services.cluster_view));
  add("cluster_config", std::make_unique<cluster_config_artificial_table_backend_t>(services.heartbeat_view));
  admin_tables_.db_config = add("db_config", std::make_unique<db_config_artificial_table_backend_t>(
                                                 services.cluster_view, services.drop_database));
  // The tables whose rows the cluster's processes give.
  const auto in_both_forms = [&](const char *name, const auto &make) {
    // C++ leaves open which of the two make calls runs first; the argument positions are what put
    // the name form ahead in backends_ and in the map.
    add(name, make(admin_identifier_format_t::NAME), make(admin_identifier_format_t::UUID));
  };
  in_both_forms("current_issues", [&](admin_identifier_format_t form) {
    return std::make_unique<issues_artificial_table_backend_t>(services.mailbox_manager, services.cluster_view,
                                                               services.directory, services.server_config_client,
                                                               services.table_meta_client,
                                                               services.table_query_interfaces, form);
  });
  in_both_forms("jobs", [&](admin_identifier_format_t form) {
    return std::make_unique<jobs_artificial_table_backend_t>(services.mailbox_manager, services.cluster_view,
                                                             services.directory, services.server_config_client,
                                                             services.table_meta_client, form);
  });
  in_both_forms("logs", [&](admin_identifier_format_t form) {
    return std::make_unique<logs_artificial_table_backend_t>(services.mailbox_manager, services.directory,
                                                             services.server_config_client, form);
  });
  add("server_config",
      std::make_unique<server_config_artificial_table_backend_t>(services.directory, services.server_directory_client));
  in_both_forms("server_status", [&](admin_identifier_format_t form) {
    return std::make_unique<server_status_artificial_table_backend_t>(services.directory,
                                                                      services.server_directory_client, form);
  });
  in_both_forms("stats", [&](admin_identifier_format_t form) {
    return std::make_unique<stats_artificial_table_backend_t>(services.directory, services.cluster_view,
                                                              services.server_config_client, services.table_meta_client,
                                                              services.mailbox_manager, form);
  });
  typedef table_config_artificial_table_backend_t table_config_t;
  typedef table_status_artificial_table_backend_t table_status_t;
  const admin_identifier_format_t by_name = admin_identifier_format_t::NAME, by_uuid = admin_identifier_format_t::UUID;
  // These two tables call add directly because admin_tables_ keeps the name form it returns, which
  // in_both_forms drops.
  admin_tables_.table_config = add("table_config", table_rows_backend<table_config_t>(services, by_name),
                                   table_rows_backend<table_config_t>(services, by_uuid));
  admin_tables_.table_status = add("table_status", table_rows_backend<table_status_t>(services, by_name),
                                   table_rows_backend<table_status_t>(services, by_uuid));
  add("_debug_scratch", std::make_unique<in_memory_artificial_table_backend_t>());
  add("_debug_stats", std::make_unique<debug_stats_artificial_table_backend_t>(
                          services.directory, services.server_directory_client, services.mailbox_manager));
  add("_debug_table_status", std::make_unique<debug_table_status_artificial_table_backend_t>(
                                 services.cluster_view, services.table_meta_client));

  // Must stay after the last add: the map is moved out here, so a table added later would be
  // missing from the interface. With 7 tables of one form and 8 of two, backends_ holds 7 + 16 =
  // 23 backends by now.
  cluster_interface_ = std::make_unique<artificial_quql_cluster_interface_t>(
      name_string_t::guarantee_valid(system_database_name), std::move(tables), services.next);
}

system_table_backends_t::~system_table_backends_t() {
  // Member order alone would be too late for this, since members are destroyed only after this
  // body, and with it the loop below, has run.
  cluster_interface_.reset();
  // Popped one by one because the standard does not fix the order in which a vector destroys its
  // elements. _debug_table_status goes first and the name form of permissions last.
  while (!backends_.empty()) {
    backends_.pop_back();
  }
}
