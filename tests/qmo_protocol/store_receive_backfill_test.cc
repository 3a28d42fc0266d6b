// Backfill from one store into another: into an empty store it reproduces the source's rows, index entries and
// metainfo exactly, also when the application is interrupted and resumed from what it reported committed; input
// that no sound sender produces ends the backfill with an error, leaves what was committed before consistent and
// the store usable.

#include "qmo_protocol/store_receive_backfill.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backfill_test_peer.hpp"
#include "concurrency/cond_var.hpp"
#include "concurrency/interruptor.hpp"
#include "qmo_protocol/store_backfill_exc.hpp"
#include "qmo_protocol/store_sindex_post_construction.hpp"
#include "store_background_fixture.hpp"

namespace {

using backfill_test::event_t;
using backfill_test::right_bound_t;
using serializer_test::disk_env_t;
using serializer_test::run_with_disk;
using store_test::row_doc;
using store_test::row_key;
using store_test::store_env_t;

// An index "x" that is complete.
void build_index(store_env_t *env) {
  env->create_index("x");
  env->reopen();
  // Read after the reopen, so that the id and the pending range given to the construction belong
  // to the store as it is now open.
  const secondary_index_t sindex = *env->sindex("x");
  start_sindex_post_construction(sindex.id, sindex.pending_construction_range, env->store(),
                                 env->store()->drainer.lock());
}

void write_metainfo(store_env_t *env, const region_map_t<binary_blob_t> &metainfo) {
  write_token_t token;
  // The token has to come from the same store before the write, which takes it as an argument.
  env->store()->take_write_token(&token);
  cond_t never;
  env->store()->write_metainfo(metainfo, order_token_t(), &token, write_durability_t::hard, &never);
}

// The length is passed along with the bytes, so the blob does not depend on a terminating zero.
binary_blob_t blob(const std::string &text) { return binary_blob_t(text.data(), text.size()); }

// The left key belongs to the region and the right one does not, so regions that share a key as
// their border meet without overlapping.
region_t keys_region(const store_key_t &left, const store_key_t &right) {
  return region_t(key_range_t(key_range_t::closed, left, key_range_t::open, right));
}

// A source of 1500 rows, most of them with documents stored in their leaves, so that the rows fill many leaves, some
// with documents stored out of line, deletions among them, an index over them and a metainfo with two versions.
void fill_source(store_env_t *source) {
  // Every ninth row (0, 9, 18 and so on) asks for 3000 and the others for 180, which mixes the two
  // ways of storing a document throughout the tree.
  for (int n = 0; n < 1500; ++n) source->put(row_key(n), row_doc(n, n % 13, n % 9 == 0 ? 3000 : 180));
  // Putting an empty datum deletes the row. Rows 0, 11, 22 up to 1496 go, 137 in all, which leaves
  // 1363.
  for (int n = 0; n < 1500; n += 11) source->put(row_key(n), ql::datum_t());
  // The source's index is built over rows that already exist, while the tests build the target's
  // index on an empty store. The entries compared later therefore come about in two different
  // ways.
  build_index(source);
  region_map_t<binary_blob_t> metainfo(region_t::universe(), blob("version one"));
  // Overwrites the middle of the map, which leaves three pieces: version one below row 300,
  // version two from 300 up to but not including 500, then version one again. A backfill that
  // recorded a single version for everything would be caught.
  metainfo.update(keys_region(row_key(300), row_key(500)), blob("version two"));
  write_metainfo(source, metainfo);
}

// Everything the source holds since the beginning, as its backfill gives it to an empty target.
backfill_test::item_collector_t send_everything(store_env_t *source, store_env_t *target) {
  const region_map_t<state_timestamp_t> start_point(region_t::universe(), state_timestamp_t::zero());
  cond_t never;
  backfill_test::pre_item_collector_t pre_items;
  // The target goes first, because its pre-items are input to the source's pass below.
  EXPECT_EQ(continue_bool_t::CONTINUE, target->store()->produce_backfill_pre_items(start_point, &pre_items, &never));
  // A default bound is the unbounded end of the key space, so this shows that the pass covered all
  // keys and did not merely return CONTINUE part of the way.
  EXPECT_EQ(right_bound_t(), pre_items.threshold);
  backfill_test::arrived_pre_items_t pre_item_producer(pre_items.pre_items);
  backfill_test::item_collector_t items;
  // The largest 32-bit value, so that the budget does not cut the pass short and one call yields
  // all the items.
  backfill_memory_budget_t budget(INT32_MAX);
  EXPECT_EQ(continue_bool_t::CONTINUE,
            source->store()->produce_backfill_items(start_point, &pre_item_producer, &items, &budget, &never));
  EXPECT_EQ(right_bound_t(), items.threshold);
  return items;
}

void expect_same_contents(store_env_t *source, store_env_t *target) {
  EXPECT_EQ(source->primary_tree(true).docs, target->primary_tree(true).docs);
  std::vector<std::string> source_keys, target_keys;
  // Between the stores only the keys of the index entries are compared. The values on the target
  // are checked below against what its own rows call for.
  for (const auto &entry : source->index_tree("x")) source_keys.push_back(entry.first);
  for (const auto &entry : target->index_tree("x")) target_keys.push_back(entry.first);
  EXPECT_EQ(source_keys, target_keys);
  EXPECT_EQ(target->expected_index(), target->index_tree("x"));
  EXPECT_EQ(backfill_test::pieces(source->metainfo()), backfill_test::pieces(target->metainfo()));
}

TEST(StoreReceiveBackfill, AnEmptyStoreBecomesACopyOfTheSource) {
  run_with_disk([](disk_env_t *disk) {
    store_env_t source(disk, "source");
    store_env_t target(disk, "target");
    fill_source(&source);
    // The index exists before the first item arrives, so the application itself has to write the
    // entry of each row.
    build_index(&target);

    backfill_test::item_collector_t items = send_everything(&source, &target);
    backfill_test::recorded_items_t producer(items.events, items.versions);
    cond_t never;
    EXPECT_TRUE(target.store()->is_backfill_allowed());
    // Has to return at once, since a backfill is allowed already. The cond is never pulsed, so a
    // wait that blocked would hang the test.
    target.store()->wait_until_backfill_allowed(&never);
    EXPECT_EQ(continue_bool_t::CONTINUE, target.store()->apply_backfill_items(region_t::universe(), &producer, &never));
    EXPECT_EQ(right_bound_t(), producer.committed);
    expect_same_contents(&source, &target);

    // It stays so across a restart: the last flush made everything durable.
    target.reopen();
    expect_same_contents(&source, &target);
  });
}

// Interrupted half-way through the events, the target has exactly the source's rows below what it reported
// committed, and the metainfo of that range; resumed from there it becomes a copy of the source.
TEST(StoreReceiveBackfill, AnInterruptedBackfillResumesFromWhatWasCommitted) {
  run_with_disk([](disk_env_t *disk) {
    store_env_t source(disk, "source");
    store_env_t target(disk, "target");
    fill_source(&source);
    // The index must be there before the interrupted run, so that rows and entries can be compared
    // at the point where it stopped.
    build_index(&target);
    backfill_test::item_collector_t items = send_everything(&source, &target);

    backfill_test::recorded_items_t first(items.events, items.versions);
    cond_t interruptor;
    // The producer and the call share this cond, so the interruption set for one event reaches the
    // application that is reading the events.
    first.interruptor = &interruptor;
    // With 16 items in flight at most, the items more than 16 before the interruption have committed.
    ASSERT_GT(items.events.size(), 40u);
    // With more than 40 events this is at least 20, so the index interrupt_at - 17 used below is
    // at least 3 and cannot wrap around below zero.
    first.interrupt_at = items.events.size() / 2;
    EXPECT_THROW(target.store()->apply_backfill_items(region_t::universe(), &first, &interruptor), interrupted_exc_t);
    const right_bound_t committed = first.committed;
    // An unbounded result would mean the run had finished, and there would be no key to resume
    // from below.
    ASSERT_FALSE(committed.unbounded);
    // With 100 events the interruption comes at index 50. Events 34 to 49 may still be in flight,
    // so event 33, which is 50 - 17, is the last one that must have committed.
    ASSERT_LE(items.events[first.interrupt_at - 17].bound, committed);

    key_range_t done;
    done.right = committed;
    std::map<std::string, std::string> expected_rows;
    // The source's rows are filtered by the committed range and compared with all rows of the
    // target. A row written beyond the reported bound therefore fails the test just as a lost one
    // does.
    for (const auto &[key, doc] : source.primary_tree(true).docs) {
      if (done.contains_key(store_key_t(key)))
        expected_rows[key] = doc;
    }
    EXPECT_EQ(expected_rows, target.primary_tree(true).docs);
    // Holds at the point of interruption only if rows and their index entries are committed
    // together.
    EXPECT_EQ(target.expected_index(), target.index_tree("x"));
    const region_map_t<binary_blob_t> metainfo = target.metainfo();
    EXPECT_EQ(backfill_test::pieces(source.metainfo().mask(region_t(done))),
              backfill_test::pieces(metainfo.mask(region_t(done))));
    key_range_t rest = key_range_t::universe();
    // A right bound is exclusive, so its key is the first one not yet done and the two ranges meet
    // without a gap or an overlap.
    rest.left = committed.key();
    // Beyond the bound the metainfo must still be blank. A version recorded there early would
    // claim rows that have not arrived, and a resumed backfill could skip them.
    EXPECT_EQ(backfill_test::pieces(region_map_t<binary_blob_t>(region_t(rest), binary_blob_t())),
              backfill_test::pieces(metainfo.mask(region_t(rest))));

    // The resumption starts from what was on disk, so the committed bound has to hold after a
    // restart and not only in memory.
    target.reopen();
    // Only the events from the committed bound on are replayed, to match the region given to the
    // call. Replaying earlier ones would bring items that lie before the region.
    backfill_test::recorded_items_t second(backfill_test::events_from(items.events, committed), items.versions);
    cond_t never;
    EXPECT_EQ(continue_bool_t::CONTINUE, target.store()->apply_backfill_items(region_t(rest), &second, &never));
    expect_same_contents(&source, &target);
  });
}

// One item of a single key with the given pair.
backfill_item_t single_key_item(const store_key_t &key, std::optional<std::vector<char>> value) {
  backfill_item_t item;
  store_key_t next = key;
  // The successor as an open right end makes a range that holds this key and nothing else. The
  // greatest key has no successor, so its item is built by hand in the test below.
  next.increment();
  item.range = key_range_t(key_range_t::closed, key, key_range_t::open, next);
  // A pair whose value is nullopt is a deletion of the key.
  item.pairs.push_back(backfill_item_t::entry_t{key, repli_timestamp_t{5}, std::move(value)});
  return item;
}

// Pairs are taken as given, without a check of order or range, so that the tests can also build
// items that must be refused.
backfill_item_t range_item(const store_key_t &left, const store_key_t &right,
                           std::vector<backfill_item_t::entry_t> pairs) {
  backfill_item_t item;
  item.range = key_range_t(key_range_t::closed, left, key_range_t::open, right);
  item.pairs = std::move(pairs);
  return item;
}

backfill_item_t::entry_t pair(int n, std::optional<std::vector<char>> value) {
  return backfill_item_t::entry_t{row_key(n), repli_timestamp_t{5}, std::move(value)};
}

TEST(StoreReceiveBackfill, ItemsOfOneKeyAndItemsThatReplaceARange) {
  const std::vector<char> value = backfill_test::stored_value(row_doc(1, 1));
  backfill_item_t at_the_greatest_key;
  // There is no greater key to name as an open right end, so the range is left without one. It
  // still holds a single key.
  at_the_greatest_key.range = key_range_t(key_range_t::closed, store_key_t::max(), key_range_t::none, store_key_t());
  at_the_greatest_key.pairs.push_back(backfill_item_t::entry_t{store_key_t::max(), repli_timestamp_t{1}, value});
  backfill_item_t deletion = single_key_item(row_key(1), std::nullopt);
  struct case_t {
    const char *name;
    backfill_item_t item;
    bool single_key;
  };
  const std::vector<case_t> cases = {
      {"one pair, the key's own range", single_key_item(row_key(1), value), true},
      {"a deletion of one key", deletion, true},
      {"the greatest key, unbounded", at_the_greatest_key, true},
      {"one pair in a wider range", range_item(row_key(1), row_key(3), {pair(1, value)}), false},
      {"no pair", range_item(row_key(1), row_key(3), {}), false},
      {"two pairs", range_item(row_key(1), row_key(3), {pair(1, value), pair(2, value)}), false},
  };
  // Both conditions count: one pair, and a range no wider than its key. A pair for row 1 in the
  // range from row 1 up to row 3 is not such an item, because row 2 has to be erased as well.
  for (const case_t &c : cases) EXPECT_EQ(c.single_key, is_single_key_backfill_item(c.item)) << c.name;
}

// A range item replaces its whole range: rows of the target in it that the item does not carry are erased (in
// transactions of at most 8 erased keys), with their index entries; rows outside the range stay.
TEST(StoreReceiveBackfill, ARangeItemReplacesEverythingInItsRange) {
  struct case_t {
    const char *name;
    // Row numbers in ascending order and below 50, since they become the pairs of an item that
    // ends before row 50.
    std::vector<int> carried;
  };
  const std::vector<case_t> cases = {
      {"no pairs", {}},
      {"one pair", {17}},
      {"several pairs", {3, 20, 21, 39, 45}},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    run_with_disk([&](disk_env_t *disk) {
      store_env_t target(disk);
      build_index(&target);
      // Old rows on both sides of the item's end. With nothing carried, 50 of them have to be
      // erased, which at 8 per transaction takes at least 7 transactions.
      for (int n = 0; n < 60; ++n) target.put(row_key(n), row_doc(n, n, n % 4 == 0 ? 3000 : 0));
      std::vector<backfill_item_t::entry_t> pairs;
      // The new document differs from the old one of the same row: row 17 held 17 and now gets
      // 1017. A row that was merely left in place is thereby told from one that was replaced.
      for (int n : c.carried) pairs.push_back(pair(n, backfill_test::stored_value(row_doc(n, 1000 + n))));
      backfill_item_t item = range_item(row_key(0), row_key(50), pairs);
      std::vector<event_t> events{event_t{item, item.range.right}};
      backfill_test::recorded_items_t producer(events, region_map_t<binary_blob_t>(region_t::universe(), blob("v")));
      cond_t never;
      region_t region = region_t::universe();
      // The region ends where the only item ends, so this one event completes it and the call
      // returns CONTINUE. Over the whole key space the producer would run out before the end.
      region.inner.right = right_bound_t(row_key(50));
      EXPECT_EQ(continue_bool_t::CONTINUE, target.store()->apply_backfill_items(region, &producer, &never));

      std::map<std::string, std::string> expected;
      for (int n : c.carried) expected[row_key(n).as_string()] = test_support::to_json(row_doc(n, 1000 + n));
      // The ten rows from 50 on keep their old documents, so the cases end with 10, 11 and 15
      // rows.
      for (int n = 50; n < 60; ++n)
        expected[row_key(n).as_string()] = test_support::to_json(row_doc(n, n, n % 4 == 0 ? 3000 : 0));
      EXPECT_EQ(expected, target.primary_tree(true).docs);
      EXPECT_EQ(target.expected_index(), target.index_tree("x"));
    });
  }
}

// Every case starts with two good items (rows 0 and 1) and an empty range up to row 2, then one bad event.
TEST(StoreReceiveBackfill, InputNoSoundSenderProducesEndsTheBackfillWithAnError) {
  const std::vector<char> good = backfill_test::stored_value(row_doc(7, 7));
  std::vector<char> trailing = good;
  // One byte more than a valid document: decoding alone would succeed, so the receiver also has to
  // notice what is left over.
  trailing.push_back(0);
  struct case_t {
    const char *name;
    // Builds the event when its case runs. The functions refer to the two values above, which live
    // until the loop is over.
    std::function<event_t()> bad;
  };
  const std::vector<case_t> cases = {
      {"a value that does not decode",
       [] {
         return event_t{single_key_item(row_key(5), std::vector<char>{'\xff', '\x7f'}), right_bound_t()};
       }},
      {"a value with bytes after its document",
       [&] {
         return event_t{single_key_item(row_key(5), trailing), right_bound_t()};
       }},
      {"pairs out of order",
       [&] {
         // Rows 6 and 4 both lie in the range from 3 up to 9, so nothing but their order is wrong.
         return event_t{range_item(row_key(3), row_key(9), {pair(6, good), pair(4, good)}), right_bound_t()};
       }},
      {"a pair outside its item",
       [&] {
         // The range ends before row 5, and row 6 lies behind it. Applied, the pair would write to
         // keys that the item does not claim.
         return event_t{range_item(row_key(3), row_key(5), {pair(6, good)}), right_bound_t()};
       }},
      {"an item before the last one's end",
       [&] {
         // Sound in itself, but the events before it have already reached row 2, so it would go
         // back over committed keys.
         return event_t{single_key_item(row_key(0), good), right_bound_t()};
       }},
      {"an empty range that goes back",
       [] {
         // An event without an item states that nothing lies up to its bound. Here that bound is
         // row 1, after row 2 was reached.
         return event_t{std::nullopt, right_bound_t(row_key(1))};
       }},
      {"an empty item range",
       [&] {
         return event_t{range_item(row_key(4), row_key(4), {}), right_bound_t()};
       }},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    run_with_disk([&](disk_env_t *disk) {
      store_env_t target(disk);
      build_index(&target);
      std::vector<event_t> events;
      for (int n = 0; n < 2; ++n) {
        backfill_item_t item = single_key_item(row_key(n), backfill_test::stored_value(row_doc(n, n)));
        // Taken before the item is moved from on the next line, where the bound could no longer be
        // read reliably.
        const right_bound_t bound = item.range.right;
        events.push_back(event_t{std::move(item), bound});
      }
      // Moves the stream on from the key just after row 1 to row 2 without any data.
      events.push_back(event_t{std::nullopt, right_bound_t(row_key(2))});
      events.push_back(c.bad());
      region_map_t<binary_blob_t> versions(region_t::universe(), blob("sent"));
      backfill_test::recorded_items_t producer(events, versions);
      cond_t never;
      // A distinct exception type, so the caller can tell bad input from an interruption, which
      // the test above sees as interrupted_exc_t.
      EXPECT_THROW(target.store()->apply_backfill_items(region_t::universe(), &producer, &never), backfill_data_exc_t);

      // What came before the bad event is applied and recorded, nothing after it.
      EXPECT_EQ(right_bound_t(row_key(2)), producer.committed);
      const std::map<std::string, std::string> rows = target.primary_tree(true).docs;
      ASSERT_EQ(2u, rows.size());
      EXPECT_EQ(target.expected_index(), target.index_tree("x"));
      key_range_t done;
      done.right = right_bound_t(row_key(2));
      // The version is recorded exactly as far as the rows go, so the part received before the
      // error stays usable.
      EXPECT_EQ(backfill_test::pieces(versions.mask(region_t(done))),
                backfill_test::pieces(target.metainfo().mask(region_t(done))));

      // The store goes on working.
      target.put(row_key(9), row_doc(9, 9));
      // Rows 0 and 1 from the backfill and the new row 9. The put also shows that the failed call
      // left no lock on the store behind.
      EXPECT_EQ(3u, target.primary_tree(true).docs.size());
      EXPECT_EQ(target.expected_index(), target.index_tree("x"));
    });
  }
}

// A producer with nothing more for now ends the call with ABORT once what it handed on is committed; a later call
// from the committed bound goes on.
TEST(StoreReceiveBackfill, AProducerWithNothingMoreNowEndsTheCallAfterItsItemsAreCommitted) {
  run_with_disk([](disk_env_t *disk) {
    store_env_t target(disk);
    std::vector<event_t> events;
    for (int n = 0; n < 30; ++n) {
      backfill_item_t item = single_key_item(row_key(n), backfill_test::stored_value(row_doc(n, n)));
      const right_bound_t bound = item.range.right;
      events.push_back(event_t{std::move(item), bound});
    }
    const region_map_t<binary_blob_t> versions(region_t::universe(), blob("v"));
    // Gets events 0 to 19 and then has nothing more to give, though the region goes on to the end
    // of the key space.
    backfill_test::recorded_items_t first(std::vector<event_t>(events.begin(), events.begin() + 20), versions);
    cond_t never;
    // ABORT is an ordinary return and not an error, and the call returns it without the
    // interruptor being pulsed.
    EXPECT_EQ(continue_bool_t::ABORT, target.store()->apply_backfill_items(region_t::universe(), &first, &never));
    // All 20 items are committed, up to the last one. An interruption gives no such promise: there
    // up to 16 items in flight may be dropped.
    EXPECT_EQ(events[19].bound, first.committed);
    EXPECT_EQ(20u, target.primary_tree(false).refs.size());

    std::vector<event_t> rest(events.begin() + 20, events.end());
    // The last item ends just after row 29. Without this closing empty range the second call would
    // run out of events short of the unbounded end and return ABORT again.
    rest.push_back(event_t{std::nullopt, right_bound_t()});
    backfill_test::recorded_items_t second(rest, versions);
    region_t remaining = region_t::universe();
    // The second call must start exactly at the committed bound: further left it would cover
    // finished keys again, further right it would leave a gap.
    remaining.inner.left = first.committed.key();
    EXPECT_EQ(continue_bool_t::CONTINUE, target.store()->apply_backfill_items(remaining, &second, &never));
    EXPECT_EQ(30u, target.primary_tree(false).refs.size());
    // Two calls together leave the same metainfo as one call over the whole region would, with no
    // blank piece at the seam.
    EXPECT_EQ(backfill_test::pieces(versions), backfill_test::pieces(target.metainfo()));
  });
}

TEST(StoreReceiveBackfill, ARegionOutsideTheStoresHashRangeIsRefused) {
  run_with_disk([](disk_env_t *disk) {
    store_env_t target(disk);
    // Without events a permitted call would return ABORT, as in the test above, so the exception
    // below can only come from the region.
    backfill_test::recorded_items_t producer({}, region_map_t<binary_blob_t>(region_t::universe(), blob("v")));
    cond_t never;
    // All keys but only the lower half of the hash values, so a check of the key range alone would
    // let it through.
    const region_t half(0, HASH_REGION_HASH_SIZE / 2, key_range_t::universe());
    EXPECT_THROW(target.store()->apply_backfill_items(half, &producer, &never), backfill_data_exc_t);
    const region_map_t<state_timestamp_t> start_point(half, state_timestamp_t::zero());
    backfill_test::pre_item_collector_t pre_items;
    // Producing pre-items obeys the same rule, here through the domain of the start point.
    EXPECT_THROW(target.store()->produce_backfill_pre_items(start_point, &pre_items, &never), backfill_data_exc_t);
    // The refusal comes before any pre-item is handed to the consumer, so no partial output has to
    // be undone.
    EXPECT_TRUE(pre_items.pre_items.empty());
  });
}

}  // namespace
