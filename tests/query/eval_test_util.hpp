#pragma once
// Test helpers for compiled terms: a client query's term stored, walked and compiled as the query cache does it,
// then evaluated in an environment, with the answer or the error written out (the error's back-trace as the client
// would see it), or with the profile of the evaluation written out.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "datum/profile.hpp"
#include "query/compile_scope.hpp"
#include "query/datum_test_util.hpp"
#include "query/env.hpp"
#include "query/eval_scope.hpp"
#include "query/term_registry.hpp"
#include "query/term_test_util.hpp"
#include "query/val.hpp"

namespace test_support {

struct outcome_t {
  // The datum answered, as JSON; empty after an error.
  std::string result;
  ql::base_exc_t::type_t type = ql::base_exc_t::QUERY_LOGIC;
  std::string message;
  // The error's back-trace, as JSON.
  std::string backtrace;
};

// A START query of the term, compiled (`compiled` false: the compile error is the outcome) and evaluated.
struct compiled_query_t {
  explicit compiled_query_t(const std::string &term) : storage(make_query("[1," + term + "]")) {
    storage->preprocess();
    try {
      ql::compile_scope_t scope;
      root = ql::compile_term_tree(&scope, storage->root_term());
    } catch (const ql::exc_t &e) {
      error = failure(e);
    }
  }

  outcome_t failure(const ql::exc_t &e) const {
    outcome_t out;
    out.type = e.get_type();
    out.message = e.what();
    const ql::term_storage_t &stored = *storage;
    out.backtrace = to_json(stored.backtrace_frames().backtrace_datum(e.backtrace(), e.dummy_frames()));
    return out;
  }

  outcome_t run(ql::env_t *env) const {
    if (!root.has()) {
      return error;
    }
    try {
      ql::eval_scope_t scope(env, ql::var_scope_t());
      outcome_t out;
      out.result = to_json(root->eval(&scope)->as_datum());
      return out;
    } catch (const ql::exc_t &e) {
      return failure(e);
    }
  }

  std::unique_ptr<ql::json_term_storage_t> storage;
  counted_t<const ql::term_t> root;
  outcome_t error;
};

// An environment of storage code: no context, no global optional arguments.
inline std::unique_ptr<ql::env_t> minimal_env() {
  return std::make_unique<ql::env_t>(nullptr, ql::return_empty_normal_batches_t::NO, quql_version_t::LATEST);
}

inline outcome_t run_query(const std::string &term) {
  const std::unique_ptr<ql::env_t> env = minimal_env();
  return compiled_query_t(term).run(env.get());
}

// The profile of evaluating the term once, which must succeed; inside a coroutine.
inline ql::datum_t profile_of(const std::string &term) {
  profile::trace_t trace;
  ql::env_t env(nullptr, ql::return_empty_normal_batches_t::NO, nullptr,
                ql::portable_env_t(global_optargs_t(), ql::user_context_without_rights()), &trace);
  EXPECT_EQ("", compiled_query_t(term).run(&env).message) << term;
  return trace.as_datum();
}

// A profile's tasks and samplers as "description{sub-task,...}", a sampler's count of samples after an "x".
inline std::string profile_tree(const ql::datum_t &tasks) {
  std::string out;
  for (size_t i = 0; i < tasks.arr_size(); ++i) {
    const ql::datum_t task = tasks.get(i);
    out += i == 0 ? "" : ",";
    const ql::datum_t description = task.get_field("description", ql::NOTHROW);
    out += description.has() ? description.as_str().to_std() : "?";
    const ql::datum_t samples = task.get_field("n_samples", ql::NOTHROW);
    if (samples.has()) {
      out += "x" + to_json(samples);
    }
    const ql::datum_t sub_tasks = task.get_field("sub_tasks", ql::NOTHROW);
    if (sub_tasks.has() && sub_tasks.arr_size() != 0) {
      out += "{" + profile_tree(sub_tasks) + "}";
    }
  }
  return out;
}

}  // namespace test_support
