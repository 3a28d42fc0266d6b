// The administration interface's construction, the frame its operations share, and the database operations.
#include "admin/real_quql_cluster_interface.hpp"

#include <functional>
#include <limits>

#include "admin/real_quql_cluster_interface_errors.hpp"
#include "admin/real_quql_cluster_interface_results.hpp"
#include "auth/user_context.hpp"
#include "core/concurrency/cross_thread_signal.hpp"
#include "query/context.hpp"
#include "rpc/semilattice/watchable.hpp"
#include "runtime/thread_id.hpp"
#include "runtime/thread_pool.hpp"
#include "servers/server_config_client.hpp"

real_quql_cluster_interface_t::real_quql_cluster_interface_t(
    mailbox_manager_t *mailbox_manager,
    std::shared_ptr<semilattice_readwrite_view_t<auth_semilattice_metadata_t>> auth_semilattice_view,
    std::shared_ptr<semilattice_readwrite_view_t<cluster_semilattice_metadata_t>> cluster_semilattice_view,
    query_context_t *query_context, server_config_client_t *server_config_client,
    table_meta_client_t *table_meta_client, namespace_repo_t::directory_t *table_query_directory,
    multi_table_manager_t *multi_table_manager)
    : auth_semilattice_view_(std::move(auth_semilattice_view)),
      cluster_semilattice_view_(std::move(cluster_semilattice_view)),
      query_context_(query_context),
      server_config_client_(server_config_client),
      table_meta_client_(table_meta_client),
      namespace_repo_(mailbox_manager, table_query_directory, multi_table_manager, query_context, table_meta_client),
      feed_registry_(
          mailbox_manager,
          [this](const uuid_u &table_id, const signal_t *interruptor) {
            return namespace_repo_.get_namespace_interface(table_id, interruptor);
          },
          [this](const uuid_u &table_id, query_context_t *context, const auth::user_context_t &user_context) {
            // The metadata client answers on the home thread; no_such_table_exc_t once the table is gone.
            on_thread_t home(home_thread());
            table_basic_config_t config;
            table_meta_client_->get_basic_config(table_id, &config);
            user_context.require_read_permission(context, config.database, table_id);
          }) {
  guarantee(auth_semilattice_view_->home_thread() == home_thread(),
            "m_auth_semilattice_view->home_thread() == home_thread()");
  guarantee(cluster_semilattice_view_->home_thread() == home_thread(),
            "m_cluster_semilattice_view->home_thread() == home_thread()");
  guarantee(table_meta_client_->home_thread() == home_thread(), "m_table_meta_client->home_thread() == home_thread()");
  guarantee(server_config_client_->home_thread() == home_thread(),
            "m_server_config_client->home_thread() == home_thread()");
  semilattice_watchable_t<cluster_semilattice_metadata_t> cluster_watchable(cluster_semilattice_view_);
  std::unique_ptr<watchable_t<databases_semilattice_metadata_t>> databases =
      cluster_watchable.subview([](const cluster_semilattice_metadata_t &metadata) { return metadata.databases; });
  for (threadnum_t thread = 0; thread < get_thread_count(); ++thread) {
    cross_thread_database_watchables_.push_back(
        std::make_unique<cross_thread_watchable_variable_t<databases_semilattice_metadata_t>>(databases.get(), thread));
    database_views_.push_back(cross_thread_database_watchables_.back()->get_watchable());
  }
}

real_quql_cluster_interface_t::~real_quql_cluster_interface_t() = default;

watchable_t<databases_semilattice_metadata_t> *real_quql_cluster_interface_t::database_view() {
  const threadnum_t thread = get_thread_id();
  guarantee(thread >= 0 && static_cast<size_t>(thread) < database_views_.size() && database_views_[thread] != nullptr,
            "m_cross_thread_database_watchables[threadnum].has()");
  return database_views_[thread].get();
}

void real_quql_cluster_interface_t::get_databases_metadata(databases_semilattice_metadata_t *out) {
  *out = database_view()->get();
}

void real_quql_cluster_interface_t::wait_for_metadata_to_propagate(const databases_semilattice_metadata_t &metadata,
                                                                   const signal_t *interruptor) {
  const threadnum_t thread = get_thread_id();
  guarantee(thread >= 0 && static_cast<size_t>(thread) < cross_thread_database_watchables_.size() &&
                cross_thread_database_watchables_[thread] != nullptr,
            "m_cross_thread_database_watchables[threadnum].has()");
  cross_thread_database_watchables_[thread]->get_watchable()->run_until_satisfied(
      [&](const databases_semilattice_metadata_t &seen) {
        databases_semilattice_metadata_t joined = seen;
        semilattice_join(&joined, metadata);
        return joined == seen;
      },
      interruptor);
}

databases_semilattice_metadata_t real_quql_cluster_interface_t::join_databases(
    const databases_semilattice_metadata_t &databases) {
  guarantee(get_thread_id() == home_thread());
  cluster_semilattice_metadata_t change;
  change.databases = databases;
  cluster_semilattice_view_->join(change);
  return cluster_semilattice_view_->get().databases;
}

std::map<uuid_u, name_string_t> real_quql_cluster_interface_t::tables_of_database(const uuid_u &db_id) {
  std::map<uuid_u, table_basic_config_t> tables;
  table_meta_client_->list_names(&tables);
  std::map<uuid_u, name_string_t> out;
  for (const auto &[id, basic] : tables) {
    if (basic.database == db_id)
      out.emplace(id, basic.name);
  }
  return out;
}

bool real_quql_cluster_interface_t::db_create(const auth::user_context_t &user_context, const name_string_t &name,
                                              const signal_t *interruptor, ql::datum_t *result_out,
                                              admin_err_t *error_out) {
  guarantee_not_system_db(name);
  user_context.require_config_permission(query_context_);
  databases_semilattice_metadata_t joined;
  uuid_u db_id;
  {
    on_thread_t thread_switcher(home_thread());
    databases_semilattice_metadata_t databases = cluster_semilattice_view_->get().databases;
    for (const auto &[id, entry] : databases.databases) {
      if (!entry.is_deleted() && entry.get_ref().name.get_ref() == name) {
        *error_out = admin_err_t{"Database `" + name.str() + "` already exists.", query_state_t::FAILED};
        return false;
      }
    }
    db_id = generate_uuid();
    database_semilattice_metadata_t record;
    record.name = versioned_t<name_string_t>::make_with_manual_timestamp(std::numeric_limits<int64_t>::min(),
                                                                         generate_uuid(), name);
    databases.databases[db_id] = deletable_t<database_semilattice_metadata_t>(record);
    joined = join_databases(databases);
  }
  wait_for_metadata_to_propagate(joined, interruptor);
  *result_out = result_object(
      {{"dbs_created", ql::datum_t(1.0)}, {"config_changes", change_list(ql::datum_t(), db_config_row(db_id, name))}});
  return true;
}

bool real_quql_cluster_interface_t::db_drop(const auth::user_context_t &user_context, const name_string_t &name,
                                            const signal_t *interruptor, ql::datum_t *result_out,
                                            admin_err_t *error_out) {
  guarantee_not_system_db(name);
  cross_thread_signal_t home_interruptor(interruptor, home_thread());
  on_thread_t thread_switcher(home_thread());
  uuid_u db_id;
  if (!search_db_metadata_by_name(cluster_semilattice_view_->get().databases, name, &db_id, error_out))
    return false;
  return db_drop_uuid(user_context, db_id, name, &home_interruptor, result_out, error_out);
}

bool real_quql_cluster_interface_t::db_drop_uuid(const auth::user_context_t &user_context, const uuid_u &db_id,
                                                 const name_string_t &name, const signal_t *interruptor,
                                                 ql::datum_t *result_out, admin_err_t *error_out) {
  // The system database is the one of the nil id. A user database may still carry its name, which only a peer's
  // metadata can bring; such a database is dropped like any other.
  guarantee(!db_id.is_nil(), "real_quql_cluster_interface_t should never get queries for system tables");
  guarantee(get_thread_id() == home_thread());
  const std::map<uuid_u, name_string_t> tables = tables_of_database(db_id);
  std::set<uuid_u> table_ids;
  for (const auto &entry : tables) table_ids.insert(entry.first);
  user_context.require_config_permission(query_context_, db_id, table_ids);

  const table_op_phrases_t phrases{
      "The database was not dropped, but some of the tables in it may or may not have been dropped.",
      "The database was not dropped, but some of the tables in it may or may not have been dropped."};
  size_t tables_dropped = 0;
  for (const auto &table : tables) {
    const uuid_u &table_id = table.first;
    bool gone = false;
    const bool ok = catch_table_op_errors(name, table.second, phrases, error_out, [&] {
      try {
        table_meta_client_->drop(table_id, interruptor);
      } catch (const no_such_table_exc_t &) {
        // Dropped by someone else meanwhile.
        gone = true;
      }
    });
    if (!ok)
      return false;
    if (!gone)
      ++tables_dropped;
  }

  databases_semilattice_metadata_t databases = cluster_semilattice_view_->get().databases;
  auto entry = databases.databases.find(db_id);
  if (entry == databases.databases.end() || entry->second.is_deleted()) {
    *error_out = admin_err_t{"The database was already deleted.", query_state_t::FAILED};
    return false;
  }
  entry->second.mark_deleted();
  wait_for_metadata_to_propagate(join_databases(databases), interruptor);

  if (result_out != nullptr) {
    *result_out = result_object({{"dbs_dropped", ql::datum_t(1.0)},
                                 {"tables_dropped", ql::datum_t(static_cast<double>(tables_dropped))},
                                 {"config_changes", change_list(db_config_row(db_id, name), ql::datum_t())}});
  }
  return true;
}

bool real_quql_cluster_interface_t::db_list(const signal_t *, std::set<name_string_t> *names_out, admin_err_t *) {
  databases_semilattice_metadata_t databases;
  get_databases_metadata(&databases);
  for (const auto &entry : databases.databases) {
    if (!entry.second.is_deleted())
      names_out->insert(entry.second.get_ref().name.get_ref());
  }
  return true;
}

bool real_quql_cluster_interface_t::db_find(const name_string_t &name, const signal_t *,
                                            counted_t<const ql::db_t> *db_out, admin_err_t *error_out) {
  guarantee_not_system_db(name);
  uuid_u db_id;
  bool found = false;
  // Searched in place: a query names its database every time, and a copy of the map of databases would cost more
  // than the search.
  auto search = [&](const databases_semilattice_metadata_t *databases) {
    found = search_db_metadata_by_name(*databases, name, &db_id, error_out);
  };
  // The read's function refers to the search instead of holding a copy, which would be allocated for its captures.
  database_view()->apply_read(std::ref(search));
  if (!found)
    return false;
  *db_out = make_counted<const ql::db_t>(db_id, name);
  return true;
}
