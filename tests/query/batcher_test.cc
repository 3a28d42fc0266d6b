// The running limits of a batch: the row limit, the byte budget once the least rows are in, and the deadline,
// which counts only after a row and never for a batch that reads a whole stream.

#include "query/batcher.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/cond_var.hpp"
#include "datum/serialize_datum.hpp"
#include "query/env.hpp"
#include "query/shard_wire_test_util.hpp"

namespace {
namespace batcher_test {

using ql::batcher_t;
using ql::batchspec_t;
using ql::datum_t;

// Batch settings as a peer sends them: started `elapsed_us` ago.
batchspec_t spec(ql::batch_type_t type, int64_t min_els, int64_t max_els, int64_t max_size, int64_t max_dur,
                 int64_t elapsed_us, int64_t factor = 1) {
  using shard_wire_test::image;
  const std::string bytes = std::string(1, static_cast<char>(type)) + image(min_els) + image(max_els) +
                            image(max_size) + image(factor) + image(max_dur) + image(elapsed_us);
  batchspec_t out = batchspec_t::all();
  EXPECT_EQ(archive_result_t::SUCCESS, shard_wire_test::read_back(bytes, &out));
  return out;
}

TEST(BatcherTest, EachLimitEndsTheBatch) {
  const datum_t small(1.0);
  const datum_t big(std::string(200, 'b').c_str());
  const int64_t hour = int64_t{3600} * 1000 * 1000;
  struct case_t {
    const char *what;
    batchspec_t spec;
    std::vector<datum_t> rows;
    // Whether the batch is to be sent before the first row and after each row.
    std::vector<bool> full;
  };
  const std::vector<case_t> cases = {
      {"row limit",
       spec(ql::batch_type_t::NORMAL, 1, 2, batchspec_t::no_limit, hour, 0),
       {small, small},
       {false, false, true}},
      {"byte budget after the least rows",
       spec(ql::batch_type_t::NORMAL, 2, 10, 100, hour, 0),
       {big, big, small},
       {false, false, true, true}},
      {"a batch is given as long again as has passed since its settings were made",
       spec(ql::batch_type_t::NORMAL, 1, 10, 1000, 1000, hour),
       {small},
       {false, false}},
      {"a whole stream has no deadline",
       spec(ql::batch_type_t::TERMINAL, 1, 10, 1000, 0, hour),
       {small, small},
       {false, false, false}},
  };
  for (const case_t &c : cases) {
    batcher_t batcher(c.spec);
    EXPECT_EQ(c.full[0], batcher.batch_is_full(false)) << c.what;
    for (size_t i = 0; i < c.rows.size(); ++i) {
      batcher.note_el(c.rows[i]);
      EXPECT_EQ(c.full[i + 1], batcher.batch_is_full(false)) << c.what << " after row " << i + 1;
    }
  }
}

// Batchers made at moments of the test's clock after their settings: each deadline as its batch type sets it,
// reached only once a row is in and never when the caller skips it.
TEST(BatcherTest, DeadlinesFollowTheBatchType) {
  const microtime_t created = 1000000000;
  microtime_t now = created;
  ql::scoped_batch_clock_t clock([&now] { return now; });
  struct case_t {
    const char *what;
    ql::batch_type_t type;
    int64_t max_dur;
    int64_t factor;
    microtime_t made_after;
    // After the settings were made; none for a batch without deadline.
    std::optional<microtime_t> deadline_after;
  };
  const std::vector<case_t> cases = {
      {"normal, made at once", ql::batch_type_t::NORMAL, 1000, 4, 0, 1000},
      {"normal, made late: as long again", ql::batch_type_t::NORMAL, 1000, 4, 5000, 10000},
      {"normal, no time", ql::batch_type_t::NORMAL, 0, 4, 10, 20},
      {"first, made at once: the factor's share", ql::batch_type_t::NORMAL_FIRST, 1000, 4, 0, 250},
      {"first, made late: half the share from then", ql::batch_type_t::NORMAL_FIRST, 1000, 4, 1000, 1125},
      {"terminal", ql::batch_type_t::TERMINAL, 1000, 4, 0, std::nullopt},
      {"index construction", ql::batch_type_t::SINDEX_CONSTANT, 1000, 4, 0, std::nullopt},
  };
  const datum_t row(1.0);
  for (const case_t &c : cases) {
    now = created;
    const batchspec_t s = spec(c.type, 1, 1000, batchspec_t::no_limit, c.max_dur, 0, c.factor);
    now = created + c.made_after;
    batcher_t batcher = s.make_batcher();
    if (!c.deadline_after.has_value()) {
      batcher.note_el(row);
      now = created + 1000000000000;
      EXPECT_FALSE(batcher.batch_is_full(false)) << c.what;
      continue;
    }
    now = created + *c.deadline_after;
    EXPECT_FALSE(batcher.batch_is_full(false)) << c.what << ": no row yet";
    batcher.note_el(row);
    EXPECT_TRUE(batcher.batch_is_full(false)) << c.what;
    EXPECT_FALSE(batcher.batch_is_full(true)) << c.what << ": deadline skipped";
    now -= 1;
    EXPECT_FALSE(batcher.batch_is_full(false)) << c.what << ": a moment before";
  }
}

// A first batch takes the factor's share of each limit, at least one; no limit stays none.
TEST(BatcherTest, FirstBatchesTakeTheFactorsShare) {
  const datum_t small(1.0);
  const datum_t big(std::string(200, 'b').c_str());
  const int64_t hour = int64_t{3600} * 1000 * 1000;
  struct case_t {
    const char *what;
    batchspec_t spec;
    datum_t row;
    // Rows taken when the batch becomes full.
    int64_t full_after;
  };
  const std::vector<case_t> cases = {
      {"a quarter of the rows", spec(ql::batch_type_t::NORMAL_FIRST, 1, 100, batchspec_t::no_limit, hour, 0, 4), small,
       25},
      {"the same rows later", spec(ql::batch_type_t::NORMAL, 1, 100, batchspec_t::no_limit, hour, 0, 4), small, 100},
      {"a quarter of the bytes", spec(ql::batch_type_t::NORMAL_FIRST, 1, 100, 1000, hour, 0, 4), big, 2},
      {"at least one row", spec(ql::batch_type_t::NORMAL_FIRST, 1, 3, batchspec_t::no_limit, hour, 0, 4), small, 1},
      // The least rows, 3 / 4, still count as one: the byte budget closes the batch after the first row.
      {"the least rows cut to one", spec(ql::batch_type_t::NORMAL_FIRST, 3, 100, 4, hour, 0, 4), big, 1},
  };
  for (const case_t &c : cases) {
    batcher_t batcher = c.spec.make_batcher();
    for (int64_t n = 1; n <= c.full_after; ++n) {
      ASSERT_FALSE(batcher.batch_is_full(false)) << c.what << " before row " << n;
      batcher.note_el(c.row);
    }
    EXPECT_TRUE(batcher.batch_is_full(false)) << c.what;
  }

  // Without options a client's first batch is full after a quarter of 1 MiB.
  cond_t never;
  ql::env_t env(&never, ql::return_empty_normal_batches_t::NO, quql_version_t::LATEST);
  batcher_t first = batchspec_t::from_optargs(ql::batch_type_t::NORMAL_FIRST, &env).make_batcher();
  const datum_t row(std::string(1000, 'r').c_str());
  const int64_t size = static_cast<int64_t>(datum_serialized_size(row, datum_serialization_check_t::CHECK_NESTED));
  int64_t rows = 0;
  while (!first.batch_is_full(true)) {
    first.note_el(row);
    ++rows;
  }
  EXPECT_EQ((262144 + size - 1) / size, rows);
}

}  // namespace batcher_test
}  // namespace
