// Tests of batch limits read from a query's batching options: the defaults, the minimum that follows the maximum,
// the time budget with its two messages, limits below 1 refused as query errors, and the share of the limits that
// each of several shards reads.
#include "query/batchspec.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/archive/string_stream.hpp"
#include "core/concurrency/cond_var.hpp"
#include "query/datum_test_util.hpp"
#include "query/env.hpp"
#include "query/func_test_util.hpp"

namespace {
namespace batchspec_test {

using test_support::returning;

// The batch limits of the batch type under the options, each option a number.
ql::batchspec_t from_options(const std::map<std::string, double> &options,
                             ql::batch_type_t type = ql::batch_type_t::NORMAL) {
  cond_t never;
  ql::env_t env(&never, ql::return_empty_normal_batches_t::NO, quql_version_t::LATEST);
  for (const auto &option : options) {
    const ql::datum_t value(option.second);
    env.global_optargs.add(option.first, [value] { return returning(value); });
  }
  return ql::batchspec_t::from_optargs(type, &env);
}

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

// A client's limit that no batch can keep is a query error naming the option, never a sanity failure of the server.
TEST(BatchspecTest, OptionsOutOfRangeAreQueryErrors) {
  struct case_t {
    std::map<std::string, double> options;
    const char *message;
  };
  const std::vector<case_t> cases = {
      {{{"max_batch_seconds", 86400}}, "max_batch_seconds is too large (got `86400`, must be less than 86400)."},
      {{{"max_batch_seconds", 1e300}},
       "max_batch_seconds is too large (got `1.0000000000000000525e+300`, must be less than 86400)."},
      {{{"max_batch_seconds", -0.5}}, "max_batch_seconds must be positive (got `-0.5`)."},
      {{{"first_batch_scaledown_factor", 0}}, "first_batch_scaledown_factor must be positive (got `0`)."},
      {{{"max_batch_rows", 0}}, "max_batch_rows must be positive (got `0`)."},
      {{{"max_batch_rows", -3}}, "max_batch_rows must be positive (got `-3`)."},
      {{{"min_batch_rows", 0}}, "min_batch_rows must be positive (got `0`)."},
      // Refused even where the maximum would have brought it up.
      {{{"min_batch_rows", -1}, {"max_batch_rows", 5}}, "min_batch_rows must be positive (got `-1`)."},
      {{{"max_batch_bytes", 0}}, "max_batch_bytes must be positive (got `0`)."},
      {{{"max_batch_bytes", -9007199254740992.0}}, "max_batch_bytes must be positive (got `-9007199254740992`)."},
  };
  for (const case_t &k : cases) {
    SCOPED_TRACE(k.message);
    try {
      from_options(k.options);
      ADD_FAILURE() << "accepted";
    } catch (const ql::base_exc_t &e) {
      EXPECT_EQ(ql::base_exc_t::QUERY_LOGIC, e.get_type());
      EXPECT_STREQ(k.message, e.what());
    }
  }
}

TEST(BatchspecTest, DividedAmongCutsRowAndByteLimitsToAShare) {
  struct case_t {
    std::map<std::string, double> options;
    int64_t n;
    int64_t max_els;
    int64_t max_size;
  };
  constexpr int64_t unlimited = ql::batchspec_t::no_limit;
  const std::vector<case_t> cases = {
      // No row limit stays unlimited; the default 1 MiB becomes its share.
      {{}, 8, unlimited, 1048576 * 8 / 56 + 32},
      {{{"max_batch_rows", 1000}, {"max_batch_bytes", 5000}}, 8, 143, 746},
      {{{"max_batch_rows", 1000}, {"max_batch_bytes", 5000}}, 3, 381, 1936},
      // A small row limit is shared too: each part reads about its even share of the rows.
      {{{"max_batch_rows", 10}}, 8, 2, 1048576 * 8 / 56 + 32},
      {{{"max_batch_rows", 2}}, 8, 1, 1048576 * 8 / 56 + 32},
      // A share above the limit keeps the limit.
      {{{"max_batch_rows", 1000}, {"max_batch_bytes", 5000}}, 1, 1000, 5000},
      // The row limit never falls below the least rows of a batch.
      {{{"min_batch_rows", 500}, {"max_batch_rows", 1000}}, 8, 500, 149828},
  };
  for (const case_t &k : cases) {
    const ql::batchspec_t whole = from_options(k.options, ql::batch_type_t::NORMAL_FIRST);
    const ql::batchspec_t share = whole.divided_among(k.n);
    EXPECT_EQ(k.max_els, share.get_max_els()) << "n " << k.n;
    EXPECT_EQ(k.max_size, share.get_max_size()) << "n " << k.n;
    EXPECT_EQ(whole.get_batch_type(), share.get_batch_type());
    EXPECT_EQ(whole.get_min_els(), share.get_min_els());
    EXPECT_EQ(whole.get_first_scaledown(), share.get_first_scaledown());
    EXPECT_EQ(whole.get_max_dur(), share.get_max_dur());
    EXPECT_EQ(whole.get_start_time(), share.get_start_time());
  }
  const ql::batchspec_t all = ql::batchspec_t::all().divided_among(8);
  EXPECT_EQ(unlimited, all.get_max_els());
  EXPECT_EQ(unlimited, all.get_max_size());

  // A peer may send limits too large to multiply by 8 in 64 bits.
  std::string bytes(1, '\1');
  for (int64_t field : {int64_t(1), int64_t(1000), int64_t(4000000000000000000), int64_t(4), int64_t(0), int64_t(0)}) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(static_cast<uint64_t>(field) >> (8 * i)));
  }
  string_read_stream_t stream(std::move(bytes), 0);
  ql::batchspec_t received = ql::batchspec_t::all();
  ASSERT_EQ(archive_result_t::SUCCESS, ql::deserialize_batchspec(&stream, &received));
  EXPECT_EQ(int64_t(4000000000000000000) / 7 + 32, received.divided_among(8).get_max_size());
}

TEST(BatchspecTest, CappedAtKeepsTheLeastRowsUnlessTheCapIsOne) {
  struct case_t {
    std::map<std::string, double> options;
    uint64_t n;
    int64_t min_els;
    int64_t max_els;
  };
  constexpr int64_t unlimited = ql::batchspec_t::no_limit;
  const std::vector<case_t> cases = {
      {{{"min_batch_rows", 5}}, 1, 1, 1},
      // A cap below the least rows is raised to them.
      {{{"min_batch_rows", 5}}, 3, 5, 5},
      {{{"min_batch_rows", 5}}, 20, 5, 20},
      {{{"max_batch_rows", 10}}, 20, 1, 10},
      // Caps of 2^63 and more are no cap.
      {{}, uint64_t{1} << 63, 1, unlimited},
      {{}, UINT64_MAX, 1, unlimited},
  };
  for (const case_t &k : cases) {
    const ql::batchspec_t capped = from_options(k.options).capped_at(k.n);
    EXPECT_EQ(k.min_els, capped.get_min_els()) << "n " << k.n;
    EXPECT_EQ(k.max_els, capped.get_max_els()) << "n " << k.n;
  }
}

TEST(BatchspecTest, CopiesWithAnotherTypeOrOrderKeepTheLimits) {
  const ql::batchspec_t spec = from_options({{"max_batch_rows", 7}});
  EXPECT_FALSE(spec.get_sorting_override().has_value());
  const ql::batchspec_t sorted = spec.with_sorting_override(sorting_t::DESCENDING);
  EXPECT_EQ(sorting_t::DESCENDING, sorted.get_sorting_override());
  const ql::batchspec_t terminal = sorted.with_batch_type(ql::batch_type_t::TERMINAL);
  EXPECT_EQ(ql::batch_type_t::TERMINAL, terminal.get_batch_type());
  EXPECT_EQ(sorting_t::DESCENDING, terminal.get_sorting_override());
  EXPECT_EQ(7, terminal.get_max_els());
  EXPECT_EQ(spec.get_start_time(), terminal.get_start_time());
}

}  // namespace batchspec_test
}  // namespace
