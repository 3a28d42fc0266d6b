// Queries that run for long without evaluating a term per row, on a real server: a STOP of the running START ends
// it, a closed connection ends its query, the server shuts down with one running, and the other connections of the
// query's thread are answered while it runs; the jobs table lists a running query with its passwords hidden.

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/driver.hpp"
#include "e2e/served_table.hpp"
#include "e2e/server_cluster.hpp"
#include "e2e/server_process.hpp"

namespace {
namespace long_query_test {

using e2e::driver_t;
using e2e::cpu_seconds;
using e2e::millis_since;
using std::chrono::steady_clock;

// Counts every integer up to the largest a double holds exactly: it would run for months.
const std::string endless_count = "[1,[43,[[173,[9007199254740992]]]],{}]";
const std::string empty_sequence = R"js({"t":2,"r":[],"n":[]})js";
const std::string one = R"js({"t":1,"r":[1]})js";
const char *const key = "long queries";

class LongQueries : public testing::Test {
 protected:
  void SetUp() override { server_ = dir_.start(); }
  void TearDown() override {
    if (server_ != nullptr)
      e2e::stop_cleanly(std::move(server_));
  }

  int port() const { return 28015 + dir_.offset(); }

  // Runs r.expr(1) on a new connection to every thread of the server (it runs two) and on `also`: each answered within
  // a second.
  void every_thread_answers(driver_t *also) {
    driver_t first(port(), key);
    driver_t second(port(), key);
    for (driver_t *driver : {&first, &second, also}) {
      const steady_clock::time_point start = steady_clock::now();
      EXPECT_EQ(one, driver->run("1"));
      EXPECT_LT(millis_since(start), 1000);
    }
  }

  // The jobs row of a running query of this server whose printed text holds `needle`, as JSON; empty when none
  // shows up within ten seconds. Every query row names the client's address.
  std::string query_row(driver_t *admin, const std::string &needle) {
    const steady_clock::time_point start = steady_clock::now();
    while (millis_since(start) < 10000) {
      for (const std::string &row_text : admin->read_all(jobs)) {
        rapidjson::Document row;
        row.Parse(row_text.c_str());
        if (std::string(row["type"].GetString()) != "query") continue;
        EXPECT_EQ("127.0.0.1", std::string(row["info"]["client_address"].GetString())) << row_text;
        if (std::string(row["info"]["query"].GetString()).find(needle) != std::string::npos) return row_text;
      }
    }
    return "";
  }

  const std::string jobs = R"js([15,[[14,["quillmoor"]],"jobs"]])js";
  e2e::server_dir_t dir_{{"--initial-password", key}};
  std::unique_ptr<e2e::server_process_t> server_;
};

TEST_F(LongQueries, StopEndsTheRunningStartAndItsThreadServesTheNextQuery) {
  // The oldest protocol runs one query at a time: its STOP is read while the count runs and ends it all the same.
  for (uint32_t version : {e2e::version_v0_4, e2e::version_v0_3}) {
    SCOPED_TRACE(version);
    driver_t driver(port(), key, version);
    driver.send(7, endless_count);
    driver.send(7, "[3]");
    // The START ends as a finished empty sequence, and the STOP is answered the same.
    for (int i = 0; i < 2; ++i) {
      const e2e::response_frame_t answer = driver.next_answer();
      EXPECT_EQ(7, answer.token);
      EXPECT_EQ(empty_sequence, answer.json);
    }
    every_thread_answers(&driver);
    // The token is free again.
    driver.send(7, "[3]");
    EXPECT_EQ(R"js({"t":16,"r":["Token 7 not in stream cache."],"b":[]})js", driver.next_answer().json);
  }
}

TEST_F(LongQueries, DeletingItsJobsRowStopsARunningQuery) {
  driver_t counting(port(), key);
  counting.send(5, endless_count);
  driver_t admin(port(), key);
  // The count's row: a query of this server from the counting connection's address; the reading query is one too.
  const std::string row_text = query_row(&admin, "range");
  ASSERT_FALSE(row_text.empty());
  rapidjson::Document row;
  row.Parse(row_text.c_str());
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  row["id"].Accept(writer);
  const std::string count_key = buffer.GetString();
  // Writes other than deleting a query's row are refused.
  EXPECT_NE(std::string::npos,
            admin.run("[56,[" + jobs + R"js(,{"id":1}]])js")
                .find("The `quillmoor.jobs` system table only allows deletions, not inserts or updates."));
  EXPECT_EQ(R"js({"t":1,"r":[{"deleted":1,"errors":0,"inserted":0,"replaced":0,"skipped":0,"unchanged":0}]})js",
            admin.run("[54,[[16,[" + jobs + ",[2," + count_key + "]]]]]"));
  const e2e::response_frame_t answer = counting.next_answer();
  EXPECT_EQ(5, answer.token);
  EXPECT_NE(std::string::npos, answer.json.find("Query terminated by the `quillmoor.jobs` table.")) << answer.json;
  every_thread_answers(&counting);
}

// Every reader of the jobs table sees the running queries' texts; a password written in one is not among them.
TEST_F(LongQueries, TheJobsTableHidesThePasswordsOfARunningQuery) {
  driver_t counting(port(), key);
  // r.range(2^53).count() + r.expr({password: "s3cret", id: "bob"}).count(): the first count runs for good.
  counting.send(5, R"js([1,[24,[[43,[[173,[9007199254740992]]]],[43,[{"password":"s3cret","id":"bob"}]]]],{}])js");
  driver_t admin(port(), key);
  const std::string row_text = query_row(&admin, "range");
  ASSERT_FALSE(row_text.empty());
  EXPECT_NE(std::string::npos, row_text.find("<hidden>")) << row_text;
  EXPECT_EQ(std::string::npos, row_text.find("s3cret")) << row_text;
}

TEST_F(LongQueries, AClosedConnectionEndsItsQuery) {
  {
    driver_t driver(port(), key);
    driver.send(100, endless_count);
    // Answered while the count runs, so the count was read before the connection closes.
    EXPECT_EQ(one, driver.run("1"));
  }
  // The count used a whole processor while it ran; once it has ended the server idles.
  const steady_clock::time_point start = steady_clock::now();
  double busy = 1;
  while (busy > 0.25 && millis_since(start) < 20000) {
    const double before = cpu_seconds(server_->pid());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    busy = cpu_seconds(server_->pid()) - before;
  }
  EXPECT_LE(busy, 0.25) << "processor seconds a second, " << millis_since(start) << " ms after the close";
  driver_t other(port(), key);
  every_thread_answers(&other);
}

TEST_F(LongQueries, ShutdownFinishesWhileOneRuns) {
  driver_t driver(port(), key);
  driver.send(100, endless_count);
  EXPECT_EQ(one, driver.run("1"));
  server_->send_signal(SIGINT);
  const e2e::response_frame_t answer = driver.next_answer();
  EXPECT_EQ(100, answer.token);
  EXPECT_EQ(R"js({"t":18,"e":4200000,"r":["Server is shutting down."],"b":[]})js", answer.json);
  const test_support::child_result_t res = server_->finish(std::chrono::seconds(60));
  server_.reset();
  EXPECT_FALSE(res.timed_out);
  EXPECT_EQ(0, res.exit_code) << res.err;
}

TEST_F(LongQueries, OtherConnectionsAreAnsweredWhileALongSumRuns) {
  std::vector<std::unique_ptr<driver_t>> others;
  for (int i = 0; i < 8; ++i) others.push_back(std::make_unique<driver_t>(port(), key));
  driver_t heavy(port(), key);
  const steady_clock::time_point start = steady_clock::now();
  heavy.send(1, "[1,[145,[[173,[20000000]]]],{}]");
  std::string sum;
  long long sum_ms = 0;
  std::thread reader([&] {
    sum = heavy.next_answer().json;
    sum_ms = millis_since(start);
  });
  long long worst_ms = 0;
  for (const std::unique_ptr<driver_t> &other : others) {
    const steady_clock::time_point asked = steady_clock::now();
    EXPECT_EQ(one, other->run("1"));
    worst_ms = std::max(worst_ms, millis_since(asked));
  }
  const long long answered_ms = millis_since(start);
  reader.join();
  EXPECT_EQ(R"js({"t":1,"r":[199999990000000]})js", sum);
  EXPECT_LT(answered_ms, sum_ms) << "the slowest of the others took " << worst_ms << " ms";
  std::cout << "sum of the range: " << sum_ms << " ms; the other connections answered within " << worst_ms
            << " ms each\n";
}

}  // namespace long_query_test
}  // namespace
