// The runner of an environment lets its job go once the job has lost its worker, after an answer or a throw, so
// that the next use connects anew; a job that keeps its worker stays.

#include "query/js_runner.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {
namespace js_runner_test {

// A job that loses its worker on the source "lose" (answering) or "throw" (throwing).
class losing_job_t : public ql::js_job_t {
 public:
  ql::js_result_t call(const std::string &source, const std::vector<ql::datum_t> &,
                       const ql::js_req_config_t &config) override {
    return eval(source, config);
  }
  ql::js_result_t eval(const std::string &source, const ql::js_req_config_t &) override {
    if (source == "lose" || source == "throw")
      usable_ = false;
    if (source == "throw")
      throw ql::extproc_worker_exc_t("worker exited");
    return ql::datum_t(1.0);
  }
  bool usable() const override { return usable_; }

 private:
  bool usable_ = true;
};

class losing_source_t : public js_job_source_t {
 public:
  std::unique_ptr<ql::js_job_t> spawn_js_job(const signal_t *, const ql::configured_limits_t &,
                                             const std::string &) override {
    ++spawned;
    return std::make_unique<losing_job_t>();
  }
  extproc_pool_t *http_pool() override { return nullptr; }
  int spawned = 0;
};

TEST(JsRunner, AJobThatLostItsWorkerIsLetGo) {
  losing_source_t source;
  ql::js_runner_t runner;
  const ql::js_req_config_t config{100};
  runner.begin(&source, nullptr, ql::configured_limits_t(), "");
  EXPECT_EQ(ql::js_result_t(ql::datum_t(1.0)), runner.eval("keep", config));
  EXPECT_TRUE(runner.connected());
  EXPECT_EQ(ql::js_result_t(ql::datum_t(1.0)), runner.call("lose", {}, config));
  EXPECT_FALSE(runner.connected());

  runner.begin(&source, nullptr, ql::configured_limits_t(), "");
  EXPECT_THROW(runner.eval("throw", config), ql::extproc_worker_exc_t);
  EXPECT_FALSE(runner.connected());
  EXPECT_EQ(2, source.spawned);
}

}  // namespace js_runner_test
}  // namespace
