#pragma once
// The cluster administration interface through which the query terms reach user databases and tables. Each
// operation answers true on success, or false with the error that the term raises unchanged.

#include <stdint.h>

#include <optional>

#include "clustering/administration/admin_op_exc.hpp"
#include "containers/counted.hpp"
#include "containers/name_string.hpp"
#include "qmo_protocol/db.hpp"

class base_table_t;
class signal_t;

// Which form of a system table to open: by names or by ids. User tables have only one form.
enum class admin_identifier_format_t : int32_t { NAME = 0, UUID = 1 };

// What the database terms answer on a server without table administration.
inline constexpr const char *databases_unavailable_message = "Databases are not available on this server yet.";

class quql_cluster_interface_t {
 public:
  virtual ~quql_cluster_interface_t() {}

  // The one database of that name: "Database `%s` does not exist." or "Database `%s` is ambiguous; there are
  // multiple databases with that name." otherwise. An interruptor that fires ends it with interrupted_exc_t.
  virtual bool db_find(const name_string_t &name, const signal_t *interruptor, counted_t<const ql::db_t> *db_out,
                       admin_err_t *error_out) = 0;
  // The access object of the one table of that name in the database: "Table `%s.%s` does not exist." or "Table
  // `%s.%s` is ambiguous; there are multiple tables with that name." otherwise.
  virtual bool table_find(const name_string_t &name, counted_t<const ql::db_t> db,
                          std::optional<admin_identifier_format_t> identifier_format, const signal_t *interruptor,
                          counted_t<base_table_t> *table_out, admin_err_t *error_out) = 0;

 protected:
  quql_cluster_interface_t() = default;
  quql_cluster_interface_t(const quql_cluster_interface_t &) = delete;
  quql_cluster_interface_t &operator=(const quql_cluster_interface_t &) = delete;
};
