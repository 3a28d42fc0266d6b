// Tests of batch limits read from a query's batching options: the defaults, the minimum that follows the maximum,
// the time budget with its two messages, and impossible combinations refused as sanity failures, not crashes.
#include "qmo_protocol/batchspec.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "concurrency/cond_var.hpp"
#include "qmo_protocol/datum_test_util.hpp"
#include "qmo_protocol/env.hpp"
#include "qmo_protocol/func_test_util.hpp"
#include "qmo_protocol/sanity_check_util.hpp"

namespace {

using test_support::returning;

// The batch limits of the batch type under the options, each option a number.
ql::batchspec_t from_options(const std::map<std::string, double> &options,
                             ql::batch_type_t type = ql::batch_type_t::NORMAL) {
  // Nothing pulses this condition, so the environment is never interrupted. It is declared before
  // `env`, which is given its address, and so is destroyed after it.
  cond_t never;
  ql::env_t env(&never, ql::return_empty_normal_batches_t::NO, quql_version_t::LATEST);
  for (const auto &option : options) {
    const ql::datum_t value(option.second);
    // Options are stored as functions, so each number is wrapped in one that answers with it. The
    // lambda must capture by copy: `value` ends with its loop pass, before `from_optargs` below
    // can ask for the option.
    env.global_optargs.add(option.first, [value] { return returning(value); });
  }
  return ql::batchspec_t::from_optargs(type, &env);
}

// Durations are given in seconds and held in whole microseconds: 1.5 becomes 1500000. The last
// case shows that the fraction is cut off, not rounded: 86399.9999999 s is 86399999999.9 µs and
// must give 86399999999, where rounding would give 86400000000, a full day.
TEST(BatchspecTest, LimitsFromOptions) {
  struct case_t {
    std::map<std::string, double> options;
    int64_t min_els;
    int64_t max_els;
    int64_t max_size;
    int64_t factor;
    int64_t max_dur;
  };
  const int64_t none = ql::batchspec_t::no_limit;
  const std::vector<case_t> cases = {
      {{}, 1, none, 1048576, 4, 500000},
      {{{"max_batch_rows", 10}}, 1, 10, 1048576, 4, 500000},
      // With at most one row, the minimum is the maximum.
      {{{"max_batch_rows", 1}}, 1, 1, 1048576, 4, 500000},
      // A minimum above the maximum is brought down to it.
      {{{"max_batch_rows", 10}, {"min_batch_rows", 20}}, 10, 10, 1048576, 4, 500000},
      {{{"min_batch_rows", 5}, {"max_batch_bytes", 64}, {"first_batch_scaledown_factor", 1}}, 5, none, 64, 1, 500000},
      {{{"max_batch_seconds", 1.5}}, 1, none, 1048576, 4, 1500000},
      {{{"max_batch_seconds", 0}}, 1, none, 1048576, 4, 0},
      {{{"max_batch_seconds", 86399.9999999}}, 1, none, 1048576, 4, 86399999999},
  };
  for (const case_t &k : cases) {
    // The type passed here differs from the helper's default, so the check below fails if the type
    // is not carried through.
    const ql::batchspec_t spec = from_options(k.options, ql::batch_type_t::NORMAL_FIRST);
    SCOPED_TRACE(k.options.size());
    EXPECT_EQ(ql::batch_type_t::NORMAL_FIRST, spec.get_batch_type());
    EXPECT_EQ(k.min_els, spec.get_min_els());
    EXPECT_EQ(k.max_els, spec.get_max_els());
    EXPECT_EQ(k.max_size, spec.get_max_size());
    EXPECT_EQ(k.factor, spec.get_first_scaledown());
    EXPECT_EQ(k.max_dur, spec.get_max_dur());
  }
}

// The upper bound is exclusive: 86400 itself is refused, while the test above accepts a value just
// below it. 1e300 seconds has no int64_t microsecond count, so it has to be refused as a double,
// before any conversion.
TEST(BatchspecTest, BatchSecondsOutOfRange) {
  struct case_t {
    double seconds;
    const char *message;
  };
  const std::vector<case_t> cases = {
      {86400, "max_batch_seconds is too large (got `86400`, must be less than 86400)."},
      {1e300, "max_batch_seconds is too large (got `1.0000000000000000525e+300`, must be less than 86400)."},
      {-0.5, "max_batch_seconds must be positive (got `-0.5`)."},
  };
  for (const case_t &k : cases) {
    try {
      from_options({{"max_batch_seconds", k.seconds}});
      // Reached only when nothing was thrown. The failure is recorded without leaving the loop, so
      // the remaining cases still run.
      ADD_FAILURE() << "accepted " << k.seconds;
    } catch (const ql::base_exc_t &e) {
      EXPECT_EQ(ql::base_exc_t::QUERY_LOGIC, e.get_type());
      EXPECT_STREQ(k.message, e.what());
    }
  }
}

// Each case names the condition expected in the failure. With `max_batch_rows` 0 the default
// minimum of 1 is also above the maximum, yet the check on the maximum is the one that must be
// reported.
TEST(BatchspecTest, ImpossibleLimitsAreSanityFailures) {
  struct case_t {
    std::map<std::string, double> options;
    const char *check;
  };
  const std::vector<case_t> cases = {
      {{{"first_batch_scaledown_factor", 0}}, "first_scaledown_factor >= 1"},
      {{{"max_batch_rows", 0}}, "max_els >= 1"},
      {{{"max_batch_rows", -3}}, "max_els >= 1"},
      {{{"min_batch_rows", 0}}, "min_els >= 1"},
      {{{"max_batch_bytes", 0}}, "max_size >= 1"},
  };
  for (const case_t &k : cases) {
    test_support::expect_sanity_failure([&] { from_options(k.options); }, k.check);
  }
}

}  // namespace
