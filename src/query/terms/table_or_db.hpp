#pragma once
// The administration terms that act on one table or on every table of a database: WAIT, until the tables are
// ready, RECONFIGURE, a new sharding and replication configuration (or an emergency repair of one table), and
// REBALANCE, new shard boundaries from the distribution of their data.

#include <optional>

#include "base/containers/counted.hpp"
#include "base/containers/name_string.hpp"
#include "query/db.hpp"
#include "query/terms/db_table.hpp"

namespace ql {

// A term whose one argument is a table or a database: the database and, for a table, its name go to the term's
// own work.
class table_or_db_meta_term_t : public meta_op_term_t {
 protected:
  table_or_db_meta_term_t(compile_scope_t *scope, const raw_term_t &term, optargspec_t optargspec)
      : meta_op_term_t(scope, term, argspec_t(0, 1), std::move(optargspec)) {}

  virtual std::unique_ptr<val_t> eval_on_table_or_db(eval_scope_t *scope, eval_args_t *args, eval_flags_t flags,
                                                     const counted_t<const db_t> &db,
                                                     const std::optional<name_string_t> &table_name) const = 0;

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t flags) const final;
};

// table.wait() or db.wait() with optional `wait_for` (a readiness, all replicas ready by default) and `timeout` (in
// whole seconds): the interface's result once the tables are ready.
counted_t<const term_t> make_wait_term(compile_scope_t *scope, const raw_term_t &term);
// table.reconfigure(...) or db.reconfigure(...) with `shards` and `replicas` (and optional tags and `dry_run`), or a
// table's `emergency_repair`: the interface's result.
counted_t<const term_t> make_reconfigure_term(compile_scope_t *scope, const raw_term_t &term);
// table.rebalance() or db.rebalance(): the interface's result.
counted_t<const term_t> make_rebalance_term(compile_scope_t *scope, const raw_term_t &term);

}  // namespace ql
