// Ranges of integers: a client's first batch is a quarter of the 500 numbers of later ones, every limit of the batch
// settings cuts a batch, an endless range refuses reads of the whole, and numbers stop where doubles stop
// being exact.

#include "query/range_datum_stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/eval_test_util.hpp"
#include "query/stream_test_util.hpp"
#include "query/terminal_spec.hpp"
#include "query/transform_test_util.hpp"

namespace ql {
namespace {
namespace range_datum_stream_test {

using test_support::text_of;

// The first and last number of a batch, and how many it holds.
std::string span(const std::vector<datum_t> &batch) {
  if (batch.empty())
    return "none";
  return test_support::to_json(batch.front()) + ".." + test_support::to_json(batch.back()) + " (" +
         std::to_string(batch.size()) + ")";
}

TEST(RangeDatumStreamTest, AClientsFirstBatchIsAQuarterOfTheNext) {
  microtime_t now = 5000000;
  scoped_batch_clock_t clock([&now] { return now; });
  const std::unique_ptr<env_t> env = test_support::minimal_env();
  for (bool infinite : {true, false}) {
    range_datum_stream_t range(infinite, 0, 1000, backtrace_id_t(1));
    EXPECT_EQ("0..124 (125)",
              span(range.next_batch(env.get(), batchspec_t::from_optargs(batch_type_t::NORMAL_FIRST, env.get()))));
    EXPECT_EQ("125..624 (500)",
              span(range.next_batch(env.get(), batchspec_t::from_optargs(batch_type_t::NORMAL, env.get()))));
    EXPECT_EQ(infinite ? "625..1124 (500)" : "625..999 (375)",
              span(range.next_batch(env.get(), batchspec_t::from_optargs(batch_type_t::NORMAL, env.get()))));
    EXPECT_EQ(!infinite, range.is_exhausted());
    EXPECT_EQ(infinite, range.is_infinite());
  }
}

TEST(RangeDatumStreamTest, EachLimitCutsABatch) {
  microtime_t now = 5000000;
  scoped_batch_clock_t clock([&now] { return now; });
  const std::unique_ptr<env_t> env = test_support::minimal_env();
  struct case_t {
    const char *what;
    std::vector<std::pair<std::string, std::string>> options;
    const char *first;
    const char *second;
  };
  const std::vector<case_t> cases = {
      {"rows", {{"max_batch_rows", "40"}}, "0..9 (10)", "10..49 (40)"},
      // Small numbers take 2 bytes each: the budget closes the batch at the number that uses it up.
      {"bytes", {{"max_batch_bytes", "80"}}, "0..9 (10)", "10..49 (40)"},
      {"factor", {{"max_batch_rows", "40"}, {"first_batch_scaledown_factor", "1"}}, "0..39 (40)", "40..79 (40)"},
  };
  for (const case_t &c : cases) {
    const std::unique_ptr<env_t> opt_env = test_support::env_with_options(c.options);
    range_datum_stream_t range(true, 0, 0, backtrace_id_t(1));
    EXPECT_EQ(c.first, span(range.next_batch(opt_env.get(),
                                             batchspec_t::from_optargs(batch_type_t::NORMAL_FIRST, opt_env.get()))))
        << c.what;
    EXPECT_EQ(c.second,
              span(range.next_batch(opt_env.get(), batchspec_t::from_optargs(batch_type_t::NORMAL, opt_env.get()))))
        << c.what;
  }

  // Time: the clock moves on a second at every look; half a second closes a batch after its first number.
  now = 5000000;
  const std::unique_ptr<env_t> timed = test_support::env_with_options({{"max_batch_seconds", "0.5"}});
  const batchspec_t spec = batchspec_t::from_optargs(batch_type_t::NORMAL, timed.get());
  scoped_batch_clock_t ticking([&now] { return now += 1000000; });
  range_datum_stream_t range(true, 0, 0, backtrace_id_t(1));
  EXPECT_EQ("0..0 (1)", span(range.next_batch(timed.get(), spec)));
}

TEST(RangeDatumStreamTest, EndlessRangesRefuseReadsOfTheWhole) {
  const std::unique_ptr<env_t> env = test_support::minimal_env();
  const std::string message =
      "Cannot use an infinite stream with an aggregation function (`reduce`, `count`, etc.) or coerce it to an array.";
  for (int read = 0; read < 3; ++read) {
    range_datum_stream_t range(true, 0, 0, backtrace_id_t(3));
    try {
      if (read == 0)
        range.to_array(env.get());
      else if (read == 1)
        range.run_terminal(env.get(), terminal_spec_t(count_wire_func_t()));
      else
        range.next_batch(env.get(), batchspec_t::default_for(batch_type_t::SINDEX_CONSTANT));
      ADD_FAILURE() << "read " << read << " was accepted";
    } catch (const exc_t &e) {
      EXPECT_EQ(message, e.what());
      EXPECT_EQ(3u, e.backtrace().get());
    }
  }
  // A bounded range is read whole in one batch, beyond 500 numbers.
  range_datum_stream_t bounded(false, 0, 600, backtrace_id_t(3));
  EXPECT_EQ("600",
            test_support::to_json(bounded.run_terminal(env.get(), terminal_spec_t(count_wire_func_t()))->as_datum()));
}

TEST(RangeDatumStreamTest, NumbersEndWhereDoublesStopBeingExact) {
  const std::unique_ptr<env_t> env = test_support::minimal_env();
  const int64_t limit = int64_t{1} << 53;
  range_datum_stream_t range(true, limit - 1, 0, backtrace_id_t(1));
  try {
    range.next_batch(env.get(), batchspec_t::default_for(batch_type_t::NORMAL));
    ADD_FAILURE() << "2^53 + 1 was produced";
  } catch (const exc_t &e) {
    EXPECT_STREQ("`range` out of safe double bounds.", e.what());
  }
  range_datum_stream_t last(false, limit - 1, limit + 1, backtrace_id_t(1));
  EXPECT_EQ("[9007199254740991,9007199254740992]",
            text_of(last.next_batch(env.get(), batchspec_t::default_for(batch_type_t::NORMAL))));

  range_datum_stream_t negative(false, -3, 0, backtrace_id_t(1));
  EXPECT_EQ("[-3,-2,-1]", text_of(negative.next_batch(env.get(), batchspec_t::all())));
  range_datum_stream_t empty(false, 5, 2, backtrace_id_t(1));
  EXPECT_TRUE(empty.is_exhausted());
  EXPECT_TRUE(empty.next_batch(env.get(), batchspec_t::all()).empty());
}

}  // namespace range_datum_stream_test
}  // namespace
}  // namespace ql
