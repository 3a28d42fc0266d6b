#pragma once
// How a query reaches stored data: the DB term, which names a database through the cluster administration
// interface, TABLE, which opens a table of it, and GET and GET_ALL, which select its rows by key; with the helpers
// the administration terms share: the name check of an argument, the raising of an interface's error and their
// base class.

#include <functional>
#include <string>

#include "auth/admin_op_exc.hpp"
#include "base/containers/counted.hpp"
#include "base/containers/name_string.hpp"
#include "datum/datum.hpp"
#include "query/db.hpp"
#include "query/op.hpp"

class quql_cluster_interface_t;

namespace ql {

class env_t;
class table_t;
class val_t;

// The argument's string as a database, table or server-tag name; `kind` ("Database", "Table", "Server tag") names
// it in the QUERY_LOGIC error, raised against the argument, of a string that breaks the naming rule.
name_string_t name_from_arg(const val_t &arg, const char *kind);
// The same check of a text, raised against the target.
name_string_t name_from_text(const bt_rcheckable_t *target, const std::string &text, const char *kind);

// The query's cluster interface, or OP_FAILED against the term on a server without one.
quql_cluster_interface_t *cluster_of(const bt_rcheckable_t *term, env_t *env);

// One call of the cluster interface by the term: a failure raised against the term with its message unchanged,
// OP_FAILED when nothing changed and OP_INDETERMINATE when the change may or may not have happened; with
// `permission_errors` set, a permission refusal becomes PERMISSION_ERROR against the term with its message.
void run_admin_function(const bt_rcheckable_t *term, bool permission_errors,
                        const std::function<bool(admin_err_t *)> &op);
template <class op_t>
void run_admin_op(const bt_rcheckable_t *term, bool permission_errors, op_t &&op) {
  // The function refers to the operation instead of holding a copy, which would be allocated for its captures.
  run_admin_function(term, permission_errors, std::ref(op));
}

// The database a term works in: argument 0 as a database when the term was given `args_with_db` arguments, else the
// query's "db" option (which the query server always sets).
counted_t<const db_t> db_from_args(eval_scope_t *scope, eval_args_t *args, size_t args_with_db);

// The table's name as the cluster interface takes it (the TABLE term made it from a valid name).
name_string_t table_name_of(const table_t &table);

// The answer {key: count} of an administration term.
datum_t count_object(const char *key, double count);

// One key argument of GET_ALL as a datum: a geometry (QUERY_LOGIC) or null (NON_EXISTENCE) is refused against it.
datum_t get_all_key_arg(const val_t &arg);

// An administration term: never deterministic, since its answer depends on the cluster's state.
class meta_op_term_t : public op_term_t {
 public:
  deterministic_t is_deterministic() const override { return deterministic_t::no; }

 protected:
  meta_op_term_t(compile_scope_t *scope, const raw_term_t &term, argspec_t argspec, optargspec_t optargspec)
      : op_term_t(scope, term, argspec, std::move(optargspec)) {}
};

// r.db(name): the database of that name as a DB value.
class db_term_t : public meta_op_term_t {
 public:
  db_term_t(compile_scope_t *scope, const raw_term_t &term);

  const char *name() const override { return "db"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t flags) const override;
};

// r.table(name) in the query's default database, or r.db(...).table(name): the table, with the read mode that all
// reads of it use.
class table_term_t : public op_term_t {
 public:
  table_term_t(compile_scope_t *scope, const raw_term_t &term);

  deterministic_t is_deterministic() const override { return deterministic_t::no; }
  const char *name() const override { return "table"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t flags) const override;
};

// table.get(key): the row with that primary key, read when first needed.
class get_term_t : public op_term_t {
 public:
  get_term_t(compile_scope_t *scope, const raw_term_t &term);

  const char *name() const override { return "get"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t flags) const override;
};

// table.get_all(key, ...) with an optional `index`: the rows whose value in the index equals one of the keys, each as
// often as its key is given.
class get_all_term_t : public op_term_t {
 public:
  get_all_term_t(compile_scope_t *scope, const raw_term_t &term);

  const char *name() const override { return "get_all"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t flags) const override;
};

counted_t<const term_t> make_table_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_get_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_get_all_term(compile_scope_t *scope, const raw_term_t &term);

}  // namespace ql
