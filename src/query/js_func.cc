/*
 * Calls a JavaScript function through the environment's runner and turns the answer into a query
 * value. The path runs from call, which fetches the runner, to call_on_runner, which makes the
 * exchange, to js_result_converter_t, which may build a further js_func_t. A datum_exc_t from any
 * of these steps is rethrown as an exc_t that carries this function's back-trace.
 */
#include "query/js_func.hpp"

#include <utility>

#include "base/containers/printf_buffer.hpp"
#include "query/env.hpp"
#include "query/val.hpp"

namespace ql {

js_func_t::js_func_t(std::string js_source, uint64_t timeout_ms, backtrace_id_t bt)
    : func_t(bt), js_source_(std::move(js_source)), timeout_ms_(timeout_ms) {}

std::unique_ptr<val_t> js_func_t::call(env_t *env, const std::vector<datum_t> &args, eval_flags_t) const {
  const std::string &js_source = js_source_;
  r_sanity_check(!js_source.empty());
  js_runner_t *runner;
  try {
    runner = env->connected_js_runner();
  } catch (const datum_exc_t &e) {
    throw exc_t(e, backtrace());
  }
  return call_on_runner(runner, args);
}

std::unique_ptr<val_t> js_func_t::call_on_runner(js_runner_t *runner, const std::vector<datum_t> &args) const {
  try {
    js_result_t result;
    try {
      result = runner->call(js_source_, args, js_runner_t::req_config_t{timeout_ms_});
    } catch (const extproc_worker_exc_t &) {
      rfail_target(this, base_exc_t::INTERNAL, "Javascript query `%s` caused a crash in a worker process.",
                   js_source_.c_str());
    }
    return js_result_converter_t(js_source_, timeout_ms_, this).convert(result);
  } catch (const datum_exc_t &e) {
    throw exc_t(e, backtrace());
  }
}

std::string js_func_t::print_source() const {
  // The source is appended after formatting, so a percent sign in it is left alone.
  return strprintf("javascript timeout=%llums, source=", static_cast<unsigned long long>(timeout_ms_)) + js_source_;
}

std::string js_func_t::print_as_js() const { return "r.js(" + js_source_ + ")"; }

bool js_func_t::filter_test(env_t *env, datum_t row) const {
  // A JavaScript error throws inside call, so it is not taken for a row that fails the test.
  return call(env, std::move(row), NO_FLAGS)->as_datum().as_bool();
}

std::unique_ptr<val_t> js_result_converter_t::convert(const js_result_t &result) const {
  if (const datum_t *d = std::get_if<datum_t>(&result)) {
    return std::make_unique<val_t>(*d, parent_->backtrace());
  }
  if (std::holds_alternative<js_id_t>(result)) {
    // The function id in the answer is not kept. The new function holds the source text, and a
    // later call sends that text again.
    return std::make_unique<val_t>(
        counted_t<const func_t>(make_counted<const js_func_t>(js_source_, timeout_ms_, parent_->backtrace())),
        parent_->backtrace());
  }
  // Of the three kinds of answer the error text is left here; throw_exc does not return.
  parent_->throw_exc(base_exc_t::QUERY_LOGIC, "", __FILE__, __LINE__, std::get<std::string>(result));
}

}  // namespace ql
