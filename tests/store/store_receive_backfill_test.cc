// Backfill from one store into another: into an empty store it reproduces the source's rows, index entries and
// metainfo exactly, also when the application is interrupted and resumed from what it reported committed; range
// items replace their whole range; input that no sound sender produces ends the backfill with an error, leaves what
// was committed before consistent and the store usable; after a power cut the metainfo covers exactly the rows
// applied, and an application that returned is all there.

#include "store/store_receive_backfill.hpp"

#include <gtest/gtest.h>
#include <stdio.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "backfill_test_peer.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "serializer/log/cut_points.hpp"
#include "serializer/log/static_config.hpp"
#include "store/store_backfill_exc.hpp"
#include "store/store_sindex_post_construction.hpp"
#include "store_background_fixture.hpp"
#include "support/crash_round.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace store_receive_backfill_test {

using backfill_test::event_t;
using backfill_test::right_bound_t;
using serializer_test::disk_env_t;
using serializer_test::run_with_disk;
using store_background_test::row_doc;
using store_background_test::row_key;
using store_background_test::store_env_t;

void write_metainfo(store_env_t *env, const region_map_t<binary_blob_t> &metainfo) {
  write_token_t token;
  env->store()->take_write_token(&token);
  cond_t never;
  env->store()->write_metainfo(metainfo, order_token_t(), &token, write_durability_t::hard, &never);
}

binary_blob_t blob(const std::string &text) { return binary_blob_t(text.data(), text.size()); }

region_t keys_region(const store_key_t &left, const store_key_t &right) {
  return region_t(key_range_t(key_range_t::closed, left, key_range_t::open, right));
}

// A source of 1500 rows, most of them with documents stored in their leaves, so that the rows fill many leaves, some
// with documents stored out of line, deletions among them, an index over them and a metainfo with two versions.
void fill_source(store_env_t *source) {
  for (int n = 0; n < 1500; ++n) source->put(row_key(n), row_doc(n, n % 13, n % 9 == 0 ? 3000 : 180));
  for (int n = 0; n < 1500; n += 11) source->put(row_key(n), ql::datum_t());
  source->build_index("x");
  region_map_t<binary_blob_t> metainfo(region_t::universe(), blob("version one"));
  metainfo.update(keys_region(row_key(300), row_key(500)), blob("version two"));
  write_metainfo(source, metainfo);
}

// Everything the source holds since the beginning, as its backfill gives it to an empty target.
backfill_test::item_collector_t send_everything(store_env_t *source, store_env_t *target) {
  const region_map_t<state_timestamp_t> start_point(region_t::universe(), state_timestamp_t::zero());
  cond_t never;
  backfill_test::pre_item_collector_t pre_items;
  EXPECT_EQ(continue_bool_t::CONTINUE, target->store()->produce_backfill_pre_items(start_point, &pre_items, &never));
  EXPECT_EQ(right_bound_t(), pre_items.threshold);
  backfill_test::arrived_pre_items_t pre_item_producer(pre_items.pre_items);
  backfill_test::item_collector_t items;
  backfill_memory_budget_t budget(INT32_MAX);
  EXPECT_EQ(continue_bool_t::CONTINUE,
            source->store()->produce_backfill_items(start_point, &pre_item_producer, &items, &budget, &never));
  EXPECT_EQ(right_bound_t(), items.threshold);
  return items;
}

void expect_same_contents(store_env_t *source, store_env_t *target) {
  store_background_test::expect_same_rows_and_index(source, target);
  EXPECT_EQ(backfill_test::pieces(source->metainfo()), backfill_test::pieces(target->metainfo()));
}

TEST(StoreReceiveBackfill, AnEmptyStoreBecomesACopyOfTheSource) {
  run_with_disk([](disk_env_t *disk) {
    store_env_t source(disk, "source");
    store_env_t target(disk, "target");
    fill_source(&source);
    target.build_index("x");

    backfill_test::item_collector_t items = send_everything(&source, &target);
    backfill_test::recorded_items_t producer(items.events, items.versions);
    cond_t never;
    EXPECT_TRUE(target.store()->is_backfill_allowed());
    target.store()->wait_until_backfill_allowed(&never);
    EXPECT_EQ(continue_bool_t::CONTINUE, target.store()->apply_backfill_items(region_t::universe(), &producer, &never));
    EXPECT_EQ(right_bound_t(), producer.committed);
    expect_same_contents(&source, &target);

    // And so it stays across a restart.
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
    target.build_index("x");
    backfill_test::item_collector_t items = send_everything(&source, &target);

    backfill_test::recorded_items_t first(items.events, items.versions);
    cond_t interruptor;
    first.interruptor = &interruptor;
    // With 16 items in flight at most, the items more than 16 before the interruption have committed.
    ASSERT_GT(items.events.size(), 40u);
    first.interrupt_at = items.events.size() / 2;
    EXPECT_THROW(target.store()->apply_backfill_items(region_t::universe(), &first, &interruptor), interrupted_exc_t);
    const right_bound_t committed = first.committed;
    ASSERT_FALSE(committed.unbounded);
    ASSERT_LE(items.events[first.interrupt_at - 17].bound, committed);

    key_range_t done;
    done.right = committed;
    std::map<std::string, std::string> expected_rows;
    for (const auto &[key, doc] : source.primary_tree(true).docs) {
      if (done.contains_key(store_key_t(key)))
        expected_rows[key] = doc;
    }
    EXPECT_EQ(expected_rows, target.primary_tree(true).docs);
    EXPECT_EQ(target.expected_index(), target.index_tree("x"));
    const region_map_t<binary_blob_t> metainfo = target.metainfo();
    EXPECT_EQ(backfill_test::pieces(source.metainfo().mask(region_t(done))),
              backfill_test::pieces(metainfo.mask(region_t(done))));
    key_range_t rest = key_range_t::universe();
    rest.left = committed.key();
    EXPECT_EQ(backfill_test::pieces(region_map_t<binary_blob_t>(region_t(rest), binary_blob_t())),
              backfill_test::pieces(metainfo.mask(region_t(rest))));

    target.reopen();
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
  next.increment();
  item.range = key_range_t(key_range_t::closed, key, key_range_t::open, next);
  item.pairs.push_back(backfill_item_t::entry_t{key, repli_timestamp_t{5}, std::move(value)});
  return item;
}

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
  for (const case_t &c : cases) EXPECT_EQ(c.single_key, is_single_key_backfill_item(c.item)) << c.name;
}

// A range item replaces its whole range: rows of the target in it that the item does not carry are erased (in
// transactions of at most 8 erased keys), with their index entries; rows outside the range stay.
TEST(StoreReceiveBackfill, ARangeItemReplacesEverythingInItsRange) {
  struct case_t {
    const char *name;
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
      target.build_index("x");
      for (int n = 0; n < 60; ++n) target.put(row_key(n), row_doc(n, n, n % 4 == 0 ? 3000 : 0));
      std::vector<backfill_item_t::entry_t> pairs;
      for (int n : c.carried) pairs.push_back(pair(n, backfill_test::stored_value(row_doc(n, 1000 + n))));
      backfill_item_t item = range_item(row_key(0), row_key(50), pairs);
      std::vector<event_t> events{event_t{item, item.range.right}};
      backfill_test::recorded_items_t producer(events, region_map_t<binary_blob_t>(region_t::universe(), blob("v")));
      cond_t never;
      region_t region = region_t::universe();
      region.inner.right = right_bound_t(row_key(50));
      EXPECT_EQ(continue_bool_t::CONTINUE, target.store()->apply_backfill_items(region, &producer, &never));

      std::map<std::string, std::string> expected;
      for (int n : c.carried) expected[row_key(n).as_string()] = test_support::to_json(row_doc(n, 1000 + n));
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
  trailing.push_back(0);
  struct case_t {
    const char *name;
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
         return event_t{range_item(row_key(3), row_key(9), {pair(6, good), pair(4, good)}), right_bound_t()};
       }},
      {"a pair outside its item",
       [&] {
         return event_t{range_item(row_key(3), row_key(5), {pair(6, good)}), right_bound_t()};
       }},
      {"an item before the last one's end",
       [&] {
         return event_t{single_key_item(row_key(0), good), right_bound_t()};
       }},
      {"an empty range that goes back",
       [] {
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
      target.build_index("x");
      std::vector<event_t> events;
      for (int n = 0; n < 2; ++n) {
        backfill_item_t item = single_key_item(row_key(n), backfill_test::stored_value(row_doc(n, n)));
        const right_bound_t bound = item.range.right;
        events.push_back(event_t{std::move(item), bound});
      }
      events.push_back(event_t{std::nullopt, right_bound_t(row_key(2))});
      events.push_back(c.bad());
      region_map_t<binary_blob_t> versions(region_t::universe(), blob("sent"));
      backfill_test::recorded_items_t producer(events, versions);
      cond_t never;
      EXPECT_THROW(target.store()->apply_backfill_items(region_t::universe(), &producer, &never), backfill_data_exc_t);

      // What came before the bad event is applied and recorded, nothing after it.
      EXPECT_EQ(right_bound_t(row_key(2)), producer.committed);
      const std::map<std::string, std::string> rows = target.primary_tree(true).docs;
      ASSERT_EQ(2u, rows.size());
      EXPECT_EQ(target.expected_index(), target.index_tree("x"));
      key_range_t done;
      done.right = right_bound_t(row_key(2));
      EXPECT_EQ(backfill_test::pieces(versions.mask(region_t(done))),
                backfill_test::pieces(target.metainfo().mask(region_t(done))));

      // The store goes on working.
      target.put(row_key(9), row_doc(9, 9));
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
    backfill_test::recorded_items_t first(std::vector<event_t>(events.begin(), events.begin() + 20), versions);
    cond_t never;
    EXPECT_EQ(continue_bool_t::ABORT, target.store()->apply_backfill_items(region_t::universe(), &first, &never));
    EXPECT_EQ(events[19].bound, first.committed);
    EXPECT_EQ(20u, target.primary_tree(false).refs.size());

    std::vector<event_t> rest(events.begin() + 20, events.end());
    rest.push_back(event_t{std::nullopt, right_bound_t()});
    backfill_test::recorded_items_t second(rest, versions);
    region_t remaining = region_t::universe();
    remaining.inner.left = first.committed.key();
    EXPECT_EQ(continue_bool_t::CONTINUE, target.store()->apply_backfill_items(remaining, &second, &never));
    EXPECT_EQ(30u, target.primary_tree(false).refs.size());
    EXPECT_EQ(backfill_test::pieces(versions), backfill_test::pieces(target.metainfo()));
  });
}

TEST(StoreReceiveBackfill, ARegionOutsideTheStoresHashRangeIsRefused) {
  run_with_disk([](disk_env_t *disk) {
    store_env_t target(disk);
    backfill_test::recorded_items_t producer({}, region_map_t<binary_blob_t>(region_t::universe(), blob("v")));
    cond_t never;
    const region_t half(0, HASH_REGION_HASH_SIZE / 2, key_range_t::universe());
    EXPECT_THROW(target.store()->apply_backfill_items(half, &producer, &never), backfill_data_exc_t);
    const region_map_t<state_timestamp_t> start_point(half, state_timestamp_t::zero());
    backfill_test::pre_item_collector_t pre_items;
    EXPECT_THROW(target.store()->produce_backfill_pre_items(start_point, &pre_items, &never), backfill_data_exc_t);
    EXPECT_TRUE(pre_items.pre_items.empty());
  });
}

// ---- Power cuts: a child applies backfills into a store with an index, each round's items giving every row the
// round's number and the metainfo the round's version, and reports once the application has returned; the round
// ends with a power cut at a moment of the table of cut points. A fresh child reopens the store: wherever the
// metainfo names a round, the rows there are that round's, the index reaches exactly the rows, and a round reported
// applied is there whole.

namespace power_cut {

constexpr int ROWS = 120;

std::string version_of(uint32_t round) { return "round " + std::to_string(round); }

// Rows 0 to 39 and 80 to 119 as items of one key each, rows 40 to 79 as one item over their range.
std::vector<event_t> round_events(uint32_t round) {
  std::vector<event_t> events;
  for (int n = 0; n < ROWS; ++n) {
    const int x = static_cast<int>(round);
    if (n == 40) {
      std::vector<backfill_item_t::entry_t> pairs;
      for (int m = 40; m < 80; ++m) pairs.push_back(pair(m, backfill_test::stored_value(row_doc(m, x, 300))));
      backfill_item_t item = range_item(row_key(40), row_key(80), pairs);
      const right_bound_t bound = item.range.right;
      events.push_back(event_t{std::move(item), bound});
      n = 79;
      continue;
    }
    backfill_item_t item =
        single_key_item(row_key(n), backfill_test::stored_value(row_doc(n, x, n % 7 == 0 ? 3000 : 0)));
    const right_bound_t bound = item.range.right;
    events.push_back(event_t{std::move(item), bound});
  }
  events.push_back(event_t{std::nullopt, right_bound_t()});
  return events;
}

void create(disk_env_t *env) {
  store_env_t target(env);
  target.build_index("x");
}

void apply_round(disk_env_t *env, uint32_t round, const test_support::reporter_t &reporter) {
  store_env_t target(env, "store", update_sindexes_t::LEAVE_ALONE, false);
  backfill_test::recorded_items_t producer(round_events(round),
                                           region_map_t<binary_blob_t>(region_t::universe(), blob(version_of(round))));
  cond_t never;
  reporter.report("begin");
  const continue_bool_t res = target.store()->apply_backfill_items(region_t::universe(), &producer, &never);
  reporter.report(res == continue_bool_t::CONTINUE ? "applied" : "aborted");
}

// "VERSION v" per metainfo piece, "BAD ..." per inconsistency, then "END".
void check_store(disk_env_t *env) {
  store_env_t target(env, "store", update_sindexes_t::LEAVE_ALONE, false);
  const std::map<std::string, std::string> docs = target.primary_tree(true).docs;
  target.metainfo().visit([&](const region_t &region, const binary_blob_t &b) {
    const std::string version(static_cast<const char *>(b.data()), b.size());
    printf("VERSION %s\n", version.empty() ? "-" : version.c_str());
    for (int n = 0; n < ROWS; ++n) {
      if (!region.inner.contains_key(row_key(n)))
        continue;
      const auto doc = docs.find(row_key(n).as_string());
      if (version.empty()) {
        if (doc != docs.end())
          printf("BAD row %d is there before any round\n", n);
      } else if (doc == docs.end()) {
        printf("BAD row %d is missing from %s\n", n, version.c_str());
      } else if (version_of(static_cast<uint32_t>(test_support::parse_json(doc->second).get_field("x").as_num())) !=
                 version) {
        printf("BAD row %d is not of %s\n", n, version.c_str());
      }
    }
  });
  if (target.expected_index() != target.index_tree("x"))
    printf("BAD the index does not reach exactly the rows\n");
  printf("END\n");
  fflush(stdout);
}

class rounds_t {
 public:
  rounds_t() {
    const test_support::child_result_t created = serializer_test::run_with_disk_in_child(
        dir_.path(), [](disk_env_t *env) { create(env); }, 2);
    EXPECT_TRUE(created.exited && created.exit_code == 0) << created.err;
  }

  const std::string &dir() const { return dir_.path(); }

  test_support::crash_round_outcome_t run(uint32_t seed,
                                          const std::function<test_support::writer_end_t(const size_t &)> &make_end) {
    // Small enough for the rows' numbers.
    const uint32_t round_id = seed % 1000000;
    size_t reported = 0;
    bool applied = false;
    test_support::crash_round_t round;
    round.write = [&](const test_support::reporter_t &reporter) {
      serializer_test::run_with_disk_in(
          dir_.path(), [&](disk_env_t *env) { apply_round(env, round_id, reporter); }, 2);
    };
    round.take = [&](const std::string &line) {
      ++reported;
      applied = applied || line == "applied";
    };
    round.reopen = [&] {
      serializer_test::run_with_disk_in(
          dir_.path(), [](disk_env_t *env) { check_store(env); }, 2);
    };
    const test_support::crash_round_outcome_t outcome = test_support::run_crash_round(round, make_end(reported));
    if (!outcome.problem().empty()) {
      ADD_FAILURE() << outcome.problem();
      return outcome;
    }
    std::istringstream in(outcome.reopened.out);
    std::string line;
    std::set<std::string> versions;
    bool ended = false;
    while (std::getline(in, line)) {
      EXPECT_NE(0u, line.rfind("BAD", 0)) << line;
      if (line.rfind("VERSION ", 0) == 0)
        versions.insert(line.substr(8));
      ended = ended || line == "END";
    }
    EXPECT_TRUE(ended) << outcome.reopened.err;
    if (applied) {
      EXPECT_EQ(std::set<std::string>{version_of(round_id)}, versions) << "a round reported applied is not all there";
    } else if (outcome.cut_at_planned_call()) {
      ++cut_while_applying;
    }
    return outcome;
  }

  // Rounds whose cut came before the application had returned.
  int cut_while_applying = 0;

 private:
  test_support::temp_dir_t dir_;
};

}  // namespace power_cut

TEST(StoreReceiveBackfillCrashTest, AfterAPowerCutTheMetainfoCoversExactlyTheAppliedRows) {
  using namespace serializer_test;
  const std::string file = "store";
  const int64_t extent = log_serializer_on_disk_static_config_t::DEFAULT_EXTENT_SIZE;
  const std::vector<cut_point_t> cut_points = {
      {"during a data write", [=](uint64_t n) { return cut_at_data_write(file, extent, n); }, 200, 3},
      {"inside a metablock write", [=](uint64_t n) { return cut_inside_metablock_write(file, extent, n); }, 100, 2},
      {"at a data sync", [=](uint64_t n) { return cut_at_sync(file, n); }, 60, 3},
  };
  power_cut::rounds_t rounds;
  run_cut_rounds(cut_points, 20261218, rounds.dir(), extent,
                 [&rounds](uint32_t seed, const std::function<test_support::writer_end_t(const size_t &)> &end) {
                   return rounds.run(seed, end);
                 });
  EXPECT_GT(rounds.cut_while_applying, 0);
}

}  // namespace store_receive_backfill_test
}  // namespace
