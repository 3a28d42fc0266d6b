#pragma once
// How a query reaches stored data: the DB term, which names a database through the cluster administration
// interface, with the helpers the administration terms share: the name check of an argument and their base class.

#include "containers/name_string.hpp"
#include "qmo_protocol/op.hpp"

namespace ql {

class val_t;

// The argument's string as a database, table or server-tag name; `kind` ("Database", "Table", "Server tag") names
// it in the QUERY_LOGIC error, raised against the argument, of a string that breaks the naming rule.
name_string_t name_from_arg(const val_t &arg, const char *kind);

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

}  // namespace ql
