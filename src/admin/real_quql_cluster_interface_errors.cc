// The messages of failed table operations.
#include "admin/real_quql_cluster_interface_errors.hpp"

#include "admin/tables/table_op_messages.hpp"

namespace {

// Database shop and table orders give shop.orders inside one pair of backquotes, not a pair for
// each name.
std::string table_text(const name_string_t &db, const name_string_t &table) {
  return "`" + db.str() + "." + table.str() + "`";
}

}  // namespace

void guarantee_not_system_db(const name_string_t &db_name) {
  guarantee(db_name.str() != "quillmoor", "real_quql_cluster_interface_t should never get queries for system tables");
}

admin_err_t no_such_table_error(const name_string_t &db, const name_string_t &table) {
  return admin_err_t{"Table " + table_text(db, table) + " does not exist.", query_state_t::FAILED};
}

admin_err_t ambiguous_table_error(const name_string_t &db, const name_string_t &table) {
  return admin_err_t{"Table " + table_text(db, table) + " is ambiguous; there are multiple tables with that name.",
                     query_state_t::FAILED};
}

// The phrase lands between two sentences and the spaces around it are supplied here, so it must be
// a full sentence with its own full stop and no outer spaces.
admin_err_t table_unreachable_error(const name_string_t &db, const name_string_t &table, const std::string &not_done) {
  return admin_err_t{"The server(s) hosting table " + table_text(db, table) + " are currently unreachable. " +
                         not_done +
                         " If you do not expect the server(s) to recover, you can use `emergency_repair` to restore "
                         "availability of the table. " +
                         emergency_repair_link,
                     query_state_t::FAILED};
}

// The change may or may not have taken effect, so the state must differ from the plain FAILED of
// the other errors. The phrase closes the message and brings its own punctuation.
admin_err_t table_lost_contact_error(const name_string_t &db, const name_string_t &table,
                                     const std::string &maybe_done) {
  return admin_err_t{"We lost contact with the server(s) hosting table " + table_text(db, table) + ". " + maybe_done,
                     query_state_t::INDETERMINATE};
}
