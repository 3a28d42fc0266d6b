// Tests of writes whose interruptor fires while an index or replacement function runs on one of their rows: the row
// is left as it was, so the store does not claim the write's version -- the metainfo of its region stays as the write
// found it, also once the store is reopened -- and the write throws, while the rows that landed stay. The writes
// recorded after it claim its rows too and withdraw theirs back to the same point; a write whose rows fail for
// reasons of their own keeps its version. Under power cuts, no state the disk may hold claims such a version.
#include <gtest/gtest.h>

#include <stdio.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/concurrency/interruptor.hpp"
#include "runtime/coroutines.hpp"
#include "serializer/log/cut_points.hpp"
#include "serializer/log/static_config.hpp"
#include "store/slow_rows_util.hpp"
#include "store/store_test_fixture.hpp"
#include "store/store_write_model_util.hpp"
#include "support/crash_round.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace store_version_claims_test {

using namespace shard_store_test;

std::string metainfo_text(store_env_t *s) {
  std::string out;
  s->read_metainfo(region_t::universe()).visit([&](const region_t &, const binary_blob_t &b) {
    out += blob_text(b);
  });
  return out;
}

ql::datum_t stored(store_env_t *s, const std::string &id) {
  read_response_t response;
  s->read(point_read(id), &response);
  return std::get<point_read_response_t>(response.response).data;
}

// A write of the universe's version `version`, with hard durability, run in a coroutine of its own; its token is
// taken at once.
class running_write_t {
 public:
  running_write_t(store_env_t *s, const write_t &w, const std::string &version, const signal_t *interruptor) {
    s->store()->take_write_token(&token_);
    coro_t::spawn_sometime([this, s, w, version, interruptor]() {
      try {
        s->store()->write(region_map_t<binary_blob_t>(region_t::universe(), blob(version)), w, &response,
                          write_durability_t::hard, state_timestamp_t{1}, order_token_t(), &token_, interruptor);
        outcome = "returned";
      } catch (const interrupted_exc_t &) {
        outcome = "interrupted";
      }
      done.pulse();
    });
  }
  ~running_write_t() { done.wait_lazily_unordered(); }

  cond_t done;
  std::string outcome;
  write_response_t response;

 private:
  write_token_t token_;
};

TEST(StoreVersionClaimsTest, AWriteInterruptedOnALaterRowKeepsTheRowsThatLandedAndNotItsVersion) {
  const ql::datum_t a = counting_row("a", 0), b = counting_row("b", 0), z = counting_row("z", 0);
  const ql::datum_t a2 = counting_row("a", 2), b2 = counting_row("b", 2);
  const ql::datum_t endless_z = counting_row("z", NEVER_COUNTED);
  const auto with_count = [](const ql::datum_t &row) { return row.merge(test_support::parse_json("{\"c\":0}")); };
  struct case_t {
    const char *name;
    bool with_index;
    // Row z before the write (none when null); a and b are a and b.
    ql::datum_t z_before;
    write_t write;
    bool interrupt;
    // What the write leaves of a, b and z.
    std::vector<ql::datum_t> rows;
    const char *outcome;
    const char *version;
  };
  const case_t cases[] = {
      {"the index function of an inserted row", true, ql::datum_t::null(), batched_insert_rows({a2, b2, endless_z}),
       true, {a2, b2, ql::datum_t::null()}, "interrupted", "before"},
      {"the index function of a row written over", true, z, batched_insert_rows({a2, b2, endless_z}), true,
       {a2, b2, z}, "interrupted", "before"},
      {"the replacement function", false, endless_z, counting_replace({"a", "b", "z"}), true,
       {with_count(a), with_count(b), endless_z}, "interrupted", "before"},
      // A replacement that fails on its own fails alike on every replica: the version stays recorded.
      {"a replacement that fails on its own", false, test_support::parse_json("{\"id\":\"z\"}"),
       counting_replace({"a", "b", "z"}), false,
       {with_count(a), with_count(b), test_support::parse_json("{\"id\":\"z\"}")}, "returned", "after"},
  };
  for (const case_t &c : cases) {
    serializer_test::run_with_disk([&](serializer_test::disk_env_t *disk) {
      {
        store_env_t s(disk);
        if (c.with_index) {
          s.store()->sindex_create("counted", counting_index(), s.never());
          ASSERT_TRUE(yield_until([&] { return index_ready(&s, "counted"); }));
        }
        write_response_t first;
        s.write(batched_insert_rows({a, b}), &first);
        if (c.z_before.get_type() != ql::datum_t::R_NULL)
          s.write(batched_insert_rows({c.z_before}), &first);
        s.write_metainfo(region_map_t<binary_blob_t>(region_t::universe(), blob("before")));

        cond_t interruptor;
        const int64_t reached = keys_reached(s.store());
        running_write_t w(&s, c.write, "after", &interruptor);
        if (c.interrupt) {
          // Once every key is reached, z's function runs or is about to, and it does not end by itself.
          ASSERT_TRUE(yield_until([&] { return keys_reached(s.store()) == reached + 3; })) << c.name;
          for (int i = 0; i < 100; ++i) coro_t::yield();
          EXPECT_FALSE(w.done.is_pulsed()) << c.name;
          interruptor.pulse();
        }
        w.done.wait_lazily_unordered();
        EXPECT_EQ(c.outcome, w.outcome) << c.name;
        EXPECT_EQ(c.version, metainfo_text(&s)) << c.name;
        EXPECT_EQ(0u, s.store()->version_claims.remembered()) << c.name;
        const std::vector<std::string> ids = {"a", "b", "z"};
        for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(c.rows[i], stored(&s, ids[i])) << c.name << " " << ids[i];
      }
      store_options_t reopen;
      reopen.create = false;
      store_env_t s(disk, reopen);
      EXPECT_EQ(c.version, metainfo_text(&s)) << c.name << " after reopening";
      EXPECT_EQ(c.rows[0], stored(&s, "a")) << c.name << " after reopening";
    });
  }
}

// A write recorded after an interrupted one claims the interrupted one's rows too: whether it ends interrupted as
// well or completes, and whichever withdraws first, the metainfo ends as the interrupted write found it; a write
// that comes after both records its version again.
TEST(StoreVersionClaimsTest, WritesRecordedAfterAnInterruptedOneWithdrawToTheSamePoint) {
  for (const bool shared_interruptor : {false, true}) {
    serializer_test::run_with_disk([&](serializer_test::disk_env_t *disk) {
      store_env_t s(disk);
      s.store()->sindex_create("counted", counting_index(), s.never());
      ASSERT_TRUE(yield_until([&] { return index_ready(&s, "counted"); }));
      // Enough rows under long keys for a tree of three levels: a row's descent lets go of the superblock once it
      // is below the root's children, and the next write records its version while the row's function still runs.
      for (int batch = 0; batch < 4; ++batch) {
        std::vector<ql::datum_t> filler;
        for (int i = 0; i < 500; ++i)
          filler.push_back(counting_row(std::string(110, 'p') + std::to_string(batch * 500 + i), 0));
        write_response_t filled;
        s.write(batched_insert_rows(filler), &filled);
      }
      s.write_metainfo(region_map_t<binary_blob_t>(region_t::universe(), blob("v0")));

      cond_t first_interruptor, own_interruptor;
      const int64_t reached = keys_reached(s.store());
      running_write_t first(&s, batched_insert_rows({counting_row("a", 1), counting_row("z", NEVER_COUNTED)}), "v1",
                            &first_interruptor);
      ASSERT_TRUE(yield_until([&] { return keys_reached(s.store()) == reached + 2; }));
      running_write_t second(&s, point_write("w", 2), "v2",
                             shared_interruptor ? &first_interruptor : &own_interruptor);
      ASSERT_TRUE(yield_until([&] { return s.store()->version_claims.remembered() == 2; }));
      first_interruptor.pulse();
      first.done.wait_lazily_unordered();
      second.done.wait_lazily_unordered();
      EXPECT_EQ("interrupted", first.outcome);
      EXPECT_EQ(shared_interruptor ? "interrupted" : "returned", second.outcome);
      EXPECT_EQ("v0", metainfo_text(&s)) << shared_interruptor;
      EXPECT_EQ(0u, s.store()->version_claims.remembered());
      EXPECT_EQ(counting_row("a", 1), stored(&s, "a"));
      EXPECT_EQ(ql::datum_t::null(), stored(&s, "z"));
      EXPECT_EQ(row("w", 2), stored(&s, "w"));

      running_write_t third(&s, point_write("w", 3), "v3", s.never());
      third.done.wait_lazily_unordered();
      EXPECT_EQ("v3", metainfo_text(&s));
    });
  }
}

// ---- Under power cuts: in a fresh store with an index of counts, a child writes rows s1 and s2 with hard durability,
// each write recording its version ("1", "2"); then a write of version 3 whose second row's index function never ends
// until its interruptor stops it, a write of version 4 recorded after it on its own interruptor, and a hard sync. The
// power is cut before a file call the plan picks. The reopened store claims a version from the last one reported done
// up to 2, never 3 or 4, and holds the row of every version it claims.

namespace crash {

using serializer_test::disk_env_t;
using test_support::reporter_t;
using test_support::writer_end_t;

constexpr int SETTLED_WRITES = 2;

store_options_t options(bool create) {
  store_options_t out;
  out.create = create;
  out.with_merger = true;
  return out;
}

void create_store(disk_env_t *env) {
  store_env_t s(env, options(true));
  s.store()->sindex_create("counted", counting_index(), s.never());
  guarantee(yield_until([&] { return index_ready(&s, "counted"); }));
}

// "done <t>" after each settled write, "end" once the pair and the sync are done.
void run_writer(disk_env_t *env, const reporter_t &reporter) {
  store_env_t s(env, options(false));
  for (int t = 1; t <= SETTLED_WRITES; ++t) {
    running_write_t w(&s, batched_insert_rows({counting_row("s" + std::to_string(t), 0)}), std::to_string(t),
                      s.never());
    w.done.wait_lazily_unordered();
    guarantee(w.outcome == "returned");
    reporter.report("done " + std::to_string(t));
  }
  cond_t interruptor;
  const int64_t reached = keys_reached(s.store());
  running_write_t interrupted(&s, batched_insert_rows({counting_row("a", 0), counting_row("z", NEVER_COUNTED)}),
                              std::to_string(SETTLED_WRITES + 1), &interruptor);
  guarantee(yield_until([&] { return keys_reached(s.store()) == reached + 2; }));
  // Behind the endless row, which holds the superblock in a tree this small.
  running_write_t behind(&s, point_write("w", 1), std::to_string(SETTLED_WRITES + 2), s.never());
  guarantee(yield_until([&] { return s.store()->write_superblock_semaphore.get_current() == 1; }));
  interruptor.pulse();
  interrupted.done.wait_lazily_unordered();
  behind.done.wait_lazily_unordered();
  write_response_t synced;
  s.write(write_t(sync_t(region_t::universe()), durability_choice_t::DEFAULT, ql::profile_flag_t::DONT_PROFILE,
                  ql::configured_limits_t()),
          &synced, write_durability_t::hard);
  reporter.report("end");
}

// "C <claimed version>", "R <id>" for each row there is, then "END".
void dump_store(disk_env_t *env) {
  store_env_t s(env, options(false));
  printf("C %s\n", metainfo_text(&s).c_str());
  for (const std::string &id : read_ids(&s, key_range_t::universe(), std::nullopt)) printf("R %s\n", id.c_str());
  printf("END\n");
  fflush(stdout);
}

class claim_rounds_t {
 public:
  const std::string &dir() const { return dir_.path(); }

  test_support::crash_round_outcome_t run(const std::function<writer_end_t(const size_t &)> &make_end) {
    const test_support::child_result_t created =
        serializer_test::run_with_disk_in_child(dir_.path(), [](disk_env_t *env) { create_store(env); }, 2);
    EXPECT_TRUE(created.exited && created.exit_code == 0) << created.err;
    int done = 0;
    size_t reported = 0;
    test_support::crash_round_t round;
    round.write = [&](const reporter_t &reporter) {
      serializer_test::run_with_disk_in(dir_.path(), [&](disk_env_t *env) { run_writer(env, reporter); }, 2);
    };
    round.take = [&](const std::string &line) {
      ++reported;
      if (line.rfind("done ", 0) == 0)
        done = std::stoi(line.substr(5));
    };
    round.reopen = [&] {
      serializer_test::run_with_disk_in(dir_.path(), [](disk_env_t *env) { dump_store(env); }, 2);
    };
    const test_support::crash_round_outcome_t outcome = test_support::run_crash_round(round, make_end(reported));
    if (!outcome.problem().empty()) {
      ADD_FAILURE() << outcome.problem();
      return outcome;
    }
    std::istringstream in(outcome.reopened.out);
    std::string kind, value;
    int claimed = -1;
    std::set<std::string> rows;
    bool ended = false;
    while (in >> kind) {
      if (kind == "END") {
        ended = true;
        break;
      }
      if (kind == "C") {
        // The new store's empty version, or one of the writes'.
        std::string line;
        std::getline(in, line);
        claimed = line.size() > 1 ? std::stoi(line.substr(1)) : 0;
      } else if (in >> value) {
        rows.insert(value);
      }
    }
    EXPECT_TRUE(ended) << outcome.reopened.err;
    EXPECT_LE(done, claimed) << "a write reported done is not claimed\n" << outcome.writer.err;
    EXPECT_LE(claimed, SETTLED_WRITES) << "the store claims a write whose row it lacks\n" << outcome.writer.err;
    for (int t = 1; t <= claimed; ++t) EXPECT_EQ(1u, rows.count("s" + std::to_string(t))) << t;
    EXPECT_EQ(0u, rows.count("z"));
    return outcome;
  }

 private:
  test_support::temp_dir_t dir_;
};

}  // namespace crash

TEST(StoreVersionClaimsCrashTest, NoStateAPowerCutLeavesClaimsTheVersionOfAnInterruptedWrite) {
  using namespace serializer_test;
  const std::string file = STORE_FILE_NAME;
  const int64_t extent = log_serializer_on_disk_static_config_t::DEFAULT_EXTENT_SIZE;
  // The few index writes of a round fit the metablock's own LBA entries: no LBA extent is written, so there is no
  // moment between LBA appends and the metablock.
  const std::vector<cut_point_t> cut_points = {
      {"during a data write", [=](uint64_t n) { return cut_at_data_write(file, extent, n); }, 14, 8},
      {"inside a metablock write", [=](uint64_t n) { return cut_inside_metablock_write(file, extent, n); }, 6, 8},
      {"at a data sync", [=](uint64_t n) { return cut_at_sync(file, n); }, 14, 8},
  };
  crash::claim_rounds_t rounds;
  run_cut_rounds(cut_points, 20261218, rounds.dir(), extent,
                 [&](uint32_t, const std::function<test_support::writer_end_t(const size_t &)> &end) {
                   return rounds.run(end);
                 });
}

}  // namespace store_version_claims_test
}  // namespace
