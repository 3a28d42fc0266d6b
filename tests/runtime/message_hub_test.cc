// Delivery of thread messages: order per sender and priority, the per-wake-up budget, delivery to every target of a
// pass and at the end of the pass, and a thread's messages to itself.

#include "runtime/message_hub.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/coroutines.hpp"
#include "runtime/runtime_utils.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace message_hub_test {

struct record_t {
  int sender;
  int priority;
  int seq;
};

// Messages delivered so far; the logs themselves are read only after the pool has stopped.
std::atomic<size_t> delivered(0);

// Appends its tags to a log that only the target thread touches.
class test_msg_t : public linux_thread_message_t {
 public:
  test_msg_t(std::vector<record_t> *log, int sender, int priority, int seq)
      : log_(log), record_{sender, priority, seq} {
    set_priority(priority);
  }
  void on_thread_switch() override {
    log_->push_back(record_);
    ++delivered;
  }

 private:
  std::vector<record_t> *log_;
  record_t record_;
};

linux_message_hub_t *hub() { return &linux_thread_pool_t::get_thread()->message_hub; }

// Waits until n messages have been delivered, without touching the target thread (whose batches are counted).
void wait_for_delivered(size_t n) {
  while (delivered.load() < n) coro_t::yield();
}

class MessageHubTest : public ::testing::Test {
 protected:
  void SetUp() override { delivered = 0; }
};

TEST_F(MessageHubTest, DeliveryKeepsTheOrderOfEachSenderAndPriority) {
  constexpr int per_sender = 60;
  std::vector<record_t> log;
  std::vector<std::unique_ptr<test_msg_t>> msgs;
  run_in_thread_pool(
      [&] {
        const threadnum_t target = 0;
        for (int sender = 1; sender <= 2; ++sender) {
          for (int seq = 0; seq < per_sender; ++seq) {
            // Even numbers go ordered at priority 2, which the ordered path ignores; odd ones unordered at 0, 2 or -1.
            const int priority = seq % 2 == 0 ? 2 : (seq % 3 == 0 ? 0 : (seq % 3 == 1 ? 2 : -1));
            msgs.emplace_back(new test_msg_t(&log, sender, priority, seq));
          }
        }
        int senders_done = 0;
        for (int sender = 1; sender <= 2; ++sender) {
          coro_t::spawn_sometime([&, sender] {
            {
              on_thread_t on_sender(sender);
              for (int seq = 0; seq < per_sender; ++seq) {
                test_msg_t *m = msgs[(sender - 1) * per_sender + seq].get();
                if (seq % 2 == 0) {
                  hub()->store_message_ordered(target, m);
                } else {
                  hub()->store_message_sometime(target, m);
                }
                if (seq % 7 == 0) coro_t::yield();  // spread the sends over several passes
              }
            }
            // Back home: the pool may stop once both have come back.
            ++senders_done;
          });
        }
        wait_for_delivered(2 * per_sender);
        while (senders_done < 2) coro_t::yield();
      },
      3);

  ASSERT_EQ(2u * per_sender, log.size());
  // Ordered messages of one sender run in the order sent; so do unordered ones of one sender and priority.
  for (int sender = 1; sender <= 2; ++sender) {
    int last_ordered = -1;
    int last_by_priority[5] = {-1, -1, -1, -1, -1};
    for (const record_t &r : log) {
      if (r.sender != sender) continue;
      if (r.seq % 2 == 0) {
        EXPECT_GT(r.seq, last_ordered);
        last_ordered = r.seq;
      } else {
        int &last = last_by_priority[r.priority - min_message_priority];
        EXPECT_GT(r.seq, last);
        last = r.seq;
      }
    }
  }
}

// Sends the given numbers of unordered messages per priority from thread 1 to thread 0 in one pass, and returns
// the priorities in the order the messages ran.
std::vector<int> run_order_of_one_batch(const std::vector<std::pair<int, int>> &counts) {
  std::vector<record_t> log;
  std::vector<std::unique_ptr<test_msg_t>> msgs;
  size_t total = 0;
  run_in_thread_pool(
      [&] {
        {
          on_thread_t on_sender(1);
          for (const auto &c : counts) {
            for (int i = 0; i < c.second; ++i) {
              msgs.emplace_back(new test_msg_t(&log, 1, c.first, total++));
              hub()->store_message_sometime(0, msgs.back().get());
            }
          }
        }
        wait_for_delivered(total);
      },
      2);
  std::vector<int> order;
  for (const record_t &r : log) order.push_back(r.priority);
  return order;
}

// (priority, count) for every run of equal priorities.
std::vector<std::pair<int, int>> runs_of(const std::vector<int> &priorities) {
  std::vector<std::pair<int, int>> out;
  for (int p : priorities) {
    if (out.empty() || out.back().first != p) out.emplace_back(p, 0);
    ++out.back().second;
  }
  return out;
}

TEST_F(MessageHubTest, AWakeUpRunsAtMost32HalvingThePerPriorityLimit) {
  const struct {
    std::vector<std::pair<int, int>> sent;  // (priority, count) in the order sent
    std::vector<std::pair<int, int>> ran;   // (priority, count) runs in the order run
  } cases[] = {
      // 32 of the 40 run, then the low one (every priority gets one), then the rest on the next wake-up.
      {{{2, 40}, {-2, 1}}, {{2, 32}, {-2, 1}, {2, 8}}},
      // Limits 32, 16, 8 in the first wake-up; the 6 left give 3 and 1 in the second, the last 2 give 1 and 1.
      {{{0, 10}, {1, 20}, {2, 32}}, {{2, 32}, {1, 16}, {0, 8}, {1, 3}, {0, 1}, {1, 1}, {0, 1}}},
      // Three messages: limits 3, 1, 1, 1, 1 let all of them run in one wake-up, highest first.
      {{{-2, 1}, {0, 1}, {2, 1}}, {{2, 1}, {0, 1}, {-2, 1}}},
  };
  for (const auto &c : cases) {
    delivered = 0;
    EXPECT_EQ(c.ran, runs_of(run_order_of_one_batch(c.sent)));
  }
}

TEST_F(MessageHubTest, OrderedMessagesRunAtTheDefaultPriority) {
  std::vector<record_t> log;
  test_msg_t ordered_high(&log, 1, 2, 0), plain_low(&log, 1, 1, 1);
  run_in_thread_pool(
      [&] {
        {
          on_thread_t on_sender(1);
          hub()->store_message_ordered(0, &ordered_high);
          hub()->store_message_sometime(0, &plain_low);
        }
        wait_for_delivered(2);
      },
      2);
  ASSERT_EQ(2u, log.size());
  EXPECT_EQ(1, log[0].seq);
  EXPECT_EQ(0, log[1].seq);
}

// A message that once went the ordered way runs at its own priority when it is later sent the plain way, also in a
// wake-up whose other messages all run at the default priority.
TEST_F(MessageHubTest, APlainSendAfterAnOrderedOneRunsAtTheMessagesOwnPriority) {
  std::vector<record_t> log;
  test_msg_t high(&log, 1, 2, 0), first_default(&log, 1, 0, 1), second_default(&log, 1, 0, 2);
  run_in_thread_pool(
      [&] {
        on_thread_t on_sender(1);
        hub()->store_message_ordered(0, &high);
        coro_t::yield();
        wait_for_delivered(1);
        hub()->store_message_sometime(0, &first_default);
        hub()->store_message_ordered(0, &second_default);
        hub()->store_message_sometime(0, &high);
        coro_t::yield();
        wait_for_delivered(4);
      },
      2);
  ASSERT_EQ(4u, log.size());
  EXPECT_EQ((std::vector<int>{0, 0, 1, 2}), (std::vector<int>{log[0].seq, log[1].seq, log[2].seq, log[3].seq}));
}

// The messages of one pass reach every thread they were sent to, each once and in order, whatever the order of the
// targets, and a target sent to again in a later pass gets the later messages.
TEST_F(MessageHubTest, EveryTargetOfAPassGetsItsMessagesOnce) {
  constexpr int threads = 4;
  const int targets[] = {2, 0, 2, 1, 3, 0, 2};
  std::vector<record_t> logs[threads];
  std::vector<std::unique_ptr<test_msg_t>> msgs;
  run_in_thread_pool(
      [&] {
        on_thread_t on_sender(1);
        int seq = 0;
        for (int pass = 0; pass < 2; ++pass) {
          for (int target : targets) {
            msgs.emplace_back(new test_msg_t(&logs[target], 1, 0, seq++));
            hub()->store_message_sometime(target, msgs.back().get());
          }
          coro_t::yield();
        }
        wait_for_delivered(msgs.size());
      },
      threads - 1);
  for (int target = 0; target < threads; ++target) {
    std::vector<int> expected, got;
    for (int i = 0; i < static_cast<int>(msgs.size()); ++i) {
      if (targets[i % std::size(targets)] == target)
        expected.push_back(i);
    }
    for (const record_t &r : logs[target]) got.push_back(r.seq);
    EXPECT_EQ(expected, got) << "thread " << target;
  }
}

TEST_F(MessageHubTest, NothingSentDuringAPassArrivesBeforeThePassEnds) {
  // On its own thread: a message that sends another at the highest priority runs first; the one it sends comes
  // only after the rest of the batch (even of lower priority) has run.
  std::vector<record_t> log;
  test_msg_t sent_later(&log, 0, 2, 2);
  class sender_t : public test_msg_t {
   public:
    sender_t(std::vector<record_t> *log, test_msg_t *next) : test_msg_t(log, 0, 1, 0), next_(next) {}
    void on_thread_switch() override {
      test_msg_t::on_thread_switch();
      hub()->store_message_sometime(get_thread_id(), next_);
    }

   private:
    test_msg_t *next_;
  } sender(&log, &sent_later);
  test_msg_t low(&log, 0, -2, 1);

  std::atomic<bool> remote_ran(false);
  bool remote_seen_early = true;
  run_in_thread_pool(
      [&] {
        {
          on_thread_t on_sender(1);
          hub()->store_message_sometime(0, &sender);
          hub()->store_message_sometime(0, &low);
        }
        wait_for_delivered(3);

        // Across threads: thread 0 has nothing else to do, yet the message stays here until this pass ends.
        do_on_thread(0, [&] { remote_ran = true; });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        remote_seen_early = remote_ran.load();
        while (!remote_ran.load()) coro_t::yield();
        // A doer that held anything would travel back; this one is freed on thread 0, and the pool's stop checks
        // that nothing is left in any hub.
        { on_thread_t on_zero(0); }
      },
      2);
  ASSERT_EQ(3u, log.size());
  EXPECT_EQ(0, log[0].seq);
  EXPECT_EQ(1, log[1].seq);
  EXPECT_EQ(2, log[2].seq);
  EXPECT_FALSE(remote_seen_early);
}

// Messages a pass sends to its own thread, plain and ordered sends mixed, run in the order sent and only once the
// pass has ended, never inside the send, also when nothing else waits on the thread.
TEST_F(MessageHubTest, MessagesToItsOwnThreadRunAfterThePassInTheOrderSent) {
  std::vector<record_t> log;
  test_msg_t first(&log, 1, 0, 0), second(&log, 1, 0, 1), third(&log, 1, 0, 2);
  size_t seen_inside = 1;
  run_in_thread_pool(
      [&] {
        const int self = get_thread_id();
        // The pool's function starts among its thread's own messages; from here on it runs in a wake-up.
        coro_t::yield();
        hub()->store_message_sometime(self, &first);
        hub()->store_message_ordered(self, &second);
        hub()->store_message_sometime(self, &third);
        seen_inside = log.size();
        wait_for_delivered(3);
      },
      1);
  EXPECT_EQ(0u, seen_inside);
  std::vector<int> order;
  for (const record_t &r : log) order.push_back(r.seq);
  EXPECT_EQ((std::vector<int>{0, 1, 2}), order);
}

// Records the thread it is destroyed on.
struct destruction_witness_t {
  explicit destruction_witness_t(std::atomic<int> *destroyed_on) : destroyed_on_(destroyed_on) {}
  ~destruction_witness_t() { destroyed_on_->store(get_thread_id()); }
  std::atomic<int> *destroyed_on_;
};

TEST_F(MessageHubTest, DoOnThreadRunsLocallyAtOnceAndRemotelyOnTheTarget) {
  run_in_thread_pool(
      [] {
        bool ran = false;
        do_on_thread(get_thread_id(), [&] { ran = true; });
        EXPECT_TRUE(ran);

        std::atomic<int> ran_on(-2);
        do_on_thread(0, [&] { ran_on = get_thread_id(); });
        while (ran_on.load() == -2) coro_t::yield();
        EXPECT_EQ(0, ran_on.load());

        // What a callable holds is destroyed on the thread that bound it, after the call on the target.
        on_thread_t on_one(1);
        std::atomic<int> held_ran_on(-2);
        std::atomic<int> destroyed_on(-2);
        {
          auto witness = std::make_shared<destruction_witness_t>(&destroyed_on);
          do_on_thread(0, [&held_ran_on, witness] { held_ran_on = get_thread_id(); });
        }
        while (destroyed_on.load() == -2) coro_t::yield();
        EXPECT_EQ(0, held_ran_on.load());
        EXPECT_EQ(1, destroyed_on.load());
        // The pool's stop checks that nothing is left in any hub.
        { on_thread_t on_zero(0); }
      },
      2);
}

}  // namespace message_hub_test
}  // namespace
