// Ordered reads with small limits over a table of two shards on two servers, each shard cut into the CPU shards of
// its server: every limit, skip, slice, filter and between after an ORDER_BY on an index (ascending and descending,
// by the primary key, with a further ordering, on tied values, on values longer than an index key keeps, on a multi
// index) answers the rows that the cut takes of the whole ordered sequence read as a stream, in the same order.
// Tiny limits and the empty table are among them.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/containers/printf_buffer.hpp"
#include "e2e/driver.hpp"
#include "e2e/server_process.hpp"

namespace {
namespace ordered_limits_test {

using e2e::driver_t;

int driver_port(const e2e::server_dir_t &dir) { return 28015 + dir.offset(); }

const std::string table = R"js([15,[[14,["test"]],"docs"]])js";

// The ordered sequences: by each index in either direction, by one index with a further ordering, and a between
// ordered by its own index.
std::vector<std::string> orderings() {
  std::vector<std::string> out;
  for (const char *index : {"id", "g", "s", "m"}) {
    out.push_back("[41,[" + table + "],{\"index\":[73,[\"" + index + "\"]]}]");
    out.push_back("[41,[" + table + "],{\"index\":[74,[\"" + index + "\"]]}]");
  }
  out.push_back("[41,[" + table + R"js(,[74,["v"]]],{"index":"g"}])js");
  out.push_back("[41,[[182,[" + table + R"js(,2,5],{"index":"g"}]],{"index":[74,["g"]]}])js");
  return out;
}

// The field "v" of a row's JSON text.
int v_of(const std::string &row) { return std::stoi(row.substr(row.find("\"v\":") + 4)); }

// Each cut of an ordered sequence `seq` that reads it a few rows at a time, with the rows it takes of the whole
// sequence.
struct cut_t {
  std::string term;
  std::function<std::vector<std::string>(const std::vector<std::string> &whole)> of_whole;
};

std::vector<cut_t> cuts(const std::string &seq) {
  const auto range = [](const std::vector<std::string> &rows, size_t from, size_t count) {
    from = std::min(from, rows.size());
    return std::vector<std::string>(rows.begin() + from, rows.begin() + std::min(rows.size(), from + count));
  };
  std::vector<cut_t> out;
  for (size_t n : {1, 3, 8, 10, 20}) {
    const std::string count = std::to_string(n);
    out.push_back({"[71,[" + seq + "," + count + "]]", [=](const auto &whole) { return range(whole, 0, n); }});
    out.push_back({"[71,[[70,[" + seq + ",5]]," + count + "]]", [=](const auto &whole) { return range(whole, 5, n); }});
    out.push_back(
        {"[30,[" + seq + ",2," + std::to_string(2 + n) + "]]", [=](const auto &whole) { return range(whole, 2, n); }});
    out.push_back({"[71,[[39,[" + seq + R"js(,[69,[[2,[1]],[21,[[31,[[10,[1]],"v"]],150]]]]]],)js" + count + "]]",
                   [=](const auto &whole) {
                     std::vector<std::string> kept;
                     for (const std::string &row : whole) {
                       if (v_of(row) > 150)
                         kept.push_back(row);
                     }
                     return range(kept, 0, n);
                   }});
  }
  return out;
}

// The whole sequence is read as a client reads a stream, in batches with no row limit.
void expect_cuts_of_the_whole(driver_t *client, const std::string &when) {
  for (const std::string &seq : orderings()) {
    const std::vector<std::string> whole = client->read_all(seq);
    for (const cut_t &cut : cuts(seq))
      EXPECT_EQ(cut.of_whole(whole), client->read_all(cut.term)) << when << ": " << cut.term;
  }
}

TEST(OrderedLimits, AnswerTheCutsOfTheWholeOrderedTable) {
  const e2e::server_dir_t a_dir({"-n", "alpha"}), b_dir({"-n", "beta"});
  auto a = a_dir.start();
  auto b = b_dir.start({a_dir.join_target()});
  ASSERT_TRUE(a_dir.wait_for_log("Connected to server \"beta\" "));

  driver_t client(driver_port(a_dir), "");
  client.run(R"js([57,["test"]])js");
  const std::string created = client.run(R"js([60,[[14,["test"]],"docs"],{"shards":2,"replicas":1}])js");
  ASSERT_NE(std::string::npos, created.find(R"js("tables_created":1)js")) << created;
  for (const char *index : {"g", "s"}) client.run("[75,[" + table + ",\"" + index + "\"]]");
  client.run("[75,[" + table + R"js(,"m"],{"multi":true}])js");
  client.run("[140,[" + table + "]]");

  expect_cuts_of_the_whole(&client, "empty table");

  // Values of g tied in sevens across every shard; values of s that share their first 300 characters in groups and
  // differ only beyond what an index key keeps; two values of m per row.
  std::string rows;
  for (int id = 0; id < 300; ++id) {
    const std::string s = std::string(300, static_cast<char>('a' + id % 4)) + std::to_string(1000 - id);
    rows += (id == 0 ? "" : ",") + strprintf(R"js({"id":%d,"g":%d,"v":%d,"s":"%s","m":[2,[%d,%d]]})js", id, id % 7,
                                             (id * 37) % 300, s.c_str(), id % 5, 10 + id % 3);
    if (id == 2) {
      const std::string inserted = client.run("[56,[" + table + ",[2,[" + rows + "]]]]");
      ASSERT_NE(std::string::npos, inserted.find(R"js("inserted":3)js")) << inserted;
      expect_cuts_of_the_whole(&client, "three rows");
      rows.clear();
    }
  }
  const std::string inserted = client.run("[56,[" + table + ",[2,[" + rows.substr(1) + "]]]]");
  ASSERT_NE(std::string::npos, inserted.find(R"js("inserted":297)js")) << inserted;
  expect_cuts_of_the_whole(&client, "300 rows");

  a->send_signal(SIGINT);
  b->send_signal(SIGINT);
  EXPECT_TRUE(b->finish().exited);
  EXPECT_TRUE(a->finish().exited);
}

}  // namespace ordered_limits_test
}  // namespace
