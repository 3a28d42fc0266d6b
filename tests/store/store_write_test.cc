// Tests of shard write execution through the store's write entry: point writes and deletes with their answers and
// the rows they leave, the metainfo recorded in the same transaction, writes that change nothing, and the shard
// count and profile events of every answer.
#include <gtest/gtest.h>

#include <stdio.h>

#include <chrono>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "runtime/coroutines.hpp"
#include "store/store_exec_test_util.hpp"
#include "store/store_write_model_util.hpp"
#include "serializer/log/cut_points.hpp"
#include "serializer/log/static_config.hpp"
#include "support/crash_round.hpp"
#include "support/temp_dir.hpp"
#include "store/store_test_fixture.hpp"

namespace {
namespace store_write_test {

using namespace shard_store_test;

// A missing row comes back as the null datum rather than as an error, so callers check for a
// deleted or never written row by comparing with ql::datum_t::null().
ql::datum_t stored(store_env_t *s, const std::string &id) {
  read_response_t response;
  s->read(point_read(id), &response);
  return std::get<point_read_response_t>(response.response).data;
}

TEST(StoreWriteTest, PointWritesAndDeletesAnswerAndLeaveTheirRows) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    store_env_t s(env);
    struct step_t {
      write_t write;
      int outcome;  // point write: 0 new row, 1 existed; point delete: 0 removed, 1 not found
      double stored_v;  // -1: no row
    };
    // All steps use key "a" in one store, so their order matters: each outcome follows from the
    // row the step before left. The third finds v 2 and, without overwrite, answers 1 and leaves 2
    // rather than 3; the last comes after the deletes, so the same kind of write answers 0 and
    // stores 4.
    const step_t steps[] = {
        {point_write("a", 1), 0, 1},
        {point_write("a", 2), 1, 2},
        // Without overwrite an existing row stays as it was.
        {point_write("a", 3, false), 1, 2},
        {point_delete("a"), 0, -1},
        {point_delete("a"), 1, -1},
        {point_write("a", 4, false), 0, 4},
    };
    for (const step_t &step : steps) {
      write_response_t response;
      s.write(step.write, &response);
      if (const auto *w = std::get_if<point_write_response_t>(&response.response)) {
        EXPECT_EQ(step.outcome, static_cast<int>(w->result));
      } else {
        EXPECT_EQ(step.outcome, static_cast<int>(std::get<point_delete_response_t>(response.response).result));
      }
      EXPECT_EQ(1u, response.shard_count);
      EXPECT_TRUE(response.event_log.empty());
      if (step.stored_v < 0) {
        EXPECT_EQ(ql::datum_t::null(), stored(&s, "a"));
      } else {
        EXPECT_EQ(row("a", step.stored_v), stored(&s, "a"));
      }
    }
  });
}

TEST(StoreWriteTest, TheWriteAndItsMetainfoChangeTogether) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    {
      // The inner scope ends this store before the second one opens, so the row and the metainfo
      // checked below come from the disk and not from the first store's memory.
      store_env_t s(env);
      write_token_t token;
      s.store()->take_write_token(&token);
      write_response_t response;
      // The store is called directly because the test supplies the metainfo itself; the token
      // taken just before is handed in with the write.
      s.store()->write(region_map_t<binary_blob_t>(region_t::universe(), blob("v7")), point_write("k", 1),
                       &response, write_durability_t::hard, state_timestamp_t{7}, order_token_t(), &token,
                       s.never());
    }
    store_options_t reopen;
    reopen.create = false;
    store_env_t s(env, reopen);
    EXPECT_EQ(row("k", 1), stored(&s, "k"));
    // The blobs are joined without a separator, so two regions that each held "v7" would give
    // "v7v7" and fail.
    std::string versions;
    s.read_metainfo(region_t::universe()).visit([&](const region_t &, const binary_blob_t &b) {
      versions += blob_text(b);
    });
    EXPECT_EQ("v7", versions);
  });
}

TEST(StoreWriteTest, SyncAndDummyWritesChangeNothingAndProfiledWritesCarryTheirSample) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    store_env_t s(env);
    write_response_t first;
    s.write(point_write("a", 1), &first);
    for (const write_t &w : {write_t(sync_t(region_t::universe()), durability_choice_t::DEFAULT,
                                     ql::profile_flag_t::DONT_PROFILE, ql::configured_limits_t()),
                             write_t(dummy_write_t(region_t::universe()), durability_choice_t::DEFAULT,
                                     ql::profile_flag_t::DONT_PROFILE, ql::configured_limits_t())}) {
      write_response_t response;
      s.write(w, &response);
      EXPECT_EQ(1u, response.shard_count);
      EXPECT_TRUE(response.event_log.empty());
      EXPECT_EQ(row("a", 1), stored(&s, "a"));
    }
    write_response_t profiled;
    s.write(point_write("b", 2, true, ql::profile_flag_t::PROFILE), &profiled);
    EXPECT_TRUE(ends_with_stop(profiled.event_log));
    const std::vector<std::string> names = event_names(profiled.event_log);
    EXPECT_EQ(1, std::count(names.begin(), names.end(), "Perform write on shard.")) << names.size();
  });
}

TEST(StoreWriteTest, BatchedInsertConflictsAndRowsWithoutAKey) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    store_env_t s(env);
    write_response_t first;
    s.write(point_write("a", 1), &first);

    // Conflict mode error: the row stays, the error names the key field and both rows.
    write_response_t clash;
    // The new row carries the field w, so a replaced or merged row would differ from row("a", 1)
    // in the check below.
    s.write(batched_insert({test_support::parse_json("{\"id\":\"a\",\"w\":2}")}, conflict_behavior_t::ERROR),
            &clash);
    EXPECT_EQ(1, stat(clash, "errors"));
    const std::string message = std::get<ql::datum_t>(clash.response).get_field("first_error").as_str().to_std();
    // Position 0 means the message begins with this text; what follows it is not compared.
    EXPECT_EQ(0u, message.find("Duplicate primary key `id`:\n")) << message;
    EXPECT_EQ(row("a", 1), stored(&s, "a"));
    EXPECT_EQ(1u, clash.shard_count);
    EXPECT_TRUE(clash.event_log.empty());

    // A row without the key field fails the write before any row is changed.
    write_response_t failed;
    // The good row comes first on purpose: if rows were written one by one until the bad one was
    // met, "b" would already be stored and the read below would find it.
    EXPECT_ANY_THROW(s.write(batched_insert({test_support::parse_json("{\"id\":\"b\",\"w\":1}"),
                                             test_support::parse_json("{\"w\":3}")},
                                            conflict_behavior_t::REPLACE),
                             &failed));
    EXPECT_EQ(ql::datum_t::null(), stored(&s, "b"));
  });
}

// ---- Crash safety: a child writes hard-durability rows into a store with two secondary indexes, reporting each
// write before it starts and once it has returned; it is ended by SIGKILL at a random moment or by a power cut, and
// a fresh child reopens the store and prints its rows and the rows each index reaches. Every reported write must be
// there, the write in flight entirely or not at all, and both indexes must reach exactly the rows of the table.

namespace crash {

using namespace shard_store_test;
using serializer_test::disk_env_t;
using test_support::reporter_t;
using test_support::writer_end_t;
// Maps an id to its v as decimal text. The writer's reports and the dump print v the same way, so
// values are compared as strings and never parsed.
typedef std::map<std::string, std::string> state_t;

// With fewer keys than writes in a round, a full round must hit some key more than once, which
// brings overwrites and deletes of rows that exist.
constexpr int KEY_SPACE = 120;
constexpr int WRITES_PER_ROUND = 150;
// Index values longer than an index key keeps of them.
const std::string LONG_VALUE = std::string(200, 'q');

store_options_t options(bool create) {
  store_options_t out;
  out.create = create;
  out.with_merger = true;
  return out;
}

std::string id_of(int n) { return "id" + std::to_string(n); }

void create_store(disk_env_t *env) {
  store_env_t s(env, options(true));
  s.store()->sindex_create("single", constant_index(ql::datum_t(LONG_VALUE)), s.never());
  // The two values share their first 200 characters and differ only in the last one. Both indexes
  // are constant, so every row belongs under each of these values, and reading a single value must
  // reach the whole table.
  s.store()->sindex_create(
      "multi", constant_index(test_support::parse_json("[\"" + LONG_VALUE + "a\",\"" + LONG_VALUE + "b\"]"), true),
      s.never());
  // Waiting here means the rounds write to indexes that are already built, so a later mismatch
  // cannot come from an index still under construction.
  guarantee(yield_until([&] { return index_ready(&s, "single") && index_ready(&s, "multi"); }));
}

// "begin id:v" (v "-" for a delete), the write with hard durability, "done".
void run_writer(disk_env_t *env, uint32_t seed, const reporter_t &reporter) {
  store_env_t s(env, options(false));
  // The seed fixes the whole sequence of ids, deletes and values, so a failing round's writes can
  // be produced again from its seed.
  std::mt19937 rng(seed);
  for (int n = 0; n < WRITES_PER_ROUND; ++n) {
    const std::string id = id_of(static_cast<int>(rng() % KEY_SPACE));
    const bool remove = rng() % 100 < 30;
    // Values tell writes apart: a seed of 20261216 gives 216000 to 216149. As n stays below 1000,
    // rounds whose seeds differ in their last three digits never share a value.
    const int v = static_cast<int>(seed % 1000) * 1000 + n;
    // The report must precede the write, or a row could reach the disk that the parent had never
    // heard of. In the same way "done" may follow only once the write has returned, since from
    // then on the parent requires the change to survive.
    reporter.report("begin " + id + ":" + (remove ? std::string("-") : std::to_string(v)));
    write_response_t response;
    if (remove) {
      s.write(point_delete(id), &response, write_durability_t::hard);
    } else {
      s.write(point_write(id, v), &response, write_durability_t::hard);
    }
    reporter.report("done");
  }
}

// "R id v" per row, "S id" and "M id" per row the single and the multi index reach, then "END".
void dump_store(disk_env_t *env) {
  store_env_t s(env, options(false));
  for (const std::string &id : read_ids(&s, key_range_t::universe(), std::nullopt)) {
    read_response_t response;
    s.read(point_read(id), &response);
    printf("R %s %d\n", id.c_str(),
           static_cast<int>(std::get<point_read_response_t>(response.response).data.get_field("v").as_num()));
  }
  for (const std::string &id : read_ids(&s, key_range_t::universe(),
                                        std::make_pair(std::string("single"), ql::datum_t(LONG_VALUE)))) {
    printf("S %s\n", id.c_str());
  }
  for (const char *suffix : {"a", "b"}) {
    for (const std::string &id : read_ids(&s, key_range_t::universe(),
                                          std::make_pair(std::string("multi"), ql::datum_t(LONG_VALUE + suffix)))) {
      printf("M%s %s\n", suffix, id.c_str());
    }
  }
  // The end mark lets the parent tell a complete dump from one that broke off, which could
  // otherwise pass for lost rows.
  printf("END\n");
  fflush(stdout);
}

// Carries one store directory and the rows expected in it from round to round. The store itself is
// opened only through the disk helpers given that directory; this object keeps just the path and
// the expectations, which start empty like the new table.
class store_rounds_t {
 public:
  store_rounds_t() {
    const test_support::child_result_t created =
        serializer_test::run_with_disk_in_child(dir_.path(), [](disk_env_t *env) { create_store(env); }, 2);
    EXPECT_TRUE(created.exited && created.exit_code == 0) << created.err;
  }

  const std::string &dir() const { return dir_.path(); }

  test_support::crash_round_outcome_t run(uint32_t seed, const std::function<writer_end_t(const size_t &)> &make_end) {
    // The outer optional is set while a write has begun without its "done"; the inner one is empty
    // when that write is a delete.
    std::optional<std::pair<std::string, std::optional<std::string>>> in_flight;
    size_t reported = 0;
    test_support::crash_round_t round;
    round.write = [&](const reporter_t &reporter) {
      serializer_test::run_with_disk_in(dir_.path(), [&](disk_env_t *env) { run_writer(env, seed, reporter); }, 2);
    };
    round.take = [&](const std::string &line) {
      // A "done" names no key and applies to the last "begin", so the reports must alternate
      // strictly. Only here does a change enter required_; a write cut off before its "done" stays
      // in in_flight.
      if (line == "done") {
        if (in_flight->second.has_value()) {
          required_[in_flight->first] = *in_flight->second;
        } else {
          required_.erase(in_flight->first);
        }
        in_flight.reset();
        ++reported;
      } else {
        // Six characters are the length of "begin ". From "begin id7:-" this leaves "id7:-", which
        // splits into the key "id7" and the value "-", a delete.
        const std::string change = line.substr(6);
        const size_t colon = change.find(':');
        const std::string value = change.substr(colon + 1);
        in_flight.emplace(change.substr(0, colon),
                          value == "-" ? std::nullopt : std::optional<std::string>(value));
      }
    };
    round.reopen = [&] {
      serializer_test::run_with_disk_in(dir_.path(), [](disk_env_t *env) { dump_store(env); }, 2);
    };
    // make_end runs before the round starts, when reported is still 0. It takes the counter by
    // reference, so the end it builds can follow the count as reports arrive; the counter
    // therefore has to outlive this call.
    const test_support::crash_round_outcome_t outcome = test_support::run_crash_round(round, make_end(reported));
    if (!outcome.problem().empty()) {
      ADD_FAILURE() << outcome.problem();
      return outcome;
    }
    reported_total += reported;

    state_t rows;
    std::set<std::string> single, multi_a, multi_b;
    bool ended = false;
    std::istringstream in(outcome.reopened.out);
    std::string kind, id;
    while (in >> kind) {
      if (kind == "END") {
        ended = true;
        break;
      }
      in >> id;
      if (kind == "R") {
        in >> rows[id];
      } else if (kind == "S") {
        single.insert(id);
      } else if (kind == "Ma") {
        multi_a.insert(id);
      } else if (kind == "Mb") {
        multi_b.insert(id);
      }
    }
    EXPECT_TRUE(ended) << outcome.reopened.err;
    // Comparing whole sets catches both directions: an id missing from an index is a lost entry,
    // an extra one is an entry whose row is gone.
    std::set<std::string> row_ids;
    for (const auto &row : rows) row_ids.insert(row.first);
    EXPECT_EQ(row_ids, single) << "the single index and the rows disagree";
    EXPECT_EQ(row_ids, multi_a) << "the multi index's first value and the rows disagree";
    EXPECT_EQ(row_ids, multi_b) << "the multi index's second value and the rows disagree";

    // Goes through every possible key instead of only the expected ones, so a deleted row that
    // came back is noticed as well.
    for (int n = 0; n < KEY_SPACE; ++n) {
      const std::string key = id_of(n);
      auto expected = required_.find(key);
      auto got = rows.find(key);
      const std::optional<std::string> want =
          expected == required_.end() ? std::nullopt : std::optional<std::string>(expected->second);
      const std::optional<std::string> have =
          got == rows.end() ? std::nullopt : std::optional<std::string>(got->second);
      // If id7 was 216003 and its delete was in flight, both 216003 and no row are accepted, but
      // no other value. Every other key must match exactly.
      if (in_flight.has_value() && in_flight->first == key) {
        EXPECT_TRUE(have == want || have == in_flight->second) << key << " is neither before nor after its write";
      } else {
        EXPECT_EQ(want, have) << key << "\n" << outcome.writer.err;
      }
    }
    // The next round starts from what was found, since either result of the in-flight write is
    // valid. Keeping the old expectation would fail a later round whenever that write had reached
    // the disk.
    required_ = rows;
    return outcome;
  }

  // The tests require this to be above zero, so that rounds in which no write was ever
  // acknowledged do not pass as proof.
  size_t reported_total = 0;

 private:
  test_support::temp_dir_t dir_;
  state_t required_;
};

// The returned function holds only the pointer, so the rounds object must outlive it; its
// expectations thus carry over between calls.
test_support::round_runner_t runner_of(store_rounds_t *rounds) {
  return [rounds](uint32_t seed, const std::function<writer_end_t(const size_t &)> &end) {
    return rounds->run(seed, end);
  };
}

}  // namespace crash

TEST(StoreWriteCrashTest, EveryAcknowledgedWriteAndItsIndexEntriesSurviveAKill) {
  crash::store_rounds_t rounds;
  test_support::run_kill_rounds(8, 20261216, 60, std::chrono::microseconds(5000), crash::runner_of(&rounds));
  EXPECT_GT(rounds.reported_total, 0u);
}

TEST(StoreWriteCrashTest, EveryAcknowledgedWriteAndItsIndexEntriesSurviveAPowerCut) {
  using namespace serializer_test;
  const std::string file = shard_store_test::STORE_FILE_NAME;
  const int64_t extent = log_serializer_on_disk_static_config_t::DEFAULT_EXTENT_SIZE;
  // Each entry names a moment in the disk work and builds the cut for a given n. The lambdas copy
  // file and extent, so they do not depend on these locals.
  const std::vector<cut_point_t> cut_points = {
      {"during a data write", [=](uint64_t n) { return cut_at_data_write(file, extent, n); }, 300, 2},
      {"between the LBA appends and the metablock",
       [=](uint64_t n) { return cut_between_lba_and_metablock(file, extent, n); }, 4, 4},
      {"inside a metablock write", [=](uint64_t n) { return cut_inside_metablock_write(file, extent, n); }, 250, 2},
      {"at a data sync", [=](uint64_t n) { return cut_at_sync(file, n); }, 250, 2},
  };
  crash::store_rounds_t rounds;
  run_cut_rounds(cut_points, 20261217, rounds.dir(), extent, crash::runner_of(&rounds));
  EXPECT_GT(rounds.reported_total, 0u);
}

}  // namespace store_write_test
}  // namespace
