// Changefeeds on the first rows of an ordered table through the driver port: the first rows with their offsets
// and the ORDER_BY_LIMIT_FEED note, the documents of rows entering and leaving, the overflow document, and the
// Top-N check: under random writes to a table of two shards, feeds ordered ascending and descending by an index and
// by the primary key (with and without squash) keep, through their offsets, the list a fresh query gives at every
// checkpoint.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/driver.hpp"
#include "e2e/seed.hpp"
#include "e2e/served_feeds.hpp"

namespace {
namespace limit_changefeeds_test {

using e2e::batch_t;
using e2e::driver_t;
using e2e::success_partial;

constexpr int order_by_limit_feed = 3;
constexpr int includes_states = 5;

const std::string t = R"js([15,[[14,["test"]],"t"]])js";

// The first n rows of the table in an order: by the index "score" (descending when asked) or by the primary key.
std::string first_rows(const std::string &index, bool descending, int n) {
  const std::string order = descending ? R"js([74,[")js" + index + R"js("]])js" : "\"" + index + "\"";
  return "[71,[[41,[" + t + R"js(],{"index":)js" + order + "}]," + std::to_string(n) + "]]";
}

// The JSON text of the field's value in a document (the feed's documents and rows are flat objects of numbers,
// nulls and rows); empty when the field is missing.
std::string field(const std::string &doc, const std::string &name) {
  const std::string key = "\"" + name + "\":";
  const size_t at = doc.find(key);
  if (at == std::string::npos)
    return std::string();
  size_t pos = at + key.size();
  const size_t begin = pos;
  int depth = 0;
  for (; pos < doc.size(); ++pos) {
    const char c = doc[pos];
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0)
        break;
      --depth;
    } else if (c == ',' && depth == 0) {
      break;
    }
  }
  return doc.substr(begin, pos - begin);
}

// A feed's list, kept from its documents' offsets; the ids of its rows.
struct kept_list_t {
  std::vector<std::string> ids;

  // Applies one document: the row at "old_offset" leaves, "new_val" comes in at "new_offset".
  void apply(const std::string &doc) {
    ASSERT_EQ(std::string(), field(doc, "error")) << doc;
    const std::string old_offset = field(doc, "old_offset");
    const std::string new_offset = field(doc, "new_offset");
    if (!old_offset.empty() && old_offset != "null") {
      const size_t at = std::stoul(old_offset);
      ASSERT_LT(at, ids.size()) << doc;
      ASSERT_EQ(field(field(doc, "old_val"), "id"), ids[at]) << doc;
      ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(at));
    }
    if (!new_offset.empty() && new_offset != "null") {
      const size_t at = std::stoul(new_offset);
      ASSERT_LE(at, ids.size()) << doc;
      ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(at), field(field(doc, "new_val"), "id"));
    }
  }
};

std::vector<std::string> ids_of(const std::vector<std::string> &rows) {
  std::vector<std::string> ids;
  for (const std::string &row : rows) ids.push_back(field(row, "id"));
  return ids;
}

std::string row(int id, int score) {
  return R"js({"id":)js" + std::to_string(id) + R"js(,"score":)js" + std::to_string(score) + "}";
}

void make_table(driver_t *driver) {
  ASSERT_NE(std::string::npos, driver->run(R"js([60,[[14,["test"]],"t"]])js").find("tables_created"));
  driver->run("[75,[" + t + R"js(,"score"]])js");
  driver->run("[140,[" + t + "]]");
}

TEST_F(ServedChangefeeds, TheFirstRowsWithTheirOffsetsAndTheirChanges) {
  std::unique_ptr<driver_t> driver = admin();
  make_table(driver.get());
  driver->run("[56,[" + t + ",[2,[" + row(1, 10) + "," + row(2, 20) + "," + row(3, 30) + "," + row(4, 40) + "]]]]");
  driver_t::cursor_t feed = driver->open(
      "[152,[" + first_rows("score", false, 3) +
      R"js(],{"include_initial":true,"include_offsets":true,"include_states":true,"include_types":true}])js");
  batch_t first = feed.answer();
  ASSERT_EQ(success_partial, first.type) << (first.docs.empty() ? "" : first.docs.back());
  EXPECT_EQ((std::vector<int>{order_by_limit_feed, includes_states}), first.notes);
  std::vector<std::string> docs = first.docs;
  while (docs.size() < 5) {
    const batch_t more = feed.next();
    docs.insert(docs.end(), more.docs.begin(), more.docs.end());
  }
  EXPECT_EQ((std::vector<std::string>{
                R"js({"state":"initializing","type":"state"})js",
                R"js({"new_offset":0,"new_val":{"id":1,"score":10},"type":"initial"})js",
                R"js({"new_offset":1,"new_val":{"id":2,"score":20},"type":"initial"})js",
                R"js({"new_offset":2,"new_val":{"id":3,"score":30},"type":"initial"})js",
                R"js({"state":"ready","type":"state"})js"}),
            docs);
  const std::pair<std::string, std::string> steps[] = {
      // A better row pushes out the last one.
      {"[56,[" + t + "," + row(5, 5) + "]]",
       R"js({"new_offset":0,"new_val":{"id":5,"score":5})js"
       R"js(,"old_offset":2,"old_val":{"id":3,"score":30},"type":"change"})js"},
      // A listed row deleted: the next row of the table takes the last place.
      {"[54,[[16,[" + t + ",1]]]]",
       R"js({"new_offset":2,"new_val":{"id":3,"score":30})js"
       R"js(,"old_offset":1,"old_val":{"id":1,"score":10},"type":"change"})js"},
      // A listed row moving within the list.
      {"[53,[[16,[" + t + R"js(,3]],{"score":1}]])js",
       R"js({"new_offset":0,"new_val":{"id":3,"score":1})js"
       R"js(,"old_offset":2,"old_val":{"id":3,"score":30},"type":"change"})js"},
  };
  for (const auto &[write, doc] : steps) {
    driver->run(write);
    EXPECT_EQ(std::vector<std::string>{doc}, feed.next().docs) << write;
  }
  feed.stop();

  // An overflowing limit feed reports it once and goes on.
  driver_t::cursor_t small =
      driver->open("[152,[" + first_rows("id", false, 2) + R"js(],{"changefeed_queue_size":10}])js");
  ASSERT_EQ(success_partial, small.answer().type);
  for (int i = 0; i < 11; ++i) driver->run("[56,[" + t + "," + row(-100 - i, 0) + "]]");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(
      (std::vector<std::string>{R"js({"error":"Changefeed cache over array size limit, skipped 11 elements."})js"}),
      small.next().docs);
  driver->run("[56,[" + t + "," + row(-200, 0) + "]]");
  EXPECT_EQ((std::vector<std::string>{
                R"js({"new_val":{"id":-200,"score":0},"old_val":{"id":-109,"score":0}})js"}),
            small.next().docs);
  small.stop();
}

struct top_n_settings_t {
  int writes;
  int checkpoints;
};

top_n_settings_t top_n_settings() {
  const char *long_run = std::getenv("QM_E2E_LONG");
  if (long_run != nullptr && std::string(long_run) == "1")
    return {30000, 300};
  return {10000, 100};
}

// Under random writes, every feed's list kept from the offsets equals a fresh query at each checkpoint (writes
// paused, the feed read until it has caught up). The feeds squash their changes when asked.
void check_top_n_lists(const std::function<std::unique_ptr<driver_t>()> &admin,
                       const std::vector<const char *> &squashes) {
  const top_n_settings_t settings = top_n_settings();
  std::mt19937 rng(e2e::seed_of_run());
  std::unique_ptr<driver_t> driver = admin();
  make_table(driver.get());
  constexpr int ids = 300;
  constexpr int scores = 200;
  std::string rows;
  for (int i = 0; i < 200; ++i) rows += (i == 0 ? "" : ",") + row(i, static_cast<int>(rng() % scores));
  driver->run("[56,[" + t + ",[2,[" + rows + "]]]]");
  const std::string reconfigured = driver->run("[176,[" + t + R"js(],{"shards":2,"replicas":1}])js");
  ASSERT_NE(std::string::npos, reconfigured.find(R"js("reconfigured":1)js")) << reconfigured;
  driver->run("[177,[" + t + "]]");
  driver->run("[140,[" + t + "]]");

  struct feed_t {
    std::string query;
    driver_t::cursor_t cursor;
    kept_list_t list;
  };
  std::unique_ptr<driver_t> reader = admin();
  std::vector<feed_t> feeds;
  for (const char *squash : squashes) {
    for (const auto &[index, descending] :
         {std::pair<const char *, bool>{"score", false}, {"score", true}, {"id", false}}) {
      const std::string query = first_rows(index, descending, 10);
      driver_t::cursor_t cursor = reader->open("[152,[" + query +
                                               R"js(],{"include_initial":true,"include_offsets":true,"squash":)js" +
                                               squash + "}]");
      feeds.push_back(feed_t{query, cursor, kept_list_t()});
    }
  }
  const auto catch_up = [&](feed_t *feed, bool first) {
    const std::vector<std::string> expected = ids_of(driver->read_all(feed->query));
    while (first || feed->list.ids != expected) {
      const batch_t batch = first ? feed->cursor.answer() : feed->cursor.next();
      first = false;
      ASSERT_EQ(success_partial, batch.type) << (batch.docs.empty() ? "" : batch.docs.back());
      EXPECT_EQ(std::vector<int>{order_by_limit_feed}, batch.notes);
      for (const std::string &doc : batch.docs) {
        feed->list.apply(doc);
        if (testing::Test::HasFatalFailure())
          return;
      }
    }
  };
  for (feed_t &feed : feeds) {
    catch_up(&feed, true);
    ASSERT_FALSE(testing::Test::HasFatalFailure()) << feed.query;
  }
  // The writes of a checkpoint go out together on a connection of their own, and are all answered before the
  // checkpoint.
  std::unique_ptr<driver_t> writer = admin();
  int64_t token = 0;
  const int per_checkpoint = settings.writes / settings.checkpoints;
  for (int checkpoint = 0; checkpoint < settings.checkpoints; ++checkpoint) {
    for (int i = 0; i < per_checkpoint; ++i) {
      const int id = static_cast<int>(rng() % ids);
      const std::string write =
          rng() % 4 == 0 ? "[54,[[16,[" + t + "," + std::to_string(id) + "]]]]"
                         : "[56,[" + t + "," + row(id, static_cast<int>(rng() % scores)) +
                               R"js(],{"conflict":"replace"}])js";
      writer->send(++token, "[1," + write + ",{}]");
    }
    for (int i = 0; i < per_checkpoint; ++i) {
      const e2e::response_frame_t answer = writer->next_answer();
      ASSERT_EQ(0u, answer.json.find(R"js({"t":1,)js")) << answer.json;
    }
    for (feed_t &feed : feeds) {
      catch_up(&feed, false);
      ASSERT_FALSE(testing::Test::HasFatalFailure()) << feed.query << " at checkpoint " << checkpoint;
    }
  }
  for (feed_t &feed : feeds) feed.cursor.stop();
}

TEST_F(ServedChangefeeds, TopNListsKeptFromTheOffsetsMatchAFreshQueryUnderRandomWrites) {
  check_top_n_lists([this] { return admin(); }, {"false"});
}

TEST_F(ServedChangefeeds, SquashedTopNListsKeptFromTheOffsetsMatchAFreshQueryUnderRandomWrites) {
  check_top_n_lists([this] { return admin(); }, {"true"});
}

}  // namespace limit_changefeeds_test
}  // namespace
