// Range reads on a shard's trees: primary reads in both directions with batch limits, key-set reads, transforms and
// terminals, errors, interruption, and index reads by value sets and ranges over plain, cut and multi index values.

#include "store/btree_range_scans.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "query/transform_test_util.hpp"
#include "store/btree_read_fixture.hpp"
#include "store/store_test_fixture.hpp"

namespace {
namespace btree_range_scans_test {

using read_test::pkey;
using read_test::read_env_t;
using read_test::rows_of;
using read_test::scan_t;
using read_test::with_read_env;

// Rows {"id": i, "v": i} for i in [0, n).
void put_numbered(read_env_t *env, int n) {
  // v equals id in every row, so a test can filter or sum on v and still name the expected rows by
  // their ids.
  std::vector<ql::datum_t> rows;
  for (int i = 0; i < n; ++i)
    rows.push_back(test_support::parse_json("{\"id\":" + std::to_string(i) + ",\"v\":" + std::to_string(i) + "}"));
  env->put_rows(rows);
}

// Decimal text, because the ids of the rows read come back as strings and are compared with this
// list directly.
std::vector<std::string> numbers(std::vector<int> ids) {
  std::vector<std::string> out;
  for (int id : ids) out.push_back(std::to_string(id));
  return out;
}

// Half open like most loops over ids: ids_from_to(2, 5) holds the keys of 2, 3 and 4.
key_range_t ids_from_to(int left, int right) {
  return key_range_t(key_range_t::closed, pkey(left), key_range_t::open, pkey(right));
}

// The keys right before and right after a key in the order of keys.
store_key_t just_before(store_key_t key) {
  // The key is a copy, so the caller's key stays as it is. A key with nothing before it fails the
  // test here instead of giving a wrong expectation.
  EXPECT_TRUE(key.decrement());
  return key;
}

store_key_t just_after(store_key_t key) {
  EXPECT_TRUE(key.increment());
  return key;
}

ql::terminal_spec_t count_terminal() { return ql::count_wire_func_t(); }

ql::terminal_spec_t sum_of(const std::string &field) {
  return ql::sum_wire_func_t(test_support::field_of(field), ql::backtrace_id_t(3));
}

// The count of a read that does not group its rows: only the first group is looked at. A response
// that holds something else, such as an error, fails the test with the error's text and counts as
// 0, and so does a result without groups, but that one without a failure.
uint64_t count_of(const rget_read_response_t &response) {
  const auto *counts = std::get_if<ql::grouped_t<uint64_t>>(&response.result.as_variant());
  EXPECT_NE(nullptr, counts) << read_test::error_of(response);
  if (counts == nullptr || counts->m.empty())
    return 0;
  return counts->m.begin()->second;
}

TEST(BtreeRangeScans, PrimaryReadsInBothDirectionsStopWhereTheBatchFills) {
  struct case_t {
    const char *name;
    sorting_t sorting;
    key_range_t range;
    int64_t max_rows;
    std::vector<int> ids;
    // The stream's last key: just short of the next entry's key when the batch filled before it, or the extreme
    // key of the direction when the range ended (also right after a batch that filled at its last entry).
    store_key_t last_key;
  };
  // How a last key lets the next read go on: the ascending batch of four ends just before the key
  // of 4, so the following read starts at 4 and skips nothing. The descending batch 9, 8, 7 ends
  // just after the key of 6, so 6 is still below it.
  const std::vector<case_t> cases = {
      {"all ascending",
       sorting_t::ASCENDING,
       key_range_t::universe(),
       100,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
       store_key_t::max()},
      {"all descending",
       sorting_t::DESCENDING,
       key_range_t::universe(),
       100,
       {9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
       store_key_t::min()},
      {"unordered reads in key order", sorting_t::UNORDERED, ids_from_to(2, 5), 100, {2, 3, 4}, store_key_t::max()},
      {"batch of four", sorting_t::ASCENDING, key_range_t::universe(), 4, {0, 1, 2, 3}, just_before(pkey(4))},
      {"descending from the greatest key",
       sorting_t::DESCENDING,
       key_range_t::universe(),
       3,
       {9, 8, 7},
       just_after(pkey(6))},
      {"part of the range", sorting_t::ASCENDING, ids_from_to(3, 6), 100, {3, 4, 5}, store_key_t::max()},
      {"descending part, cut", sorting_t::DESCENDING, ids_from_to(3, 6), 2, {5, 4}, just_after(pkey(3))},
      {"batch that ends with the range", sorting_t::ASCENDING, ids_from_to(3, 6), 3, {3, 4, 5}, store_key_t::max()},
  };
  with_read_env([&](read_env_t *env) {
    put_numbered(env, 10);
    for (const case_t &c : cases) {
      SCOPED_TRACE(c.name);
      scan_t scan;
      scan.sorting = c.sorting;
      scan.range = c.range;
      // The cap alone decides where a batch ends here, as the rest of the batch specification asks
      // for all rows.
      scan.batchspec = ql::batchspec_t::all().capped_at(c.max_rows);
      // The slice's counter keeps growing from case to case, so only the difference around this
      // one scan can be compared with the number of ids.
      const int64_t read_before = read_env_t::total_keys_read(env->primary_slice());
      const read_test::rows_t rows = rows_of(env->primary_scan(scan));
      EXPECT_EQ(numbers(c.ids), rows.ids());
      // The entry the scan stopped at was looked at, not read.
      EXPECT_EQ(static_cast<int64_t>(c.ids.size()), read_env_t::total_keys_read(env->primary_slice()) - read_before);
      // Asserted, not just expected, because the next line reads the value out of the optional.
      ASSERT_TRUE(rows.last_key.has_value());
      EXPECT_EQ(c.last_key, *rows.last_key);
      // In a primary read the item's key is the row's own primary key, and no index value comes
      // with it.
      for (const ql::rget_item_t &item : rows.items) {
        EXPECT_EQ(pkey(item.data.get_field("id")), item.key);
        EXPECT_FALSE(item.sindex_key.has());
      }
    }
  });
}

TEST(BtreeRangeScans, KeySetReadsGiveEachKeyAsOftenAsAsked) {
  with_read_env([&](read_env_t *env) {
    put_numbered(env, 5);
    // The number beside a key is how many copies of its row are asked for. Key 42 has no row, so
    // it adds nothing to any of the answers.
    const std::map<store_key_t, uint64_t> keys = {{pkey(2), 2}, {pkey(1), 1}, {pkey(42), 1}, {pkey(4), 1}};
    struct case_t {
      sorting_t sorting;
      int64_t max_rows;
      std::vector<int> ids;
    };
    // In the last case the batch is capped at two rows but gives three: row 1 is the first, and
    // the two copies of row 2 come together although the second of them goes over the cap.
    for (const case_t &c : std::vector<case_t>{{sorting_t::ASCENDING, 100, {1, 2, 2, 4}},
                                               {sorting_t::DESCENDING, 100, {4, 2, 2, 1}},
                                               {sorting_t::ASCENDING, 2, {1, 2, 2}}}) {
      scan_t scan;
      scan.keys = keys;
      scan.sorting = c.sorting;
      scan.batchspec = ql::batchspec_t::all().capped_at(c.max_rows);
      EXPECT_EQ(numbers(c.ids), rows_of(env->primary_scan(scan)).ids());
    }

    // Copies are counted too: one of row 1, two of row 2 and one of row 4 make 4, and the absent
    // 42 makes none.
    scan_t count;
    count.keys = keys;
    count.terminal = count_terminal();
    EXPECT_EQ(4u, count_of(env->primary_scan(count)));

    // An empty key set that is present differs from one that was never set. Unset, the scan reads
    // its range as in the other tests; present and empty, it must read no row at all.
    scan_t none;
    none.keys.emplace();
    EXPECT_TRUE(rows_of(env->primary_scan(none)).items.empty());
    none.terminal = count_terminal();
    EXPECT_EQ(0u, count_of(env->primary_scan(none)));
  });
}

TEST(BtreeRangeScans, TransformsAndTerminalsRunOnTheShard) {
  with_read_env([&](read_env_t *env) {
    put_numbered(env, 20);
    // Keeps the rows whose v is odd. It looks at v, not at id, so it depends on what a transform
    // before it has done to v.
    const ql::transform_spec_t odd_only =
        ql::filter_wire_func_t(ql::wire_func_t(test_support::computed([](const ql::datum_t &row) {
                                 return ql::datum_t::boolean(static_cast<int>(row.get_field("v").as_num()) % 2 == 1);
                               })),
                               std::nullopt);
    const ql::transform_spec_t times_ten = ql::map_wire_func_t(test_support::computed([](const ql::datum_t &row) {
      return test_support::parse_json("{\"id\":" + test_support::to_json(row.get_field("id")) +
                                      ",\"v\":" + std::to_string(row.get_field("v").as_num() * 10) + "}");
    }));

    scan_t count;
    count.terminal = count_terminal();
    // A terminal sends back one number, but the shard still reads all 20 rows to get it, and the
    // counter has to show them.
    const int64_t read_before = read_env_t::total_keys_read(env->primary_slice());
    EXPECT_EQ(20u, count_of(env->primary_scan(count)));
    EXPECT_EQ(20, read_env_t::total_keys_read(env->primary_slice()) - read_before);

    // The range leaves ids 0 to 9 and the filter then leaves 1, 3, 5, 7 and 9, hence 5.
    count.transforms = {odd_only};
    count.range = ids_from_to(0, 10);
    EXPECT_EQ(5u, count_of(env->primary_scan(count)));

    scan_t sum;
    // Transforms run in the order of the list. The other way round, v would already be a multiple
    // of ten when the filter saw it, no row would be odd and nothing would be left to sum.
    sum.transforms = {odd_only, times_ten};
    sum.terminal = sum_of("v");
    const rget_read_response_t summed = env->primary_scan(sum);
    const auto *sums = std::get_if<ql::grouped_t<double>>(&summed.result.as_variant());
    ASSERT_NE(nullptr, sums) << read_test::error_of(summed);
    ASSERT_EQ(1u, sums->m.size());
    EXPECT_EQ(1000.0, sums->m.begin()->second);  // 10 * (1 + 3 + ... + 19)

    scan_t mapped;
    mapped.transforms = {odd_only, times_ten};
    mapped.sorting = sorting_t::DESCENDING;
    // The cap counts rows that come out of the transforms. Going down from 19, row 18 is filtered
    // out and takes no place in the batch, so 19 and 17 fill it. The last key is still set by the
    // next entry in the tree, 16, although the filter would have dropped that one as well.
    mapped.batchspec = ql::batchspec_t::all().capped_at(2);
    const read_test::rows_t rows = rows_of(env->primary_scan(mapped));
    EXPECT_EQ(numbers({19, 17}), rows.ids());
    EXPECT_EQ(170.0, rows.items.at(1).data.get_field("v").as_num());
    EXPECT_EQ(just_after(pkey(16)), *rows.last_key);
  });
}

TEST(BtreeRangeScans, AnErrorOfOneRowIsTheAnswerAndNoRowsAreReturned) {
  with_read_env([&](read_env_t *env) {
    put_numbered(env, 10);
    // Rows 0 to 3 pass through before row 4 raises, so the read already has results when the error
    // comes. The response must hold the error in place of them, both when rows are collected and
    // when they are counted.
    const ql::transform_spec_t fails_at_four = ql::map_wire_func_t(test_support::computed([](const ql::datum_t &row) {
      if (row.get_field("v").as_num() == 4)
        ql::raise_datum_exc(ql::base_exc_t::QUERY_LOGIC, "", __FILE__, __LINE__, "row four is bad");
      return row;
    }));
    for (const bool with_terminal : {false, true}) {
      scan_t scan;
      scan.transforms = {fails_at_four};
      if (with_terminal)
        scan.terminal = count_terminal();
      const rget_read_response_t response = env->primary_scan(scan);
      EXPECT_EQ("row four is bad", read_test::error_of(response));
    }
  });
}

// A profiled read is one task of the query's profile; the rows' evaluation inside it is not traced row by row.
TEST(BtreeRangeScans, AProfiledScanIsOneTaskOfTheProfile) {
  with_read_env([&](read_env_t *env) {
    // The index exists before the rows are written, and v equals id, so the primary scan and the
    // index scan both see the same 30 rows.
    env->set_index(test_support::field_of("v"), false);
    put_numbered(env, 30);
    for (const bool index : {false, true}) {
      profile::trace_t trace;
      scan_t scan;
      scan.trace = &trace;
      // The transform writes to the same trace that the scan was given, once for each of the 30
      // rows. If tracing stayed on while rows are evaluated, the log would hold 30 tasks named
      // "one row" beside the scan's own.
      scan.transforms = {ql::map_wire_func_t(test_support::computed([&](const ql::datum_t &row) {
        trace.start("one row");
        trace.stop();
        return row;
      }))};
      scan.terminal = count_terminal();
      const rget_read_response_t response =
          index ? env->index_scan(ql::datumspec_t(ql::datum_range_t::universe()), scan) : env->primary_scan(scan);
      EXPECT_EQ(30u, count_of(response));
      std::vector<std::string> tasks;
      // Only the starts of tasks are collected, since each carries the description; the other
      // events of the log are passed over.
      for (const profile::event_t &event : trace.extract_event_log()) {
        if (const auto *start = std::get_if<profile::start_t>(&event))
          tasks.push_back(start->description);
      }
      EXPECT_EQ(
          std::vector<std::string>{index ? "Do range scan on secondary index." : "Do range scan on primary index."},
          tasks);
    }
  });
}

// The query's interruptor pulsed while the read runs: the rows or count so far are not the answer.
TEST(BtreeRangeScans, AnInterruptedReadThrowsInsteadOfAnsweringWithPartOfItsRows) {
  with_read_env([&](read_env_t *env) {
    env->set_index(test_support::field_of("v"), false);
    put_numbered(env, 200);
    struct case_t {
      const char *name;
      bool terminal;
      bool index;
      bool before_start;
    };
    for (const case_t &c : std::vector<case_t>{{"count, pulsed at row 50", true, false, false},
                                               {"rows, pulsed at row 50", false, false, false},
                                               {"count, pulsed before the read", true, false, true},
                                               {"index count, pulsed at row 50", true, true, false}}) {
      SCOPED_TRACE(c.name);
      cond_t interruptor;
      if (c.before_start)
        interruptor.pulse();
      int seen = 0;
      scan_t scan;
      scan.interruptor = &interruptor;
      // The pulse comes from inside the evaluation of row 50, so the read is certain to be under
      // way and to have rows or a count in hand when it is interrupted.
      scan.transforms = {ql::map_wire_func_t(test_support::computed([&](const ql::datum_t &row) {
        if (++seen == 50)
          interruptor.pulse_if_not_already_pulsed();
        return row;
      }))};
      if (c.terminal)
        scan.terminal = count_terminal();
      if (c.index) {
        EXPECT_THROW(env->index_scan(ql::datumspec_t(ql::datum_range_t::universe()), scan), interrupted_exc_t);
      } else {
        EXPECT_THROW(env->primary_scan(scan), interrupted_exc_t);
      }
      // The exact number matters: row 50 is finished, but row 51 is never evaluated, so the read
      // has to notice the pulse between two rows. With a pulse before the start, not even the
      // first row is evaluated.
      EXPECT_EQ(c.before_start ? 0 : 50, seen);
    }

    // Without the pulse, or without an interruptor at all, the same reads answer in full.
    for (const bool no_interruptor : {false, true}) {
      scan_t count;
      count.no_interruptor = no_interruptor;
      count.terminal = count_terminal();
      EXPECT_EQ(200u, count_of(env->primary_scan(count)));
      EXPECT_EQ(200u, count_of(env->index_scan(ql::datumspec_t(ql::datum_range_t::universe()), count)));
    }
  });
}

// The same through the store's read entry: the interruption leaves the store, and no count comes back.
TEST(BtreeRangeScans, AnInterruptionOfAStoreReadPropagatesOutOfTheStore) {
  serializer_test::run_with_disk([&](serializer_test::disk_env_t *disk) {
    shard_store_test::store_env_t env(disk);
    for (int i = 0; i < 100; ++i) {
      write_response_t response;
      env.write(write_t(point_write_t(pkey(i), test_support::parse_json("{\"id\":" + std::to_string(i) + "}"), true),
                        durability_choice_t::SOFT, ql::profile_flag_t::DONT_PROFILE, ql::configured_limits_t()),
                &response);
    }
    cond_t interruptor;
    int seen = 0;
    rget_read_t rget;
    rget.region = region_t::universe();
    rget.current_shard = region_t::universe();
    rget.terminal = count_terminal();
    // The transform holds seen and interruptor by reference, so it acts the same way in both reads
    // below, which share one read request.
    rget.transforms = {ql::map_wire_func_t(test_support::computed([&](const ql::datum_t &row) {
      if (++seen == 30)
        interruptor.pulse_if_not_already_pulsed();
      return row;
    }))};
    const read_t read(rget, ql::profile_flag_t::DONT_PROFILE, read_mode_t::SINGLE);
    read_response_t response;
    read_token_t token;
    // A read token is taken before each read, and the second read takes a new one into the same
    // variable.
    env.store()->take_read_token(&token);
    EXPECT_THROW(env.store()->read(read, &response, &token, &interruptor), interrupted_exc_t);
    EXPECT_EQ(30, seen);

    // With seen back at 0, the second read reaches row 30 too and pulses interruptor once more,
    // which is why the pulse has to tolerate a condition that is already pulsed. This read listens
    // to quiet instead, so it goes on to all 100 rows.
    seen = 0;
    cond_t quiet;
    env.store()->take_read_token(&token);
    env.store()->read(read, &response, &token, &quiet);
    EXPECT_EQ(100u, count_of(std::get<rget_read_response_t>(response.response.as_variant())));
  });
}

// A std::map beside the tree, changed at random, with restarts in between: every way of reading agrees with it.
TEST(BtreeRangeScans, ReadsMatchAModelAcrossRestarts) {
  // A fixed seed, so a failure comes back with the same rows, batches and key sets on the next
  // run.
  std::mt19937 rng(11);
  std::map<int, std::string> model;
  const auto row = [](int id, const std::string &v) {
    return test_support::parse_json("{\"id\":" + std::to_string(id) + ",\"v\":\"" + v + "\"}");
  };
  const auto check = [&](read_env_t *env) {
    scan_t count;
    count.terminal = count_terminal();
    EXPECT_EQ(model.size(), count_of(env->primary_scan(count)));

    // Whole scans in small batches, each read starting past the last key of the one before.
    for (const sorting_t sorting : {sorting_t::ASCENDING, sorting_t::DESCENDING}) {
      std::vector<std::pair<int, std::string>> got;
      key_range_t remaining = key_range_t::universe();
      // The model never holds more than 200 rows and a batch has at least one, so 1000 reads are
      // far more than enough. The bound only ends a scan that makes no progress, which the
      // comparison below then reports.
      for (int reads = 0; reads < 1000; ++reads) {
        scan_t scan;
        scan.sorting = sorting;
        scan.range = remaining;
        scan.batchspec = ql::batchspec_t::all().capped_at(1 + rng() % 40);
        const read_test::rows_t batch = rows_of(env->primary_scan(scan));
        for (const ql::rget_item_t &item : batch.items)
          got.emplace_back(static_cast<int>(item.data.get_field("id").as_num()),
                           item.data.get_field("v").as_str().to_std());
        // An empty batch or the extreme key of either direction means that the range is used up.
        // The empty batch is tested first, so the last key is not looked at in that case.
        if (batch.items.empty() || *batch.last_key == store_key_t::max() || *batch.last_key == store_key_t::min())
          break;
        // After 9, 8, 7 the last key lies just after 6; as the new right bound it cuts off what
        // was read and keeps 6 in the range.
        if (sorting == sorting_t::DESCENDING) {
          remaining.right = key_range_t::right_bound_t(*batch.last_key);
        } else {
          // The left bound is included, so it must move one key past the last key. After 0 to 3
          // the last key is just before 4, and the step lands on 4 itself. The greatest key, which
          // could not be stepped past, has already ended the loop.
          remaining.left = *batch.last_key;
          remaining.left.increment();
        }
      }
      // The model is ordered by id, which is also the order of the primary keys, so rows can be
      // compared in sequence and not only as a set.
      std::vector<std::pair<int, std::string>> expected(model.begin(), model.end());
      if (sorting == sorting_t::DESCENDING)
        std::reverse(expected.begin(), expected.end());
      EXPECT_EQ(expected, got);
    }

    // Key sets of present and absent keys.
    std::map<store_key_t, uint64_t> keys;
    std::multiset<int> wanted;
    for (int n = 0; n < 8; ++n) {
      // Rows have ids below 200 but ids up to 219 are drawn, so some keys can never have a row. An
      // id drawn twice overwrites its number of copies, which is why the wanted rows are worked
      // out afterwards from the finished map.
      const int id = static_cast<int>(rng() % 220);
      const uint64_t copies = 1 + rng() % 3;
      keys[pkey(id)] = copies;
    }
    for (const auto &[key, copies] : keys) {
      for (const auto &[id, v] : model) {
        // The key comparison is part of the loop's condition, so an id with another key adds
        // nothing and a matching one is added once per copy.
        for (uint64_t c = 0; pkey(id) == key && c < copies; ++c) wanted.insert(id);
      }
    }
    scan_t key_set;
    key_set.keys = keys;
    std::multiset<int> got;
    for (const ql::rget_item_t &item : rows_of(env->primary_scan(key_set)).items)
      got.insert(static_cast<int>(item.data.get_field("id").as_num()));
    EXPECT_EQ(wanted, got);

    for (int n = 0; n < 10; ++n) {
      // A point read of an absent key answers with a null datum, not with an error.
      const int id = static_cast<int>(rng() % 220);
      const ql::datum_t found = env->point_read(pkey(id));
      if (model.count(id) == 0) {
        EXPECT_EQ(ql::datum_t::R_NULL, found.get_type()) << id;
      } else {
        EXPECT_EQ(row(id, model[id]), found) << id;
      }
    }
  };

  // The model lives outside the environments. The first check of each pass therefore compares it
  // with what the store still holds after a restart, and the very first one with an empty table.
  read_test::with_restarted_read_env(4, [&](read_env_t *env, int) {
    check(env);
    for (int batch = 0; batch < 6; ++batch) {
      std::vector<ql::datum_t> puts;
      std::vector<store_key_t> deletes;
      std::set<int> touched;
      for (int n = 0; n < 25; ++n) {
        // An id is used at most once in a batch. All puts are applied before all deletes, whatever
        // order they were drawn in, so an id in both lists could end up deleted in the tree but
        // present in the model.
        const int id = static_cast<int>(rng() % 200);
        if (!touched.insert(id).second)
          continue;
        // About one id in four is deleted, and it may have no row at that time; erasing it from
        // the model then does nothing either.
        if (rng() % 4 == 0) {
          deletes.push_back(pkey(id));
          model.erase(id);
        } else {
          // Short values are stored in the leaf, long ones in blocks of their own.
          const std::string v(rng() % 2 == 0 ? 5 : 400 + rng() % 2000, static_cast<char>('a' + rng() % 26));
          puts.push_back(row(id, v));
          model[id] = v;
        }
      }
      env->put_rows(puts);
      env->delete_rows(deletes);
    }
    check(env);
  });
}

// Index reads ---------------------------------------------------------------------------------------------------

ql::datum_t str(const std::string &s) { return ql::datum_t(datum_string_t(s)); }

// A string of 200 bytes that shares its first 150 with every other one made here: index keys keep only the first
// 111 bytes of its encoding, so all of them look the same in the keys.
std::string long_value(const std::string &tail) { return std::string(150, 'p') + tail + std::string(49, 'z'); }

// The tag goes into the JSON text as it is, so it must not hold quotes or backslashes.
std::string tag_row(int id, const std::string &tag) {
  return "{\"id\":" + std::to_string(id) + ",\"tag\":\"" + tag + "\"}";
}

ql::datumspec_t values(std::map<ql::datum_t, uint64_t> v) { return ql::datumspec_t(std::move(v)); }

ql::datumspec_t between(const ql::datum_t &left, key_range_t::bound_t left_type, const ql::datum_t &right,
                        key_range_t::bound_t right_type) {
  return ql::datumspec_t(ql::datum_range_t(left, left_type, right, right_type));
}

TEST(BtreeRangeScans, GetAllOnAnIndexGivesEachValueAsOftenAsAsked) {
  with_read_env([&](read_env_t *env) {
    env->set_index(test_support::field_of("tag"), false);
    env->put_json({tag_row(1, "b"), tag_row(2, "a"), tag_row(3, "c"), tag_row(4, "b"), "{\"id\":5}"});
    // The row tagged "a" comes once, the two tagged "b" twice each and "x" matches nothing. Copies
    // of one row stand next to each other: 1, 1, 4, 4. Row 5 has no tag and so no entry in the
    // index.
    const ql::datumspec_t spec = values({{str("a"), 1}, {str("b"), 2}, {str("x"), 1}});
    scan_t scan;
    EXPECT_EQ(numbers({2, 1, 1, 4, 4}), rows_of(env->index_scan(spec, scan)).ids());
    scan.sorting = sorting_t::DESCENDING;
    EXPECT_EQ(numbers({4, 4, 1, 1, 2}), rows_of(env->index_scan(spec, scan)).ids());

    scan.sorting = sorting_t::ASCENDING;
    // Asks for the index value with each item. The item's key is then an index key, and the
    // primary key has to be taken out of it before it can be compared.
    scan.keep_sindex_values = require_sindex_val_t::YES;
    const read_test::rows_t rows = rows_of(env->index_scan(values({{str("c"), 1}}), scan));
    ASSERT_EQ(1u, rows.items.size());
    EXPECT_EQ(str("c"), rows.items[0].sindex_key);
    EXPECT_EQ(pkey(3), store_key_t(ql::datum_t::index_key_primary(rows.items[0].key)));

    // The same rows as in the first scan, now counted: one for "a" and two times two for "b".
    scan.terminal = count_terminal();
    EXPECT_EQ(5u, count_of(env->index_scan(spec, scan)));
  });
}

TEST(BtreeRangeScans, IndexRangesCompareCutValuesInFull) {
  with_read_env([&](read_env_t *env) {
    env->set_index(test_support::field_of("tag"), false);
    env->put_json({tag_row(1, long_value("a")), tag_row(2, long_value("c")), tag_row(3, long_value("e")),
                   tag_row(4, "b"), tag_row(5, "d"), tag_row(6, "p")});
    struct case_t {
      const char *name;
      ql::datumspec_t spec;
      std::vector<int> ids;
    };
    // The long values all begin with 150 times p, so they sort after "p" and before "q", and their
    // keys cannot tell them apart. A range from the long "b" must leave out row 1 although its key
    // looks like those of rows 2 and 3, and the value that was never stored must match none of the
    // three.
    const std::vector<case_t> cases = {
        {"bound between two cut values",
         between(str(long_value("b")), key_range_t::closed, str("q"), key_range_t::open),
         {2, 3}},
        {"closed bounds on cut values",
         between(str(long_value("a")), key_range_t::closed, str(long_value("c")), key_range_t::closed),
         {1, 2}},
        {"open bounds on cut values",
         between(str(long_value("a")), key_range_t::open, str(long_value("e")), key_range_t::open),
         {2}},
        {"open left bound on a plain value", between(str("b"), key_range_t::open, str("d"), key_range_t::closed), {5}},
        {"closed left bound on a plain value",
         between(str("b"), key_range_t::closed, str("d"), key_range_t::open),
         {4}},
        {"plain range below the cut ones",
         between(str("a"), key_range_t::closed, str("p"), key_range_t::closed),
         {4, 5, 6}},
        {"get-all of a cut value", values({{str(long_value("c")), 2}}), {2, 2}},
        {"get-all of a cut value never stored", values({{str(long_value("b")), 1}}), {}},
    };
    for (const case_t &c : cases) {
      SCOPED_TRACE(c.name);
      std::vector<std::string> ids = rows_of(env->index_scan(c.spec, scan_t())).ids();
      // The keys do not put cut values in the order of their full text, so only the set of rows is
      // compared. Sorting the ids as text is enough, as they have one digit each.
      std::sort(ids.begin(), ids.end());
      EXPECT_EQ(numbers(c.ids), ids);
    }
  });
}

TEST(BtreeRangeScans, ABatchNeverEndsInsideARunOfOneCutValue) {
  with_read_env([&](read_env_t *env) {
    env->set_index(test_support::field_of("tag"), false);
    // Four rows of one cut value between a plain value on each side.
    env->put_json({tag_row(1, "a"), tag_row(2, long_value("a")), tag_row(3, long_value("b")),
                   tag_row(4, long_value("c")), tag_row(5, long_value("d")), tag_row(6, "q")});
    const ql::datumspec_t all(ql::datum_range_t::universe());
    // The beginning that the index keys of all four long values share. Row 2 stands for the run;
    // once the key is cut, another of the four rows would give the same bytes.
    const std::string run_cut =
        ql::datum_t::index_key_secondary(
            str(long_value("a")).secondary_index_key(quql_version_t::LATEST, pkey(2), std::nullopt).as_string())
            .substr(0, ql::datum_t::max_trunc_size());
    const std::string next_cut = ql::datum_t::index_key_secondary(
        str("q").secondary_index_key(quql_version_t::LATEST, pkey(6), std::nullopt).as_string());

    scan_t scan;
    // Row 1 and the first entry of the run already fill a batch of two. The other three entries of
    // the run still have to come along, which makes five.
    scan.batchspec = ql::batchspec_t::all().capped_at(2);
    read_test::rows_t rows = rows_of(env->index_scan(all, scan));
    const std::vector<std::string> ids = rows.ids();
    ASSERT_EQ(5u, ids.size());
    // Row 1 comes first by its key. Inside the run the order is left open, so those ids are sorted
    // before they are compared.
    std::vector<std::string> run_ids(ids.begin() + 1, ids.end());
    std::sort(run_ids.begin(), run_ids.end());
    EXPECT_EQ("1", rows.ids().at(0));
    EXPECT_EQ(numbers({2, 3, 4, 5}), run_ids);
    // The last key lies just before the entry of "q", so the next ascending read starts at row 6
    // and does not enter the run again.
    store_key_t before_next(next_cut);
    before_next.decrement();
    EXPECT_EQ(before_next, *rows.last_key);

    scan.sorting = sorting_t::DESCENDING;
    rows = rows_of(env->index_scan(all, scan));
    EXPECT_EQ(5u, rows.items.size());
    EXPECT_EQ("6", rows.ids().at(0));
    // Downwards the batch is row 6 and the whole run. Every key of the run starts with run_cut and
    // so lies above this last key, while row 1 stays below it for the next read.
    store_key_t before_run(run_cut);
    before_run.decrement();
    EXPECT_EQ(before_run, *rows.last_key);
  });
}

TEST(BtreeRangeScans, MultiIndexesReadEveryElementAndFilterByPrimaryKey) {
  with_read_env([&](read_env_t *env) {
    env->set_index(test_support::field_of("tags"), true);
    // Row 3 has a plain string where the others have an array, and it is indexed as that one
    // value.
    env->put_json({"{\"id\":1,\"tags\":[\"a\",\"b\"]}", "{\"id\":2,\"tags\":[\"b\",\"" + long_value("x") + "\"]}",
                   "{\"id\":3,\"tags\":\"a\"}", "{\"id\":4,\"tags\":[\"" + long_value("y") + "\",\"b\"]}"});
    scan_t scan;
    scan.keep_sindex_values = require_sindex_val_t::YES;
    read_test::rows_t rows = rows_of(env->index_scan(values({{str("b"), 1}}), scan));
    EXPECT_EQ(numbers({1, 2, 4}), rows.ids());
    for (const ql::rget_item_t &item : rows.items) EXPECT_EQ(str("b"), item.sindex_key);

    // Row 2 has another long value whose key looks like the one asked for, so it must be told
    // apart by the full value. Rows 1 and 3 come first because "a" sorts before the long value.
    rows = rows_of(env->index_scan(values({{str(long_value("y")), 1}, {str("a"), 1}}), scan));
    EXPECT_EQ(numbers({1, 3, 4}), rows.ids());
    EXPECT_EQ(str(long_value("y")), rows.items.at(2).sindex_key);

    // Only rows 2 and 3 are within the primary range. Row 3 comes under "a", then row 2 once for
    // "b" and once for its long value, as a row is given for each of its elements.
    scan.primary_range = ids_from_to(2, 4);
    EXPECT_EQ(numbers({3, 2, 2}), rows_of(env->index_scan(ql::datumspec_t(ql::datum_range_t::universe()), scan)).ids());
  });
}

// Random rows under long index values that share their first bytes, read in small batches the way a stream reads
// them: every read starts just past the last key of the one before. Every row in the range comes exactly once, in
// index-key order.
TEST(BtreeRangeScans, BatchedIndexReadsMatchAModel) {
  std::mt19937 rng(7);
  with_read_env([&](read_env_t *env) {
    env->set_index(test_support::field_of("tag"), false);
    std::map<int, std::string> model;
    std::vector<std::string> rows;
    for (int id = 0; id < 300; ++id) {
      const std::string tail(1, static_cast<char>('a' + rng() % 6));
      // About a third of the tags are single letters; the others differ only behind their first
      // 150 bytes, and many rows share the very same value.
      model[id] = rng() % 3 == 0 ? tail : long_value(tail + std::to_string(rng() % 4));
      rows.push_back(tag_row(id, model[id]));
    }
    env->put_json(rows);

    for (int round = 0; round < 12; ++round) {
      // A bound has z where the stored values have a digit, so it sorts after those with its own
      // letter. From the long "a" to the long "c", the rows with b0 to b3 and c0 to c3 match, and
      // those with a0 to a3 do not. When both bounds have the letter c, nothing is expected.
      const std::string left = long_value(std::string(1, static_cast<char>('a' + rng() % 3)));
      const std::string right = long_value(std::string(1, static_cast<char>('c' + rng() % 4)));
      const key_range_t::bound_t right_type = round % 2 == 0 ? key_range_t::open : key_range_t::closed;
      const ql::datum_range_t range(str(left), key_range_t::closed, str(right), right_type);
      std::multiset<int> expected;
      for (const auto &[id, tag] : model) {
        if (range.contains(str(tag)))
          expected.insert(id);
      }

      // Direction changes with every third round and the right bound with every second, so both
      // directions meet open and closed bounds.
      const sorting_t sorting = round % 3 == 0 ? sorting_t::DESCENDING : sorting_t::ASCENDING;
      // This range is made of keys and holds what is still to be read. The range of values goes
      // along unchanged with each read, because only the full values can decide at the edges where
      // the keys are cut.
      key_range_t remaining = range.to_index_key_range(quql_version_t::LATEST);
      std::multiset<int> got;
      std::vector<store_key_t> keys;
      for (int reads = 0; reads < 1000 && !remaining.is_empty(); ++reads) {
        scan_t scan;
        scan.sorting = sorting;
        scan.batchspec = ql::batchspec_t::all().capped_at(1 + rng() % 5);
        scan.keep_sindex_values = require_sindex_val_t::YES;
        const rget_read_response_t response = env->index_scan_of(ql::datumspec_t(range), remaining, scan);
        const read_test::rows_t batch = rows_of(response);
        if (batch.items.empty())
          break;
        for (const ql::rget_item_t &item : batch.items) {
          const int id = static_cast<int>(item.data.get_field("id").as_num());
          got.insert(id);
          keys.push_back(item.key);
          // The full value, also where the key holds only its first bytes.
          EXPECT_EQ(str(model[id]), item.sindex_key);
        }
        if (sorting == sorting_t::DESCENDING) {
          remaining.right = key_range_t::right_bound_t(*batch.last_key);
        } else {
          remaining.left = *batch.last_key;
          // A last key that cannot be incremented is the greatest one, so there is nothing left to
          // read.
          if (!remaining.left.increment())
            break;
        }
      }
      // As multisets, so a row that two batches both return shows up just like one that none of
      // them returns.
      EXPECT_EQ(expected, got) << "round " << round;
      // The keys of all batches are compared as one sequence, which also shows a batch that starts
      // before the end of the previous one.
      std::vector<store_key_t> in_order = keys;
      std::sort(in_order.begin(), in_order.end());
      if (sorting == sorting_t::DESCENDING)
        std::reverse(in_order.begin(), in_order.end());
      EXPECT_EQ(in_order, keys) << "round " << round;
    }
  });
}

}  // namespace btree_range_scans_test
}  // namespace
