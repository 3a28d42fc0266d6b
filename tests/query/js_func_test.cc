// JavaScript functions: their texts and determinism, the answers of the runner turned into values, a crashed worker,
// and the call in an environment that cannot reach a worker.

#include "query/js_func.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/eval_test_util.hpp"
#include "query/js_test_util.hpp"
#include "support/captured_log.hpp"

namespace {
namespace js_func_test {

using ql::base_exc_t;

TEST(JsFunc, TextsAndDeterminism) {
  const ql::js_func_t f("function (x) { return x; }", 5000, ql::backtrace_id_t(2));
  EXPECT_EQ("javascript timeout=5000ms, source=function (x) { return x; }", f.print_source());
  EXPECT_EQ("r.js(function (x) { return x; })", f.print_as_js());
  EXPECT_FALSE(f.arity().has_value());
  EXPECT_EQ(ql::deterministic_t::no, f.is_deterministic());
  EXPECT_FALSE(f.is_simple_selector());
}

TEST(JsFunc, AnswersOfTheRunner) {
  const ql::js_func_t f("src", 250, ql::backtrace_id_t(6));
  const std::vector<ql::datum_t> args = {test_support::parse_json("1"), test_support::parse_json("2")};

  test_support::scripted_js_pool_t datum(test_support::parse_json("[3]"));
  const std::unique_ptr<ql::val_t> value = f.call_on_runner(test_support::connected_runner(&datum).get(), args);
  EXPECT_EQ("src 250 2", datum.asked);
  EXPECT_EQ("[3]", test_support::to_json(value->as_datum()));
  EXPECT_EQ(6u, value->backtrace().get());

  // A function handle: a new JavaScript function of the same source and time-out.
  test_support::scripted_js_pool_t handle(ql::js_id_t(12));
  const counted_t<const ql::func_t> made =
      f.call_on_runner(test_support::connected_runner(&handle).get(), args)->as_func();
  const auto &js = dynamic_cast<const ql::js_func_t &>(*made);
  EXPECT_EQ("src", js.get_source());
  EXPECT_EQ(250u, js.get_timeout_ms());
  EXPECT_EQ(6u, js.backtrace().get());

  struct {
    test_support::scripted_js_pool_t pool;
    base_exc_t::type_t type;
    const char *message;
  } failures[] = {
      {test_support::scripted_js_pool_t(std::string("SyntaxError: Unexpected token")), base_exc_t::QUERY_LOGIC,
       "SyntaxError: Unexpected token"},
      {test_support::scripted_js_pool_t(ql::datum_t(), true), base_exc_t::INTERNAL,
       "Javascript query `src` caused a crash in a worker process."},
  };
  for (auto &c : failures) {
    try {
      f.call_on_runner(test_support::connected_runner(&c.pool).get(), args);
      ADD_FAILURE() << "no error";
    } catch (const ql::exc_t &e) {
      EXPECT_EQ(c.type, e.get_type());
      EXPECT_EQ(c.message, std::string(e.what()));
      EXPECT_EQ(6u, e.backtrace().get());
    }
  }
}

// Without a server context there is no worker to run JavaScript: the query fails, the server goes on.
TEST(JsFunc, NoWorkerWithoutAContext) {
  test_support::captured_log_t log;
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  const struct {
    const char *source;
    const char *failed_check;
  } cases[] = {{"1", "qmo_ctx_ != 0"}, {"", "!js_source.empty()"}};
  for (const auto &c : cases) {
    const ql::js_func_t f(c.source, 10, ql::backtrace_id_t(1));
    try {
      f.call(env.get(), test_support::parse_json("1"));
      ADD_FAILURE() << "no error";
    } catch (const ql::exc_t &e) {
      EXPECT_EQ(base_exc_t::INTERNAL, e.get_type());
      EXPECT_EQ(0u, std::string(e.what()).find(std::string("SANITY CHECK FAILED: [") + c.failed_check + "]"))
          << e.what();
    }
  }
}

}  // namespace js_func_test
}  // namespace
