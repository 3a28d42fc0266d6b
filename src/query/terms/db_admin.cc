// The database and table administration terms: DB_CREATE, DB_DROP, DB_LIST, TABLE_CREATE, TABLE_DROP, TABLE_LIST
// and SYNC.
#include "query/terms/db_admin.hpp"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "query/cluster_interface.hpp"
#include "query/env.hpp"
#include "query/eval_scope.hpp"
#include "query/table.hpp"
#include "query/terms/db_table.hpp"
#include "query/terms/write.hpp"
#include "query/val.hpp"

namespace ql {

namespace {

// The names as an array of strings, held to the query's array size limit.
datum_t names_datum(const std::set<name_string_t> &names, const configured_limits_t &limits) {
  std::vector<datum_t> out;
  out.reserve(names.size());
  // The set yields the names in its own sort order and without duplicates, so the array needs no
  // sorting here.
  for (const name_string_t &name : names) {
    out.push_back(datum_t(datum_string_t(name.str())));
  }
  return datum_t(std::move(out), limits);
}

// DB_CREATE and DB_DROP: a database name handed to one change of the interface, whose result is the answer.
class db_change_term_t : public meta_op_term_t {
 public:
  // The shape `db_create` and `db_drop` have in common, which lets one `eval_impl` serve both. The
  // method returns false on failure with the error filled in; on success the datum holds the
  // answer.
  typedef bool (quql_cluster_interface_t::*change_t)(const auth::user_context_t &, const name_string_t &,
                                                     const signal_t *, datum_t *, admin_err_t *);

  const char *name() const override { return name_; }

 protected:
  // The name is kept as a bare pointer, so it must outlive the term; the derived classes pass
  // string literals.
  db_change_term_t(compile_scope_t *scope, const raw_term_t &term, const char *name, change_t change)
      : meta_op_term_t(scope, term, argspec_t(1), optargspec_t({})), name_(name), change_(change) {}

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    // The name is checked before the cluster interface is looked up, so a malformed name is
    // reported as such even on a server that has no interface.
    const name_string_t db_name = name_from_arg(*args->arg(scope, 0), "Database");
    quql_cluster_interface_t *const cluster = cluster_of(this, scope->env);
    datum_t result;
    // The lambda captures locals by reference, which works because the operation runs before
    // `run_admin_op` returns. A failure leaves by exception, so `result` is read only after
    // success. The `true` turns a permission refusal into an error of this term.
    run_admin_op(this, true, [&](admin_err_t *error) {
      return (cluster->*change_)(scope->env->user_context, db_name, scope->env->interruptor, &result, error);
    });
    return std::make_unique<val_t>(result, backtrace());
  }

  const char *const name_;
  const change_t change_;
};

class db_create_term_t : public db_change_term_t {
 public:
  db_create_term_t(compile_scope_t *scope, const raw_term_t &term)
      : db_change_term_t(scope, term, "db_create", &quql_cluster_interface_t::db_create) {}
};

class db_drop_term_t : public db_change_term_t {
 public:
  db_drop_term_t(compile_scope_t *scope, const raw_term_t &term)
      : db_change_term_t(scope, term, "db_drop", &quql_cluster_interface_t::db_drop) {}
};

class db_list_term_t : public meta_op_term_t {
 public:
  db_list_term_t(compile_scope_t *scope, const raw_term_t &term)
      : meta_op_term_t(scope, term, argspec_t(0), optargspec_t({})) {}
  const char *name() const override { return "db_list"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *, eval_flags_t) const override {
    quql_cluster_interface_t *const cluster = cluster_of(this, scope->env);
    std::set<name_string_t> names;
    // Listing passes no user context, and with `false` a permission exception would travel on
    // unchanged instead of being turned into an error of this term.
    run_admin_op(this, false,
                 [&](admin_err_t *error) { return cluster->db_list(scope->env->interruptor, &names, error); });
    return std::make_unique<val_t>(names_datum(names, scope->env->limits), backtrace());
  }
};

// Created tables write "hard" unless "soft" is asked for.
write_durability_t durability_from_optarg(const val_t *optarg) {
  // Anything but an explicit soft choice, an absent option included, ends up as hard.
  return read_durability_option(optarg) == durability_choice_t::SOFT ? write_durability_t::soft
                                                                      : write_durability_t::hard;
}

// Creates a table in two stages: the options are gathered into configuration parameters first,
// then the database and name are resolved and handed over in one interface call. A bad option is
// therefore reported before a bad table name, and nothing has been created by then.
class table_create_term_t : public meta_op_term_t {
 public:
  table_create_term_t(compile_scope_t *scope, const raw_term_t &term)
      : meta_op_term_t(scope, term, argspec_t(1, 2),
                       optargspec_t({"primary_key", "shards", "replicas", "nonvoting_replica_tags",
                                     "primary_replica_tag", "durability"})) {}
  const char *name() const override { return "table_create"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    table_generate_config_params_t params;
    // Without the option `num_shards` keeps the value the parameters were constructed with; a
    // given count of 0 is refused by `shard_count_of`.
    if (const std::unique_ptr<val_t> shards = args->optarg(scope, "shards")) {
      params.num_shards = shard_count_of(*shards);
    }
    // The three replica options are interpreted together, because the form expected of `replicas`
    // depends on whether a primary tag was given. All are fetched before the call, and the locals
    // own the values while `read_replica_optargs` looks at them through plain pointers, null
    // standing for an absent option.
    const std::unique_ptr<val_t> primary = args->optarg(scope, "primary_replica_tag");
    const std::unique_ptr<val_t> nonvoting = args->optarg(scope, "nonvoting_replica_tags");
    const std::unique_ptr<val_t> replicas = args->optarg(scope, "replicas");
    read_replica_optargs(replicas.get(), nonvoting.get(), primary.get(), &params);
    const std::unique_ptr<val_t> primary_key_arg = args->optarg(scope, "primary_key");
    const std::string primary_key = primary_key_arg != nullptr ? primary_key_arg->as_str().to_std() : "id";
    // The fetched option is a temporary that lives to the end of this statement, long enough for
    // the pointer from `get()`; only the resulting enum is kept.
    const write_durability_t durability = durability_from_optarg(args->optarg(scope, "durability").get());

    // The 2 is the argument count of the form that names its database: with two arguments argument
    // 0 is the database, with one the query's "db" option is used.
    const counted_t<const db_t> db = db_from_args(scope, args, 2);
    // The table name is the last argument in both forms: index 1 after a database, index 0 when it
    // stands alone.
    const name_string_t table_name = name_from_arg(*args->arg(scope, args->num_args() - 1), "Table");
    quql_cluster_interface_t *const cluster = cluster_of(this, scope->env);
    datum_t result;
    run_admin_op(this, true, [&](admin_err_t *error) {
      return cluster->table_create(scope->env->user_context, table_name, db, params, primary_key, durability,
                                   scope->env->interruptor, &result, error);
    });
    return std::make_unique<val_t>(result, backtrace());
  }
};

class table_drop_term_t : public meta_op_term_t {
 public:
  table_drop_term_t(compile_scope_t *scope, const raw_term_t &term)
      : meta_op_term_t(scope, term, argspec_t(1, 2), optargspec_t({})) {}
  const char *name() const override { return "table_drop"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    const counted_t<const db_t> db = db_from_args(scope, args, 2);
    // Taking the last argument covers both call forms, as the name follows the database when there
    // is one.
    const name_string_t table_name = name_from_arg(*args->arg(scope, args->num_args() - 1), "Table");
    quql_cluster_interface_t *const cluster = cluster_of(this, scope->env);
    datum_t result;
    // The drop acts under the query's user context, so a refusal for lack of permission is
    // possible and is reported against this term.
    run_admin_op(this, true, [&](admin_err_t *error) {
      return cluster->table_drop(scope->env->user_context, table_name, db, scope->env->interruptor, &result, error);
    });
    return std::make_unique<val_t>(result, backtrace());
  }
};

class table_list_term_t : public meta_op_term_t {
 public:
  table_list_term_t(compile_scope_t *scope, const raw_term_t &term)
      : meta_op_term_t(scope, term, argspec_t(0, 1), optargspec_t({})) {}
  const char *name() const override { return "table_list"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    // No table name is passed here, so a single argument is already the database; hence 1 where
    // creating and dropping a table use 2.
    const counted_t<const db_t> db = db_from_args(scope, args, 1);
    quql_cluster_interface_t *const cluster = cluster_of(this, scope->env);
    std::set<name_string_t> names;
    // `names` starts empty and is filled by the interface; a database without tables gives an
    // empty array, not an error.
    run_admin_op(this, false,
                 [&](admin_err_t *error) { return cluster->table_list(db, scope->env->interruptor, &names, error); });
    return std::make_unique<val_t>(names_datum(names, scope->env->limits), backtrace());
  }
};

class sync_term_t : public meta_op_term_t {
 public:
  sync_term_t(compile_scope_t *scope, const raw_term_t &term)
      : meta_op_term_t(scope, term, argspec_t(1), optargspec_t({})) {}
  const char *name() const override { return "sync"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    const counted_t<table_t> table = args->arg(scope, 0)->as_table();
    const bool synced = table->sync(scope->env);
    // A false result is treated as a broken internal assumption, not as an error of the query.
    // Failures meant for the user have to leave `sync` as exceptions.
    r_sanity_check(synced);
    // The count is the constant 1 because the term takes exactly one table.
    return std::make_unique<val_t>(count_object("synced", 1), backtrace());
  }
};

}  // namespace

// The factories are the way in from other files, since the classes sit in an unnamed namespace;
// callers see just the base type `term_t`.
counted_t<const term_t> make_db_create_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const db_create_term_t>(scope, term);
}
counted_t<const term_t> make_db_drop_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const db_drop_term_t>(scope, term);
}
counted_t<const term_t> make_db_list_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const db_list_term_t>(scope, term);
}
counted_t<const term_t> make_table_create_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const table_create_term_t>(scope, term);
}
counted_t<const term_t> make_table_drop_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const table_drop_term_t>(scope, term);
}
counted_t<const term_t> make_table_list_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const table_list_term_t>(scope, term);
}
counted_t<const term_t> make_sync_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const sync_term_t>(scope, term);
}

}  // namespace ql
