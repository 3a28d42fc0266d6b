// Tests of the per-connection query loop over real loopback connections: queries of one connection run side by side
// up to the version's limit, noreply queries send nothing, and the connection's end (the client closing, the
// server shutting down, a query failing) winds every running query down with the answer it calls for.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/concurrency/cond_var.hpp"
#include "frontend/driver/login_test_util.hpp"
#include "frontend/driver/server_test_util.hpp"
#include "query/ql2.pb.h"
#include "runtime/coroutines.hpp"
#include "support/captured_log.hpp"

namespace driver_test {
namespace {
namespace connection_loop_test {

const char *const start_query = "[1,1]";
const char *const noreply_query = R"([1,1,{"noreply":true}])";
const char *const server_info_query = "[5]";

// The type, error type (or -1) and first datum (as JSON text) of a response.
struct answer_t {
  int type;
  int error_type;
  std::string first;
};

answer_t read_answer(const std::string &json) {
  rapidjson::Document doc;
  doc.Parse(json.c_str());
  EXPECT_FALSE(doc.HasParseError()) << json;
  answer_t answer{doc["t"].GetInt(), doc.HasMember("e") ? doc["e"].GetInt() : -1, ""};
  if (doc["r"].Size() > 0) {
    answer.first = doc["r"][0].IsString() ? doc["r"][0].GetString() : std::to_string(doc["r"][0].GetDouble());
  }
  return answer;
}

TEST(ConnectionLoopTest, QueriesRunSideBySideUpToTheVersionsLimit) {
  struct case_t {
    VersionDummy::Version version;
    bool side_by_side;
  };
  for (const case_t c :
       {case_t{VersionDummy::V0_3, false}, case_t{VersionDummy::V0_4, true}, case_t{VersionDummy::V1_0, true}}) {
    with_server([&](server_fixture_t *fixture) {
      scripted_handler_t *handler = &fixture->handler;
      handler->blocking = {1};
      driver_client_t client(fixture->port());
      admin_login(&client, c.version);
      client.send_query(1, start_query);
      ASSERT_TRUE(handler->wait_for_entry("start 1"));
      client.send_query(2, server_info_query);
      if (c.side_by_side) {
        // The blocked query holds up neither the reading nor the answer of the next one.
        const frame_t info = client.read_frame();
        EXPECT_EQ(2, info.token);
        EXPECT_EQ(Response::SERVER_INFO, read_answer(info.json).type);
        EXPECT_FALSE(handler->logged("end 1"));
      } else {
        // The second query is read but waits: there is no sign to wait for, so give it a moment to go wrong.
        EXPECT_FALSE(handler->wait_for([&]() { return handler->logged("start 2"); }, 500)) << c.version;
      }
      handler->release.pulse();
      const frame_t first = client.read_frame();
      EXPECT_EQ(1, first.token) << c.version;
      EXPECT_EQ("1.000000", read_answer(first.json).first) << c.version;
      if (!c.side_by_side) {
        EXPECT_EQ(2, client.read_frame().token);
        const std::vector<std::string> order = {"start 1", "end 1", "start 2", "end 2"};
        EXPECT_EQ(order, handler->log);
      }
    });
  }
}

TEST(ConnectionLoopTest, TheQueryOverTheLimitWaitsForAdmission) {
  with_server([](server_fixture_t *fixture) {
    scripted_handler_t *handler = &fixture->handler;
    constexpr int64_t limit = 1024;
    for (int64_t token = 1; token <= limit; ++token) handler->blocking.insert(token);
    driver_client_t client(fixture->port());
    admin_login(&client, VersionDummy::V1_0);
    for (int64_t token = 1; token <= limit; ++token) client.send_query(token, start_query);
    ASSERT_TRUE(handler->wait_for_entry("start " + std::to_string(limit)));
    // One more, and a frame after it that is not even read while the first waits.
    client.send_query(limit + 1, server_info_query);
    client.send_query(limit + 2, server_info_query);
    EXPECT_FALSE(handler->wait_for([&]() { return handler->logged("start " + std::to_string(limit + 1)); }, 500));
    EXPECT_FALSE(handler->logged("start " + std::to_string(limit + 2)));

    handler->release.pulse();
    std::set<int64_t> answered;
    for (int64_t i = 0; i < limit + 2; ++i) answered.insert(client.read_frame().token);
    EXPECT_EQ(static_cast<size_t>(limit + 2), answered.size());
  });
}

TEST(ConnectionLoopTest, NoreplyQueriesSendNothing) {
  with_server([](server_fixture_t *fixture) {
    driver_client_t client(fixture->port());
    admin_login(&client, VersionDummy::V1_0);
    client.send_query(1, noreply_query);
    client.send_query(2, server_info_query);
    // The first frame that arrives is the second query's, though the first one ran to its end.
    EXPECT_EQ(2, client.read_frame().token);
    EXPECT_TRUE(fixture->handler.logged("end 1"));
  });
}

TEST(ConnectionLoopTest, ShutdownAnswersRunningQueries) {
  with_server([](server_fixture_t *fixture) {
    test_support::captured_log_t log;
    scripted_handler_t *handler = &fixture->handler;
    handler->blocking = {1, 3};
    driver_client_t client(fixture->port());
    admin_login(&client, VersionDummy::V1_0);
    client.send_query(1, start_query);
    client.send_query(3, noreply_query);
    ASSERT_TRUE(handler->wait_for([&]() { return handler->logged("start 1") && handler->logged("start 3"); }));

    cond_t stopped;
    coro_t::spawn_sometime([&]() {
      fixture->server.reset();
      stopped.pulse();
    });
    // Only the query that expects a reply gets one.
    const frame_t frame = client.read_frame();
    EXPECT_EQ(1, frame.token);
    const answer_t answer = read_answer(frame.json);
    EXPECT_EQ(Response::RUNTIME_ERROR, answer.type);
    EXPECT_EQ(Response::OP_INDETERMINATE, answer.error_type);
    EXPECT_EQ("Server is shutting down.", answer.first);
    EXPECT_TRUE(client.server_closed());
    stopped.wait_lazily_unordered();
    EXPECT_TRUE(handler->logged("interrupted 1"));
    EXPECT_TRUE(handler->logged("interrupted 3"));
    EXPECT_TRUE(log.lines.empty()) << log.lines.front().second;
  });
}

TEST(ConnectionLoopTest, ClientClosingWithQueriesRunningEndsThemQuietly) {
  with_server([](server_fixture_t *fixture) {
    test_support::captured_log_t log;
    scripted_handler_t *handler = &fixture->handler;
    handler->blocking = {1, 2, 3};
    perfmon_counter_t *connections = &fixture->context.context.stats.client_connections;
    {
      driver_client_t client(fixture->port());
      admin_login(&client, VersionDummy::V0_4);
      for (int64_t token : {1, 2, 3}) client.send_query(token, start_query);
      ASSERT_TRUE(handler->wait_for([&]() { return handler->log.size() == 3; }));
      EXPECT_EQ(1, connections->get());
    }
    // Every query is interrupted and the connection is counted out, all before the server goes.
    EXPECT_TRUE(handler->wait_for([&]() {
      return handler->logged("interrupted 1") && handler->logged("interrupted 2") && handler->logged("interrupted 3");
    }));
    fixture->server.reset();
    EXPECT_EQ(0, connections->get());
    EXPECT_TRUE(log.lines.empty()) << log.lines.front().second;
  });
}

TEST(ConnectionLoopTest, AFailingQueryEndsTheConnection) {
  with_server([](server_fixture_t *fixture) {
    test_support::captured_log_t log;
    scripted_handler_t *handler = &fixture->handler;
    handler->blocking = {1};
    handler->failing = {2};
    driver_client_t client(fixture->port());
    admin_login(&client, VersionDummy::V1_0);
    client.send_query(1, start_query);
    ASSERT_TRUE(handler->wait_for_entry("start 1"));
    client.send_query(2, start_query);

    // Both queries are told why they have no answer, then the connection closes.
    std::map<int64_t, answer_t> answers;
    for (int i = 0; i < 2; ++i) {
      const frame_t frame = client.read_frame();
      answers[frame.token] = read_answer(frame.json);
    }
    EXPECT_TRUE(client.server_closed());
    for (int64_t token : {1, 2}) {
      ASSERT_EQ(1u, answers.count(token)) << token;
      EXPECT_EQ(Response::RUNTIME_ERROR, answers[token].type) << token;
      EXPECT_EQ(Response::OP_INDETERMINATE, answers[token].error_type) << token;
      EXPECT_EQ("Fatal error on another query: boom", answers[token].first) << token;
    }
    fixture->server.reset();
    ASSERT_EQ(1u, log.lines.size());
    EXPECT_EQ(log_level_error, log.lines[0].first);
    EXPECT_NE(std::string::npos, log.lines[0].second.find("Unexpected exception in client handler: boom"))
        << log.lines[0].second;
  });
}

}  // namespace connection_loop_test
}  // namespace
}  // namespace driver_test
