// Changefeeds of a table of two shards lose and repeat nothing: eight connections take the rows through numbered
// versions while feeds with and without initial values open midway; each feed shows every key's versions in order
// from where it began, every change made after it subscribed once, and a feed's initial values with its changes
// rebuild the table. QM_E2E_LONG=1 writes longer; QM_E2E_SEED replays the draws.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/driver.hpp"
#include "e2e/feed_reader.hpp"
#include "e2e/seed.hpp"
#include "e2e/server_process.hpp"
#include "e2e/versioned_rows.hpp"
#include "e2e/versioned_writers.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace changefeed_versions_test {

using std::chrono::milliseconds;
using std::chrono::seconds;

const char *const password = "versions pass";
constexpr size_t writers = 8;
constexpr size_t keys_per_writer = 8;
// The bound of a write and its retries, and of a feed's catching up with the last write.
constexpr seconds write_bound{60};
constexpr seconds feed_bound{90};
// The bound of the feeds' catching up with the last write, all together.
constexpr seconds catch_up_bound{40};

// The versions each writer writes before the last round.
int versions_per_writer() {
  const char *long_run = std::getenv("QM_E2E_LONG");
  return long_run != nullptr && std::string(long_run) == "1" ? 3000 : 150;
}

struct feed_spec_t {
  const char *name;
  const char *options;
  bool include_initial;
  bool include_states;
  // Opened once this share of the writes before the last round is acknowledged.
  double opens_at;
};

TEST(ChangefeedVersions, FeedsOfTwoShardsLoseAndRepeatNothing) {
  const uint32_t seed = e2e::seed_of_run();
  test_support::temp_dir_t tmp;
  const std::string dir = tmp.path() + "/data";
  e2e::create_directory(dir, {"-n", "versions", "--initial-password", password});
  const int offset = e2e::free_port_offset();
  e2e::server_process_t server(e2e::serve_args(dir, offset));
  ASSERT_TRUE(server.wait_for_line("Server ready, ").has_value()) << server.finish().err;
  auto connect = [&] { return std::make_unique<e2e::driver_t>(28015 + offset, password); };
  {
    std::unique_ptr<e2e::driver_t> admin = connect();
    admin->run(R"js([57,["test"]])js");
    const std::string created = admin->run(R"js([60,[[14,["test"]],"docs"],{"shards":2}])js");
    ASSERT_NE(std::string::npos, created.find(R"js("tables_created":1)js")) << created;
    ASSERT_EQ(R"js({"t":1,"r":[{"ready":1}]})js", admin->run("[177,[" + e2e::versioned_table + "]]"));
  }

  e2e::versioned_rows_t rows(writers * keys_per_writer);
  const int per_writer = versions_per_writer();
  const int64_t before_last_round = static_cast<int64_t>(writers) * per_writer;
  e2e::versioned_writers_t writing(&rows, writers, keys_per_writer, seed, per_writer, write_bound, connect);

  const feed_spec_t specs[] = {
      {"without initial values", "", false, false, 0.25},
      {"with initial values and states", R"js(,{"include_initial":true,"include_states":true})js", true, true, 0.25},
      {"with initial values, later", R"js(,{"include_initial":true,"include_types":true})js", true, false, 0.6},
  };
  std::vector<std::unique_ptr<e2e::feed_reader_t>> feeds;
  for (const feed_spec_t &spec : specs) {
    while (rows.acknowledged_total() < static_cast<int64_t>(spec.opens_at * static_cast<double>(before_last_round)))
      std::this_thread::sleep_for(milliseconds(5));
    feeds.push_back(std::make_unique<e2e::feed_reader_t>(connect(),
                                                         "[152,[" + e2e::versioned_table + "]" + spec.options + "]",
                                                         spec.include_initial, spec.include_states, &rows));
    ASSERT_TRUE(feeds.back()->wait_subscribed(feed_bound)) << spec.name << ": " << feeds.back()->ending();
  }
  ASSERT_EQ("", writing.wait());
  // The last round writes every key once more, after every feed has subscribed.
  std::unique_ptr<e2e::driver_t> admin = connect();
  std::string answer;
  ASSERT_TRUE(rows.write_every_key(admin.get(), write_bound, &answer)) << answer;
  const std::vector<int64_t> last = rows.acknowledged();
  const std::optional<std::map<int64_t, int64_t>> table = e2e::read_versioned_rows(admin.get(), &answer);
  ASSERT_TRUE(table) << answer;
  EXPECT_EQ(e2e::rows_of_versions(last), *table);

  const auto deadline = std::chrono::steady_clock::now() + catch_up_bound;
  for (size_t i = 0; i < feeds.size(); ++i) {
    e2e::feed_reader_t &feed = *feeds[i];
    EXPECT_TRUE(feed.finish_at(last, deadline)) << specs[i].name << ": " << feed.checker().faults();
    EXPECT_EQ("", feed.ending()) << specs[i].name;
    EXPECT_EQ("", feed.checker().faults()) << specs[i].name;
    EXPECT_EQ("", feed.check_beginnings()) << specs[i].name;
    if (specs[i].include_initial) {
      EXPECT_EQ(*table, feed.checker().rows()) << specs[i].name;
    }
    std::cout << specs[i].name << ": " << feed.checker().taken() << " documents" << std::endl;
  }
  feeds.clear();
  admin.reset();
  server.send_signal(SIGINT);
  const test_support::child_result_t res = server.finish();
  EXPECT_EQ(0, res.exit_code) << res.err;
  EXPECT_EQ("", e2e::without_secret_warning(res.err));
}

}  // namespace changefeed_versions_test
}  // namespace
