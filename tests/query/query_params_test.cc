// Tests of a received query's parameters: what they read from the stored query, the connection slot they free, and
// the order a NOREPLY_WAIT keeps against the queries received before and after it.
#include "query/query_params.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/timing.hpp"
#include "query/ql2.pb.h"
#include "query/term_test_util.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace query_params_test {

// The cache pointer is only kept; no cache is needed.
ql::query_cache_t *const fake_cache = reinterpret_cast<ql::query_cache_t *>(0x40);

std::unique_ptr<query_params_t> receive(outstanding_query_ids_t *ids, const std::string &query, int64_t token = 1) {
  return std::make_unique<query_params_t>(token, fake_cache, ids, test_support::make_query(query));
}

TEST(QueryParamsTest, ReadsTheStoredQuery) {
  outstanding_query_ids_t ids;
  const auto params = receive(&ids, R"js([1, [1, 5], {"db": [14, ["x"]]}])js", -77);
  EXPECT_EQ(fake_cache, params->query_cache);
  EXPECT_EQ(-77, params->token);
  EXPECT_EQ(Query::START, params->type);
  EXPECT_FALSE(params->noreply);
  EXPECT_FALSE(params->profile);
  EXPECT_EQ(0, params->throttler.count());
  EXPECT_NE(nullptr, params->term_storage);

  struct case_t {
    const char *query;
    Query::QueryType type;
  };
  const std::vector<case_t> types = {
      {"[2]", Query::CONTINUE},
      {"[3]", Query::STOP},
      {"[4]", Query::NOREPLY_WAIT},
      {"[5]", Query::SERVER_INFO},
  };
  // Every received query takes the next id, whatever its type.
  uint64_t next_id = 1;
  for (const case_t &c : types) {
    const auto other = receive(&ids, c.query);
    EXPECT_EQ(c.type, other->type) << c.query;
    EXPECT_EQ(next_id++, other->query_id().value()) << c.query;
  }
  EXPECT_EQ(0u, params->query_id().value());
}

TEST(QueryParamsTest, FlagsAreSetOnlyByJsonTrue) {
  struct case_t {
    const char *optargs;
    bool noreply;
    bool profile;
  };
  const std::vector<case_t> cases = {
      {"{}", false, false},
      {R"js({"noreply": true})js", true, false},
      {R"js({"profile": true})js", false, true},
      {R"js({"noreply": [1, true], "profile": [1, true]})js", true, true},
      {R"js({"noreply": false, "profile": [1, false]})js", false, false},
      {R"js({"noreply": "true", "profile": 1})js", false, false},
      {R"js({"noreply": [1, "true"], "profile": [1, 1]})js", false, false},
      {R"js({"noreply": [2, [true]], "profile": [1, true, true]})js", false, false},
      {R"js({"noreply": null, "profile": {}})js", false, false},
  };
  for (const case_t &c : cases) {
    outstanding_query_ids_t ids;
    const auto params = receive(&ids, std::string("[1, [1, 0], ") + c.optargs + "]");
    EXPECT_EQ(c.noreply, params->noreply) << c.optargs;
    EXPECT_EQ(c.profile, params->profile) << c.optargs;
  }
}

TEST(QueryParamsTest, DestroyingTheParametersFreesTheSlot) {
  run_in_thread_pool(
      [] {
        new_semaphore_t slots(1);
        outstanding_query_ids_t ids;
        auto first = receive(&ids, "[1, [1, 0]]");
        first->throttler.init(&slots, 1);
        EXPECT_TRUE(first->throttler.acquisition_signal()->is_pulsed());
        // The second query of the connection waits for the slot until the first one's parameters are gone.
        auto second = receive(&ids, "[1, [1, 0]]");
        second->throttler.init(&slots, 1);
        EXPECT_FALSE(second->throttler.acquisition_signal()->is_pulsed());
        first.reset();
        EXPECT_TRUE(second->throttler.acquisition_signal()->is_pulsed());
        second.reset();
        EXPECT_EQ(0, slots.get_current());
      },
      1);
}

// A NOREPLY_WAIT received on the connection, waiting in a coroutine of its own for the queries before it.
struct noreply_wait_t {
  noreply_wait_t(outstanding_query_ids_t *ids, const signal_t *interruptor) : params(receive(ids, "[4]")) {
    coro_t::spawn_sometime([this, ids, interruptor] {
      try {
        ids->wait_for_older_queries(params->query_id(), interruptor);
        result = "done";
      } catch (const interrupted_exc_t &) {
        result = "interrupted";
      }
      finished.pulse();
    });
  }
  // Lets the queued coroutines run, then tells whether the wait has returned.
  bool returned() {
    for (int i = 0; i < 10; ++i) coro_t::yield();
    return finished.is_pulsed();
  }
  // Fails the test when the wait has not returned within a minute.
  void wait_returned() {
    signal_timer_t give_up(60000);
    try {
      wait_interruptible(&finished, &give_up);
    } catch (const interrupted_exc_t &) {
      ADD_FAILURE() << "the NOREPLY_WAIT did not return";
    }
  }
  std::unique_ptr<query_params_t> params;
  std::string result;
  cond_t finished;
};

TEST(QueryParamsTest, NoreplyWaitWaitsForEarlierNoreplyQueriesToFinish) {
  // Whichever of the two no-reply writes finishes first, the wait ends with the second.
  for (bool first_finishes_first : {true, false}) {
    SCOPED_TRACE(first_finishes_first ? "in order" : "out of order");
    run_in_thread_pool(
        [&] {
          outstanding_query_ids_t ids;
          cond_t never;
          auto write_1 = receive(&ids, R"js([1, [1, 0], {"noreply": true}])js");
          auto write_2 = receive(&ids, R"js([1, [1, 0], {"noreply": true}])js");
          noreply_wait_t wait(&ids, &never);
          // Taking the writes up releases nothing: no-reply queries hold their ids until they have finished.
          write_1->maybe_release_query_id();
          write_2->maybe_release_query_id();
          EXPECT_FALSE(wait.returned());
          (first_finishes_first ? write_1 : write_2).reset();
          EXPECT_FALSE(wait.returned());
          (first_finishes_first ? write_2 : write_1).reset();
          wait.wait_returned();
          EXPECT_EQ("done", wait.result);
        },
        1);
  }
}

TEST(QueryParamsTest, NoreplyWaitDoesNotWaitForOrdinaryQueriesToFinish) {
  run_in_thread_pool(
      [] {
        outstanding_query_ids_t ids;
        cond_t never;
        // A START, a CONTINUE and a STOP, each taken up (their ids released) but still running.
        std::vector<std::unique_ptr<query_params_t>> running;
        for (const char *query : {"[1, [1, 0]]", "[2]", "[3]"}) running.push_back(receive(&ids, query));
        noreply_wait_t wait(&ids, &never);
        EXPECT_FALSE(wait.returned());
        running[2]->maybe_release_query_id();
        running[0]->maybe_release_query_id();
        EXPECT_FALSE(wait.returned());
        running[1]->maybe_release_query_id();
        wait.wait_returned();
        EXPECT_EQ("done", wait.result);
        running.clear();
      },
      1);
}

TEST(QueryParamsTest, NoreplyWaitIgnoresLaterQueries) {
  run_in_thread_pool(
      [] {
        outstanding_query_ids_t ids;
        cond_t never;
        auto earlier = receive(&ids, R"js([1, [1, 0], {"noreply": true}])js");
        noreply_wait_t wait(&ids, &never);
        auto later_write = receive(&ids, R"js([1, [1, 0], {"noreply": true}])js");
        auto later_wait = std::make_unique<noreply_wait_t>(&ids, &never);
        earlier.reset();
        wait.wait_returned();
        EXPECT_EQ("done", wait.result);
        wait.params.reset();
        // The later wait still waits for the later write.
        EXPECT_FALSE(later_wait->returned());
        later_write.reset();
        later_wait->wait_returned();
      },
      1);
}

TEST(QueryParamsTest, NoreplyWaitWithNothingEarlierReturnsAtOnce) {
  run_in_thread_pool(
      [] {
        outstanding_query_ids_t ids;
        cond_t never;
        // Queries that were answered already hold no id.
        receive(&ids, "[5]");
        receive(&ids, R"js([1, [1, 0], {"noreply": true}])js");
        noreply_wait_t wait(&ids, &never);
        wait.wait_returned();
        EXPECT_EQ("done", wait.result);
        // An earlier NOREPLY_WAIT holds its id until its parameters are destroyed, after its response.
        noreply_wait_t again(&ids, &never);
        EXPECT_FALSE(again.returned());
        wait.params.reset();
        again.wait_returned();
        EXPECT_EQ("done", again.result);
      },
      1);
}

TEST(QueryParamsTest, NoreplyWaitIsInterruptible) {
  run_in_thread_pool(
      [] {
        outstanding_query_ids_t ids;
        cond_t interruptor;
        auto earlier = receive(&ids, R"js([1, [1, 0], {"noreply": true}])js");
        noreply_wait_t wait(&ids, &interruptor);
        EXPECT_FALSE(wait.returned());
        interruptor.pulse();
        wait.wait_returned();
        EXPECT_EQ("interrupted", wait.result);
      },
      1);
}

}  // namespace query_params_test
}  // namespace
