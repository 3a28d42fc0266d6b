// Ordered unions: children sorted by one ordering merged into one sorted stream, a child out of order refused, an
// empty ordering concatenating the children, and endless children refused by reads of the whole.

#include "query/ordered_union_datum_stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/eval_test_util.hpp"
#include "query/range_datum_stream.hpp"
#include "query/stream_test_util.hpp"
#include "query/transform_test_util.hpp"

namespace ql {
namespace {
namespace ordered_union_datum_stream_test {

using test_support::array_stream;
using test_support::text_of;

// The key of an element is the element itself, so plain numbers can be merged.
std::vector<comparison_t> by_value(sort_direction_t direction) {
  std::vector<comparison_t> ordering;
  ordering.emplace_back(direction, test_support::computed([](const datum_t &d) { return d; }));
  return ordering;
}

// The union is placed at id 3, which the out-of-order error below is expected to report.
counted_t<datum_stream_t> ordered_union(env_t *env, std::vector<counted_t<datum_stream_t>> streams,
                                        std::vector<comparison_t> ordering) {
  return make_counted<ordered_union_datum_stream_t>(std::move(streams), std::move(ordering), env, backtrace_id_t(3));
}

// Every element, batch by batch with batches of at most `rows`.
std::string read_all(datum_stream_t *s, env_t *env, uint64_t rows) {
  return test_support::read_all(s, env, batchspec_t::default_for(batch_type_t::NORMAL).capped_at(rows));
}

TEST(OrderedUnionDatumStreamTest, MergesOrConcatenates) {
  const std::unique_ptr<env_t> env = test_support::minimal_env();
  struct case_t {
    std::vector<std::string> children;
    std::vector<comparison_t> ordering;
    const char *expected;
  };
  std::vector<case_t> cases;
  // The heads 1 and 2 are compared first, and each element taken brings up the next of its own
  // child, giving 1, 2, 3, 4, 5.
  cases.push_back({{"[1, 3, 5]", "[2, 4]"}, by_value(sort_direction_t::ASC), "[1,2,3,4,5]"});
  cases.push_back({{"[5, 3]", "[4, 1]", "[]"}, by_value(sort_direction_t::DESC), "[5,4,3,1]"});
  // With no ordering the children follow one another, so 0 stays last and its being less than 2 is
  // no error.
  cases.push_back({{"[1, 2]", "[0]"}, {}, "[1,2,0]"});
  cases.push_back({{"[7, 8, 9]"}, by_value(sort_direction_t::ASC), "[7,8,9]"});
  for (case_t &c : cases) {
    // Sizes 1 and 2 make the merge carry its place from one batch to the next, while 100 exceeds
    // every case's total.
    for (uint64_t rows : {1, 2, 100}) {
      // Reading uses the streams up, so they are made again for each batch size, and the ordering
      // is copied because the union takes it by move.
      std::vector<counted_t<datum_stream_t>> streams;
      for (const std::string &child : c.children) streams.push_back(array_stream(child));
      std::vector<comparison_t> ordering = c.ordering;
      counted_t<datum_stream_t> u = ordered_union(env.get(), std::move(streams), std::move(ordering));
      EXPECT_TRUE(u->is_array());
      EXPECT_EQ(c.expected, read_all(u.get(), env.get(), rows)) << c.expected << " in batches of " << rows;
      EXPECT_TRUE(u->is_exhausted());
    }
  }

  // No children: with an ordering one empty batch ends it, without one it is exhausted from the start.
  counted_t<datum_stream_t> merged = ordered_union(env.get(), {}, by_value(sort_direction_t::ASC));
  // Without children the merging form learns that it has ended only by being read.
  EXPECT_FALSE(merged->is_exhausted());
  EXPECT_TRUE(merged->next_batch(env.get(), batchspec_t::all()).empty());
  EXPECT_TRUE(merged->is_exhausted());
  EXPECT_TRUE(ordered_union(env.get(), {}, {})->is_exhausted());
}

TEST(OrderedUnionDatumStreamTest, RefusesChildrenOutOfOrderAndEndlessChildrenReadWhole) {
  const std::unique_ptr<env_t> env = test_support::minimal_env();
  // The first child breaks the ordering inside itself: 2 and 3 can be merged correctly, but then 1
  // follows 3. The error is expected during the read, as the construction stands outside the try
  // block.
  counted_t<datum_stream_t> unordered =
      ordered_union(env.get(), {array_stream("[3, 1]"), array_stream("[2]")}, by_value(sort_direction_t::ASC));
  try {
    read_all(unordered.get(), env.get(), 100);
    ADD_FAILURE() << "1 after 3 was accepted";
  } catch (const exc_t &e) {
    EXPECT_STREQ("The streams given as arguments are not ordered by given ordering.", e.what());
    EXPECT_EQ(3u, e.backtrace().get());
  }

  // One endless child is enough to make the whole union endless, even though the other holds a
  // single element.
  counted_t<datum_stream_t> endless =
      ordered_union(env.get(), {make_counted<range_datum_stream_t>(true, 0, 0, backtrace_id_t(1)), array_stream("[1]")},
                    by_value(sort_direction_t::ASC));
  EXPECT_TRUE(endless->is_infinite());
  EXPECT_FALSE(endless->is_array());
  try {
    endless->to_array(env.get());
    ADD_FAILURE() << "an endless union was read whole";
  } catch (const exc_t &e) {
    EXPECT_STREQ("Cannot use an infinite stream with an ordered `union`.", e.what());
  }
  // A client reads it batch by batch.
  EXPECT_EQ("[0,1,1,2]",
            text_of(endless->next_batch(env.get(), batchspec_t::default_for(batch_type_t::NORMAL).capped_at(4))));
}

}  // namespace ordered_union_datum_stream_test
}  // namespace
}  // namespace ql
