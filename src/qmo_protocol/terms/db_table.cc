// The DB term and the name check of administration arguments.
#include "qmo_protocol/terms/db_table.hpp"

#include <string>

#include "qmo_protocol/cluster_interface.hpp"
#include "qmo_protocol/env.hpp"
#include "qmo_protocol/eval_scope.hpp"
#include "qmo_protocol/terms/terms.hpp"
#include "qmo_protocol/val.hpp"

namespace ql {

// The check runs on the string alone; whether anything of that name exists is left to the caller.
name_string_t name_from_arg(const val_t &arg, const char *kind) {
  const std::string text = arg.as_str().to_std();
  name_string_t name;
  if (!name.assign_value(text)) {
    rfail_target(&arg, base_exc_t::QUERY_LOGIC, "%s name `%s` invalid (%s).", kind, text.c_str(),
                 name_string_t::valid_char_msg);
  }
  return name;
}

db_term_t::db_term_t(compile_scope_t *scope, const raw_term_t &term)
    : meta_op_term_t(scope, term, argspec_t(1), optargspec_t({})) {}

std::unique_ptr<val_t> db_term_t::eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const {
  // The name is checked before the cluster interface is looked up, so an invalid name is reported
  // as such even on a server without one.
  const name_string_t db_name = name_from_arg(*args->arg(scope, 0), "Database");
  quql_cluster_interface_t *const cluster = scope->env->cluster_interface();
  rcheck_target(this, cluster != nullptr, base_exc_t::OP_FAILED, "%s", databases_unavailable_message);
  counted_t<const db_t> db;
  admin_err_t error;
  // On success the lookup has filled the database, on failure the error; only the one that matches
  // the result is read.
  if (!cluster->db_find(db_name, scope->env->interruptor, &db, &error)) {
    // An indeterminate outcome keeps its own error type, so that clients can tell it from a
    // definite failure; the other states become OP_FAILED.
    runtime_fail(
        error.query_state == query_state_t::INDETERMINATE ? base_exc_t::OP_INDETERMINATE : base_exc_t::OP_FAILED, "",
        __FILE__, __LINE__, error.msg);
  }
  return std::make_unique<val_t>(db, backtrace());
}

counted_t<const term_t> make_db_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const db_term_t>(scope, term);
}

}  // namespace ql
