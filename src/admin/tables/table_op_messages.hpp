#pragma once
// The messages of table operations whose servers could not be reached (nothing changed) or were lost midway (the
// outcome unknown), the former pointing to the documentation of the emergency repair mode.

#include <string>

#include "auth/admin_op_exc.hpp"
#include "base/containers/name_string.hpp"

// Where the documentation of the emergency repair mode lives.
inline constexpr const char *emergency_repair_link = "http://quillmoor.com/docs/emergency-repair";

// What a table operation was doing when it lost its servers.
enum class table_op_t { fetch_config, change_config, drop, create };

// "The server(s) hosting table `db.table` are currently unreachable. ...", state FAILED.
admin_err_t table_op_failed(table_op_t op, const name_string_t &db, const name_string_t &table);
// "We lost contact with the server(s) hosting table `db.table`. ...", state INDETERMINATE.
admin_err_t table_op_maybe_failed(table_op_t op, const name_string_t &db, const name_string_t &table);
