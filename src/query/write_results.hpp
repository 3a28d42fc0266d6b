#pragma once
// The result objects of row writes and the checks of a new row value. Every write of one row (insert, replace,
// update, delete; on a shard, a system table or a configuration table) reports a small object with one counter for
// what happened ("inserted", "deleted", "replaced", "unchanged", "skipped") or the error ("errors", "first_error"),
// and, when the query asks for it, the change under "changes"; a write's result adds these objects up.

#include <string>

#include "base/containers/counted.hpp"
#include "btree/nodes/keys.hpp"
#include "datum/datum.hpp"
#include "datum/datum_string.hpp"

namespace ql {
class env_t;
class func_t;
}  // namespace ql

// The query's `return_changes` option: false, true or "always".
enum class return_changes_t { NO = 0, YES = 1, ALWAYS = 2 };

// The insert's `conflict` option: "error" (the default), "replace", "update" or a function of three arguments.
enum class conflict_behavior_t { ERROR = 0, REPLACE = 1, UPDATE = 2, FUNCTION = 3 };

// [{"old_val": old, "new_val": new}], ready to be stored under "changes".
ql::datum_t make_replacement_pair(ql::datum_t old_val, ql::datum_t new_val);
// The change of a failed write: [{"old_val", "new_val", "fake_new_val": attempted, "error": message}].
ql::datum_t make_replacement_pair(ql::datum_t old_val, ql::datum_t new_val, ql::datum_t attempted,
                                  const std::string &message);

// The result of one successful row write; a null row stands for no row. The old row is null or an object, and both
// are set (broken invariants otherwise). The flag tells whether the row changed.
ql::datum_t replacement_stats(const datum_string_t &primary_key_name, ql::datum_t old_row, ql::datum_t new_row,
                              return_changes_t return_changes, bool *was_changed_out);
// The same, the change showing shown_new_row in place of the new row: the row as the table's readers see it, when
// the row written holds what the table never shows.
ql::datum_t replacement_stats(const datum_string_t &primary_key_name, ql::datum_t old_row, ql::datum_t new_row,
                              ql::datum_t shown_new_row, return_changes_t return_changes, bool *was_changed_out);

// The result of one failed row write; the new row may be unset when no value was produced.
ql::datum_t replacement_error_stats(ql::datum_t old_row, ql::datum_t new_row, return_changes_t return_changes,
                                    const std::string &message);

// Raises a datum error when the new row may not replace the old one at this key: it must be null (a delete) or an
// object that keeps the primary key, and the key must encode to the key being written.
void validate_replacement_row(const datum_string_t &primary_key_name, const store_key_t &key, ql::datum_t old_row,
                              ql::datum_t new_row);

// The row to write when an insert finds the old row at its key (null when there is none): the inserted row, the
// old row updated with it, or what the conflict function (given for FUNCTION alone) makes of the key's name, the
// old row and the inserted row; with ERROR, an OP_FAILED datum error. The caller then checks the row to write.
ql::datum_t insert_conflict_result(ql::env_t *env, const datum_string_t &primary_key_name, ql::datum_t old_row,
                                   ql::datum_t insert_row, conflict_behavior_t conflict_behavior,
                                   const counted_t<const ql::func_t> &conflict_func);

// "Index `%s` was not found on table `%s`", without the full stop of the store's message.
std::string index_not_found_message(const std::string &index_name, const std::string &table_name);
