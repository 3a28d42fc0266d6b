// The INDEX_CREATE, INDEX_DROP and INDEX_RENAME terms.
#include "query/terms/sindex.hpp"

#include <string>

#include "query/cluster_interface.hpp"
#include "query/env.hpp"
#include "query/eval_scope.hpp"
#include "query/func.hpp"
#include "query/func_term.hpp"
#include "query/minidriver.hpp"
#include "query/ql2.pb.h"
#include "query/table.hpp"
#include "query/terms/db_table.hpp"
#include "query/terms/sindex_blob.hpp"
#include "query/val.hpp"

namespace ql {

namespace {

// The index name of a term's argument: its string, a type error against the argument otherwise.
std::string index_name_arg(const val_t &arg) { return arg.as_str().to_std(); }

// Refuses an index name that names the primary key.
void check_not_primary_key(const bt_rcheckable_t *term, const table_t &table, const std::string &index_name) {
  rcheck_target(term, index_name != table.get_pkey(), base_exc_t::QUERY_LOGIC,
                "Index name conflict: `%s` is the name of the primary key.", index_name.c_str());
}

// The generated variable of the function that indexes a document by its field named like the index.
constexpr int64_t INDEX_CREATE_VAR = 18;

class sindex_create_term_t : public op_term_t {
 public:
  sindex_create_term_t(compile_scope_t *scope, const raw_term_t &term)
      : op_term_t(scope, term, argspec_t(2, 3), optargspec_t({"multi", "geo"})) {}
  const char *name() const override { return "sindex_create"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    const counted_t<table_t> table = args->arg(scope, 0)->as_table();
    const std::string index_name = index_name_arg(*args->arg(scope, 1));
    check_not_primary_key(this, *table, index_name);

    sindex_definition_t definition;
    if (args->num_args() == 3) {
      const std::unique_ptr<val_t> v = args->arg(scope, 2);
      datum_t blob;
      if (v->get_type().converts_to(val_t::type_t::DATUM)) blob = v->as_datum();
      if (blob.has() && blob.get_type() == datum_t::R_BINARY) {
        definition = index_definition_from_blob(blob.as_binary().to_std(), *v);
      } else {
        definition.func = wire_func_t(v->as_func());
      }
    } else {
      term_builder_t r(backtrace());
      const built_term_t field(&r, Term::BRACKET, r.var(INDEX_CREATE_VAR), r.expr(index_name));
      definition.func = wire_func_t(compile_builtin_func(r.fun(INDEX_CREATE_VAR, field).root_term()));
    }
    definition.func_version = quql_version_t::LATEST;
    definition.func.get_func()->require_deterministic("Index functions must be deterministic.");
    if (const std::unique_ptr<val_t> multi = args->optarg(scope, "multi")) {
      definition.multi = multi->as_bool() ? sindex_multi_bool_t::MULTI : sindex_multi_bool_t::SINGLE;
    }
    if (const std::unique_ptr<val_t> geo = args->optarg(scope, "geo")) {
      definition.geo = geo->as_bool() ? sindex_geo_bool_t::GEO : sindex_geo_bool_t::REGULAR;
    }

    quql_cluster_interface_t *const cluster = cluster_of(this, scope->env);
    run_admin_op(this, true, [&](admin_err_t *error) {
      return cluster->sindex_create(scope->env->user_context, table->db, table_name_of(*table), index_name,
                                    definition, scope->env->interruptor, error);
    });
    return std::make_unique<val_t>(count_object("created", 1), backtrace());
  }
};

class sindex_drop_term_t : public op_term_t {
 public:
  sindex_drop_term_t(compile_scope_t *scope, const raw_term_t &term)
      : op_term_t(scope, term, argspec_t(2), optargspec_t({})) {}
  const char *name() const override { return "sindex_drop"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    const counted_t<table_t> table = args->arg(scope, 0)->as_table();
    const std::string index_name = index_name_arg(*args->arg(scope, 1));
    quql_cluster_interface_t *const cluster = cluster_of(this, scope->env);
    run_admin_op(this, true, [&](admin_err_t *error) {
      return cluster->sindex_drop(scope->env->user_context, table->db, table_name_of(*table), index_name,
                                  scope->env->interruptor, error);
    });
    return std::make_unique<val_t>(count_object("dropped", 1), backtrace());
  }
};

class sindex_rename_term_t : public op_term_t {
 public:
  sindex_rename_term_t(compile_scope_t *scope, const raw_term_t &term)
      : op_term_t(scope, term, argspec_t(3), optargspec_t({"overwrite"})) {}
  const char *name() const override { return "sindex_rename"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    const counted_t<table_t> table = args->arg(scope, 0)->as_table();
    const std::string old_name = index_name_arg(*args->arg(scope, 1));
    const std::string new_name = index_name_arg(*args->arg(scope, 2));
    check_not_primary_key(this, *table, old_name);
    check_not_primary_key(this, *table, new_name);
    const std::unique_ptr<val_t> overwrite_arg = args->optarg(scope, "overwrite");
    const bool overwrite = overwrite_arg != nullptr && overwrite_arg->as_bool();
    quql_cluster_interface_t *const cluster = cluster_of(this, scope->env);
    run_admin_op(this, true, [&](admin_err_t *error) {
      return cluster->sindex_rename(scope->env->user_context, table->db, table_name_of(*table), old_name, new_name,
                                    overwrite, scope->env->interruptor, error);
    });
    return std::make_unique<val_t>(count_object("renamed", old_name == new_name ? 0 : 1), backtrace());
  }
};

}  // namespace

counted_t<const term_t> make_sindex_create_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const sindex_create_term_t>(scope, term);
}
counted_t<const term_t> make_sindex_drop_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const sindex_drop_term_t>(scope, term);
}
counted_t<const term_t> make_sindex_rename_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const sindex_rename_term_t>(scope, term);
}

}  // namespace ql
