/*
 * Serves reads, changefeeds and writes on a system table by translating them into calls on a
 * backend, whose error results become query errors. Batched inserts and replaces both become one
 * replacement function per row, which write_batched runs with bounded concurrency through
 * do_single_update. That step reads the old row, computes and validates the new one, writes it and
 * merges the outcome into statistics shared by the batch. The backend's update mutex is held
 * throughout, so neither the read-modify-write nor the merge interleaves with another row's. Reads
 * go straight to the backend without that mutex.
 */
#include "changefeed/artificial_table/artificial_table.hpp"

#include <utility>

#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/throttled_pmap.hpp"
#include "datum/datum_builder.hpp"
#include "datum/datum_merge.hpp"
#include "datum/error.hpp"
#include "query/datum_stream.hpp"
#include "query/env.hpp"
#include "query/func.hpp"
#include "query/val.hpp"
#include "query/vector_reader.hpp"
#include "query/write_results.hpp"

namespace {

// The most row updates of one batched write in flight at once.
constexpr int64_t max_concurrent_updates = 10;

// An indeterminate state keeps its own error type, because the operation may have taken effect;
// any other state is reported as a plain failure.
[[noreturn]] void raise_admin_error(const admin_err_t &error) {
  ql::raise_datum_exc(
      error.query_state == query_state_t::INDETERMINATE ? ql::base_exc_t::OP_INDETERMINATE : ql::base_exc_t::OP_FAILED,
      "", __FILE__, __LINE__, error.msg);
}

}  // namespace

artificial_table_t::artificial_table_t(artificial_table_backend_t *backend, bool check_permissions)
    : backend_(backend), check_permissions_(check_permissions), primary_key_(backend->get_primary_key_name()) {}

// Tables of this class all return the same nil id, so it cannot tell one from another.
uuid_u artificial_table_t::get_table_id() const { return nil_uuid(); }

void artificial_table_t::check_permissions(ql::env_t *env) const {
  // With check_permissions_ false this lets everybody through, and do_single_update then hands the
  // user context to the backend with each write.
  if (check_permissions_ && !env->user_context.is_admin()) {
    ql::raise_datum_exc(ql::base_exc_t::PERMISSION_ERROR, "", __FILE__, __LINE__,
                        "Only administrators may access system tables.");
  }
}

// Does not return: the exception ends the calling method, which is why read_intersecting and
// read_nearest need no return statement after it.
void artificial_table_t::index_not_found(const std::string &index_name, const std::string &table_name) const {
  ql::raise_datum_exc(ql::base_exc_t::OP_FAILED, "", __FILE__, __LINE__,
                      index_not_found_message(index_name, table_name));
}

// Collects the whole result in memory before the reader exists, so the cost grows with the number
// of rows selected. An empty result gives a reader over no rows.
std::unique_ptr<ql::reader_t> artificial_table_t::reader_by_index(ql::env_t *env, const std::string &index_name,
                                                                  ql::backtrace_id_t bt, const std::string &table_name,
                                                                  const ql::datumspec_t &datumspec, sorting_t sorting,
                                                                  read_mode_t read_mode) {
  // An index other than the primary key is refused by the read, as a query error.
  const ql::datum_t items =
      read_by_index(env, index_name, bt, table_name, datumspec, sorting, read_mode)->to_array(env)->as_datum();
  guarantee(items.get_type() == ql::datum_t::R_ARRAY);
  std::vector<ql::datum_t> rows;
  rows.reserve(items.arr_size());
  for (size_t i = 0; i < items.arr_size(); ++i) {
    rows.push_back(items.get(i));
  }
  return std::make_unique<ql::vector_reader_t>(std::move(rows));
}

ql::datum_t artificial_table_t::read_point(ql::env_t *env, ql::datum_t key, read_mode_t) {
  check_permissions(env);
  ql::datum_t row;
  admin_err_t error;
  // A missing row is not an error: the read succeeds and leaves `row` without a value, which is
  // returned as null.
  if (!backend_->read_row(std::move(key), env->interruptor, &row, &error)) {
    raise_admin_error(error);
  }
  return row.has() ? row : ql::datum_t::null();
}

counted_t<ql::datum_stream_t> artificial_table_t::read_by_index(ql::env_t *env, const std::string &index_name,
                                                                ql::backtrace_id_t bt, const std::string &table_name,
                                                                const ql::datumspec_t &datumspec, sorting_t sorting,
                                                                read_mode_t) {
  check_permissions(env);
  // The primary key is the sole index, so any other name is refused before the backend is asked
  // for rows.
  if (index_name != primary_key_) {
    index_not_found(index_name, table_name);
  }
  counted_t<ql::datum_stream_t> rows;
  admin_err_t error;
  if (!backend_->read_all_rows_as_stream(bt, datumspec, sorting, env->interruptor, &rows, &error)) {
    raise_admin_error(error);
  }
  return rows;
}

counted_t<ql::datum_stream_t> artificial_table_t::subscribe_changes(ql::env_t *env,
                                                                    const ql::changefeed::streamspec_t &spec,
                                                                    ql::backtrace_id_t bt) {
  check_permissions(env);
  counted_t<ql::datum_stream_t> changes;
  admin_err_t error;
  if (!backend_->read_changes(env, spec, bt, env->interruptor, &changes, &error)) {
    raise_admin_error(error);
  }
  return changes;
}

counted_t<ql::datum_stream_t> artificial_table_t::read_intersecting(ql::env_t *, const std::string &index_name,
                                                                    ql::backtrace_id_t, const std::string &table_name,
                                                                    read_mode_t, ql::datum_t) {
  // The primary index here is a caller's mistake and fails the guarantee; other names get the
  // ordinary index-not-found query error.
  guarantee(index_name != primary_key_, "read_intersecting() should never be called with the primary index");
  index_not_found(index_name, table_name);
}

ql::datum_t artificial_table_t::read_nearest(ql::env_t *, const std::string &index_name, const std::string &table_name,
                                             read_mode_t, lat_lon_point_t, double, uint64_t, const ellipsoid_spec_t &,
                                             distance_unit_t, const ql::configured_limits_t &) {
  guarantee(index_name != primary_key_, "read_nearest() should never be called with the primary index");
  index_not_found(index_name, table_name);
}

void artificial_table_t::do_single_update(ql::env_t *env, const ql::datum_t &key, bool pkey_was_autogenerated,
                                          const replacement_t &replacement, return_changes_t return_changes,
                                          ql::datum_t *stats_inout, std::set<std::string> *conditions_inout) {
  // Held until the function returns, so the row cannot change between read and write through
  // another update that takes this mutex. It also protects the final merge into *stats_inout,
  // which concurrent updates of the batch share.
  cross_thread_mutex_t::acq_t update_lock(backend_->get_update_mutex());
  check_permissions(env);
  const datum_string_t pkey(primary_key_);
  ql::datum_t result;
  ql::datum_t old_row = ql::datum_t::null();
  ql::datum_t new_row;
  try {
    admin_err_t error;
    // A failed read is recorded as an error for this row instead of being raised, so the other
    // rows of the batch still run.
    if (!backend_->read_row(key, env->interruptor, &old_row, &error)) {
      ql::object_builder_t failed;
      failed.add_error(error.msg.c_str());
      result = std::move(failed).to_datum();
    } else {
      // The replacement function must see null for a row that does not exist;
      // insert_conflict_result's caller relies on that to tell a new key from a duplicate.
      if (!old_row.has()) {
        old_row = ql::datum_t::null();
      }
      try {
        new_row = replacement(old_row);
        // The checked row is the shown one, whose key and type are those of the row: a refusal quotes it.
        validate_replacement_row(pkey, store_key_t(key.print_primary()), old_row, backend_->row_as_shown(new_row));
        // Null from the replacement means deletion, which the backend is told by a datum without a
        // value. After the write the empty datum becomes null again for the statistics.
        if (new_row.get_type() == ql::datum_t::R_NULL) {
          new_row.reset();
        }
        // Applies to tables open to ordinary users. Changing `db` from "a" to "b" is refused, and
        // so is a new row that carries `db`, since there is no old value to match; a row whose
        // `db` stays the same passes.
        if (!check_permissions_ && !env->user_context.is_admin() && new_row.has()) {
          const ql::datum_t new_db = new_row.get_field("db", ql::NOTHROW);
          const ql::datum_t old_db =
              old_row.get_type() == ql::datum_t::R_OBJECT ? old_row.get_field("db", ql::NOTHROW) : ql::datum_t();
          if (new_db.has() && (!old_db.has() || old_db != new_db)) {
            ql::raise_datum_exc(ql::base_exc_t::PERMISSION_ERROR, "", __FILE__, __LINE__,
                                "Only administrators may move a table to a different database.");
          }
        }
        // When check_permissions_ is set, the user was already found to be an administrator above,
        // so the plain write is used. Otherwise the backend receives the user context. Both get a
        // pointer to new_row, and what it holds afterwards is what the statistics report.
        const bool written =
            check_permissions_
                ? backend_->write_row(key, pkey_was_autogenerated, &new_row, env->interruptor, &error)
                : backend_->write_row_for_user(env->user_context, key, pkey_was_autogenerated, &new_row,
                                               env->interruptor, &error);
        if (!written) {
          // Raised inside the inner try, so a refused write ends up as error statistics for this
          // row and does not leave the function.
          raise_admin_error(error);
        }
        if (!new_row.has()) {
          new_row = ql::datum_t::null();
        }
        bool was_changed;
        result = replacement_stats(pkey, old_row, new_row, backend_->row_as_shown(new_row), return_changes,
                                   &was_changed);
      } catch (const ql::base_exc_t &e) {
        result = replacement_error_stats(old_row, backend_->row_as_shown(new_row), return_changes, e.what());
      }
    }
  } catch (const interrupted_exc_t &) {
    // This handler has to precede the std::exception one, so that an interruption is passed on and
    // not counted as a failed row.
    throw;
  } catch (const std::exception &e) {
    // A backend's refusal of a key it cannot even name (an empty user name, an ambiguous table name) fails the row,
    // not the server: the update runs in a coroutine of its own.
    result = replacement_error_stats(old_row, backend_->row_as_shown(new_row), return_changes, e.what());
  }
  *stats_inout = stats_inout->merge(result, ql::stats_merge, env->limits, conditions_inout);
}

ql::datum_t artificial_table_t::write_batched(
    ql::env_t *env, size_t count,
    const std::function<void(size_t i, ql::datum_t *stats, std::set<std::string> *conditions)> &update_one) {
  check_permissions(env);
  ql::datum_t stats = ql::datum_t::empty_object();
  std::set<std::string> conditions;
  // The callbacks refer to `stats` and `conditions` on this stack frame, so they must all have
  // finished before the function goes on. Up to ten are in flight, yet the update mutex lets them
  // through do_single_update one at a time.
  throttled_pmap(
      static_cast<int64_t>(count),
      [&](int64_t i) {
        try {
          update_one(static_cast<size_t>(i), &stats, &conditions);
        } catch (const interrupted_exc_t &) {
          // The whole write ends below.
        }
      },
      max_concurrent_updates);
  // The interruption swallowed in the callbacks is raised again here, once none is running. The
  // collected statistics are then lost, but rows already written stay written.
  if (env->interruptor != nullptr && env->interruptor->is_pulsed()) {
    throw interrupted_exc_t();
  }
  // A count of 0 runs no update and yields an object built from the empty statistics.
  ql::object_builder_t out(stats);
  out.add_warnings(conditions, env->limits);
  return std::move(out).to_datum();
}

ql::datum_t artificial_table_t::write_batched_replace(ql::env_t *env, const std::vector<ql::datum_t> &keys,
                                                      const counted_t<const ql::func_t> &func,
                                                      return_changes_t return_changes, durability_choice_t) {
  // Capturing by reference is sound because write_batched returns only after the last update has
  // ended.
  const replacement_t replacement = [&](const ql::datum_t &old_row) {
    return func->call(env, old_row, ql::LITERAL_OK)->as_datum();
  };
  return write_batched(env, keys.size(), [&](size_t i, ql::datum_t *stats, std::set<std::string> *conditions) {
    do_single_update(env, keys[i], false, replacement, return_changes, stats, conditions);
  });
}

ql::datum_t artificial_table_t::write_batched_insert(ql::env_t *env, std::vector<ql::datum_t> &&inserts,
                                                     std::vector<bool> &&pkey_was_autogenerated,
                                                     conflict_behavior_t conflict_behavior,
                                                     const counted_t<const ql::func_t> &conflict_func,
                                                     return_changes_t return_changes, durability_choice_t) {
  const datum_string_t pkey(primary_key_);
  // The index `i` selects from both vectors, so pkey_was_autogenerated must have an entry for each
  // inserted row.
  return write_batched(env, inserts.size(), [&](size_t i, ql::datum_t *stats, std::set<std::string> *conditions) {
    const ql::datum_t key = inserts[i].get_field(pkey, ql::NOTHROW);
    guarantee(key.has(), "write_batched_insert() shouldn't ever be called with documents that lack a primary key.");
    const replacement_t replacement = [&](const ql::datum_t &old_row) {
      // A refused duplicate quotes the inserted row, as shown.
      const bool refused = conflict_behavior == conflict_behavior_t::ERROR && old_row.get_type() != ql::datum_t::R_NULL;
      return insert_conflict_result(env, pkey, old_row, refused ? backend_->row_as_shown(inserts[i]) : inserts[i],
                                    conflict_behavior, conflict_func);
    };
    do_single_update(env, key, pkey_was_autogenerated[i], replacement, return_changes, stats, conditions);
  });
}

bool artificial_table_t::sync(ql::env_t *, durability_choice_t) {
  // Raises every time, so no boolean result ever reaches the caller.
  ql::raise_datum_exc(ql::base_exc_t::OP_FAILED, "", __FILE__, __LINE__, "Artificial tables don't support `sync()`.");
}
