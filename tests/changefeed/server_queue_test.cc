// Tests of the ordering of one change server's messages: early stamps wait for the missing ones, a stamp applied or
// waiting already is refused, and the number of waiting messages is bounded.
#include <gtest/gtest.h>

#include <vector>

#include "changefeed/server_queue.hpp"

namespace {
namespace server_queue_test {

using ql::changefeed::server_queue_t;
using push_result_t = server_queue_t::push_result_t;

ql::changefeed::stamped_msg_t at(uint64_t stamp) { return {uuid_u(), stamp, ql::changefeed::msg_t()}; }

// Pushes the stamps in order, applying whatever comes up after each; what was applied, in order.
std::vector<uint64_t> run(server_queue_t *queue, const std::vector<uint64_t> &stamps,
                          std::vector<push_result_t> *results) {
  std::vector<uint64_t> applied;
  for (uint64_t stamp : stamps) {
    results->push_back(queue->push(at(stamp)));
    while (queue->front_is_next()) applied.push_back(queue->pop_next().stamp);
  }
  return applied;
}

TEST(ServerQueueTest, MessagesAreAppliedInStampOrder) {
  const push_result_t ok = push_result_t::ACCEPTED;
  const push_result_t old = push_result_t::OLD_STAMP;
  struct case_t {
    std::vector<uint64_t> sent;
    std::vector<uint64_t> applied;
    std::vector<push_result_t> results;
    uint64_t next;
  };
  const case_t cases[] = {
      {{2, 0, 1}, {0, 1, 2}, {ok, ok, ok}, 3},
      {{1, 0, 3, 2}, {0, 1, 2, 3}, {ok, ok, ok, ok}, 4},
      // A stamp applied already, and one waiting already.
      {{0, 0}, {0}, {ok, old}, 1},
      {{2, 2, 0, 1}, {0, 1, 2}, {ok, old, ok, ok}, 3},
      // A missing stamp holds back every later one.
      {{1, 2, 3}, {}, {ok, ok, ok}, 0},
  };
  for (const case_t &c : cases) {
    server_queue_t queue;
    std::vector<push_result_t> results;
    EXPECT_EQ(c.applied, run(&queue, c.sent, &results));
    EXPECT_EQ(c.results, results);
    EXPECT_EQ(c.next, queue.next());
  }
}

TEST(ServerQueueTest, StampsCompareUnsignedAndTheWaitingAreBounded) {
  server_queue_t queue;
  // Stamp 2^63 is ahead of the expected 0, not behind it.
  EXPECT_EQ(push_result_t::ACCEPTED, queue.push(at(uint64_t(1) << 63)));
  EXPECT_EQ(push_result_t::ACCEPTED, queue.push(at((uint64_t(1) << 63) - 1)));
  EXPECT_FALSE(queue.front_is_next());
  for (uint64_t stamp = 1; queue.waiting() < server_queue_t::max_waiting; ++stamp) {
    ASSERT_EQ(push_result_t::ACCEPTED, queue.push(at(stamp)));
  }
  EXPECT_EQ(push_result_t::OVERFLOW, queue.push(at(server_queue_t::max_waiting + 5)));
  EXPECT_EQ(0u, queue.next());
}

}  // namespace server_queue_test
}  // namespace
