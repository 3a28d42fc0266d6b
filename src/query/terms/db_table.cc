// The DB, TABLE, GET and GET_ALL terms, the name check of administration arguments and the raising of the cluster
// interface's errors.
#include "query/terms/db_table.hpp"

#include <optional>
#include <string>

#include "auth/permission_error.hpp"
#include "datum/datum_builder.hpp"
#include "datum/datumspec.hpp"
#include "datum/pseudo_geometry.hpp"
#include "query/base_table.hpp"
#include "query/cluster_interface.hpp"
#include "query/datum_stream.hpp"
#include "query/env.hpp"
#include "query/eval_scope.hpp"
#include "query/single_selection.hpp"
#include "query/table.hpp"
#include "query/terms/terms.hpp"
#include "query/val.hpp"

namespace ql {

// Resolves names and keys in a query to databases, tables and rows, and holds the helpers through
// which administration terms reach the cluster interface. A typical evaluation reads its options,
// checks the name, fetches the interface with `cluster_of` and runs one operation through
// `run_admin_op`, which returns only on success. The operation fills a local that is then wrapped
// in a value carrying the term's backtrace. GET and GET_ALL start from an already opened table and
// hand their keys to it.
name_string_t name_from_text(const bt_rcheckable_t *target, const std::string &text, const char *kind) {
  name_string_t name;
  if (!name.assign_value(text)) {
    rfail_target(target, base_exc_t::QUERY_LOGIC, "%s name `%s` invalid (%s).", kind, text.c_str(),
                 name_string_t::valid_char_msg);
  }
  return name;
}

name_string_t name_from_arg(const val_t &arg, const char *kind) {
  // The argument serves as error target too, so a bad name is reported at the argument and not at
  // the whole term.
  return name_from_text(&arg, arg.as_str().to_std(), kind);
}

name_string_t table_name_of(const table_t &table) {
  name_string_t name;
  const bool valid = name.assign_value(table.name);
  r_sanity_check(valid);
  return name;
}

datum_t count_object(const char *key, double count) {
  object_builder_t result;
  result.overwrite(key, datum_t(count));
  return std::move(result).to_datum();
}

datum_t get_all_key_arg(const val_t &arg) {
  // Both refusals look at the datum after conversion, so an argument that cannot become a datum
  // fails before either check.
  const datum_t key = arg.as_datum();
  rcheck_target(&arg, !key.is_ptype(pseudo::geometry_string), base_exc_t::QUERY_LOGIC,
                "Cannot use a geospatial index with `get_all`. Use `get_intersecting` instead.");
  rcheck_target(&arg, key.get_type() != datum_t::R_NULL, base_exc_t::NON_EXISTENCE, "Keys cannot be NULL.");
  return key;
}

quql_cluster_interface_t *cluster_of(const bt_rcheckable_t *term, env_t *env) {
  quql_cluster_interface_t *const cluster = env->cluster_interface();
  // The message goes through "%s" so that it is not itself read as a format string. Callers can
  // use the returned pointer without a null check.
  rcheck_target(term, cluster != nullptr, base_exc_t::OP_FAILED, "%s", databases_unavailable_message);
  return cluster;
}

void run_admin_function(const bt_rcheckable_t *term, bool permission_errors,
                        const std::function<bool(admin_err_t *)> &op) {
  // An operation can fail in two ways: by returning false with `error` filled in, or by throwing.
  // Only permission errors are caught here; other exceptions pass straight through to the caller.
  admin_err_t error;
  bool done;
  try {
    done = op(&error);
  } catch (const auth::permission_error_t &e) {
    if (!permission_errors) {
      // Rethrows the same exception object, so its type is still visible to whoever handles
      // permission errors further up.
      throw;
    }
    term->throw_exc(base_exc_t::PERMISSION_ERROR, "", __FILE__, __LINE__, e.what());
  }
  // `done` is set whenever this point is reached, because both paths through the handler leave by
  // exception.
  if (!done) {
    term->throw_exc(
        error.query_state == query_state_t::INDETERMINATE ? base_exc_t::OP_INDETERMINATE : base_exc_t::OP_FAILED, "",
        __FILE__, __LINE__, error.msg);
  }
}

counted_t<const db_t> db_from_args(eval_scope_t *scope, eval_args_t *args, size_t args_with_db) {
  // The caller passes the argument count of its form with a database. For `table`, 2 arguments
  // mean argument 0 is the database and 1 means the default; `table_list` passes 1, so there 0
  // arguments mean the default.
  if (args->num_args() == args_with_db) {
    return args->arg(scope, 0)->as_db();
  }
  const std::unique_ptr<val_t> default_db = args->optarg(scope, "db");
  r_sanity_check(default_db != nullptr);
  return default_db->as_db();
}

namespace {

read_mode_t read_mode_from_optarg(const bt_rcheckable_t *term, const val_t *optarg) {
  // An absent option means single reads. Otherwise the text must match exactly, case included.
  if (optarg == nullptr) {
    return read_mode_t::SINGLE;
  }
  const std::string text = optarg->as_str().to_std();
  if (text == "majority") return read_mode_t::MAJORITY;
  if (text == "single") return read_mode_t::SINGLE;
  if (text == "outdated") return read_mode_t::OUTDATED;
  // Accepted like the other modes, though the error message below does not list it.
  if (text == "_debug_direct") return read_mode_t::DEBUG_DIRECT;
  term->throw_exc(base_exc_t::QUERY_LOGIC, "", __FILE__, __LINE__,
                  strprintf("Read mode `%s` unrecognized (options are \"majority\", \"single\", and \"outdated\").", text.c_str()));
}

std::optional<admin_identifier_format_t> identifier_format_from_optarg(const bt_rcheckable_t *term, const val_t *optarg) {
  if (optarg == nullptr) {
    // No value means the query did not ask for a format; that is passed on to `table_find` as it
    // is, without choosing one here.
    return std::nullopt;
  }
  const std::string text = optarg->as_str().to_std();
  if (text == "name") return admin_identifier_format_t::NAME;
  if (text == "uuid") return admin_identifier_format_t::UUID;
  term->throw_exc(base_exc_t::QUERY_LOGIC, "", __FILE__, __LINE__,
                  strprintf("Identifier format `%s` unrecognized (options are \"name\" and \"uuid\").", text.c_str()));
}

}  // namespace

db_term_t::db_term_t(compile_scope_t *scope, const raw_term_t &term)
    : meta_op_term_t(scope, term, argspec_t(1), optargspec_t({})) {}

std::unique_ptr<val_t> db_term_t::eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const {
  const name_string_t db_name = name_from_arg(*args->arg(scope, 0), "Database");
  quql_cluster_interface_t *const cluster = cluster_of(this, scope->env);
  // Filled in by `db_find`; a failed lookup leaves through `run_admin_op`, so the empty pointer is
  // not wrapped in a value.
  counted_t<const db_t> db;
  run_admin_op(this, false,
               [&](admin_err_t *error) { return cluster->db_find(db_name, scope->env->interruptor, &db, error); });
  return std::make_unique<val_t>(db, backtrace());
}

table_term_t::table_term_t(compile_scope_t *scope, const raw_term_t &term)
    : op_term_t(scope, term, argspec_t(1, 2), optargspec_t({"read_mode", "use_outdated", "identifier_format"})) {}

std::unique_ptr<val_t> table_term_t::eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const {
  // The mere presence of the option is refused, whatever its value: even `use_outdated: false`
  // raises this error.
  rcheck_target(this, args->optarg(scope, "use_outdated") == nullptr, base_exc_t::QUERY_LOGIC,
                "The `use_outdated` optarg is no longer supported.  Use the `read_mode` optarg instead.");
  const read_mode_t read_mode = read_mode_from_optarg(this, args->optarg(scope, "read_mode").get());
  const std::optional<admin_identifier_format_t> identifier_format =
      identifier_format_from_optarg(this, args->optarg(scope, "identifier_format").get());

  const counted_t<const db_t> db = db_from_args(scope, args, 2);
  const name_string_t table_name = name_from_arg(*args->arg(scope, args->num_args() - 1), "Table");

  quql_cluster_interface_t *const cluster = cluster_of(this, scope->env);
  counted_t<base_table_t> table;
  run_admin_op(this, false, [&](admin_err_t *error) {
    return cluster->table_find(table_name, db, identifier_format, scope->env->interruptor, &table, error);
  });
  // The handle found by the interface moves into a `table_t`, together with what later steps need
  // from this term: the database, the checked name, the read mode and the backtrace for errors.
  return std::make_unique<val_t>(
      make_counted<table_t>(std::move(table), db, table_name.str(), read_mode, backtrace()), backtrace());
}

get_term_t::get_term_t(compile_scope_t *scope, const raw_term_t &term)
    : op_term_t(scope, term, argspec_t(2), optargspec_t({})) {}

std::unique_ptr<val_t> get_term_t::eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const {
  // The key is evaluated before the table, so when both would fail the key's error is the one
  // reported.
  const datum_t key = args->arg(scope, 1)->as_datum();
  counted_t<table_t> table = args->arg(scope, 0)->as_table();
  return std::make_unique<val_t>(single_selection_t::from_key(scope->env, backtrace(), std::move(table), key),
                                 backtrace());
}

get_all_term_t::get_all_term_t(compile_scope_t *scope, const raw_term_t &term)
    : op_term_t(scope, term, argspec_t(1, -1), optargspec_t({"index"})) {}

std::unique_ptr<val_t> get_all_term_t::eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const {
  counted_t<table_t> table = args->arg(scope, 0)->as_table();
  const std::unique_ptr<val_t> index = args->optarg(scope, "index");
  // Without an `index` option the keys are looked up in the primary key, whose name comes from the
  // table.
  const std::string index_name = index != nullptr ? index->as_str().to_std() : table->get_pkey();
  datumspec_t::values_t keys;
  for (size_t i = 1; i < args->num_args(); ++i) {
    // Repeated keys are counted rather than dropped: `get_all(1, 1, 2)` gives {1: 2, 2: 1}, so
    // rows matching 1 come twice. A key seen for the first time starts at zero.
    ++keys[get_all_key_arg(*args->arg(scope, i))];
  }
  // The stream is made in a statement of its own because the next one moves `table` away; within
  // one expression the move could come before the call.
  counted_t<datum_stream_t> rows = table->get_all(scope->env, datumspec_t(std::move(keys)), index_name, backtrace());
  return std::make_unique<val_t>(make_counted<selection_t>(std::move(table), std::move(rows)), backtrace());
}

counted_t<const term_t> make_db_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const db_term_t>(scope, term);
}

counted_t<const term_t> make_table_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const table_term_t>(scope, term);
}

counted_t<const term_t> make_get_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const get_term_t>(scope, term);
}

counted_t<const term_t> make_get_all_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const get_all_term_t>(scope, term);
}

}  // namespace ql
