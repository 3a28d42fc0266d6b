// Tests of a subscription's batches: the first at once, later ones when a change comes (or empty when the reader
// asked for that), one error document after an overflow (of the queue's length, of the memory a subscription may
// hold, or of its share while all queues hold too much), the squash interval and its early end, the merge of a
// row's changes between batches, the wake-up of a waiting reader by an abort, and the read check after a batch,
// whose failure lets that batch go out and fails every later call.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "auth/permission_error.hpp"
#include "changefeed/feed.hpp"
#include "changefeed/filing_feed.hpp"
#include "changefeed/test_subs.hpp"
#include "core/timing.hpp"
#include "query/changefeed/bounds.hpp"
#include "query/changefeed/filled_uuid.hpp"
#include "query/changefeed/queue_memory.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace subscription_test {

using changefeed_test::sub_options_t;
using changefeed_test::test_point_sub_t;
using ql::batch_type_t;

// A subscription registered with the feed (as a point subscription of no key in particular).
struct sub_env_t {
  explicit sub_env_t(const sub_options_t &options = sub_options_t())
      : sub(std::make_unique<test_point_sub_t>(&feed, options)) {}

  // A change of the key, its new value the number.
  void change(const std::string &key, int value) { change(key, ql::datum_t(static_cast<double>(value))); }
  void change(const std::string &key, const ql::datum_t &value) {
    sub->queue_change(changefeed_test::filled_uuid(1), stamp++, store_key_t(key), std::nullopt, std::nullopt,
                      ql::changefeed::indexed_datum_t(value, std::nullopt));
  }
  // The same a little later, from a coroutine of its own.
  void change_later(const std::string &key, int value, int64_t ms) {
    coro_t::spawn_later_ordered([this, key, value, ms]() {
      signal_timer_t pause(ms);
      pause.wait_lazily_unordered();
      change(key, value);
    });
  }
  std::vector<std::string> batch(batch_type_t type = batch_type_t::NORMAL,
                                 ql::return_empty_normal_batches_t empty = ql::return_empty_normal_batches_t::NO) {
    return sub->batch(type, &never, empty);
  }

  cond_t never;
  changefeed_test::filing_feed_t feed;
  std::unique_ptr<test_point_sub_t> sub;
  uint64_t stamp = 0;
};

template <class fn_t>
void in_pool(const fn_t &fn) {
  run_in_thread_pool(fn, 1);
}

sub_options_t options(size_t queue_size, ql::datum_t squash) {
  sub_options_t o;
  o.limits = ql::configured_limits_t(queue_size, ql::configured_limits_t::default_array_size_limit);
  o.squash = squash;
  return o;
}

TEST(SubscriptionTest, BatchesComeWhenThereIsSomethingToSend) {
  in_pool([] {
    sub_env_t env;
    // The first batch never waits.
    EXPECT_TRUE(env.batch(batch_type_t::NORMAL_FIRST).empty());
    // A later one waits for a change.
    env.change_later("a", 1, 20);
    EXPECT_EQ((std::vector<std::string>{"a:-->1"}), env.batch());
    // Or, when the reader asks for empty batches, until its time is up.
    EXPECT_TRUE(env.batch(batch_type_t::NORMAL, ql::return_empty_normal_batches_t::YES).empty());
    // Without squash every change of a row is its own document.
    env.change("a", 2);
    env.change("a", 3);
    EXPECT_EQ((std::vector<std::string>{"a:-->2", "a:-->3"}), env.batch());
  });
}

TEST(SubscriptionTest, AnOverflowIsReportedOnceAndTheFeedGoesOn) {
  struct case_t {
    const char *what;
    size_t queue_size;
    // The bytes of each change's value; 0: a number.
    size_t value_bytes;
    int changes;
  };
  const case_t cases[] = {
      {"more changes than the queue size", 10, 0, 11},
      // Each holds a 32nd of what a subscription may hold, and a little more for its record.
      {"more memory than a subscription may hold", ql::configured_limits_t::default_changefeed_queue_size,
       ql::changefeed::max_queue_bytes / 32, 32},
  };
  for (const case_t &c : cases) {
    for (ql::datum_t squash : {ql::datum_t::boolean(false), ql::datum_t::boolean(true)}) {
      in_pool([&] {
        sub_env_t env(options(c.queue_size, squash));
        // One value for every change, as one write's value is for every subscription.
        const ql::datum_t value(std::string(c.value_bytes, 'v').c_str());
        for (int i = 0; i < c.changes - 1; ++i) {
          if (c.value_bytes == 0)
            env.change("k" + std::to_string(i), i);
          else
            env.change("k" + std::to_string(i), value);
        }
        if (c.value_bytes == 0)
          env.change("last", 0);
        else
          env.change("last", value);
        // Every change counted: none overflowed before the last.
        const std::vector<std::string> overflow = env.batch();
        ASSERT_EQ(1u, overflow.size()) << c.what;
        EXPECT_NE(std::string::npos, overflow[0].find("Changefeed cache over array size limit, skipped " +
                                                      std::to_string(c.changes) + " elements."))
            << c.what << ": " << overflow[0];
        EXPECT_EQ(0u, ql::changefeed::queue_memory_t::all_bytes()) << c.what;
        env.change("z", 1);
        EXPECT_EQ((std::vector<std::string>{"z:-->1"}), env.batch()) << c.what;
      });
    }
  }
}

TEST(SubscriptionTest, WhileAllQueuesHoldTooMuchTheSubscriptionsAboveTheirShareOverflow) {
  in_pool([] {
    changefeed_test::filing_feed_t feed;
    // Each subscription is handed one change of a 2 MiB value: 160 would hold 320 MiB together.
    constexpr int subs = 160;
    const ql::datum_t value(std::string(size_t(2) << 20, 'v').c_str());
    std::vector<std::unique_ptr<test_point_sub_t>> unread;
    for (int i = 0; i < subs; ++i) {
      unread.push_back(std::make_unique<test_point_sub_t>(&feed));
      unread.back()->queue_change(changefeed_test::filled_uuid(1), 0, store_key_t("k"), std::nullopt, std::nullopt,
                                  ql::changefeed::indexed_datum_t(value, std::nullopt));
    }
    // One that holds a little stays below its share.
    test_point_sub_t small(&feed);
    small.queue_change(changefeed_test::filled_uuid(1), 0, store_key_t("k"), std::nullopt, std::nullopt,
                       ql::changefeed::indexed_datum_t(ql::datum_t(1.0), std::nullopt));
    EXPECT_EQ(size_t(subs + 1), ql::changefeed::queue_memory_t::subscriptions());
    EXPECT_LE(ql::changefeed::queue_memory_t::all_bytes(), ql::changefeed::max_all_queues_bytes + (size_t(3) << 20));
    // The first fit; the later ones, above their share once the total was over its ceiling, lost their change.
    cond_t never;
    const std::vector<std::string> first = unread.front()->batch(batch_type_t::NORMAL, &never);
    ASSERT_EQ(1u, first.size());
    EXPECT_EQ(0u, first[0].find("k:-->\"vvv"));
    const std::vector<std::string> last = unread.back()->batch(batch_type_t::NORMAL, &never);
    ASSERT_EQ(1u, last.size());
    EXPECT_NE(std::string::npos, last[0].find("Changefeed cache over array size limit, skipped 1 elements.")) << last[0];
    EXPECT_EQ((std::vector<std::string>{"k:-->1"}), small.batch(batch_type_t::NORMAL, &never));
    unread.clear();
  });
  EXPECT_EQ(0u, ql::changefeed::queue_memory_t::all_bytes());
  EXPECT_EQ(0u, ql::changefeed::queue_memory_t::subscriptions());
}

TEST(SubscriptionTest, SquashMergesARowsChangesAndTheIntervalGathersThem) {
  in_pool([] {
    // squash true: no interval, but a row's changes between batches are one.
    sub_env_t merging(options(100, ql::datum_t::boolean(true)));
    merging.change("a", 1);
    merging.change("b", 1);
    merging.change("a", 2);
    EXPECT_EQ((std::vector<std::string>{"a:-->2", "b:-->1"}), merging.batch());

    // squash 0.5: a reader that finds one change still waits, and gets what came meanwhile.
    sub_env_t interval(options(100, ql::datum_t(0.5)));
    EXPECT_TRUE(interval.batch(batch_type_t::NORMAL_FIRST).empty());
    interval.change("a", 1);
    interval.change_later("b", 1, 100);
    EXPECT_EQ((std::vector<std::string>{"a:-->1", "b:-->1"}), interval.batch());

    // An interval far beyond any wait (1e300 seconds) ends when the queue passes half of its bound (2 of 3).
    sub_env_t huge(options(3, ql::datum_t(1e300)));
    EXPECT_TRUE(huge.batch(batch_type_t::NORMAL_FIRST).empty());
    huge.change("a", 1);
    huge.change_later("b", 1, 20);
    EXPECT_EQ((std::vector<std::string>{"a:-->1", "b:-->1"}), huge.batch());
  });
}

TEST(SubscriptionTest, AStopWakesTheWaitingReader) {
  in_pool([] {
    sub_env_t env;
    coro_t::spawn_later_ordered([&]() {
      signal_timer_t pause(20);
      pause.wait_lazily_unordered();
      env.sub->stop(std::make_exception_ptr(ql::datum_exc_t(ql::base_exc_t::OP_FAILED,
                                                             "Changefeed aborted (unavailable).")),
                    ql::changefeed::detach_t::NO);
    });
    try {
      env.batch();
      ADD_FAILURE() << "the batch came without an error";
    } catch (const ql::base_exc_t &e) {
      EXPECT_EQ(ql::base_exc_t::OP_FAILED, e.get_type());
      EXPECT_STREQ("Changefeed aborted (unavailable).", e.what());
    }
    EXPECT_EQ(1, env.feed.sub_count());
  });
}

TEST(SubscriptionTest, AFailedReadCheckEndsTheFeedAfterItsBatch) {
  struct case_t {
    std::function<void()> fail;
    ql::base_exc_t::type_t type;
    const char *message;
  };
  const case_t cases[] = {
      {[] { throw auth::permission_error_t("read"); }, ql::base_exc_t::PERMISSION_ERROR, nullptr},
      {[] { throw std::runtime_error("Table `db.t` does not exist."); }, ql::base_exc_t::OP_FAILED,
       "Table `db.t` does not exist."},
  };
  for (const case_t &c : cases) {
    in_pool([&] {
      sub_options_t o;
      // Only handed to the feed's check, which does not read it.
      o.query_context = reinterpret_cast<query_context_t *>(&o);
      sub_env_t env(o);
      env.change("a", 1);
      EXPECT_EQ((std::vector<std::string>{"a:-->1"}), env.batch());
      env.change("b", 1);
      env.feed.check_fails = c.fail;
      // The batch collected before the check still goes out; the stored error comes with every later call, and
      // no change is taken any more.
      EXPECT_EQ((std::vector<std::string>{"b:-->1"}), env.batch());
      env.change("c", 1);
      for (int call = 0; call < 2; ++call) {
        try {
          const std::vector<std::string> rows = env.batch();
          ADD_FAILURE() << "a batch of " << rows.size() << " came after the check failed";
        } catch (const ql::base_exc_t &e) {
          EXPECT_EQ(c.type, e.get_type());
          if (c.message != nullptr) {
            EXPECT_STREQ(c.message, e.what());
          }
        }
      }
    });
  }
}

}  // namespace subscription_test
}  // namespace
