#pragma once
// A query handler for the tests of the driver port whose behaviour the test picks per token: answer at once (the
// token as a number, or the server info), block until released, fail with an exception that is not a query error.
// It keeps a log of what happened, and every entry wakes the test's waits.

#include <gtest/gtest.h>
#include <stdint.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/wait_any.hpp"
#include "core/timing.hpp"
#include "datum/datum.hpp"
#include "query/ql2.pb.h"
#include "query/query_handler.hpp"
#include "query/query_params.hpp"
#include "query/response.hpp"

namespace driver_test {

class scripted_handler_t : public query_handler_t {
 public:
  void run_query(query_params_t *query, ql::response_t *response, const signal_t *interruptor) override {
    const int64_t token = query->token;
    note("start " + std::to_string(token));
    if (failing.count(token) != 0) {
      note("fail " + std::to_string(token));
      throw std::runtime_error("boom");
    }
    if (blocking.count(token) != 0) {
      try {
        wait_interruptible(&release, interruptor);
      } catch (const interrupted_exc_t &) {
        note("interrupted " + std::to_string(token));
        throw;
      }
    }
    if (query->type == Query::SERVER_INFO) {
      response->set_type(Response::SERVER_INFO);
      response->set_data(ql::datum_t("info"));
    } else {
      response->set_type(Response::SUCCESS_ATOM);
      response->set_data(ql::datum_t(static_cast<double>(token)));
    }
    note("end " + std::to_string(token));
  }

  bool logged(const std::string &entry) const { return std::find(log.begin(), log.end(), entry) != log.end(); }
  // Waits (a minute at most) until the predicate holds; false when it never did.
  bool wait_for(const std::function<bool()> &done, int64_t limit_ms = 60000) {
    signal_timer_t give_up(limit_ms);
    while (!done()) {
      try {
        wait_interruptible(changes.back().get(), &give_up);
      } catch (const interrupted_exc_t &) {
        return false;
      }
    }
    return true;
  }
  bool wait_for_entry(const std::string &entry) {
    return wait_for([&]() { return logged(entry); });
  }

  std::set<int64_t> blocking;
  std::set<int64_t> failing;
  cond_t release;
  std::vector<std::string> log;

 private:
  void note(const std::string &entry) {
    log.push_back(entry);
    // A waiter may still be subscribed to the pulsed signal: every signal stays until the handler goes.
    changes.push_back(std::make_unique<cond_t>());
    changes[changes.size() - 2]->pulse();
  }

  std::vector<std::unique_ptr<cond_t>> changes = make_first_change();
  static std::vector<std::unique_ptr<cond_t>> make_first_change() {
    std::vector<std::unique_ptr<cond_t>> first;
    first.push_back(std::make_unique<cond_t>());
    return first;
  }
};

}  // namespace driver_test
