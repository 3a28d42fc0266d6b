#pragma once
// JavaScript functions: a source text that the worker processes evaluate to a function, called on datums within a
// time-out. Never deterministic. Also the conversion of what the worker answers into a value of the query.

#include <stdint.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "query/func.hpp"
#include "query/js_runner.hpp"

namespace ql {

class js_func_t : public func_t {
 public:
  js_func_t(std::string js_source, uint64_t timeout_ms, backtrace_id_t bt);

  using func_t::call;
  std::unique_ptr<val_t> call(env_t *env, const std::vector<datum_t> &args, eval_flags_t flags) const override;
  // The call on that runner: a crash of the worker is an internal error naming the source.
  std::unique_ptr<val_t> call_on_runner(js_runner_t *runner, const std::vector<datum_t> &args) const;

  std::optional<size_t> arity() const override { return std::nullopt; }
  deterministic_t is_deterministic() const override { return deterministic_t::no; }
  // "javascript timeout=5000ms, source=..."
  std::string print_source() const override;
  // "r.js(...)"
  std::string print_as_js() const override;
  void visit(func_visitor_t *visitor) const override { visitor->on_js_func(this); }
  bool filter_test(env_t *env, datum_t row) const override;

  const std::string &get_source() const { return js_source_; }
  uint64_t get_timeout_ms() const { return timeout_ms_; }

 private:
  std::string js_source_;
  uint64_t timeout_ms_;
};

// Turns one answer of the runner into a value at the parent's position: a datum into a DATUM value, a function
// handle into a FUNCTION value of a new JavaScript function of the same source and time-out, an error text into a
// logic error of that text.
class js_result_converter_t {
 public:
  js_result_converter_t(std::string js_source, uint64_t timeout_ms, const bt_rcheckable_t *parent)
      : js_source_(std::move(js_source)), timeout_ms_(timeout_ms), parent_(parent) {}

  std::unique_ptr<val_t> convert(const js_result_t &result) const;

 private:
  std::string js_source_;
  uint64_t timeout_ms_;
  const bt_rcheckable_t *parent_;
};

}  // namespace ql
