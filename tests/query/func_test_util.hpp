#pragma once
// Functions for tests of what holds and calls functions: a base for functions whose calls a test writes itself,
// one that answers with a datum, counting its calls and showing the environment it was called in, and one that
// fails with a query error.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/containers/counted.hpp"
#include "datum/error.hpp"
#include "query/func.hpp"
#include "query/val.hpp"

namespace test_support {

// A function of no particular kind whose call the test writes: any number of arguments, deterministic, filtering by
// the truth of its value; it cannot be visited, since it is neither of the kinds a visitor knows.
class test_func_t : public ql::func_t {
 public:
  explicit test_func_t(ql::backtrace_id_t bt) : ql::func_t(bt) {}

  std::optional<size_t> arity() const override { return std::nullopt; }
  ql::deterministic_t is_deterministic() const override { return ql::deterministic_t::always; }
  std::string print_source() const override { return "test function"; }
  std::string print_as_js() const override { return "test function"; }
  void visit(ql::func_visitor_t *) const override { ADD_FAILURE() << "a test function was visited"; }
  bool filter_test(ql::env_t *env, ql::datum_t row) const override {
    return call(env, std::move(row), ql::NO_FLAGS)->as_bool();
  }
};

class fake_func_t : public test_func_t {
 public:
  // `body` computes the answer in the environment of the call.
  explicit fake_func_t(std::function<ql::datum_t(ql::env_t *)> body, int *calls = nullptr)
      : test_func_t(ql::backtrace_id_t::empty()), body_(std::move(body)), calls_(calls) {}

  std::unique_ptr<ql::val_t> call(ql::env_t *env, const std::vector<ql::datum_t> &args,
                                  ql::eval_flags_t flags) const override {
    EXPECT_TRUE(args.empty());
    EXPECT_EQ(ql::NO_FLAGS, flags);
    if (calls_ != nullptr)
      ++*calls_;
    return std::make_unique<ql::val_t>(body_(env), backtrace());
  }

 private:
  std::function<ql::datum_t(ql::env_t *)> body_;
  int *calls_;
};

// A function that answers with the datum.
inline counted_t<const ql::func_t> returning(ql::datum_t value, int *calls = nullptr) {
  return make_counted<fake_func_t>([value](ql::env_t *) { return value; }, calls);
}

// A function that fails with a logic error of that text.
inline counted_t<const ql::func_t> failing(const std::string &message, int *calls = nullptr) {
  return make_counted<fake_func_t>(
      [message](ql::env_t *) -> ql::datum_t {
        ql::raise_exc(ql::base_exc_t::QUERY_LOGIC, "", __FILE__, __LINE__, message);
      },
      calls);
}

}  // namespace test_support
