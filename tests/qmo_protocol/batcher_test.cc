// The running limits of a batch: the row limit, the byte budget once the least rows are in, and the deadline,
// which counts only after a row and never for a batch that reads a whole stream.

#include "qmo_protocol/batcher.hpp"

#include <gtest/gtest.h>

#include <string>

#include "qmo_protocol/shard_wire_test_util.hpp"

namespace {

using ql::batcher_t;
using ql::batchspec_t;
using ql::datum_t;

// Batch settings as a peer sends them: started `elapsed_us` ago.
batchspec_t spec(ql::batch_type_t type, int64_t min_els, int64_t max_els, int64_t max_size, int64_t max_dur,
                 int64_t elapsed_us) {
  using shard_wire_test::image;
  const std::string bytes = std::string(1, static_cast<char>(type)) + image(min_els) + image(max_els) +
                            image(max_size) + image(int64_t{1}) + image(max_dur) + image(elapsed_us);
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
      {"a batch is given as long again as has passed since its specification was made",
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

}  // namespace
