// The WAIT, RECONFIGURE and REBALANCE terms and the target resolution they share.
#include "query/terms/table_or_db.hpp"

#include <algorithm>
#include <cinttypes>
#include <limits>
#include <string>

#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/wait_any.hpp"
#include "core/timing.hpp"
#include "query/cluster_interface.hpp"
#include "query/env.hpp"
#include "query/eval_scope.hpp"
#include "query/table.hpp"
#include "query/terms/db_admin.hpp"
#include "query/val.hpp"

namespace ql {

// A term given no target is refused before anything is evaluated: the query's default database is never waited on,
// reconfigured or rebalanced, and is not even looked up.
std::unique_ptr<val_t> table_or_db_meta_term_t::eval_impl(eval_scope_t *scope, eval_args_t *args,
                                                          eval_flags_t flags) const {
  // The argument spec accepts zero arguments, so this check is what gives such a call an error
  // naming the term: name() supplies wait, reconfigure or rebalance. It has to precede the read of
  // argument 0 below.
  rcheck_target(this, args->num_args() == 1, base_exc_t::QUERY_LOGIC, "`%s` can only be called on a table or database.",
                name());
  const std::unique_ptr<val_t> target = args->arg(scope, 0);
  // The database test comes first and any other value is left to as_table. Passing std::nullopt as
  // the table name is how the subclasses learn that the whole database is meant.
  if (target->get_type().converts_to(val_t::type_t::DATABASE)) {
    return eval_on_table_or_db(scope, args, flags, target->as_db(), std::nullopt);
  }
  const counted_t<table_t> table = target->as_table();
  // A table carries its own database, so the subclasses receive the same pair of database and
  // optional name in both cases and need not handle the table object.
  return eval_on_table_or_db(scope, args, flags, table->db, table_name_of(*table));
}

namespace {

// A null pointer means that `wait_for` was not given and selects the strictest level. A given
// value must match one of the names exactly, including case.
table_readiness_t readiness_from_optarg(const val_t *optarg) {
  if (optarg == nullptr) {
    return table_readiness_t::ALL_REPLICAS_READY;
  }
  // The two arrays are parallel: names[i] is the text for levels[i]. A new state needs an entry at
  // the same index in both, a larger loop bound, and another placeholder in the message below.
  static const char *const names[] = {"ready_for_outdated_reads", "ready_for_reads", "ready_for_writes",
                                      "all_replicas_ready"};
  static const table_readiness_t levels[] = {table_readiness_t::READY_FOR_OUTDATED_READS,
                                             table_readiness_t::READY_FOR_READS, table_readiness_t::READY_FOR_WRITES,
                                             table_readiness_t::ALL_REPLICAS_READY};
  const std::string text = optarg->as_str().to_std();
  for (size_t i = 0; i < 4; ++i) {
    if (text == names[i]) {
      return levels[i];
    }
  }
  // Reached only when no name matched. The error is raised on the option's value and not on the
  // term, and it repeats the accepted names from the array.
  optarg->throw_exc(base_exc_t::QUERY_LOGIC, "", __FILE__, __LINE__,
                    strprintf("Unknown table readiness state: '%s', must be one of '%s', '%s', '%s', or '%s'",
                              text.c_str(), names[0], names[1], names[2], names[3]));
}

// The milliseconds of WAIT's `timeout`, a whole number of seconds. A negative one is refused; the timer counts
// nanoseconds from now in 64 bits, so a limit beyond half of that range (about 146 years) is cut to it, which waits
// as long as no limit would.
int64_t timeout_ms(const val_t &timeout) {
  // Integer division gives 4611686018 seconds. In nanoseconds that is about 4.6e18, which leaves
  // the other half of the signed 64-bit range for the current time it is added to.
  constexpr int64_t longest_seconds = std::numeric_limits<int64_t>::max() / 2 / 1000000000;
  const int64_t seconds = timeout.as_int();
  // Zero passes this check and yields 0 milliseconds; only values below zero are refused.
  if (seconds < 0) {
    timeout.throw_exc(base_exc_t::QUERY_LOGIC, "", __FILE__, __LINE__,
                      strprintf("The `timeout` of `wait` must not be negative (got %" PRIi64 ").", seconds));
  }
  // The cut must come before the multiplication, which could otherwise overflow for a huge input.
  // For example, 5 gives 5000, while 10000000000 is first cut to 4611686018 and gives
  // 4611686018000.
  return std::min(seconds, longest_seconds) * 1000;
}

// Waits by handing the cluster interface a combined interruptor, made of the query's own and an
// optional timer. Afterwards it tells from the timer which kind of interruption ended the wait.
class wait_term_t : public table_or_db_meta_term_t {
 public:
  wait_term_t(compile_scope_t *scope, const raw_term_t &term)
      : table_or_db_meta_term_t(scope, term, optargspec_t({"timeout", "wait_for"})) {}
  const char *name() const override { return "wait"; }

 private:
  std::unique_ptr<val_t> eval_on_table_or_db(eval_scope_t *scope, eval_args_t *args, eval_flags_t,
                                             const counted_t<const db_t> &db,
                                             const std::optional<name_string_t> &table_name) const override {
    // Read before the timer starts, so a misspelled readiness is reported at once and evaluating
    // this option does not use up the timeout.
    const table_readiness_t readiness = readiness_from_optarg(args->optarg(scope, "wait_for").get());
    // Declared before the interruptor that may hold its address: locals are destroyed in reverse
    // order, so the timer outlives the object that refers to it. It stays unstarted when there is
    // no `timeout`.
    signal_timer_t timer;
    wait_any_t interruptor(scope->env->interruptor);
    // Without the option the timer is neither started nor added, and only the query's own
    // interruptor can end the wait early.
    if (const std::unique_ptr<val_t> timeout = args->optarg(scope, "timeout")) {
      timer.start(timeout_ms(*timeout));
      interruptor.add(&timer);
    }
    quql_cluster_interface_t *const cluster = cluster_of(this, scope->env);
    datum_t result;
    try {
      run_admin_op(this, true, [&](admin_err_t *error) {
        return table_name.has_value()
                   ? cluster->table_wait(scope->env->user_context, db, *table_name, readiness, &interruptor, &result,
                                         error)
                   : cluster->db_wait(scope->env->user_context, db, readiness, &interruptor, &result, error);
      });
    } catch (const interrupted_exc_t &) {
      // Both causes arrive as the same exception. A pulsed timer turns it into a query error the
      // client can read; otherwise the query itself was interrupted and the exception must travel
      // on unchanged. If both happened, the timeout is what gets reported.
      rcheck_target(this, !timer.is_pulsed(), base_exc_t::OP_FAILED, "Timed out while waiting for tables.");
      throw;
    }
    return std::make_unique<val_t>(result, backtrace());
  }
};

// The optional argument of the term or the query; "Missing required argument `%s`." against the term when neither
// has it.
std::unique_ptr<val_t> required_optarg(const bt_rcheckable_t *term, eval_scope_t *scope, const eval_args_t &args,
                                       const char *name) {
  std::unique_ptr<val_t> value = args.optarg(scope, name);
  // The error is raised on the term because there is no option value to blame. After this check
  // callers may dereference the result without a null test.
  rcheck_target(term, value != nullptr, base_exc_t::QUERY_LOGIC, "Missing required argument `%s`.", name);
  return value;
}

// Matches the text exactly. `_debug_recommit` is accepted too, although the message for unknown
// values lists only the other two modes.
emergency_repair_mode_t repair_mode_from(const val_t &optarg) {
  const std::string text = optarg.as_str().to_std();
  if (text == "_debug_recommit") return emergency_repair_mode_t::DEBUG_RECOMMIT;
  if (text == "unsafe_rollback") return emergency_repair_mode_t::UNSAFE_ROLLBACK;
  if (text == "unsafe_rollback_or_erase") return emergency_repair_mode_t::UNSAFE_ROLLBACK_OR_ERASE;
  optarg.throw_exc(base_exc_t::QUERY_LOGIC, "", __FILE__, __LINE__,
                   "`emergency_repair` should be \"unsafe_rollback\" or \"unsafe_rollback_or_erase\"");
}

// Has two exclusive paths, chosen by `emergency_repair`: an ordinary reconfiguration built from
// shards and replicas, or the repair of a single table, which refuses those options. `dry_run` is
// read first and passed on in both.
class reconfigure_term_t : public table_or_db_meta_term_t {
 public:
  reconfigure_term_t(compile_scope_t *scope, const raw_term_t &term)
      : table_or_db_meta_term_t(scope, term,
                                optargspec_t({"dry_run", "emergency_repair", "nonvoting_replica_tags",
                                              "primary_replica_tag", "replicas", "shards"})) {}
  const char *name() const override { return "reconfigure"; }

 private:
  std::unique_ptr<val_t> eval_on_table_or_db(eval_scope_t *scope, eval_args_t *args, eval_flags_t,
                                             const counted_t<const db_t> &db,
                                             const std::optional<name_string_t> &table_name) const override {
    const std::unique_ptr<val_t> dry_run_arg = args->optarg(scope, "dry_run");
    // The null test guards the dereference, and an absent option means that the change is really
    // carried out.
    const bool dry_run = dry_run_arg != nullptr && dry_run_arg->as_bool();
    const std::unique_ptr<val_t> repair = args->optarg(scope, "emergency_repair");
    quql_cluster_interface_t *const cluster = cluster_of(this, scope->env);
    const auth::user_context_t &user = scope->env->user_context;
    const signal_t *const interruptor = scope->env->interruptor;
    datum_t result;
    // An explicit null counts the same as leaving the option out, so a client can pass
    // `emergency_repair: null` and still get an ordinary reconfiguration.
    if (repair == nullptr || repair->as_datum().get_type() == datum_t::R_NULL) {
      table_generate_config_params_t params;
      const std::unique_ptr<val_t> shards = required_optarg(this, scope, *args, "shards");
      params.num_shards = shard_count_of(*shards);
      const std::unique_ptr<val_t> primary = args->optarg(scope, "primary_replica_tag");
      const std::unique_ptr<val_t> nonvoting = args->optarg(scope, "nonvoting_replica_tags");
      const std::unique_ptr<val_t> replicas = required_optarg(this, scope, *args, "replicas");
      // The two tag options may be null pointers here, while `replicas` cannot be, since
      // required_optarg has already thrown in that case. The values stay owned by the locals above
      // during the call.
      read_replica_optargs(replicas.get(), nonvoting.get(), primary.get(), &params);
      run_admin_op(this, true, [&](admin_err_t *error) {
        return table_name.has_value()
                   ? cluster->table_reconfigure(user, db, *table_name, params, dry_run, interruptor, &result, error)
                   : cluster->db_reconfigure(user, db, params, dry_run, interruptor, &result, error);
      });
    } else {
      const emergency_repair_mode_t mode = repair_mode_from(*repair);
      // An option counts as present even when its value is null, because only the pointer is
      // tested. `dry_run` is not in the list and stays allowed with a repair.
      for (const char *option : {"nonvoting_replica_tags", "primary_replica_tag", "replicas", "shards"}) {
        rcheck_target(this, args->optarg(scope, option) == nullptr, base_exc_t::QUERY_LOGIC,
                      "In emergency repair mode, you can't specify shards, replicas, etc.");
      }
      // This must hold before the lambda below dereferences table_name, which is empty for a
      // database.
      rcheck_target(this, table_name.has_value(), base_exc_t::QUERY_LOGIC,
                    "Can't emergency repair an entire database at once; instead you should run `reconfigure()` on "
                    "each table individually.");
      run_admin_op(this, true, [&](admin_err_t *error) {
        return cluster->table_emergency_repair(user, db, *table_name, mode, dry_run, interruptor, &result, error);
      });
    }
    return std::make_unique<val_t>(result, backtrace());
  }
};

// Takes no options and has no timeout of its own, so only the query's interruptor is handed to the
// cluster interface.
class rebalance_term_t : public table_or_db_meta_term_t {
 public:
  rebalance_term_t(compile_scope_t *scope, const raw_term_t &term)
      : table_or_db_meta_term_t(scope, term, optargspec_t({})) {}
  const char *name() const override { return "rebalance"; }

 private:
  std::unique_ptr<val_t> eval_on_table_or_db(eval_scope_t *scope, eval_args_t *, eval_flags_t,
                                             const counted_t<const db_t> &db,
                                             const std::optional<name_string_t> &table_name) const override {
    quql_cluster_interface_t *const cluster = cluster_of(this, scope->env);
    datum_t result;
    // The lambda captures `result` by reference and the interface fills it in; the value is
    // wrapped only after run_admin_op has returned normally.
    run_admin_op(this, true, [&](admin_err_t *error) {
      return table_name.has_value() ? cluster->table_rebalance(scope->env->user_context, db, *table_name,
                                                               scope->env->interruptor, &result, error)
                                    : cluster->db_rebalance(scope->env->user_context, db, scope->env->interruptor,
                                                            &result, error);
    });
    return std::make_unique<val_t>(result, backtrace());
  }
};

}  // namespace

// The term classes are in an unnamed namespace, so other source files can construct them only
// through these functions.
counted_t<const term_t> make_wait_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const wait_term_t>(scope, term);
}
counted_t<const term_t> make_reconfigure_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const reconfigure_term_t>(scope, term);
}
counted_t<const term_t> make_rebalance_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const rebalance_term_t>(scope, term);
}

}  // namespace ql
