// Backfill out of a store: a range of several hundred changed keys comes out in passes, every key in exactly one
// item and the bounds always moving on; an empty start point gives nothing; a consumer that stops ends the call
// after its call; an exhausted memory budget ends it and a call from where it stopped goes on; a pre-item that no
// sound producer hands over is refused; the versions a pass hands on are those of the tree it reads, also when a
// writer queued behind its snapshot runs first.

#include "store/store_send_backfill.hpp"

#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "backfill_test_peer.hpp"
#include "core/concurrency/cond_var.hpp"
#include "runtime/coroutines.hpp"
#include "store/store_backfill_exc.hpp"
#include "store_background_fixture.hpp"

namespace {
namespace store_send_backfill_test {

using backfill_test::event_t;
using backfill_test::right_bound_t;
using serializer_test::disk_env_t;
using serializer_test::run_with_disk;
using store_background_test::row_doc;
using store_background_test::row_key;
using store_background_test::store_env_t;

region_map_t<state_timestamp_t> since_the_beginning(const key_range_t &keys = key_range_t::universe()) {
  return region_map_t<state_timestamp_t>(region_t(keys), state_timestamp_t::zero());
}

// Checks that the events move on, that their items lie in order, and returns every key the items carry with the
// number of items that carry it.
std::map<std::string, int> keys_of(const std::vector<event_t> &events, const right_bound_t &from) {
  std::map<std::string, int> keys;
  right_bound_t last = from;
  for (const event_t &event : events) {
    EXPECT_LE(last, event.bound);
    if (event.item.has_value()) {
      EXPECT_LE(last, right_bound_t(event.item->range.left));
      EXPECT_EQ(event.bound, event.item->range.right);
      for (const auto &pair : event.item->pairs) ++keys[pair.key.as_string()];
    }
    last = event.bound;
  }
  return keys;
}

std::map<std::string, int> once_each(store_env_t *env) {
  std::map<std::string, int> keys;
  for (const auto &entry : env->primary_tree(false).refs) keys[entry.first] = 1;
  return keys;
}

TEST(StoreSendBackfill, TheStartPointIsWalkedInKeyOrderAndMustCoverTheStoresHashRange) {
  region_map_t<state_timestamp_t> start_point(region_t::universe(), state_timestamp_t{3});
  start_point.update(region_t(key_range_t(key_range_t::closed, row_key(10), key_range_t::open, row_key(20))),
                     state_timestamp_t{8});
  const backfill_work_list_t work = make_backfill_work_list(region_t::universe(), start_point);
  ASSERT_EQ(3u, work.size());
  EXPECT_EQ(key_range_t(key_range_t::none, store_key_t(), key_range_t::open, row_key(10)), work[0].first);
  EXPECT_EQ(3u, work[0].second.value);
  EXPECT_EQ(key_range_t(key_range_t::closed, row_key(10), key_range_t::open, row_key(20)), work[1].first);
  EXPECT_EQ(8u, work[1].second.value);
  EXPECT_EQ(key_range_t(key_range_t::closed, row_key(20), key_range_t::none, store_key_t()), work[2].first);
  EXPECT_TRUE(make_backfill_work_list(region_t::universe(), region_map_t<state_timestamp_t>()).empty());

  const region_t half(0, HASH_REGION_HASH_SIZE / 2, key_range_t::universe());
  EXPECT_THROW(make_backfill_work_list(region_t::universe(), region_map_t<state_timestamp_t>(half, {})),
               backfill_data_exc_t);
  EXPECT_THROW(make_backfill_work_list(half, start_point), backfill_data_exc_t);
}

TEST(StoreSendBackfill, ManyChangedLeavesComeOutInPassesEachKeyInOneItem) {
  run_with_disk([](disk_env_t *disk) {
    store_env_t source(disk);
    // Documents stored in their leaves, a dozen or so to a leaf: the scan gives an item a leaf.
    for (int n = 0; n < 2000; ++n) source.put(row_key(n), row_doc(n, n, 180));
    backfill_test::arrived_pre_items_t no_pre_items({});
    backfill_test::item_collector_t items;
    backfill_memory_budget_t budget(INT32_MAX);
    cond_t never;
    EXPECT_EQ(continue_bool_t::CONTINUE,
              source.store()->produce_backfill_items(since_the_beginning(), &no_pre_items, &items, &budget, &never));
    EXPECT_GT(items.events.size(), 100u);
    EXPECT_EQ(right_bound_t(), items.events.back().bound);
    // A pass of at most 100 calls each, every one starting where the last one stopped.
    EXPECT_EQ((items.events.size() + 99) / 100, no_pre_items.rewinds.size());
    for (size_t pass = 1; pass < no_pre_items.rewinds.size(); ++pass)
      EXPECT_EQ(items.events[pass * 100 - 1].bound, no_pre_items.rewinds[pass]) << pass;
    EXPECT_EQ(once_each(&source), keys_of(items.events, right_bound_t(store_key_t())));
  });
}

TEST(StoreSendBackfill, AnEmptyStartPointGivesNothing) {
  run_with_disk([](disk_env_t *disk) {
    store_env_t source(disk);
    source.put(row_key(1), row_doc(1, 1));
    backfill_test::arrived_pre_items_t no_pre_items({});
    backfill_test::item_collector_t items;
    backfill_test::pre_item_collector_t pre_items;
    backfill_memory_budget_t budget(INT32_MAX);
    cond_t never;
    const region_map_t<state_timestamp_t> nothing;
    EXPECT_EQ(continue_bool_t::CONTINUE,
              source.store()->produce_backfill_items(nothing, &no_pre_items, &items, &budget, &never));
    EXPECT_EQ(continue_bool_t::CONTINUE, source.store()->produce_backfill_pre_items(nothing, &pre_items, &never));
    EXPECT_TRUE(items.events.empty());
    EXPECT_TRUE(pre_items.pre_items.empty());
  });
}

class stopping_pre_item_consumer_t : public store_view_t::backfill_pre_item_consumer_t {
 public:
  continue_bool_t accept_pre_item(const backfill_pre_item_t &) override {
    ++calls;
    return continue_bool_t::ABORT;
  }
  continue_bool_t accept_empty_range(const right_bound_t &) override {
    ++calls;
    return continue_bool_t::CONTINUE;
  }
  int calls = 0;
};

TEST(StoreSendBackfill, APreItemConsumerThatStopsEndsTheCallAfterItsCall) {
  run_with_disk([](disk_env_t *disk) {
    store_env_t target(disk);
    for (int n = 0; n < 20; ++n) target.put(row_key(n), row_doc(n, n));
    stopping_pre_item_consumer_t consumer;
    cond_t never;
    EXPECT_EQ(continue_bool_t::ABORT,
              target.store()->produce_backfill_pre_items(since_the_beginning(), &consumer, &never));
    EXPECT_LE(consumer.calls, 2);
  });
}

// A small budget ends each call early; calls from where the last one stopped go on, and together they give every
// key once.
TEST(StoreSendBackfill, AnExhaustedBudgetEndsTheCallAndTheNextCallGoesOn) {
  run_with_disk([](disk_env_t *disk) {
    store_env_t source(disk);
    for (int n = 0; n < 300; ++n) source.put(row_key(n), row_doc(n, n, 500));
    backfill_test::arrived_pre_items_t no_pre_items({});
    backfill_test::item_collector_t items;
    cond_t never;
    int calls = 0;
    for (;;) {
      ASSERT_LT(calls, 1000);
      ++calls;
      key_range_t rest = key_range_t::universe();
      rest.left = items.threshold.key();
      backfill_memory_budget_t budget(20000);
      if (source.store()->produce_backfill_items(since_the_beginning(rest), &no_pre_items, &items, &budget, &never) ==
          continue_bool_t::CONTINUE)
        break;
      ASSERT_FALSE(items.threshold.unbounded);
    }
    EXPECT_GT(calls, 2);
    EXPECT_EQ(once_each(&source), keys_of(items.events, right_bound_t(store_key_t())));
  });
}

// Hands one pre-item far ahead of the span it is asked for.
class wayward_pre_items_t : public store_view_t::backfill_pre_item_producer_t {
 public:
  continue_bool_t take_pre_items(right_bound_t *cursor_inout, const right_bound_t &limit,
                                 const std::function<void(const backfill_pre_item_t &)> &callback) override {
    store_key_t next = row_key(900);
    next.increment();
    callback(backfill_pre_item_t{key_range_t(key_range_t::closed, row_key(900), key_range_t::open, next)});
    *cursor_inout = std::min(limit, right_bound_t(row_key(1)));
    return continue_bool_t::CONTINUE;
  }
  bool skip_if_empty(const key_range_t &) override { return false; }
  void rewind_to(const right_bound_t &) override {}
};

TEST(StoreSendBackfill, APreItemOutsideTheSpanItWasGivenForIsRefused) {
  run_with_disk([](disk_env_t *disk) {
    store_env_t source(disk);
    for (int n = 0; n < 10; ++n) source.put(row_key(n), row_doc(n, n));
    wayward_pre_items_t pre_items;
    backfill_test::item_collector_t items;
    backfill_memory_budget_t budget(INT32_MAX);
    cond_t never;
    EXPECT_THROW(source.store()->produce_backfill_items(since_the_beginning(), &pre_items, &items, &budget, &never),
                 backfill_data_exc_t);
    // The store goes on working.
    source.put(row_key(20), row_doc(20, 20));
    EXPECT_EQ(11u, source.primary_tree(false).refs.size());
  });
}

// A pass of the scan runs at the lowest priority, as a backfiller's does, and finds the superblock held by a writer
// with another writer queued behind it: the second writer goes on as soon as the pass's lock is a snapshot, and may
// run first. The versions the pass hands on are still those of the tree it reads: they claim the second write only
// if its row is among the items.
TEST(StoreSendBackfill, APassHandsOnTheVersionsOfTheTreeItReadsWhileWritersQueueBehindIt) {
  run_with_disk([](disk_env_t *disk) {
    store_env_t source(disk);
    for (int n = 0; n < 20; ++n) source.put(row_key(n), row_doc(n, n));
    cond_t never;
    const auto versions = [](const char *text) {
      return region_map_t<binary_blob_t>(region_t::universe(), binary_blob_t(text, strlen(text)));
    };
    {
      write_token_t token;
      source.store()->take_write_token(&token);
      source.store()->write_metainfo(versions("before"), order_token_t(), &token, write_durability_t::soft, &never);
    }
    // The first writer.
    auto txn = std::make_unique<std::unique_ptr<txn_t>>();
    auto superblock = std::make_unique<std::unique_ptr<real_superblock_t>>();
    {
      write_token_t token;
      source.store()->take_write_token(&token);
      source.store()->open_superblock_for_write(1, write_durability_t::soft, &token, txn.get(), superblock.get(),
                                                &never);
    }
    backfill_test::arrived_pre_items_t no_pre_items({});
    backfill_test::item_collector_t items;
    cond_t scanned, written;
    coro_t::spawn_sometime([&] {
      with_priority_t lowest(min_message_priority);
      backfill_memory_budget_t budget(INT32_MAX);
      source.store()->produce_backfill_items(since_the_beginning(), &no_pre_items, &items, &budget, &never);
      scanned.pulse();
    });
    for (int i = 0; i < 10; ++i) coro_t::yield();
    // The second writer: a new row and the versions that say so.
    coro_t::spawn_sometime([&] {
      write_token_t token;
      source.store()->take_write_token(&token);
      write_response_t response;
      const write_t write(point_write_t(row_key(100), row_doc(100, 100), true), durability_choice_t::DEFAULT,
                          ql::profile_flag_t::DONT_PROFILE, ql::configured_limits_t());
      source.store()->write(versions("after"), write, &response, write_durability_t::soft, state_timestamp_t{2},
                            order_token_t(), &token, &never);
      written.pulse();
    });
    for (int i = 0; i < 10; ++i) coro_t::yield();
    superblock->reset();
    txn->reset();
    scanned.wait_lazily_unordered();
    written.wait_lazily_unordered();

    const std::map<std::string, int> keys = keys_of(items.events, right_bound_t(store_key_t()));
    const bool has_new_row = keys.count(row_key(100).as_string()) == 1;
    std::set<std::string> claimed;
    items.versions.visit(region_t::universe(), [&](const region_t &, const binary_blob_t &blob) {
      claimed.insert(std::string(static_cast<const char *>(blob.data()), blob.size()));
    });
    EXPECT_EQ(std::set<std::string>{has_new_row ? "after" : "before"}, claimed);
  });
}

}  // namespace store_send_backfill_test
}  // namespace
