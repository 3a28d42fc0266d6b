// The texts of table operations that lost their servers.

#include "admin/tables/table_op_messages.hpp"

#include "base/errors.hpp"

namespace {

std::string hosting(const name_string_t &db, const name_string_t &table) {
  return "server(s) hosting table `" + db.str() + "." + table.str() + "`";
}

// What became of the operation: when the servers could not be reached, and when they were lost midway.
struct outcome_texts_t {
  const char *failed;
  const char *maybe_failed;
};

outcome_texts_t outcome_texts(table_op_t op) {
  switch (op) {
    case table_op_t::fetch_config:
      return {"Failed to retrieve the table's configuration, it was not changed.",
              "Failed to retrieve the table's configuration, it was not changed."};
    case table_op_t::change_config:
      return {"The table's configuration was not changed.",
              "The table's configuration may or may not have been changed."};
    case table_op_t::drop:
      return {"The table was not dropped.", "The table may or may not have been dropped."};
    case table_op_t::create:
      return {"The table was not created.", "The table may or may not have been created."};
  }
  unreachable();
}

}  // namespace

admin_err_t table_op_failed(table_op_t op, const name_string_t &db, const name_string_t &table) {
  return admin_err_t{"The " + hosting(db, table) + " are currently unreachable. " + outcome_texts(op).failed +
                         " If you do not expect the server(s) to recover, you can use `emergency_repair` to restore "
                         "availability of the table. <" +
                         emergency_repair_link + ">",
                     query_state_t::FAILED};
}

admin_err_t table_op_maybe_failed(table_op_t op, const name_string_t &db, const name_string_t &table) {
  return admin_err_t{"We lost contact with the " + hosting(db, table) + ". " + outcome_texts(op).maybe_failed,
                     query_state_t::INDETERMINATE};
}
