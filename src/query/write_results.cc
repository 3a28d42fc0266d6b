/*
 * Works out what a write to one row should store and what it reports back. A null datum stands for
 * an absent row on either side, so inserts, replacements and deletions all take the same path as
 * an old and a new value. The outcome becomes an object with one counter or an error, plus, on
 * request, a `changes` array holding at most one pair. Nothing here keeps state or writes to a
 * table, and a refused value leaves as a thrown query error.
 */
#include "query/write_results.hpp"

#include <utility>
#include <vector>

#include "datum/datum_builder.hpp"
#include "query/func.hpp"
#include "query/val.hpp"

using ql::datum_t;

namespace {

datum_t one_change(ql::object_builder_t &&change) {
  std::vector<datum_t> changes;
  changes.push_back(std::move(change).to_datum());
  return ql::make_array_datum(std::move(changes));
}

// Every key of a result is added once; a second one would mean the code counted a row twice.
void add_once(ql::object_builder_t *builder, const char *key, datum_t value) {
  const bool was_present = builder->add(key, std::move(value));
  guarantee(!was_present, "key `%s` added twice to a write result", key);
}

std::string printed(const datum_t &d) { return d.print(quql_version_t::LATEST); }

}  // namespace

datum_t make_replacement_pair(datum_t old_val, datum_t new_val) {
  ql::object_builder_t change;
  add_once(&change, "old_val", std::move(old_val));
  add_once(&change, "new_val", std::move(new_val));
  return one_change(std::move(change));
}

// The form for a refused write: `new_val` tells what the row holds afterwards, and the refused
// value goes under `fake_new_val`, so the two cannot be confused.
datum_t make_replacement_pair(datum_t old_val, datum_t new_val, datum_t attempted, const std::string &message) {
  ql::object_builder_t change;
  add_once(&change, "old_val", std::move(old_val));
  add_once(&change, "new_val", std::move(new_val));
  add_once(&change, "fake_new_val", std::move(attempted));
  add_once(&change, "error", datum_t(message));
  return one_change(std::move(change));
}

datum_t replacement_stats(const datum_string_t &primary_key_name, datum_t old_row, datum_t new_row,
                          return_changes_t return_changes, bool *was_changed_out) {
  // Copied before the call because new_row is moved from in that call, and the order in which
  // arguments are evaluated is unspecified.
  datum_t shown_new_row = new_row;
  return replacement_stats(primary_key_name, std::move(old_row), std::move(new_row), std::move(shown_new_row),
                           return_changes, was_changed_out);
}

// shown_new_row appears only in `changes`; the comparison, the counter and the key check all use
// new_row.
datum_t replacement_stats(const datum_string_t &primary_key_name, datum_t old_row, datum_t new_row,
                          datum_t shown_new_row, return_changes_t return_changes, bool *was_changed_out) {
  guarantee(old_row.has());
  guarantee(old_row.get_type() == datum_t::R_NULL || old_row.get_type() == datum_t::R_OBJECT, "old_row is invalid");
  guarantee(new_row.has());
  // Compared by value: writing a row equal to the old one is no change, and neither is null to
  // null.
  const bool was_changed = old_row != new_row;
  *was_changed_out = was_changed;

  ql::object_builder_t resp;
  switch (return_changes) {
    case return_changes_t::NO:
      break;
    case return_changes_t::YES:
      // An unchanged row still gets the field, as an empty array.
      add_once(&resp, "changes", was_changed ? make_replacement_pair(old_row, shown_new_row) : datum_t::empty_array());
      break;
    case return_changes_t::ALWAYS:
      // The pair is given even if both sides are equal, so a row left at {id: 1} shows {id: 1}
      // twice.
      add_once(&resp, "changes", make_replacement_pair(old_row, shown_new_row));
      break;
    default:
      unreachable();
  }

  // For example, null to {id: 1} counts as inserted, {id: 1} to null as deleted, and null to null
  // as skipped.
  const bool started_empty = old_row.get_type() == datum_t::R_NULL;
  const bool ended_empty = new_row.get_type() == datum_t::R_NULL;
  const char *counter;
  if (started_empty) {
    counter = ended_empty ? "skipped" : "inserted";
  } else if (ended_empty) {
    counter = "deleted";
  } else {
    // Both rows are present here, and a replacement must keep its primary key: a different key
    // would mean another row.
    r_sanity_check(old_row.get_field(primary_key_name) == new_row.get_field(primary_key_name));
    counter = was_changed ? "replaced" : "unchanged";
  }
  add_once(&resp, counter, datum_t(1.0));
  return std::move(resp).to_datum();
}

datum_t replacement_error_stats(datum_t old_row, datum_t new_row, return_changes_t return_changes,
                                const std::string &message) {
  ql::object_builder_t resp;
  switch (return_changes) {
    case return_changes_t::NO:
      break;
    case return_changes_t::YES:
      // Nothing was changed, so there is no pair to show; the message is still added below.
      add_once(&resp, "changes", datum_t::empty_array());
      break;
    case return_changes_t::ALWAYS: {
      // The row stays as it was; the value that was refused is shown beside it.
      datum_t attempted = new_row.has() ? new_row : old_row;
      // new_row may be unset, when no new value came about; the old row then stands in as the
      // attempted value.
      add_once(&resp, "changes", make_replacement_pair(old_row, old_row, std::move(attempted), message));
      break;
    }
    default:
      unreachable();
  }
  resp.add_error(message.c_str());
  return std::move(resp).to_datum();
}

// Returns quietly if new_row may take the place of old_row under `key`, and throws a query error
// otherwise.
void validate_replacement_row(const datum_string_t &primary_key_name, const store_key_t &key, datum_t old_row,
                              datum_t new_row) {
  switch (new_row.get_type()) {
    case datum_t::R_OBJECT: {
      new_row.rcheck_valid_replace(old_row, datum_t(), primary_key_name);
      // Compared in the stored form of the key and against `key` rather than old_row, so the check
      // also works when there is no old row.
      const store_key_t new_key(new_row.get_field(primary_key_name).print_primary());
      if (new_key == key) {
        return;
      }
      const std::string key_name = primary_key_name.to_std();
      // Both messages print whole rows, not just the key values; an absent old row is written as a
      // literal null.
      if (old_row.get_type() == datum_t::R_NULL) {
        rfail_datum(ql::base_exc_t::QUERY_LOGIC, "Primary key `%s` cannot be changed (null -> %s)", key_name.c_str(),
                    printed(new_row).c_str());
      }
      rfail_datum(ql::base_exc_t::QUERY_LOGIC, "Primary key `%s` cannot be changed (%s -> %s)", key_name.c_str(),
                  printed(old_row).c_str(), printed(new_row).c_str());
    }
    // A null is a deletion, which has no key to compare.
    case datum_t::R_NULL:
      return;
    default:
      rfail_datum(ql::exc_type_for_datum(new_row), "Inserted value must be an OBJECT (got %s):\n%s",
                  new_row.get_type_name().c_str(), printed(new_row).c_str());
  }
}

// Picks the value to store when an insert meets the row already under its key; the choice is
// returned unchecked, for validate_replacement_row to judge.
datum_t insert_conflict_result(ql::env_t *env, const datum_string_t &primary_key_name, datum_t old_row,
                               datum_t insert_row, conflict_behavior_t conflict_behavior,
                               const counted_t<const ql::func_t> &conflict_func) {
  // Without an old row there is no conflict, so the behaviour is ignored and the function is not
  // called.
  if (old_row.get_type() == datum_t::R_NULL) {
    return insert_row;
  }
  switch (conflict_behavior) {
    case conflict_behavior_t::REPLACE:
      return insert_row;
    case conflict_behavior_t::UPDATE:
      // Fields that the insert leaves out survive, unlike under REPLACE: {id: 1, a: 1} with {id:
      // 1, b: 2} gives {id: 1, a: 1, b: 2}.
      return old_row.merge(insert_row);
    case conflict_behavior_t::FUNCTION: {
      guarantee(conflict_func.has());
      // The key's name, not its value.
      std::vector<datum_t> args = {datum_t(primary_key_name), old_row, insert_row};
      return conflict_func->call(env, args, ql::NO_FLAGS)->as_datum();
    }
    // Shares its branch with the default, so an unknown behaviour refuses the insert instead of
    // overwriting the row.
    case conflict_behavior_t::ERROR:
    default:
      rfail_datum(ql::base_exc_t::OP_FAILED, "Duplicate primary key `%s`:\n%s\n%s", primary_key_name.to_std().c_str(),
                  printed(old_row).c_str(), printed(insert_row).c_str());
  }
}

std::string index_not_found_message(const std::string &index_name, const std::string &table_name) {
  return strprintf("Index `%s` was not found on table `%s`", index_name.c_str(), table_name.c_str());
}
