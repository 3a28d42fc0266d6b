// The pace of loops over rows: a pause every so many rows, an interruptor that ends the loop at a pause, and the
// queries whose loops evaluate no term per row, which therefore let the thread's other coroutines run and end at a
// pulse that comes while they run.

#include "query/row_pacer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "query/eval_test_util.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace row_pacer_test {

using ql::row_pacer_t;

// Counts the pauses of the coroutine that made it: its own coroutine runs once at each of them.
class pause_counter_t {
 public:
  pause_counter_t() {
    coro_t::spawn_sometime([this] {
      while (!stopping_) {
        ++pauses_;
        coro_t::yield();
      }
      stopped_ = true;
    });
  }
  ~pause_counter_t() {
    stopping_ = true;
    while (!stopped_) coro_t::yield();
  }

  int pauses() const { return pauses_; }

 private:
  int pauses_ = 0;
  bool stopping_ = false;
  bool stopped_ = false;
};

TEST(RowPacerTest, PausesOnceEveryThousandRowsAndEndsAtAPulse) {
  run_in_thread_pool(
      [] {
        cond_t interruptor;
        row_pacer_t pacer(&interruptor);
        {
          pause_counter_t counter;
          for (int round = 1; round <= 3; ++round) {
            pacer.note_rows(row_pacer_t::rows_between_pauses - 1);
            EXPECT_EQ(round - 1, counter.pauses()) << round;
            pacer.note_rows();
            EXPECT_EQ(round, counter.pauses()) << round;
          }
          // Many rows at once make one pause, and the count starts over after it.
          pacer.note_rows(10 * row_pacer_t::rows_between_pauses);
          pacer.note_rows(row_pacer_t::rows_between_pauses - 1);
          EXPECT_EQ(4, counter.pauses());
        }
        // A pulse that comes while the loop yields ends it at that pause.
        coro_t::spawn_sometime([&] { interruptor.pulse(); });
        EXPECT_THROW(pacer.note_rows(row_pacer_t::rows_between_pauses), interrupted_exc_t);
        EXPECT_THROW(pacer.pause(), interrupted_exc_t);
        // The pulse has run by now in any case.
        coro_t::yield();
      },
      1);
}

std::string range(int n) { return "[173,[" + std::to_string(n) + "]]"; }

std::string words(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += "a ";
  return text;
}

TEST(RowPacerTest, LoopsWithoutTermsEndAtAPulseThatComesWhileTheyRun) {
  struct case_t {
    const char *name;
    std::string term;
  };
  // Every one runs over enough rows to pause, and evaluates too few terms for an evaluation to yield. The arrays
  // stay below the array size limit.
  const std::vector<case_t> cases = {
      {"count", "[43,[" + range(200000) + "]]"},
      {"sum", "[145,[" + range(200000) + "]]"},
      {"avg", "[146,[" + range(200000) + "]]"},
      {"min", "[147,[" + range(200000) + "]]"},
      {"max", "[148,[" + range(200000) + "]]"},
      {"coercion to an array", "[51,[" + range(90000) + ",\"array\"]]"},
      {"distinct in memory", "[42,[" + range(90000) + "]]"},
      {"split", "[149,[\"" + words(50000) + "\"]]"},
      // One piece that is long: its characters are the rows.
      {"split of one long word", "[149,[\"" + std::string(1000000, 'x') + "\"]]"},
      {"split of one long run of white space", "[149,[\"" + std::string(1000000, ' ') + "\"]]"},
  };
  run_in_thread_pool(
      [&] {
        for (const case_t &c : cases) {
          SCOPED_TRACE(c.name);
          const test_support::compiled_query_t query(c.term);
          cond_t interruptor;
          ql::env_t env(&interruptor, ql::return_empty_normal_batches_t::NO, quql_version_t::LATEST);
          coro_t::spawn_sometime([&] { interruptor.pulse(); });
          EXPECT_THROW(query.run(&env), interrupted_exc_t);
          // The pulse has run by now in any case.
          coro_t::yield();
        }
      },
      1);
}

TEST(RowPacerTest, SplitPastTheArrayLimitStopsAtTheLimitPlusOne) {
  run_in_thread_pool(
      [] {
        const test_support::compiled_query_t query("[149,[\"" + std::string(1000000, 'x') + "\",\"\"]]");
        const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
        const size_t limit = env->limits.array_size_limit();
        pause_counter_t counter;
        const test_support::outcome_t outcome = query.run(env.get());
        EXPECT_EQ("Array over size limit `" + std::to_string(limit) + "`.", outcome.message);
        // Each piece is a row: cutting the text up whole would pause ten times as often.
        EXPECT_LE(counter.pauses(), static_cast<int>((limit + 1) / row_pacer_t::rows_between_pauses + 1));
      },
      1);
}

TEST(RowPacerTest, CoercingALongStreamToAnArrayFailsAtTheLimitPlusOne) {
  // Each stream of `n` rows, n past the array limit, fails once the limit is passed: a stream of ten times the
  // limit pauses no more often than one of twice the limit, where reading either whole first would pause in
  // proportion to its length (and an endless range would fill memory for good).
  const auto range = [](size_t n) { return "[173,[" + std::to_string(n) + "]]"; };
  const std::string identity = "[69,[[2,[1]],[10,[1]]]]";
  const std::string pair = "[69,[[2,[1]],[2,[[10,[1]],[10,[1]]]]]]";
  const std::string above_five = "[69,[[2,[1]],[21,[[10,[1]],5]]]]";
  const std::vector<std::pair<const char *, std::function<std::string(size_t)>>> cases = {
      {"range", [&](size_t n) { return range(n); }},
      {"mapped range", [&](size_t n) { return "[38,[" + range(n) + "," + identity + "]]"; }},
      {"concat_map of pairs", [&](size_t n) { return "[40,[" + range(n) + "," + pair + "]]"; }},
      {"filtered range", [&](size_t n) { return "[39,[" + range(n) + "," + above_five + "]]"; }},
      {"union", [&](size_t n) { return "[44,[[173,[60000]]," + range(n) + "]]"; }},
  };
  run_in_thread_pool(
      [&] {
        for (const auto &[name, stream] : cases) {
          SCOPED_TRACE(name);
          const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
          const size_t limit = env->limits.array_size_limit();
          std::vector<int> pauses;
          for (size_t n : {2 * limit, 10 * limit}) {
            const test_support::compiled_query_t query("[51,[" + stream(n) + ",\"array\"]]");
            pause_counter_t counter;
            const test_support::outcome_t outcome = query.run(env.get());
            EXPECT_EQ("Array over size limit `" + std::to_string(limit) + "`.", outcome.message) << n;
            EXPECT_EQ(ql::base_exc_t::RESOURCE_LIMIT, outcome.type) << n;
            pauses.push_back(counter.pauses());
          }
          EXPECT_LE(pauses[1], pauses[0] * 3 / 2 + 2) << pauses[0];
        }
      },
      1);
}

}  // namespace row_pacer_test
}  // namespace
