#pragma once
// What the tests of transforms share: functions written as query terms or computed here, environments with chosen limits and batch
// options, group maps written and read as short texts, and transforms run on them.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "auth/user_context.hpp"
#include "query/datum_test_util.hpp"
#include "query/env.hpp"
#include "query/eval_test_util.hpp"
#include "query/func.hpp"
#include "query/func_builders.hpp"
#include "query/func_test_util.hpp"
#include "query/transform.hpp"
#include "query/val.hpp"

namespace test_support {

// The function that a query's FUNC term evaluates to, with the query kept alive.
struct term_func_t {
  explicit term_func_t(const std::string &func_term) : query(func_term) {
    EXPECT_TRUE(query.root.has()) << func_term << ": " << query.error.message;
    const std::unique_ptr<ql::env_t> env = minimal_env();
    ql::eval_scope_t scope(env.get(), ql::var_scope_t());
    func = query.root->eval(&scope)->as_func();
  }

  compiled_query_t query;
  counted_t<const ql::func_t> func;
};

// A function of one row computed here, at position 5; what the body raises propagates as it is.
class computed_func_t : public test_func_t {
 public:
  explicit computed_func_t(std::function<ql::datum_t(const ql::datum_t &)> body)
      : test_func_t(ql::backtrace_id_t(5)), body_(std::move(body)) {}

  using ql::func_t::call;
  std::unique_ptr<ql::val_t> call(ql::env_t *, const std::vector<ql::datum_t> &args,
                                  ql::eval_flags_t flags) const override {
    EXPECT_EQ(1u, args.size());
    EXPECT_EQ(ql::NO_FLAGS, flags);
    return std::make_unique<ql::val_t>(body_(args.at(0)), backtrace());
  }

 private:
  std::function<ql::datum_t(const ql::datum_t &)> body_;
};

inline counted_t<const ql::func_t> computed(std::function<ql::datum_t(const ql::datum_t &)> body) {
  return make_counted<computed_func_t>(std::move(body));
}

// The row's field, a missing one failing with NON_EXISTENCE.
inline counted_t<const ql::func_t> field_of(const std::string &name) {
  return computed([name](const ql::datum_t &row) { return row.get_field(name.c_str()); });
}

// A client query's environment whose options are these constants.
inline std::unique_ptr<ql::env_t> env_with_options(const std::vector<std::pair<std::string, std::string>> &options) {
  global_optargs_t optargs;
  for (const auto &option : options) {
    const ql::datum_t value = parse_json(option.second);
    optargs.add(option.first, [value] { return ql::make_constant_func(value, ql::backtrace_id_t::empty()); });
  }
  return std::make_unique<ql::env_t>(
      nullptr, ql::return_empty_normal_batches_t::NO, nullptr,
      ql::portable_env_t(std::move(optargs), auth::user_context_t(auth::username_t("admin"), false)), nullptr);
}

// Writes a group map as "key: rows; key: rows", the unset key as "-", e.g. "-: [1,2]; 3: [{\"a\":3}]".
inline std::string describe(const ql::group_map_t &groups) {
  std::string out;
  for (const auto &group : groups) {
    if (!out.empty()) out += "; ";
    out += group.first.has() ? to_json(group.first) : "-";
    out += ": ";
    std::vector<ql::datum_t> rows = group.second;
    out += to_json(ql::datum_t(std::move(rows), ql::configured_limits_t::unlimited));
  }
  return out;
}

// The group map of ungrouped rows, given as a JSON array.
inline ql::group_map_t ungrouped(const std::string &rows) {
  ql::group_map_t groups;
  const ql::datum_t array = parse_json(rows);
  std::vector<ql::datum_t> &entry = groups[ql::datum_t()];
  for (size_t i = 0; i < array.arr_size(); ++i) entry.push_back(array.get(i));
  return groups;
}

// A group map from pairs of key ("-" for the unset key) and rows, both JSON.
inline ql::group_map_t grouped(const std::vector<std::pair<std::string, std::string>> &entries) {
  ql::group_map_t groups;
  for (const auto &entry : entries) {
    const ql::datum_t key = entry.first == "-" ? ql::datum_t() : parse_json(entry.first);
    groups[key] = ungrouped(entry.second).begin()->second;
  }
  return groups;
}

// A secondary-index callback that answers these values, one per call, and fails the test when asked once more.
inline ql::sindex_val_t sindex_values(std::vector<ql::datum_t> values) {
  auto left = std::make_shared<std::vector<ql::datum_t>>(std::move(values));
  auto next = std::make_shared<size_t>(0);
  return [left, next]() -> ql::datum_t {
    if (*next == left->size()) {
      ADD_FAILURE() << "the index value was asked for more often than there are rows";
      return ql::datum_t();
    }
    return (*left)[(*next)++];
  };
}

// A callback for reads that do not go through a secondary index.
inline ql::sindex_val_t no_sindex() {
  return [] { return ql::datum_t(); };
}

}  // namespace test_support
