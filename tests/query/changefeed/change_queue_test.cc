// Tests of the change queues: the squashing queue's merge of a row's changes (oldest old value, newest new value,
// first place) and its removal of entries that mean nothing any more; the plain queue's arrival order and its drop
// of the changes before the start stamps; the memory both count their entries to hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "query/changefeed/change_queue.hpp"
#include "query/changefeed/debug_str.hpp"
#include "query/changefeed/filled_uuid.hpp"
#include "query/datum_test_util.hpp"

namespace {
namespace change_queue_test {

using namespace ql::changefeed;  // NOLINT(build/namespaces)

uuid_u server(uint8_t n) { return changefeed_test::filled_uuid(n); }

std::optional<indexed_datum_t> doc(const char *json) {
  if (json == nullptr)
    return std::nullopt;
  return indexed_datum_t(test_support::parse_json(json), std::nullopt);
}

struct change_t {
  const char *key;
  const char *old_val;
  const char *new_val;
  uint64_t stamp = 0;
};

change_val_t make(const change_t &c) { return change_val_t({server(1), c.stamp}, store_key_t(c.key), doc(c.old_val), doc(c.new_val)); }

// Each entry as key:old->new@stamp, in pop order.
std::vector<std::string> drain(maybe_squashing_queue_t *queue) {
  std::vector<std::string> out;
  while (queue->size() != 0) {
    const change_val_t c = queue->pop();
    out.push_back(c.pkey.as_string() + ":" + (c.old_val ? c.old_val->val.print(quql_version_t::LATEST) : "-") +
                  "->" + (c.new_val ? c.new_val->val.print(quql_version_t::LATEST) : "-") + "@" +
                  std::to_string(c.source_stamp.second));
  }
  return out;
}

TEST(ChangeQueueTest, SquashingMergesTheChangesOfARow) {
  struct case_t {
    const char *what;
    std::vector<change_t> changes;
    std::vector<std::string> expected;
  };
  const case_t cases[] = {
      {"insert then update", {{"A", nullptr, "1", 0}, {"A", "1", "2", 1}}, {"A:-->2@1"}},
      {"update then update", {{"A", "1", "2", 0}, {"A", "2", "3", 1}}, {"A:1->3@1"}},
      {"insert then delete", {{"A", nullptr, "{\"a\":1}", 0}, {"A", "{\"a\":1}", nullptr, 1}}, {}},
      {"there and back", {{"A", "{\"a\":1}", "{\"a\":2}", 0}, {"A", "{\"a\":2}", "{\"a\":1}", 1}}, {}},
      {"a null old value counts as none", {{"A", "null", "{\"a\":1}", 0}, {"A", "{\"a\":1}", "null", 1}}, {}},
      {"A, B, A: A first",
       {{"A", nullptr, "1", 0}, {"B", nullptr, "2", 1}, {"A", "1", "3", 2}},
       {"A:-->3@2", "B:-->2@1"}},
  };
  for (const case_t &c : cases) {
    squashing_queue_t queue;
    for (const change_t &change : c.changes) queue.add(make(change));
    EXPECT_EQ(c.expected, drain(&queue)) << c.what;
  }
  // Many changes of one key are one entry.
  squashing_queue_t queue;
  for (int i = 0; i < 50; ++i) queue.add(make({"A", nullptr, "1", uint64_t(i)}));
  EXPECT_EQ(1u, queue.size());
  EXPECT_EQ(49u, queue.front().source_stamp.second);
}

TEST(ChangeQueueTest, PlainQueueKeepsArrivalOrderAndDropsWhatTheStartStampsCover) {
  nonsquashing_queue_t queue;
  for (uint64_t stamp : {3, 5, 0, 7, 4}) queue.add(make({"A", nullptr, "1", stamp}));
  queue.add(change_val_t({server(2), 1}, store_key_t("B"), std::nullopt, doc("2")));
  queue.drop_before_stamps({{server(1), 5}, {server(2), 0}});
  EXPECT_EQ((std::vector<std::string>{"A:-->1@5", "A:-->1@7", "B:-->2@1"}), drain(&queue));
  // A change from a server without a start stamp fails the query, not the server.
  queue.add(make({"A", nullptr, "1", 9}));
  EXPECT_THROW(queue.drop_before_stamps({{server(2), 0}}), ql::base_exc_t);
  squashing_queue_t squashing;
  EXPECT_THROW(squashing.drop_before_stamps({}), ql::base_exc_t);
}

TEST(ChangeQueueTest, EachQueueCountsWhatItsEntriesHoldUntilTheyGo) {
  const std::string large(1 << 20, 'x');
  const std::string large_json = "\"" + large + "\"";
  // Rows A and B change, A's value is large for a while, A comes back to where it was and goes, B is deleted.
  const std::vector<change_t> changes = {{"A", nullptr, "1", 0},
                                         {"B", "{\"b\":1}", "{\"b\":2}", 1},
                                         {"A", "1", large_json.c_str(), 2},
                                         {"A", large_json.c_str(), "1", 3},
                                         {"B", "{\"b\":2}", nullptr, 4},
                                         {"A", "1", nullptr, 5}};
  nonsquashing_queue_t plain;
  squashing_queue_t squashing;
  for (maybe_squashing_queue_t *queue : std::vector<maybe_squashing_queue_t *>{&plain, &squashing}) {
    size_t most = 0;
    for (const change_t &c : changes) {
      queue->add(make(c));
      most = std::max(most, queue->bytes());
      EXPECT_EQ(queue->size() == 0, queue->bytes() == 0);
    }
    // The large value counted while it was queued.
    EXPECT_GT(most, large.size());
    while (queue->size() != 0) queue->pop();
    EXPECT_EQ(0u, queue->bytes());
  }
  // A change counts at least its record and its value's bytes; what the start stamps cover no longer counts.
  EXPECT_GT(memory_of(make({"A", nullptr, large_json.c_str(), 0})), sizeof(change_val_t) + large.size());
  plain.add(make({"A", nullptr, large_json.c_str(), 1}));
  plain.add(make({"B", nullptr, "1", 2}));
  plain.drop_before_stamps({{server(1), 2}});
  EXPECT_EQ(memory_of(make({"B", nullptr, "1", 2})), plain.bytes());
  plain.clear();
  EXPECT_EQ(0u, plain.bytes());
}

TEST(ChangeQueueTest, TextForms) {
  const change_val_t c({server(0), 7}, store_key_t("k"), std::nullopt,
                       indexed_datum_t(ql::datum_t(1.0), std::string("ix")));
  EXPECT_EQ("change_val_t(pair(uuid(" + uuid_to_str(server(0)) + "), 7), store_key_t(\"k\"), opt()\n, " +
                "opt(indexed_datum_t(val: datum(1), index: \"ix\"))\n)\n",
            debug_str(c));
  EXPECT_EQ("indexed_datum_t(val: datum(1), index: boost::none)", debug_str(indexed_datum_t(ql::datum_t(1.0), std::nullopt)));
}

}  // namespace change_queue_test
}  // namespace
