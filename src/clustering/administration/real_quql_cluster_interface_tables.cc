// Tables: listing the tables of a database.
#include "clustering/administration/real_quql_cluster_interface.hpp"
#include "clustering/administration/real_quql_cluster_interface_errors.hpp"

// Lists a user database's tables by adding their names to the caller's set, which is not cleared
// first; a name that occurs twice appears once.
bool real_quql_cluster_interface_t::table_list(counted_t<const ql::db_t> db, const signal_t *,
                                               std::set<name_string_t> *names_out, admin_err_t *) {
  guarantee_not_system_db(db->name);
  for (const auto &entry : tables_of_database(db->id))
    names_out->insert(entry.second);
  return true;
}
