// Durability of hard write transactions across a crash: a child process runs hard (and some soft) write
// transactions through cache_t on several connections and coroutines, over a log store with a merger, and reports
// each hard one once its txn_t destructor has returned; each round ends it with SIGKILL at a random moment or with a
// power cut at a moment of the table of cut points, reopens the file in a fresh child and requires that every
// reported write (or a later one of the same block) is there, whole. Many rounds go on over the same file.

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "buffer_cache/alt.hpp"
#include "buffer_cache/cache_test_fixture.hpp"
#include "core/concurrency/cond_var.hpp"
#include "runtime/coroutines.hpp"
#include "serializer/log/cut_points.hpp"
#include "serializer/log/io_fault_cases.hpp"
#include "serializer/log/static_config.hpp"
#include "serializer/serializer_test_util.hpp"
#include "support/crash_round.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace durability_crash_test {

using serializer_test::disk_env_t;
using serializer_test::run_with_disk_in;
using serializer_test::run_with_disk_in_child;
using test_support::reporter_t;
using test_support::writer_end_t;

constexpr int BLOCKS = 64;
constexpr int KILL_ROUNDS = 16;
constexpr int HARD_CONNECTIONS = 3;
constexpr int COROUTINES_PER_CONNECTION = 2;
// Transactions per coroutine before a writer that was not killed ends by itself.
constexpr int TXNS_PER_COROUTINE = 200;

// Stamps of a round lie in [(round + 1) << 32, (round + 2) << 32); the blocks start with stamp 0.
uint64_t first_stamp(int round) { return static_cast<uint64_t>(round + 1) << 32; }

cache_test::cache_options_t store_options(bool create) {
  cache_test::cache_options_t options;
  options.create = create;
  options.with_merger = true;
  return options;
}

// A block's bytes: its stamp, its id, then a pattern that both determine.
char pattern_byte(block_id_t id, uint64_t stamp, size_t i) { return static_cast<char>(stamp * 31 + id * 7 + i); }

void fill_block(char *data, uint32_t size, block_id_t id, uint64_t stamp) {
  memcpy(data, &stamp, sizeof(stamp));
  memcpy(data + 8, &id, sizeof(id));
  for (size_t i = 16; i < size; ++i) data[i] = pattern_byte(id, stamp, i);
}

// The stamp, or false when the bytes are not a whole block of this id.
bool check_block(const char *data, uint32_t size, block_id_t id, uint64_t *stamp_out) {
  uint64_t stamp;
  block_id_t stored_id;
  memcpy(&stamp, data, sizeof(stamp));
  memcpy(&stored_id, data + 8, sizeof(stored_id));
  if (stored_id != id)
    return false;
  for (size_t i = 16; i < size; ++i) {
    if (data[i] != pattern_byte(id, stamp, i))
      return false;
  }
  *stamp_out = stamp;
  return true;
}

void create_blocks(disk_env_t *env) {
  cache_test::cache_env_t cache_env(env, store_options(true));
  cache_t *cache = cache_env.cache();
  cache_connection_t conn(cache);
  txn_t txn(&conn, write_durability_t::hard, BLOCKS);
  for (int b = 0; b < BLOCKS; ++b) {
    buf_lock_t lock(&txn, static_cast<block_id_t>(b), alt_create);
    buf_writer_t writer(&lock);
    fill_block(static_cast<char *>(writer.get_data_write()), cache->max_block_size().value(),
               static_cast<block_id_t>(b), 0);
  }
}

// ---- The writer child: coroutines on several connections, each running write transactions of one to four
// blocks; a hard one is reported ("done id:stamp ...") once its destructor returned, and announced ("begin") once
// it was admitted. One more coroutine writes softly on a connection of its own, tying the others' flushes to its.

void run_writer(disk_env_t *env, int round, uint32_t seed, const reporter_t &reporter) {
  cache_test::cache_env_t cache_env(env, store_options(false));
  cache_t *cache = cache_env.cache();
  const uint32_t block_size = cache->max_block_size().value();
  uint64_t next_stamp = first_stamp(round);

  auto worker = [&](cache_connection_t *conn, write_durability_t durability, uint32_t worker_seed, cond_t *finished) {
    std::mt19937 rng(worker_seed);
    for (int n = 0; n < TXNS_PER_COROUTINE; ++n) {
      std::set<block_id_t> ids;
      const int count = 1 + static_cast<int>(rng() % 4);
      while (static_cast<int>(ids.size()) < count) ids.insert(rng() % BLOCKS);
      std::string line = "done";
      {
        txn_t txn(conn, durability, count);
        if (durability == write_durability_t::hard)
          reporter.report("begin");
        // Ascending ids: no two transactions wait for each other in a cycle.
        for (block_id_t id : ids) {
          buf_lock_t lock(buf_parent_t(&txn), id, access_t::write);
          buf_writer_t writer(&lock);
          const uint64_t stamp = next_stamp++;
          fill_block(static_cast<char *>(writer.get_data_write()), block_size, id, stamp);
          line += " " + std::to_string(id) + ":" + std::to_string(stamp);
          if (rng() % 2 == 0)
            coro_t::yield();
        }
      }
      if (durability == write_durability_t::hard)
        reporter.report(line);
    }
    finished->pulse();
  };

  std::vector<std::unique_ptr<cache_connection_t>> conns;
  std::vector<std::unique_ptr<cond_t>> finished;
  for (int c = 0; c <= HARD_CONNECTIONS; ++c) conns.push_back(std::make_unique<cache_connection_t>(cache));
  for (int c = 0; c < HARD_CONNECTIONS; ++c) {
    for (int k = 0; k < COROUTINES_PER_CONNECTION; ++k) {
      finished.push_back(std::make_unique<cond_t>());
      cond_t *done = finished.back().get();
      const uint32_t worker_seed = seed + static_cast<uint32_t>(c * COROUTINES_PER_CONNECTION + k);
      coro_t::spawn_sometime(
          [&, c, done, worker_seed] { worker(conns[c].get(), write_durability_t::hard, worker_seed, done); });
    }
  }
  finished.push_back(std::make_unique<cond_t>());
  cond_t *soft_done = finished.back().get();
  coro_t::spawn_sometime(
      [&, soft_done] { worker(conns[HARD_CONNECTIONS].get(), write_durability_t::soft, seed + 1000, soft_done); });
  for (const auto &f : finished) f->wait_lazily_unordered();
}

// ---- The reader child: prints every block's stamp ("B id stamp"), or "BAD id" for bytes that are not a whole
// block of that id, then "END".

void dump_blocks(disk_env_t *env) {
  cache_test::cache_env_t cache_env(env, store_options(false));
  cache_connection_t conn(cache_env.cache());
  txn_t txn(&conn, read_access);
  for (int b = 0; b < BLOCKS; ++b) {
    const block_id_t id = static_cast<block_id_t>(b);
    buf_lock_t lock(buf_parent_t(&txn), id, access_t::read);
    buf_reader_t reader(&lock);
    uint32_t size = 0;
    const char *data = static_cast<const char *>(reader.get_data_read(&size));
    uint64_t stamp = 0;
    if (size == cache_env.cache()->max_block_size().value() && check_block(data, size, id, &stamp)) {
      printf("B %d %llu\n", b, static_cast<unsigned long long>(stamp));
    } else {
      printf("BAD %d\n", b);
    }
  }
  printf("END\n");
  fflush(stdout);
}

// Parses the dump; false (with the reason) when it shows a bad block or is cut short.
bool parse_dump(const std::string &out, std::map<block_id_t, uint64_t> *stamps, std::string *problem) {
  std::istringstream in(out);
  std::string kind;
  while (in >> kind) {
    if (kind == "END")
      return stamps->size() == BLOCKS || (*problem = "blocks are missing", false);
    unsigned long long id = 0, stamp = 0;
    if (kind == "B") {
      in >> id >> stamp;
      (*stamps)[id] = stamp;
    } else {
      in >> id;
      *problem = "block " + std::to_string(id) + " is not whole";
      return false;
    }
  }
  *problem = "the dump is cut short";
  return false;
}

// Rounds over one store file: the writer, its end, the reopening and the check against what it reported.
class cache_rounds_t {
 public:
  cache_rounds_t() {
    const test_support::child_result_t created = run_with_disk_in_child(
        dir_.path(), [](disk_env_t *env) { create_blocks(env); }, 2);
    EXPECT_TRUE(created.exited && created.exit_code == 0) << created.err;
  }

  const std::string &dir() const { return dir_.path(); }

  // One round; make_end gets the count of hard transactions reported so far. A failure is recorded on the test.
  test_support::crash_round_outcome_t run(uint32_t seed, const std::function<writer_end_t(const size_t &)> &make_end) {
    const int round = round_++;
    size_t begun = 0, reported = 0;
    test_support::crash_round_t crash_round;
    crash_round.write = [&](const reporter_t &reporter) {
      run_with_disk_in(
          dir_.path(), [&](disk_env_t *env) { run_writer(env, round, seed, reporter); }, 2);
    };
    crash_round.take = [&](const std::string &line) {
      if (line == "begin") {
        ++begun;
        return;
      }
      std::istringstream in(line);
      std::string word;
      in >> word;
      ASSERT_EQ("done", word) << line;
      while (in >> word) {
        const size_t colon = word.find(':');
        const block_id_t id = std::stoull(word.substr(0, colon));
        const uint64_t stamp = std::stoull(word.substr(colon + 1));
        uint64_t &r = required_[id];
        r = std::max(r, stamp);
      }
      ++reported;
    };
    crash_round.reopen = [&] {
      run_with_disk_in(
          dir_.path(), [](disk_env_t *env) { dump_blocks(env); }, 2);
    };
    const test_support::crash_round_outcome_t outcome = test_support::run_crash_round(crash_round, make_end(reported));
    if (!outcome.problem().empty()) {
      ADD_FAILURE() << outcome.problem();
      return outcome;
    }
    reported_total += reported;
    if (begun > reported)
      ++rounds_killed_mid_transaction;

    std::map<block_id_t, uint64_t> recovered;
    std::string problem;
    if (!parse_dump(outcome.reopened.out, &recovered, &problem)) {
      ADD_FAILURE() << problem << "\n" << outcome.writer.err;
      return outcome;
    }
    for (const auto &r : recovered) {
      const uint64_t least = required_[r.first];
      EXPECT_GE(r.second, least) << "block " << r.first << " lost a returned write\n" << outcome.writer.err;
      EXPECT_LT(r.second, first_stamp(round + 1)) << "block " << r.first << " holds a stamp never written";
      // What the file showed once stays.
      required_[r.first] = std::max(least, r.second);
    }
    return outcome;
  }

  size_t reported_total = 0;
  int rounds_killed_mid_transaction = 0;

 private:
  test_support::temp_dir_t dir_;
  // Per block, the least stamp the file must show: the newest reported or recovered one.
  std::map<block_id_t, uint64_t> required_;
  int round_ = 0;
};

// A round of a test on one file of the rounds.
test_support::round_runner_t runner_of(cache_rounds_t *rounds) {
  return [rounds](uint32_t seed, const std::function<writer_end_t(const size_t &)> &end) {
    return rounds->run(seed, end);
  };
}

TEST(CacheDurabilityCrashTest, EveryReturnedHardTransactionSurvivesAKill) {
  cache_rounds_t rounds;
  test_support::run_kill_rounds(KILL_ROUNDS, 20261215, 50, std::chrono::microseconds(4000), runner_of(&rounds));
  // Writes returned, and kills also landed while hard transactions were in flight.
  EXPECT_GT(rounds.reported_total, 0u);
  EXPECT_GT(rounds.rounds_killed_mid_transaction, 0);
}

TEST(CacheDurabilityCrashTest, EveryReturnedHardTransactionSurvivesAPowerCut) {
  using namespace serializer_test;
  const std::string file = cache_test::DEFAULT_FILE_NAME;
  const int64_t extent = log_serializer_on_disk_static_config_t::DEFAULT_EXTENT_SIZE;
  const std::vector<cut_point_t> cut_points = {
      {"during a data write", [=](uint64_t n) { return cut_at_data_write(file, extent, n); }, 600, 3},
      {"between the LBA appends and the metablock",
       [=](uint64_t n) { return cut_between_lba_and_metablock(file, extent, n); }, 4, 8},
      {"inside a metablock write", [=](uint64_t n) { return cut_inside_metablock_write(file, extent, n); }, 150, 3},
      {"at a data sync", [=](uint64_t n) { return cut_at_sync(file, n); }, 150, 3},
  };
  cache_rounds_t rounds;
  run_cut_rounds(cut_points, 20261216, rounds.dir(), extent, runner_of(&rounds));
  EXPECT_GT(rounds.reported_total, 0u);
}

// Each I/O fault of the table ends the writer with its report and status, and the file reopens with every hard
// transaction that returned before it.
TEST(CacheDurabilityCrashTest, IoFaultsEndTheWriterAndTheFileReopensIntact) {
  using namespace serializer_test;
  cache_rounds_t rounds;
  run_io_fault_rounds(
      io_fault_cases(cache_test::DEFAULT_FILE_NAME, log_serializer_on_disk_static_config_t::DEFAULT_EXTENT_SIZE),
      20261217, rounds.dir(), runner_of(&rounds));
}

}  // namespace durability_crash_test
}  // namespace
