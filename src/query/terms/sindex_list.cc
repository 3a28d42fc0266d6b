// The INDEX_LIST, INDEX_STATUS and INDEX_WAIT terms: what the cluster lists of a table's indexes.

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "core/timing.hpp"
#include "datum/configured_limits.hpp"
#include "datum/datum_builder.hpp"
#include "query/cluster_interface.hpp"
#include "query/env.hpp"
#include "query/eval_scope.hpp"
#include "query/table.hpp"
#include "query/terms/db_table.hpp"
#include "query/terms/sindex.hpp"
#include "query/terms/sindex_report.hpp"
#include "query/val.hpp"

namespace ql {

namespace {

// Answers three queries about a table's indexes from one kind of listing, a map from index name to
// definition and build status. Each term evaluates its table, fetches the map through list_indexes
// and turns the entries into an array. Listing the names takes the keys alone; the status and wait
// terms also filter by the requested names and fail on a name that is not there. Waiting repeats
// the listing, with growing pauses, until no reported index is still being built.
typedef std::map<std::string, std::pair<sindex_definition_t, sindex_status_t>> index_map_t;

// The first wait of index wait between two listings, and the longest; each wait doubles the one before.
constexpr int64_t FIRST_WAIT_MS = 50;
// The waits run 50, 100, 200, 400, 800, 1600, 3200, 6400 and then 10000 ms, since doubling 6400
// would pass this cap.
constexpr int64_t LONGEST_WAIT_MS = 10000;

// The cluster fills the map through a pointer, and its result and error go back through
// run_admin_op, which is given the term to report against.
index_map_t list_indexes(const bt_rcheckable_t *term, env_t *env, const table_t &table) {
  quql_cluster_interface_t *const cluster = cluster_of(term, env);
  index_map_t indexes;
  run_admin_op(term, true, [&](admin_err_t *error) {
    return cluster->sindex_list(env->user_context, table.db, table_name_of(table), env->interruptor, error, &indexes);
  });
  return indexes;
}

// The names of arguments 1 on.
std::set<std::string> requested_names(eval_scope_t *scope, eval_args_t *args) {
  // Being a set, it holds a name given twice only once. An empty set means that no names were
  // given, which the callers take as a request for all indexes.
  std::set<std::string> names;
  for (size_t i = 1; i < args->num_args(); ++i) names.insert(args->arg(scope, i)->as_str().to_std());
  return names;
}

// Names only the first missing index in set order. The conditional on the name keeps begin() of an
// empty set from being dereferenced when nothing is missing.
void check_found(const bt_rcheckable_t *term, const table_t &table, const std::set<std::string> &missing) {
  rcheck_target(term, missing.empty(), base_exc_t::OP_FAILED, "Index `%s` was not found on table `%s`.",
                missing.empty() ? "" : missing.begin()->c_str(), table.display_name().c_str());
}

class sindex_list_term_t : public op_term_t {
 public:
  sindex_list_term_t(compile_scope_t *scope, const raw_term_t &term)
      : op_term_t(scope, term, argspec_t(1), optargspec_t({})) {}
  const char *name() const override { return "sindex_list"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    const counted_t<table_t> table = args->arg(scope, 0)->as_table();
    array_builder_t names(configured_limits_t::unlimited);
    // The map iterates by key, which gives the names their order.
    for (const auto &index : list_indexes(this, scope->env, *table)) names.add(datum_t(index.first));
    return std::make_unique<val_t>(std::move(names).to_datum(), backtrace());
  }
};

class sindex_status_term_t : public op_term_t {
 public:
  sindex_status_term_t(compile_scope_t *scope, const raw_term_t &term)
      : op_term_t(scope, term, argspec_t(1, -1), optargspec_t({})) {}
  const char *name() const override { return "sindex_status"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    const counted_t<table_t> table = args->arg(scope, 0)->as_table();
    const std::set<std::string> requested = requested_names(scope, args);
    // A second copy is needed because `requested` must stay whole for the filter. With a and c
    // requested and a and b present, a is reported, b is skipped and c remains to be named in the
    // error.
    std::set<std::string> remaining = requested;
    array_builder_t statuses(configured_limits_t::unlimited);
    for (const auto &[index_name, index] : list_indexes(this, scope->env, *table)) {
      if (!requested.empty() && requested.count(index_name) == 0) continue;
      remaining.erase(index_name);
      statuses.add(index_status_to_datum(index_name, index.first, index.second));
    }
    check_found(this, *table, remaining);
    return std::make_unique<val_t>(std::move(statuses).to_datum(), backtrace());
  }
};

class sindex_wait_term_t : public op_term_t {
 public:
  sindex_wait_term_t(compile_scope_t *scope, const raw_term_t &term)
      : op_term_t(scope, term, argspec_t(1, -1), optargspec_t({})) {}
  const char *name() const override { return "sindex_wait"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    const counted_t<table_t> table = args->arg(scope, 0)->as_table();
    const std::set<std::string> requested = requested_names(scope, args);
    for (int64_t wait_ms = FIRST_WAIT_MS;; wait_ms = std::min(2 * wait_ms, LONGEST_WAIT_MS)) {
      // Listed afresh in each round: a requested index dropped during the wait fails the check
      // below, and when no names are given, one created meanwhile is waited for too.
      const index_map_t indexes = list_indexes(this, scope->env, *table);
      std::set<std::string> missing;
      for (const std::string &index_name : requested) {
        if (indexes.count(index_name) == 0) missing.insert(index_name);
      }
      check_found(this, *table, missing);
      array_builder_t statuses(configured_limits_t::unlimited);
      // Stays true when there is nothing to report, so waiting on a table without indexes returns
      // an empty array at once.
      bool all_ready = true;
      for (const auto &[index_name, index] : indexes) {
        if (!requested.empty() && requested.count(index_name) == 0) continue;
        if (index.second.ready) {
          statuses.add(index_status_to_datum(index_name, index.first, index.second));
        } else {
          // The statuses gathered in this round are now incomplete; they are discarded and built
          // again from the next listing.
          all_ready = false;
        }
      }
      if (all_ready) return std::make_unique<val_t>(std::move(statuses).to_datum(), backtrace());
      // The interruptor is passed along so that a query waiting on a long build can still be
      // stopped.
      sleep_interruptible(wait_ms, scope->env->interruptor);
    }
  }
};

}  // namespace

counted_t<const term_t> make_sindex_list_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const sindex_list_term_t>(scope, term);
}
counted_t<const term_t> make_sindex_status_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const sindex_status_term_t>(scope, term);
}
counted_t<const term_t> make_sindex_wait_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const sindex_wait_term_t>(scope, term);
}

}  // namespace ql
