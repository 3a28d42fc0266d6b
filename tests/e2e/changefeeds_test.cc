// Changefeeds of a real server through the driver port: the documents of table, point, get_all, filter and map
// feeds as writes happen, with initial values, states and types and the response notes, a table's initial values
// spliced with its changes, several feeds open on one connection, the refusals of offsets where a feed cannot give
// them, a stopped feed, and the bounds the server sets on what feeds hold whatever their queries ask.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/served_feeds.hpp"
#include "support/process_memory.hpp"

namespace {
namespace changefeeds_test {

using e2e::batch_t;
using e2e::driver_t;
using e2e::read_docs;
using e2e::runtime_error;
using e2e::success_partial;

// The notes of feeds.
constexpr int sequence_feed = 1;
constexpr int atom_feed = 2;
constexpr int includes_states = 5;

std::string table(const std::string &name) { return R"js([15,[[14,["test"]],")js" + name + "\"]]"; }
// row => row("v") > n
std::string v_above(int n) { return R"js([69,[[2,[1]],[21,[[31,[[10,[1]],"v"]],)js" + std::to_string(n) + "]]]]"; }

struct feed_case_t {
  const char *name;
  // Of the table named T.
  std::string feed;
  std::vector<std::string> before;  // writes before the feed opens
  std::vector<std::string> after;   // writes once it is open
  std::vector<std::string> docs;
  std::vector<int> notes;
};

TEST_F(ServedChangefeeds, FeedsGiveTheirDocumentsAsWritesHappen) {
  const auto cases = [](const std::string &t) {
    const std::string row1 = "[16,[" + t + ",1]]";
    return std::vector<feed_case_t>{
        {"a table feed: an insertion, a change and a deletion",
         "[152,[" + t + "]]",
         {},
         {"[56,[" + t + R"js(,{"id":1,"v":1}]])js", "[53,[" + row1 + R"js(,{"v":2}]])js", "[54,[" + row1 + "]]"},
         {R"js({"new_val":{"id":1,"v":1},"old_val":null})js",
          R"js({"new_val":{"id":1,"v":2},"old_val":{"id":1,"v":1}})js",
          R"js({"new_val":null,"old_val":{"id":1,"v":2}})js"},
         {sequence_feed}},
        {"a point feed with its initial value and states; a write that changes nothing gives nothing",
         "[152,[" + row1 + R"js(],{"include_initial":true,"include_states":true}])js",
         {"[56,[" + t + R"js(,{"id":1,"v":0}]])js"},
         {"[53,[" + row1 + R"js(,{"v":0}]])js", "[53,[" + row1 + R"js(,{"v":5}]])js"},
         {R"js({"state":"initializing"})js", R"js({"new_val":{"id":1,"v":0}})js", R"js({"state":"ready"})js",
          R"js({"new_val":{"id":1,"v":5},"old_val":{"id":1,"v":0}})js"},
         {atom_feed, includes_states}},
        {"a point feed on a missing row, with types",
         "[152,[" + row1 + R"js(],{"include_initial":true,"include_types":true}])js",
         {},
         {"[56,[" + t + R"js(,{"id":1}]])js"},
         {R"js({"new_val":null,"type":"initial"})js", R"js({"new_val":{"id":1},"old_val":null,"type":"add"})js"},
         {atom_feed}},
        {"a row entering and leaving a filter",
         "[152,[[39,[" + t + "," + v_above(1) + R"js(]]],{"include_types":true}])js",
         {},
         {"[56,[" + t + R"js(,{"id":1,"v":1}]])js", "[53,[" + row1 + R"js(,{"v":2}]])js",
          "[53,[" + row1 + R"js(,{"v":0}]])js"},
         {R"js({"new_val":{"id":1,"v":2},"old_val":null,"type":"add"})js",
          R"js({"new_val":null,"old_val":{"id":1,"v":2},"type":"remove"})js"},
         {sequence_feed}},
        {"get_all of one key twice gives each change twice",
         "[152,[[78,[" + t + ",1,1]]]]",
         {},
         {"[56,[" + t + R"js(,{"id":1}]])js", "[56,[" + t + R"js(,{"id":2}]])js", "[54,[" + row1 + "]]"},
         {R"js({"new_val":{"id":1},"old_val":null})js", R"js({"new_val":{"id":1},"old_val":null})js",
          R"js({"new_val":null,"old_val":{"id":1}})js", R"js({"new_val":null,"old_val":{"id":1}})js"},
         {sequence_feed}},
        {"a map before changes, whose unchanged results give nothing",
         "[152,[[38,[" + t + R"js(,[69,[[2,[1]],[31,[[10,[1]],"v"]]]]]]]])js",
         {},
         {"[56,[" + t + R"js(,{"id":1,"v":3,"w":0}]])js", "[53,[" + row1 + R"js(,{"w":1}]])js",
          "[53,[" + row1 + R"js(,{"v":4}]])js"},
         {R"js({"new_val":3,"old_val":null})js", R"js({"new_val":4,"old_val":3})js"},
         {sequence_feed}},
        {"a range feed with states says it is ready",
         "[152,[" + t + R"js(],{"include_states":true}])js",
         {},
         {"[56,[" + t + R"js(,{"id":1}]])js"},
         {R"js({"state":"ready"})js", R"js({"new_val":{"id":1},"old_val":null})js"},
         {sequence_feed, includes_states}},
    };
  };
  std::unique_ptr<driver_t> driver = admin();
  // Each case on a table of its own.
  for (size_t i = 0;; ++i) {
    const std::string name = "t" + std::to_string(i);
    const std::vector<feed_case_t> all = cases(table(name));
    if (i == all.size())
      break;
    const feed_case_t &c = all[i];
    const std::string created = driver->run(R"js([60,[[14,["test"]],")js" + name + "\"]]");
    ASSERT_NE(std::string::npos, created.find("tables_created")) << created;
    for (const std::string &w : c.before) driver->run(w);
    driver_t::cursor_t cursor = driver->open(c.feed);
    const batch_t first = cursor.answer();
    EXPECT_EQ(success_partial, first.type) << c.name << ": " << (first.docs.empty() ? "" : first.docs[0]);
    EXPECT_EQ(c.notes, first.notes) << c.name;
    for (const std::string &w : c.after) driver->run(w);
    EXPECT_EQ(c.docs, read_docs(&cursor, first, c.docs.size())) << c.name;
    cursor.stop();
  }
}

TEST_F(ServedChangefeeds, SeveralFeedsOnOneConnectionAndTheRefusals) {
  std::unique_ptr<driver_t> driver = admin();
  ASSERT_NE(std::string::npos, driver->run(R"js([60,[[14,["test"]],"t"]])js").find("tables_created"));
  const std::string t = table("t");
  driver_t::cursor_t all = driver->open("[152,[" + t + "]]");
  driver_t::cursor_t one = driver->open("[152,[[16,[" + t + ",2]]]]");
  batch_t first_all = all.answer();
  batch_t first_one = one.answer();
  driver->run("[56,[" + t + R"js(,[2,[{"id":1},{"id":2}]]]])js");
  EXPECT_EQ((std::vector<std::string>{R"js({"new_val":{"id":2},"old_val":null})js"}), read_docs(&one, first_one, 1));
  EXPECT_EQ(2u, read_docs(&all, first_all, 2).size());
  one.stop();
  all.stop();

  const std::pair<std::string, std::string> refusals[] = {
      {"[152,[[16,[" + t + R"js(,1]]],{"include_offsets":true}])js", "Cannot include offsets for point subs."},
      {"[152,[" + t + R"js(],{"include_offsets":true}])js", "Cannot include offsets for range subs."},
  };
  for (const auto &[term, message] : refusals) {
    driver_t::cursor_t refused = driver->open(term);
    const batch_t answer = refused.answer();
    EXPECT_EQ(runtime_error, answer.type) << term;
    ASSERT_EQ(2u, answer.docs.size()) << term;
    EXPECT_EQ(message, answer.docs[1]);
  }
  // The refused feeds left nothing behind: a new feed on the table works.
  driver_t::cursor_t again = driver->open("[152,[" + t + "]]");
  batch_t first = again.answer();
  driver->run("[56,[" + t + R"js(,{"id":3}]])js");
  EXPECT_EQ((std::vector<std::string>{R"js({"new_val":{"id":3},"old_val":null})js"}), read_docs(&again, first, 1));
  again.stop();
}

// A table's initial values come once each, spliced with the writes during the read, then "ready", then changes.
TEST_F(ServedChangefeeds, InitialValuesOfATableAreSplicedWithItsChanges) {
  std::unique_ptr<driver_t> driver = admin();
  ASSERT_NE(std::string::npos, driver->run(R"js([60,[[14,["test"]],"t"]])js").find("tables_created"));
  const std::string t = table("t");
  driver->run("[56,[" + t + R"js(,[2,[{"id":1,"v":0},{"id":2,"v":0},{"id":3,"v":0}]]]])js");
  driver_t::cursor_t feed =
      driver->open("[152,[" + t + R"js(],{"include_initial":true,"include_states":true,"include_types":true}])js");
  batch_t first = feed.answer();
  EXPECT_EQ((std::vector<int>{sequence_feed, includes_states}), first.notes);
  std::vector<std::string> docs = read_docs(&feed, first, 5);
  ASSERT_EQ(5u, docs.size());
  EXPECT_EQ(R"js({"state":"initializing","type":"state"})js", docs[0]);
  std::vector<std::string> initial(docs.begin() + 1, docs.begin() + 4);
  std::sort(initial.begin(), initial.end());
  EXPECT_EQ((std::vector<std::string>{R"js({"new_val":{"id":1,"v":0},"type":"initial"})js",
                                      R"js({"new_val":{"id":2,"v":0},"type":"initial"})js",
                                      R"js({"new_val":{"id":3,"v":0},"type":"initial"})js"}),
            initial);
  EXPECT_EQ(R"js({"state":"ready","type":"state"})js", docs[4]);
  driver->run("[53,[[16,[" + t + R"js(,2]],{"v":1}]])js");
  EXPECT_EQ((std::vector<std::string>{R"js({"new_val":{"id":2,"v":1},"old_val":{"id":2,"v":0},"type":"change"})js"}),
            read_docs(&feed, feed.next(), 1));
  feed.stop();
}

// A feed whose queue overflows reports it once and goes on; squash merges a row's changes between batches; a
// terminal refuses a feed; dropping the table ends it.
TEST_F(ServedChangefeeds, OverflowTerminalsAndADroppedTable) {
  std::unique_ptr<driver_t> driver = admin();
  ASSERT_NE(std::string::npos, driver->run(R"js([60,[[14,["test"]],"t"]])js").find("tables_created"));
  const std::string t = table("t");
  driver_t::cursor_t small = driver->open("[152,[" + t + R"js(],{"changefeed_queue_size":10}])js");
  batch_t first = small.answer();
  ASSERT_EQ(success_partial, first.type) << (first.docs.empty() ? "" : first.docs[0]);
  std::string rows;
  for (int i = 0; i < 11; ++i) rows += (i == 0 ? "" : ",") + std::string(R"js({"id":)js") + std::to_string(i) + "}";
  driver->run("[56,[" + t + ",[2,[" + rows + "]]]]");
  // The eleven changes reach the feed before its reader asks.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(
      (std::vector<std::string>{R"js({"error":"Changefeed cache over array size limit, skipped 11 elements."})js"}),
      small.next().docs);
  driver->run("[56,[" + t + R"js(,{"id":20}]])js");
  EXPECT_EQ((std::vector<std::string>{R"js({"new_val":{"id":20},"old_val":null})js"}), small.next().docs);

  // squash: a row's changes between two batches are one.
  driver_t::cursor_t squashed = driver->open("[152,[[16,[" + t + R"js(,30]]],{"squash":true}])js");
  ASSERT_EQ(success_partial, squashed.answer().type);
  for (int v = 1; v <= 3; ++v) {
    driver->run("[56,[" + t + R"js(,{"id":30,"v":)js" + std::to_string(v) + R"js(}],{"conflict":"replace"}])js");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ((std::vector<std::string>{R"js({"new_val":{"id":30,"v":3},"old_val":null})js"}), squashed.next().docs);
  squashed.stop();

  const batch_t counted = driver->open("[43,[[152,[" + t + "]]]]").answer();
  EXPECT_EQ(runtime_error, counted.type);
  ASSERT_EQ(2u, counted.docs.size());
  EXPECT_NE(std::string::npos, counted.docs[1].find("infinite stream")) << counted.docs[1];

  driver->run(R"js([61,[[14,["test"]],"t"]])js");
  const batch_t ended = small.next();
  EXPECT_EQ(runtime_error, ended.type);
  ASSERT_EQ(2u, ended.docs.size());
  EXPECT_EQ("4100000", ended.docs[0]) << ended.docs[1];
}

// A reader whose right to read the table is revoked is stopped by the check made after its next batch: that batch
// still comes, and PERMISSION_ERROR comes in its place after it.
TEST_F(ServedChangefeeds, ARevokedReadRightEndsTheFeed) {
  std::unique_ptr<driver_t> driver = admin();
  ASSERT_NE(std::string::npos, driver->run(R"js([60,[[14,["test"]],"t"]])js").find("tables_created"));
  const std::string t = table("t");
  driver->run(R"js([56,[[15,[[14,["quillmoor"]],"users"]],{"id":"bob","password":"bob's"}]])js");
  const std::string granted = driver->run("[188,[" + t + R"js(,"bob",{"read":true}]])js");
  ASSERT_NE(std::string::npos, granted.find("granted")) << granted;
  driver_t bob(28015 + offset_, "bob", "bob's");
  driver_t::cursor_t feed = bob.open("[152,[" + t + "]]");
  ASSERT_EQ(success_partial, feed.answer().type);
  driver->run("[56,[" + t + R"js(,{"id":1}]])js");
  EXPECT_EQ((std::vector<std::string>{R"js({"new_val":{"id":1},"old_val":null})js"}), feed.next().docs);
  driver->run("[188,[" + t + R"js(,"bob",{"read":false}]])js");
  driver->run("[56,[" + t + R"js(,{"id":2}]])js");
  EXPECT_EQ((std::vector<std::string>{R"js({"new_val":{"id":2},"old_val":null})js"}), feed.next().docs);
  driver->run("[56,[" + t + R"js(,{"id":3}]])js");
  const batch_t ended = feed.next();
  EXPECT_EQ(runtime_error, ended.type);
  ASSERT_EQ(2u, ended.docs.size());
  EXPECT_EQ("6000000", ended.docs[0]) << ended.docs[1];
  EXPECT_EQ("User `bob` does not have the required `read` permission.", ended.docs[1]);
}

// The resident memory of the process, which must be there.
test_support::resident_t resident(pid_t pid) {
  const test_support::resident_t r = test_support::resident_memory(pid);
  EXPECT_NE(0, r.now_kib) << "no VmRSS for " << pid;
  return r;
}

// A queue size above the server's ceiling is refused; a connection holds at most 1024 feeds, and a stopped one
// frees its place; 1024 unread feeds under 2 MB of writes hold a bounded share of it, and the memory goes back to
// the system once they close.
TEST_F(ServedChangefeeds, TheServerBoundsWhatFeedsHoldAndGivesItBackWhenTheyClose) {
  std::unique_ptr<driver_t> driver = admin();
  ASSERT_NE(std::string::npos, driver->run(R"js([60,[[14,["test"]],"t"]])js").find("tables_created"));
  const std::string t = table("t");
  const auto expect_refused = [](driver_t::cursor_t cursor, const std::string &type, const std::string &message) {
    const batch_t answer = cursor.answer();
    EXPECT_EQ(runtime_error, answer.type) << message;
    ASSERT_EQ(2u, answer.docs.size()) << message;
    EXPECT_EQ(type, answer.docs[0]) << message;
    EXPECT_EQ(message, answer.docs[1]);
  };
  expect_refused(driver->open("[152,[" + t + R"js(],{"changefeed_queue_size":1000001}])js"), "3000000",
                 "Illegal changefeed queue size `1000001`.  (Must be <= 1000000.)");
  driver_t::cursor_t longest = driver->open("[152,[" + t + R"js(],{"changefeed_queue_size":1000000}])js");
  ASSERT_EQ(success_partial, longest.answer().type);
  longest.stop();

  const test_support::resident_t before = resident(server_->pid());
  std::unique_ptr<driver_t> reader = admin();
  constexpr int most_feeds = 1024;
  std::vector<driver_t::cursor_t> unread;
  for (int i = 0; i < most_feeds; ++i) {
    unread.push_back(reader->open("[152,[" + t + "]]"));
    ASSERT_EQ(success_partial, unread.back().answer().type) << i;
  }
  expect_refused(reader->open("[152,[" + t + "]]"), "2000000",
                 "A connection can hold at most 1024 changefeeds at once.");
  // Another connection's feeds are its own.
  driver_t::cursor_t elsewhere = driver->open("[152,[" + t + "]]");
  ASSERT_EQ(success_partial, elsewhere.answer().type);
  elsewhere.stop();
  unread.back().stop();
  unread.back() = reader->open("[152,[" + t + "]]");
  ASSERT_EQ(success_partial, unread.back().answer().type);

  // 2 MB of 1 KB documents in inserts of 1000: unbounded, each feed would keep all of it, 2 GB together.
  constexpr int inserts = 2;
  const std::string doc = R"js({"p":")js" + std::string(1000, 'x') + R"js("})js";
  std::string docs = doc;
  for (int i = 1; i < 1000; ++i) docs += "," + doc;
  for (int i = 0; i < inserts; ++i) {
    const std::string answer = driver->run("[56,[" + t + ",[2,[" + docs + "]]]]");
    ASSERT_NE(std::string::npos, answer.find("\"inserted\":1000")) << answer.substr(0, 200);
  }
  // The changes reach the feeds.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const int64_t peak_kib = resident(server_->pid()).peak_kib - before.now_kib;
  EXPECT_LT(peak_kib, 400 * 1024) << "the feeds took " << peak_kib << " KiB";

  // Closing the connection ends its feeds; what they held goes back to the system.
  unread.clear();
  reader.reset();
  int64_t held_kib = 0;
  for (int tries = 0; tries < 50; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    held_kib = resident(server_->pid()).now_kib - before.now_kib;
    if (held_kib < 64 * 1024)
      break;
  }
  EXPECT_LT(held_kib, 64 * 1024) << "the server still holds " << held_kib << " KiB";
}

}  // namespace changefeeds_test
}  // namespace
