// Crash safety of the log-structured store: a child process writes through the store and reports every index
// write it begins and every one that returned; each round ends it, with SIGKILL at a random moment or with a power
// cut at a moment of the table of cut points, reopens the file in a fresh child and requires the state of a whole
// prefix of the begun writes that includes every returned one: nothing returned is lost, nothing is torn, nothing is
// corrupt. Many rounds go on over the same file.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/new_mutex.hpp"
#include "runtime/coroutines.hpp"
#include "serializer/log/cut_points.hpp"
#include "serializer/log/io_fault_cases.hpp"
#include "serializer/log/log_serializer.hpp"
#include "serializer/log/log_store_fixture.hpp"
#include "serializer/log/versioned_blocks.hpp"
#include "serializer/serializer_test_util.hpp"
#include "support/crash_round.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace crash_test {

using serializer_test::BLOCK_SER_SIZE;
using serializer_test::block_version;
using serializer_test::disk_env_t;
using serializer_test::make_block;
using serializer_test::open_store_t;
using serializer_test::run_with_disk_in;
using serializer_test::run_with_disk_in_child;
using serializer_test::write_done_t;
using test_support::reporter_t;
using test_support::writer_end_t;

constexpr block_id_t ORDINARY_IDS = 300;
constexpr block_id_t AUX_IDS = 20;
constexpr int KILL_ROUNDS = 30;
// Index writes per writer coroutine before a writer that was not killed ends by itself.
constexpr int WRITES_PER_COROUTINE = 150;
// Version labels of one round stay below the next round's first label.
constexpr uint64_t VERSIONS_PER_ROUND = 1000;

// What one block id holds: its image's version (none when deleted or never written) and its recency (ordinary
// ids; invalid when never set).
struct block_state_t {
  std::optional<uint64_t> version;
  uint64_t recency = repli_timestamp_t::invalid.value;
  bool operator==(const block_state_t &other) const = default;
};
typedef std::map<block_id_t, block_state_t> store_state_t;

// One index write as the writer reported it: the version its images carry and, per id, the version or a deletion.
struct index_write_t {
  uint64_t version;
  std::vector<std::pair<block_id_t, bool>> ops;  // (id, deleted)
};

void apply_write(const index_write_t &w, store_state_t *state) {
  for (const auto &op : w.ops) {
    block_state_t &b = (*state)[op.first];
    if (op.second) {
      b.version.reset();  // the recency stays
    } else {
      b.version = w.version;
      if (!is_aux_block_id(op.first))
        b.recency = w.version;
    }
  }
}

// Ids that hold nothing are left out, as the dump leaves them out.
store_state_t normalized(const store_state_t &state) {
  store_state_t out;
  for (const auto &s : state) {
    if (s.second.version.has_value() || s.second.recency != repli_timestamp_t::invalid.value)
      out.insert(s);
  }
  return out;
}

// Whether a reopened store holds the expected (normalized) state of one id. The recency of a deleted block lives on
// only in the index entries that recorded the deletion: a compaction of the index writes entries for blocks with
// images alone, so after one the deleted block may have no recency left. Every other difference counts.
bool holds_block(const store_state_t &want, const store_state_t &recovered, block_id_t id) {
  const auto e = want.find(id);
  const auto r = recovered.find(id);
  if (r == recovered.end())
    return e == want.end() || !e->second.version.has_value();
  return e != want.end() && e->second == r->second;
}

// The ids either state names.
std::set<block_id_t> ids_of(const store_state_t &a, const store_state_t &b) {
  std::set<block_id_t> ids;
  for (const auto &s : a) ids.insert(s.first);
  for (const auto &s : b) ids.insert(s.first);
  return ids;
}

bool holds_state(const store_state_t &expected, const store_state_t &recovered) {
  const store_state_t want = normalized(expected);
  for (block_id_t id : ids_of(want, recovered)) {
    if (!holds_block(want, recovered, id))
      return false;
  }
  return true;
}

std::string describe(const store_state_t &state) {
  std::ostringstream out;
  for (const auto &s : state) {
    out << s.first << "=" << (s.second.version ? std::to_string(*s.second.version) : "D") << "/" << s.second.recency
        << " ";
  }
  return out.str();
}

// ---- The writer child: two coroutines whose index writes overlap, each reporting "begin" once it holds the
// index-write mutex (so begins are reported in the order of the metablocks) and "done" once index_write returned.

void run_writer(disk_env_t *env, uint64_t first_version, uint32_t seed, const reporter_t &reporter) {
  open_store_t store(env, "db");
  std::mt19937 rng(seed);
  uint64_t next_version = first_version;

  auto writer = [&](cond_t *finished) {
    for (int n = 0; n < WRITES_PER_COROUTINE; ++n) {
      const uint64_t version = next_version++;
      std::map<block_id_t, bool> ops;  // id -> deleted
      const int op_count = 1 + static_cast<int>(rng() % 12);
      for (int i = 0; i < op_count; ++i) {
        const block_id_t id = rng() % 8 == 0 ? FIRST_AUX_BLOCK_ID + rng() % AUX_IDS : rng() % ORDINARY_IDS;
        ops[id] = rng() % 10 == 0;
      }

      std::vector<buf_ptr_t> bufs;
      std::vector<buf_write_info_t> infos;
      std::vector<block_id_t> written_ids;
      for (const auto &op : ops) {
        if (op.second)
          continue;
        bufs.push_back(make_block(op.first, version, BLOCK_SER_SIZE));
        written_ids.push_back(op.first);
      }
      for (size_t i = 0; i < bufs.size(); ++i) {
        infos.emplace_back(bufs[i].ser_buffer(), bufs[i].block_size(), written_ids[i]);
      }
      write_done_t images_written;
      std::vector<block_token_t> tokens = store.ser.block_writes(infos, store.account.get(), &images_written);
      images_written.wait_lazily_unordered();

      std::vector<index_write_op_t> write_ops;
      std::string line = "begin " + std::to_string(version);
      size_t next_token = 0;
      for (const auto &op : ops) {
        if (op.second) {
          write_ops.emplace_back(op.first, block_token_t());
        } else {
          std::optional<repli_timestamp_t> recency;
          if (!is_aux_block_id(op.first))
            recency = repli_timestamp_t{version};
          write_ops.emplace_back(op.first, tokens[next_token++], recency);
        }
        line += " " + std::to_string(op.first) + (op.second ? ":D" : ":W");
      }

      new_mutex_in_line_t acq(&store.index_mutex);
      acq.acq_signal()->wait_lazily_unordered();
      reporter.report(line);
      store.ser.index_write(
          &acq, [] {}, write_ops);
      reporter.report("done " + std::to_string(version));
    }
    finished->pulse();
  };

  // Two or three index writes in flight at once, by the round: a metablock written for one of them may then
  // stand for the others too.
  const int writers = 2 + static_cast<int>(seed % 2);
  std::vector<std::unique_ptr<cond_t>> finished;
  for (int i = 0; i < writers; ++i) {
    finished.push_back(std::make_unique<cond_t>());
    coro_t::spawn_sometime([&writer, done = finished.back().get()] { writer(done); });
  }
  for (const std::unique_ptr<cond_t> &done : finished) done->wait_lazily_unordered();
}

// ---- The reader child: prints what the reopened store holds, one line per id that holds anything.

void dump_store(disk_env_t *env) {
  open_store_t store(env, "db");
  std::vector<block_id_t> ids;
  for (block_id_t id = 0; id < store.ser.end_block_id(); ++id) ids.push_back(id);
  for (block_id_t id = FIRST_AUX_BLOCK_ID; id < store.ser.end_aux_block_id(); ++id) ids.push_back(id);
  recency_vector_t recencies = store.ser.get_all_recencies(0, 1);
  for (block_id_t id : ids) {
    const uint64_t recency = is_aux_block_id(id) ? repli_timestamp_t::invalid.value : recencies[id].value;
    block_token_t token = store.ser.index_read(id);
    if (token.has() == store.ser.is_block_deleted(id)) {
      printf("CORRUPT %llu index_read and is_block_deleted disagree\n", static_cast<unsigned long long>(id));
      continue;
    }
    if (!token.has()) {
      if (recency != repli_timestamp_t::invalid.value) {
        printf("D %llu %llu\n", static_cast<unsigned long long>(id), static_cast<unsigned long long>(recency));
      }
      continue;
    }
    std::optional<uint64_t> version =
        block_version(store.ser.block_read(token, store.account.get()), id, BLOCK_SER_SIZE);
    if (!version.has_value()) {
      printf("CORRUPT %llu bad image\n", static_cast<unsigned long long>(id));
      continue;
    }
    printf("B %llu %llu %llu\n", static_cast<unsigned long long>(id), static_cast<unsigned long long>(*version),
           static_cast<unsigned long long>(recency));
  }
  printf("END\n");
  fflush(stdout);
}

// Parses the dump; false (with the reason) when it shows corruption or is cut short.
bool parse_dump(const std::string &out, store_state_t *state, std::string *problem) {
  std::istringstream in(out);
  std::string kind;
  while (in >> kind) {
    if (kind == "END")
      return true;
    unsigned long long id = 0, a = 0, b = 0;
    if (kind == "B") {
      in >> id >> a >> b;
      (*state)[id] = block_state_t{a, b};
    } else if (kind == "D") {
      in >> id >> a;
      (*state)[id] = block_state_t{std::nullopt, a};
    } else {
      std::getline(in, *problem);
      *problem = kind + *problem;
      return false;
    }
  }
  *problem = "the dump is cut short";
  return false;
}

index_write_t parse_begin(const std::string &line) {
  std::istringstream in(line);
  std::string word;
  index_write_t w;
  in >> word >> w.version;
  while (in >> word) {
    const size_t colon = word.find(':');
    w.ops.emplace_back(std::stoull(word.substr(0, colon)), word.substr(colon + 1) == "D");
  }
  return w;
}

// Rounds over one store file: the writer, its end, the reopening and the check against what it reported.
class store_rounds_t {
 public:
  explicit store_rounds_t(log_serializer_on_disk_static_config_t config) {
    const test_support::child_result_t created =
        run_with_disk_in_child(dir_.path(), [&](disk_env_t *env) { serializer_test::create_store(env, "db", config); });
    EXPECT_TRUE(created.exited && created.exit_code == 0) << created.err;
  }

  const std::string &dir() const { return dir_.path(); }

  // One round; make_end gets the count of returned writes reported so far. Returns how it went; a failure is
  // recorded on the test.
  test_support::crash_round_outcome_t run(uint32_t seed, const std::function<writer_end_t(const size_t &)> &make_end) {
    const uint64_t first_version = 1 + static_cast<uint64_t>(round_++) * VERSIONS_PER_ROUND;
    std::vector<index_write_t> begun;
    std::map<uint64_t, size_t> begun_index;  // version -> place in begun
    size_t returned_prefix = 0;              // every write before this place in begun returned
    size_t returns = 0;
    test_support::crash_round_t round;
    round.write = [&](const reporter_t &reporter) {
      run_with_disk_in(dir_.path(), [&](disk_env_t *env) { run_writer(env, first_version, seed, reporter); });
    };
    round.take = [&](const std::string &line) {
      if (line.rfind("begin ", 0) == 0) {
        begun.push_back(parse_begin(line));
        begun_index[begun.back().version] = begun.size() - 1;
      } else if (line.rfind("done ", 0) == 0) {
        auto it = begun_index.find(std::stoull(line.substr(5)));
        ASSERT_NE(begun_index.end(), it) << line;
        returned_prefix = std::max(returned_prefix, it->second + 1);
        ++returns;
      } else {
        ADD_FAILURE() << "unexpected report: " << line;
      }
    };
    round.reopen = [&] { run_with_disk_in(dir_.path(), [](disk_env_t *env) { dump_store(env); }); };
    const test_support::crash_round_outcome_t outcome = test_support::run_crash_round(round, make_end(returns));
    if (!outcome.problem().empty()) {
      ADD_FAILURE() << outcome.problem();
      return outcome;
    }
    if (returned_prefix < begun.size())
      ++rounds_with_unreturned_writes;

    store_state_t recovered;
    std::string problem;
    if (!parse_dump(outcome.reopened.out, &recovered, &problem)) {
      ADD_FAILURE() << problem << "\n" << outcome.writer.err;
      return outcome;
    }
    // The recovered state must be that of a whole prefix of the begun writes that holds every returned one.
    store_state_t candidate = committed_;
    for (size_t i = 0; i < returned_prefix; ++i) apply_write(begun[i], &candidate);
    bool matched = false;
    for (size_t prefix = returned_prefix;; ++prefix) {
      if (holds_state(candidate, recovered)) {
        matched = true;
        break;
      }
      if (prefix == begun.size())
        break;
      apply_write(begun[prefix], &candidate);
    }
    EXPECT_TRUE(matched) << begun.size() << " writes begun, the first " << returned_prefix
                         << " returned; recovered: " << describe(recovered)
                         << "\nexpected at least: " << describe(normalized(committed_))
                         << "\nagainst all returned writes: " << differences(begun, returned_prefix, recovered)
                         << "\nagainst all begun writes: " << differences(begun, begun.size(), recovered) << "\n"
                         << outcome.writer.err;
    committed_ = recovered;
    return outcome;
  }

  int rounds_with_unreturned_writes = 0;

 private:
  // The ids whose recovered state differs from that of the first `prefix` begun writes, each with both states and
  // the last of those writes that touched it.
  std::string differences(const std::vector<index_write_t> &begun, size_t prefix, const store_state_t &recovered) {
    store_state_t expected = committed_;
    std::map<block_id_t, uint64_t> last_writer;
    for (size_t i = 0; i < prefix; ++i) {
      apply_write(begun[i], &expected);
      for (const auto &op : begun[i].ops) last_writer[op.first] = begun[i].version;
    }
    expected = normalized(expected);
    std::ostringstream out;
    for (block_id_t id : ids_of(expected, recovered)) {
      if (holds_block(expected, recovered, id))
        continue;
      const auto e = expected.find(id);
      const auto r = recovered.find(id);
      const auto state = [](const store_state_t::const_iterator &it, const store_state_t &in) -> std::string {
        if (it == in.end())
          return "none";
        return (it->second.version ? std::to_string(*it->second.version) : "D") + "/" +
               std::to_string(it->second.recency);
      };
      out << id << " expected " << state(e, expected) << " recovered " << state(r, recovered);
      const auto w = last_writer.find(id);
      if (w != last_writer.end())
        out << " (last written by " << w->second << ")";
      out << "; ";
    }
    return out.str();
  }

  test_support::temp_dir_t dir_;
  store_state_t committed_;
  int round_ = 0;
};

// A round of a test on one store of the rounds.
test_support::round_runner_t runner_of(store_rounds_t *rounds) {
  return [rounds](uint32_t seed, const std::function<writer_end_t(const size_t &)> &end) {
    return rounds->run(seed, end);
  };
}

TEST(LogSerializerCrashTest, KilledWriterLosesNothingThatReturned) {
  store_rounds_t rounds(default_static_config());
  test_support::run_kill_rounds(KILL_ROUNDS, 20261215, 60, std::chrono::microseconds(3000), runner_of(&rounds));
  // Kills also landed while writes were in flight, not only between them.
  EXPECT_GT(rounds.rounds_with_unreturned_writes, 0);
}

// Small extents, so that extents fill, are collected and are reused within a round.
constexpr uint64_t CUT_TEST_EXTENT_SIZE = 65536;

TEST(LogSerializerCrashTest, PowerCutLosesNothingThatReturned) {
  using namespace serializer_test;
  const int64_t extent = CUT_TEST_EXTENT_SIZE;
  const std::vector<cut_point_t> cut_points = {
      {"during a data write", [=](uint64_t n) { return cut_at_data_write("db", extent, n); }, 800, 3},
      {"between the LBA appends and the metablock",
       [=](uint64_t n) { return cut_between_lba_and_metablock("db", extent, n); }, 4, 16},
      {"inside a metablock write", [=](uint64_t n) { return cut_inside_metablock_write("db", extent, n); }, 200, 3},
      {"after an extent is reused", [=](uint64_t n) { return cut_after_extent_reuse("db", extent, n); }, 500, 3},
      // A loaded machine lets fewer resizes happen in a round: the first two are picked, in more rounds.
      {"inside a resize of the file", [](uint64_t n) { return cut_inside_resize("db", n); }, 2, 8},
      {"at a data sync", [](uint64_t n) { return cut_at_sync("db", n); }, 300, 3},
  };
  store_rounds_t rounds(log_serializer_on_disk_static_config_t{BLOCK_SER_SIZE, CUT_TEST_EXTENT_SIZE});
  run_cut_rounds(cut_points, 20261216, rounds.dir(), extent, runner_of(&rounds));
}

// Each I/O fault of the table ends the writer with its report and status, and the file reopens with every write
// that returned before it.
TEST(LogSerializerCrashTest, IoFaultsEndTheWriterAndTheFileReopensIntact) {
  using namespace serializer_test;
  store_rounds_t rounds(log_serializer_on_disk_static_config_t{BLOCK_SER_SIZE, CUT_TEST_EXTENT_SIZE});
  run_io_fault_rounds(io_fault_cases("db", CUT_TEST_EXTENT_SIZE), 20261217, rounds.dir(), runner_of(&rounds));
}

}  // namespace crash_test
}  // namespace
