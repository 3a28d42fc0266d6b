// The CONFIG, STATUS and GRANT terms: a database's or table's system-table row as a selection, and permissions
// granted to a user on everything, a database or a table.
#include <string>

#include "query/cluster_interface.hpp"
#include "query/env.hpp"
#include "query/eval_scope.hpp"
#include "query/single_selection.hpp"
#include "query/table.hpp"
#include "query/terms/db_admin.hpp"
#include "query/terms/db_table.hpp"
#include "query/val.hpp"

namespace ql {

namespace {

// Takes one argument and branches on its type: a database and a table go to different cluster
// calls, but both fill the same kind of single-row selection.
class config_term_t : public meta_op_term_t {
 public:
  config_term_t(compile_scope_t *scope, const raw_term_t &term)
      : meta_op_term_t(scope, term, argspec_t(1), optargspec_t({})) {}
  const char *name() const override { return "config"; }

 private:
  // The argument is evaluated before the cluster interface is looked up, so a failing argument is
  // reported first. `selection` lives outside the branches because each lambda fills it through a
  // pointer, and it is read only once `run_admin_op` has returned.
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    const std::unique_ptr<val_t> target = args->arg(scope, 0);
    quql_cluster_interface_t *const cluster = cluster_of(this, scope->env);
    counted_t<single_selection_t> selection;
    if (target->get_type().converts_to(val_t::type_t::DATABASE)) {
      const counted_t<const db_t> db = target->as_db();
      run_admin_op(this, true, [&](admin_err_t *error) {
        return cluster->db_config(scope->env->user_context, db, backtrace(), scope->env, &selection, error);
      });
    } else {
      // Whatever does not convert to a database is left to `as_table`, so this branch also decides
      // what happens to values of other types.
      const counted_t<table_t> table = target->as_table();
      run_admin_op(this, true, [&](admin_err_t *error) {
        return cluster->table_config(scope->env->user_context, table->db, table_name_of(*table), backtrace(),
                                     scope->env, &selection, error);
      });
    }
    return std::make_unique<val_t>(selection, backtrace());
  }
};

// Unlike CONFIG it has no database branch: the argument goes straight to `as_table`. The rest
// follows the same pattern of a selection filled inside `run_admin_op`.
class status_term_t : public meta_op_term_t {
 public:
  status_term_t(compile_scope_t *scope, const raw_term_t &term)
      : meta_op_term_t(scope, term, argspec_t(1), optargspec_t({})) {}
  const char *name() const override { return "status"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    const counted_t<table_t> table = args->arg(scope, 0)->as_table();
    quql_cluster_interface_t *const cluster = cluster_of(this, scope->env);
    counted_t<single_selection_t> selection;
    run_admin_op(this, true, [&](admin_err_t *error) {
      return cluster->table_status(scope->env->user_context, table->db, table_name_of(*table), backtrace(), scope->env,
                                   &selection, error);
    });
    return std::make_unique<val_t>(selection, backtrace());
  }
};

// Ends in a plain datum rather than a selection. The database or table is passed to the cluster by
// id, where CONFIG and STATUS pass a table by its name.
class grant_term_t : public meta_op_term_t {
 public:
  // Two arguments are user and permissions; three put a database or table in front. The minimum of
  // two also keeps `n - 2` and `n - 1` below from wrapping around.
  grant_term_t(compile_scope_t *scope, const raw_term_t &term)
      : meta_op_term_t(scope, term, argspec_t(2, 3), optargspec_t({})) {}
  const char *name() const override { return "grant"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    const size_t n = args->num_args();
    // The scope comes first: a table or database that cannot be found fails before the user is read.
    std::unique_ptr<val_t> grant_scope = n == 3 ? args->arg(scope, 0) : nullptr;
    // User and permissions are counted from the end, so one expression serves both forms: with n =
    // 2 they are arguments 0 and 1, with n = 3 arguments 1 and 2.
    const std::unique_ptr<val_t> user_arg = args->arg(scope, n - 2);
    const std::string user_text = user_arg->as_str().to_std();
    // An empty name is the client's mistake, not a failed login.
    rcheck_target(user_arg.get(), !user_text.empty(), base_exc_t::QUERY_LOGIC, "Empty username");
    const auth::username_t username(user_text);
    const datum_t permissions = args->arg(scope, n - 1)->as_datum();
    quql_cluster_interface_t *const cluster = cluster_of(this, scope->env);
    const auth::user_context_t &user = scope->env->user_context;
    const signal_t *const interruptor = scope->env->interruptor;
    datum_t result;
    // The lambda captures by reference and writes `result`, so all arguments are evaluated before
    // it runs; only the choice of scope and its conversion happen inside.
    run_admin_op(this, true, [&](admin_err_t *error) {
      // The null test must stay first: the two-argument form leaves `grant_scope` null, and the
      // checks after it dereference it.
      if (grant_scope == nullptr) {
        return cluster->grant_global(user, username, permissions, interruptor, &result, error);
      }
      if (grant_scope->get_type().converts_to(val_t::type_t::DATABASE)) {
        return cluster->grant_database(user, grant_scope->as_db()->id, username, permissions, interruptor, &result,
                                       error);
      }
      // The table's own id is not enough for the call, which also takes the id of the database
      // holding it.
      const counted_t<table_t> table = grant_scope->as_table();
      return cluster->grant_table(user, table->db->id, table->get_table_id(), username, permissions, interruptor,
                                  &result, error);
    });
    return std::make_unique<val_t>(result, backtrace());
  }
};

}  // namespace

counted_t<const term_t> make_config_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const config_term_t>(scope, term);
}
counted_t<const term_t> make_status_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const status_term_t>(scope, term);
}
counted_t<const term_t> make_grant_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const grant_term_t>(scope, term);
}

}  // namespace ql
