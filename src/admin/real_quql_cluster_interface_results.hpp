#pragma once
// The result documents of administration operations: counters and change lists, each change an object of
// "old_val" and "new_val" with null for a side that is missing.

#include <string>
#include <utility>
#include <vector>

#include "base/containers/name_string.hpp"
#include "core/uuid.hpp"
#include "datum/datum.hpp"

// [{"old_val": old_val, "new_val": new_val}]; a missing side is given as the default (missing) datum.
ql::datum_t change_list(const ql::datum_t &old_val, const ql::datum_t &new_val);

// An object of the fields in the order given (they must be distinct).
ql::datum_t result_object(std::vector<std::pair<const char *, ql::datum_t>> fields);

// A database's row of the database configuration table: {"id": its id's text, "name": its name}.
ql::datum_t db_config_row(const uuid_u &id, const name_string_t &name);
