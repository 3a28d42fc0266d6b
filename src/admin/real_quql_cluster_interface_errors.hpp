#pragma once
// How the administration operations turn the failures of table lookups and table metadata changes into the error
// the client is shown: every message names the table as `database.table`, and the unreachable and lost-contact
// messages carry the operation's own phrase of what was, or may have been, done.

#include <string>

#include "auth/admin_op_exc.hpp"
#include "base/containers/name_string.hpp"
#include "table_manager/table_meta_client_exc.hpp"

// An operation's phrases: what was not done when no server could be reached, and what may have been done when
// contact was lost midway.
struct table_op_phrases_t {
  std::string not_done;
  std::string maybe_done;
};

// The system database is answered before the interface is asked; a query of it reaching here is a broken invariant.
void guarantee_not_system_db(const name_string_t &db_name);

admin_err_t no_such_table_error(const name_string_t &db, const name_string_t &table);
admin_err_t ambiguous_table_error(const name_string_t &db, const name_string_t &table);
// Query state FAILED.
admin_err_t table_unreachable_error(const name_string_t &db, const name_string_t &table, const std::string &not_done);
// Query state INDETERMINATE.
admin_err_t table_lost_contact_error(const name_string_t &db, const name_string_t &table,
                                     const std::string &maybe_done);

// Runs the body; true when it returns, false with the error when it throws a refusal of its own, or finds no table
// or several, or cannot reach the table's servers or lost them. Interruption and permission refusals pass through.
template <class callable_t>
bool catch_table_op_errors(const name_string_t &db, const name_string_t &table, const table_op_phrases_t &phrases,
                           admin_err_t *error_out, callable_t &&body) {
  try {
    body();
    return true;
  } catch (const admin_op_exc_t &e) {
    *error_out = e;
  } catch (const no_such_table_exc_t &) {
    *error_out = no_such_table_error(db, table);
  } catch (const ambiguous_table_exc_t &) {
    *error_out = ambiguous_table_error(db, table);
  } catch (const failed_table_op_exc_t &) {
    *error_out = table_unreachable_error(db, table, phrases.not_done);
  } catch (const maybe_failed_table_op_exc_t &) {
    *error_out = table_lost_contact_error(db, table, phrases.maybe_done);
  }
  return false;
}
