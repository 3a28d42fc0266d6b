#pragma once
// Rows whose functions take as long as a field of theirs says: an index and a replacement function that count a range
// of n numbers, which a row whose n is huge never finishes, so that only the write's interruptor stops it (the count
// checks it every thousand numbers). For the tests of writes interrupted while such a function runs.

#include <string>
#include <vector>

#include "query/datum_test_util.hpp"
#include "query/func_term.hpp"
#include "query/minidriver.hpp"
#include "query/sindex_definition.hpp"
#include "shard/protocol.hpp"
#include "store/btree_store.hpp"
#include "store/store_exec_test_util.hpp"

namespace shard_store_test {

// More numbers than any test waits for.
constexpr double NEVER_COUNTED = 1e15;

// {"id": id, "n": n}.
inline ql::datum_t counting_row(const std::string &id, double n) {
  return test_support::parse_json("{\"id\":\"" + id + "\",\"n\":" + std::to_string(n) + "}");
}

// r.range(row("n")).count() of the function's variable.
inline ql::built_term_t count_of_n(ql::term_builder_t *r) {
  return ql::built_term_t(r, Term::RANGE, r->var(1).get_field("n")).count();
}

// An index of every row under the count of its n.
inline sindex_definition_t counting_index() {
  ql::term_builder_t r(ql::backtrace_id_t::empty());
  sindex_definition_t definition;
  definition.func = ql::wire_func_t(ql::compile_builtin_func(r.fun(1, count_of_n(&r)).root_term()));
  definition.func_version = quql_version_t::LATEST;
  definition.multi = sindex_multi_bool_t::SINGLE;
  return definition;
}

inline write_t batched_insert_rows(std::vector<ql::datum_t> rows) {
  return write_t(batched_insert_t(std::move(rows), "id", conflict_behavior_t::REPLACE, std::nullopt,
                                  ql::configured_limits_t(), auth::user_context_t(), return_changes_t::NO),
                 durability_choice_t::DEFAULT, ql::profile_flag_t::DONT_PROFILE, ql::configured_limits_t());
}

// Each row given the count of its n as "c".
inline write_t counting_replace(const std::vector<std::string> &ids) {
  std::vector<store_key_t> keys;
  for (const std::string &id : ids) keys.push_back(row_key(id));
  ql::term_builder_t r(ql::backtrace_id_t::empty());
  const ql::built_term_t counted(&r, Term::MAKE_OBJ, r.optarg("c", count_of_n(&r)));
  const auto func = ql::compile_builtin_func(r.fun(1, r.var(1).merge(counted)).root_term());
  return write_t(batched_replace_t(std::move(keys), "id", func, global_optargs_t(), auth::user_context_t(),
                                   return_changes_t::NO),
                 durability_choice_t::DEFAULT, ql::profile_flag_t::DONT_PROFILE, ql::configured_limits_t());
}

// The keys the store's writes have descended to so far, on this thread: a row's functions run once it has.
inline int64_t keys_reached(store_t *store) { return store->btree->stats.pm_total_keys_set.get(); }

}  // namespace shard_store_test
