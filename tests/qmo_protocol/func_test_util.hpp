#pragma once
// Functions for tests of what holds and calls functions: one that answers with a datum, counting its calls and
// showing the environment it was called in, and one that fails with a query error.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "containers/counted.hpp"
#include "qmo_protocol/error.hpp"
#include "qmo_protocol/func.hpp"
#include "qmo_protocol/val.hpp"

namespace test_support {

class fake_func_t : public ql::func_t {
 public:
  // `body` computes the answer in the environment of the call.
  explicit fake_func_t(std::function<ql::datum_t(ql::env_t *)> body, int *calls = nullptr)
      : ql::func_t(ql::backtrace_id_t::empty()), body_(std::move(body)), calls_(calls) {}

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
