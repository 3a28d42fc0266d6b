// Crash safety of the log-structured store: a child process writes through the store and reports every index
// write it begins and every one that returned; the test kills it with SIGKILL at a random moment, reopens the file
// in a fresh child and requires the state of a whole prefix of the begun writes that includes every returned one:
// nothing returned is lost, nothing is torn, nothing is corrupt. Many rounds go on over the same file.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "arch/runtime/coroutines.hpp"
#include "concurrency/cond_var.hpp"
#include "concurrency/new_mutex.hpp"
#include "serializer/log/log_serializer.hpp"
#include "serializer/log/log_store_fixture.hpp"
#include "serializer/log/versioned_blocks.hpp"
#include "serializer/serializer_test_util.hpp"
#include "support/child_process.hpp"
#include "support/killable_child.hpp"
#include "support/temp_dir.hpp"

namespace {

using serializer_test::BLOCK_SER_SIZE;
using serializer_test::block_version;
using serializer_test::disk_env_t;
using serializer_test::make_block;
using serializer_test::open_store_t;
using serializer_test::run_with_disk_in;
using serializer_test::run_with_disk_in_child;
using serializer_test::write_done_t;
using test_support::killable_child_t;

constexpr block_id_t ORDINARY_IDS = 300;
constexpr block_id_t AUX_IDS = 20;
constexpr int ROUNDS = 30;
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

void run_writer(disk_env_t *env, uint64_t first_version, uint32_t seed, const killable_child_t::reporter_t &reporter) {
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

  cond_t first_finished, second_finished;
  coro_t::spawn_sometime([&] { writer(&first_finished); });
  coro_t::spawn_sometime([&] { writer(&second_finished); });
  first_finished.wait_lazily_unordered();
  second_finished.wait_lazily_unordered();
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

TEST(LogSerializerCrashTest, KilledWriterLosesNothingThatReturned) {
  test_support::temp_dir_t dir;
  test_support::child_result_t created =
      run_with_disk_in_child(dir.path(), [](disk_env_t *env) { serializer_test::create_store(env, "db"); });
  ASSERT_TRUE(created.exited && created.exit_code == 0) << created.err;

  store_state_t committed;
  std::mt19937 rng(20261215);
  int rounds_with_unreturned_writes = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    const uint32_t seed = static_cast<uint32_t>(rng());
    SCOPED_TRACE(testing::Message() << "round " << round << ", seed " << seed);
    const uint64_t first_version = 1 + static_cast<uint64_t>(round) * VERSIONS_PER_ROUND;

    std::vector<index_write_t> begun;
    std::map<uint64_t, size_t> begun_index;  // version -> place in begun
    size_t returned_prefix = 0;              // every write before this place in begun returned
    {
      killable_child_t writer([&](const killable_child_t::reporter_t &reporter) {
        run_with_disk_in(dir.path(), [&](disk_env_t *env) { run_writer(env, first_version, seed, reporter); });
      });
      const size_t kill_after_returns = rng() % 60;
      const int extra_microseconds = static_cast<int>(rng() % 3000);
      size_t returns = 0;
      auto take = [&](const std::string &line) {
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
      ASSERT_TRUE(writer.read_then_kill([&] { return returns >= kill_after_returns; },
                                        std::chrono::microseconds(extra_microseconds), take))
          << "the writer died on its own";
    }
    if (returned_prefix < begun.size())
      ++rounds_with_unreturned_writes;

    test_support::child_result_t dumped = run_with_disk_in_child(dir.path(), [](disk_env_t *env) { dump_store(env); });
    ASSERT_TRUE(dumped.exited && dumped.exit_code == 0) << dumped.err;
    store_state_t recovered;
    std::string problem;
    ASSERT_TRUE(parse_dump(dumped.out, &recovered, &problem)) << problem;

    // The recovered state must be that of a whole prefix of the begun writes that holds every returned one.
    store_state_t candidate = committed;
    for (size_t i = 0; i < returned_prefix; ++i) apply_write(begun[i], &candidate);
    bool matched = false;
    for (size_t prefix = returned_prefix;; ++prefix) {
      if (normalized(candidate) == recovered) {
        matched = true;
        break;
      }
      if (prefix == begun.size())
        break;
      apply_write(begun[prefix], &candidate);
    }
    ASSERT_TRUE(matched) << begun.size() << " writes begun, the first " << returned_prefix
                         << " returned; recovered: " << describe(recovered)
                         << "\nexpected at least: " << describe(normalized(committed));
    committed = recovered;
  }
  // Kills also landed while writes were in flight, not only between them.
  EXPECT_GT(rounds_with_unreturned_writes, 0);
}

}  // namespace
