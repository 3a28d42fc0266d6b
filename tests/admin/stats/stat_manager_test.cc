// The stat manager and fetch_server_stats between two mailbox nodes: every counter with the answering server's id,
// an answer cut down to its paths, and the three ends of a wait that gets no answer (a peer not connected, a
// manager that never answers, the caller's interruption).

#include "admin/stats/stat_manager.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/concurrency/cond_var.hpp"
#include "core/timing.hpp"
#include "perfmon/core.hpp"
#include "perfmon/counter.hpp"
#include "query/datum_test_util.hpp"
#include "rpc/mailbox_node.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace stat_manager_test {

using test_support::to_json;

struct result_t {
  bool ok;
  std::string answer;  // the answer as JSON, or the error
};

result_t fetch(mailbox_manager_t *manager, const stat_manager_address_t &address, const stat_paths_t &paths,
               const signal_t *interruptor) {
  ql::datum_t stats;
  admin_err_t error;
  const bool ok = fetch_server_stats(manager, address, paths, interruptor, &stats, &error);
  return {ok, ok ? to_json(stats) : error.msg};
}

TEST(StatManagerTest, AnswersWithTheCountersOnThePathsAndItsServerId) {
  run_in_thread_pool(
      [] {
        perfmon_collection_t query_engine;
        perfmon_membership_t membership(get_global_perfmon_collection(), &query_engine, "query_engine");
        perfmon_counter_t queries;
        perfmon_membership_t queries_membership(&query_engine, &queries, "queries_total");
        queries.get() += 3;

        rpc_test::mailbox_node_t asker, answerer;
        rpc_test::connect(&asker, &answerer);
        const server_id_t id = server_id_t::generate_server_id();
        stat_manager_t manager(&answerer.mailbox, id);
        cond_t never;

        const std::string own_id = R"js("server_id":")js" + uuid_to_str(id.get_uuid()) + "\"";
        const result_t cut = fetch(&asker.mailbox, manager.get_address(), {{"query_engine"}}, &never);
        EXPECT_TRUE(cut.ok);
        EXPECT_EQ(R"js({"query_engine":{"queries_total":3},)js" + own_id + "}", cut.answer);
        // One empty path keeps everything, the runtime's own counters too.
        const result_t all = fetch(&asker.mailbox, manager.get_address(), {{}}, &never);
        EXPECT_TRUE(all.ok);
        EXPECT_NE(std::string::npos, all.answer.find(own_id)) << all.answer;
        EXPECT_NE(std::string::npos, all.answer.find(R"js("active_coroutines")js")) << all.answer;
        EXPECT_NE(std::string::npos, all.answer.find(R"js("queries_total":3)js")) << all.answer;
        // A pattern that does not compile matches nothing but the empty name.
        EXPECT_EQ("{" + own_id + "}", fetch(&asker.mailbox, manager.get_address(), {{"("}}, &never).answer);
      },
      2);
}

TEST(StatManagerTest, AWaitWithoutAnAnswerEndsWithItsReason) {
  run_in_thread_pool(
      [] {
        rpc_test::mailbox_node_t asker, connected, apart;
        rpc_test::connect(&asker, &connected);
        cond_t never;

        // A peer that is not connected: at once.
        stat_manager_t elsewhere(&apart.mailbox, server_id_t::generate_server_id());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ("Server disconnected.", fetch(&asker.mailbox, elsewhere.get_address(), {{}}, &never).answer);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

        // A manager that never answers: after the time limit.
        stat_manager_mailbox_t silent(
            &connected.mailbox,
            [](const signal_t *, const mailbox_addr_t<void(ql::datum_t)> &, const stat_paths_t &) {});
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ("Stats request timed out.", fetch(&asker.mailbox, silent.get_address(), {{}}, &never).answer);
        EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(stats_request_timeout_ms));

        // The caller's interruption: neither text, the wait is left at once.
        signal_timer_t interruptor(100);
        EXPECT_THROW(fetch(&asker.mailbox, silent.get_address(), {{}}, &interruptor), interrupted_exc_t);
      },
      2);
}

}  // namespace stat_manager_test
}  // namespace
