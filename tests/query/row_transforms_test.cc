// The transforms that work on each group apart: map, filter, concat-map, distinct and zip, with the groups they
// leave, the order of the rows, and the positions their errors carry.

#include "query/row_transforms.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "datum/error.hpp"
#include "query/func_test_util.hpp"
#include "query/sanity_check_util.hpp"
#include "query/transform_test_util.hpp"

namespace {
namespace row_transforms_test {

using ql::base_exc_t;
using ql::datum_t;
using test_support::describe;
using test_support::grouped;
using test_support::term_func_t;
using test_support::ungrouped;

// row("a") + 1 and row("a") > 1.
counted_t<const ql::func_t> a_plus_1() {
  return test_support::computed([](const datum_t &row) { return datum_t(row.get_field("a").as_num() + 1); });
}
counted_t<const ql::func_t> a_above_1() {
  return test_support::computed([](const datum_t &row) { return datum_t::boolean(row.get_field("a").as_num() > 1); });
}

// The outcome of a transform on a group map: the map left, or the error's type and message.
std::string outcome(ql::op_t *op, ql::env_t *env, ql::group_map_t groups,
                    const ql::sindex_val_t &sindex = test_support::no_sindex()) {
  try {
    op->apply(env, &groups, sindex);
    return describe(groups);
  } catch (const ql::base_exc_t &e) {
    return std::to_string(static_cast<int>(e.get_type())) + " " + e.what();
  }
}

TEST(RowTransforms, MapReplacesEveryRowInPlaceAndKeepsTheGroups) {
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  const counted_t<const ql::func_t> plus = a_plus_1();
  term_func_t identity("[69,[[2,[1]],[10,[1]]]]");
  const struct {
    const ql::func_t *func;
    ql::group_map_t groups;
    std::string result;
  } cases[] = {
      {plus.get(), {}, ""},
      {plus.get(), ungrouped("[{\"a\":3},{\"a\":1},{\"a\":2}]"), "-: [4,2,3]"},
      {plus.get(), grouped({{"\"x\"", "[{\"a\":1}]"}, {"1", "[{\"a\":5},{\"a\":0}]"}}), "1: [6,1]; \"x\": [2]"},
      {identity.func.get(), ungrouped("[2,1,2]"), "-: [2,1,2]"},
      // A missing field fails the map; it does not drop the row.
      {plus.get(), ungrouped("[{\"a\":1},{\"b\":1}]"), "8 No attribute `a` in object:\n{\n\t\"b\": 1\n}"},
  };
  for (const auto &c : cases) {
    ql::map_trans_t map{counted_t<const ql::func_t>(c.func)};
    EXPECT_EQ(c.result, outcome(&map, env.get(), c.groups)) << describe(c.groups);
  }
}

TEST(RowTransforms, FilterKeepsPassingRowsInOrderAndDropsEmptiedGroups) {
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  const counted_t<const ql::func_t> above = a_above_1();
  term_func_t yes("[69,[[2,[]],true]]");
  term_func_t bare_error("[69,[[2,[]],[12,[]]]]");
  const std::string missing = "8 No attribute `a` in object:\n{\n\t\"b\": 1\n}";
  const struct {
    const ql::func_t *default_func;
    ql::group_map_t groups;
    std::string result;
  } cases[] = {
      {nullptr, ungrouped("[{\"a\":2},{\"a\":0},{\"a\":5},{\"a\":1},{\"a\":3}]"),
       "-: [{\"a\":2},{\"a\":5},{\"a\":3}]"},
      {nullptr, grouped({{"1", "[{\"a\":0}]"}, {"2", "[{\"a\":7},{\"a\":1}]"}, {"3", "[{\"a\":1}]"}}),
       "2: [{\"a\":7}]"},
      // A row lacking the field: dropped without a default, kept by a default that is true, and the predicate's
      // own error when the default is an error without a message.
      {nullptr, ungrouped("[{\"b\":1},{\"a\":2}]"), "-: [{\"a\":2}]"},
      {yes.func.get(), ungrouped("[{\"b\":1},{\"a\":0}]"), "-: [{\"b\":1}]"},
      {bare_error.func.get(), ungrouped("[{\"a\":2},{\"b\":1}]"), missing},
      // Other errors pass even with a default.
      {yes.func.get(), ungrouped("[5]"), "0 Expected type OBJECT but found NUMBER."},
  };
  for (const auto &c : cases) {
    ql::filter_trans_t filter(above, counted_t<const ql::func_t>(c.default_func));
    EXPECT_EQ(c.result, outcome(&filter, env.get(), c.groups)) << describe(c.groups);
  }
}

TEST(RowTransforms, ConcatMapAppendsEverySequenceInRowOrder) {
  const counted_t<const ql::func_t> xs = test_support::field_of("xs");
  term_func_t the_function("[69,[[2,[1]],[69,[[2,[]],1]]]]");
  const struct {
    const ql::func_t *func;
    // The query's options: a batch of at most two rows makes the long sequences come in several batches.
    std::vector<std::pair<std::string, std::string>> options;
    ql::group_map_t groups;
    std::string result;
  } cases[] = {
      {xs.get(), {}, ungrouped("[{\"xs\":[1,2]},{\"xs\":[]},{\"xs\":[3]}]"), "-: [1,2,3]"},
      {xs.get(),
       {{"max_batch_rows", "2"}},
       ungrouped("[{\"xs\":[1,2,3,4,5]},{\"xs\":[6,7,8]}]"),
       "-: [1,2,3,4,5,6,7,8]"},
      {xs.get(), {}, grouped({{"1", "[{\"xs\":[]}]"}, {"2", "[{\"xs\":[9]}]"}}), "2: [9]"},
      {xs.get(), {}, ungrouped("[{\"xs\":[1]},{\"xs\":null}]"), "8 Cannot convert NULL to SEQUENCE"},
      {xs.get(), {}, ungrouped("[{\"xs\":5}]"), "0 Cannot convert NUMBER to SEQUENCE"},
      {the_function.func.get(), {}, ungrouped("[1]"), "0 Expected type SEQUENCE but found FUNCTION:\n"},
  };
  for (const auto &c : cases) {
    const std::unique_ptr<ql::env_t> env = test_support::env_with_options(c.options);
    ql::concatmap_trans_t concat_map{counted_t<const ql::func_t>(c.func)};
    const std::string result = outcome(&concat_map, env.get(), c.groups);
    EXPECT_EQ(c.result, result.substr(0, c.result.size())) << describe(c.groups);
  }
}

TEST(RowTransforms, DistinctDropsRepeatsOfTheLastKeptValueAcrossCalls) {
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  const struct {
    std::vector<std::string> calls;
    std::vector<std::string> results;
  } cases[] = {
      {{"[1,1,2,1]"}, {"-: [1,2,1]"}},
      {{"[1,2]", "[2,3]"}, {"-: [1,2]", "-: [3]"}},
      // A call that only repeats leaves no group; the shard's calls carry one row each.
      {{"[4]", "[4]", "[4]", "[5]"}, {"-: [4]", "", "", "-: [5]"}},
      {{"[{\"a\":1},{\"a\":1.0},\"x\",\"x\",null,null]"}, {"-: [{\"a\":1},\"x\",null]"}},
  };
  for (const auto &c : cases) {
    ql::distinct_trans_t distinct(false);
    for (size_t i = 0; i < c.calls.size(); ++i) {
      EXPECT_EQ(c.results[i], outcome(&distinct, env.get(), ungrouped(c.calls[i]))) << c.calls[i];
    }
  }
}

TEST(RowTransforms, DistinctByIndexYieldsTheIndexValues) {
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  ql::distinct_trans_t distinct(true);
  const std::vector<datum_t> index_values = {datum_t(1.0), datum_t(1.0), datum_t("b"), datum_t("b")};
  EXPECT_EQ("-: [1,\"b\"]",
            outcome(&distinct, env.get(), ungrouped("[{\"id\":1},{\"id\":2},{\"id\":3},{\"id\":4}]"),
                    test_support::sindex_values(index_values)));
  EXPECT_EQ("", outcome(&distinct, env.get(), ungrouped("[{\"id\":5}]"),
                        test_support::sindex_values({datum_t("b")})));

  // The query side has no index value to give.
  ql::distinct_trans_t eager(true);
  test_support::expect_sanity_failure(
      [&] {
        ql::group_map_t groups = ungrouped("[1]");
        eager.apply(env.get(), &groups, test_support::no_sindex());
      },
      "sindex_val.has()");
}

TEST(RowTransforms, ZipMergesTheRightSideOverTheLeft) {
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  const struct {
    const char *rows;
    std::string result;
  } cases[] = {
      {"[{\"left\":{\"a\":1},\"right\":{\"a\":2,\"b\":3}}]", "-: [{\"a\":2,\"b\":3}]"},
      {"[{\"left\":{\"a\":1}}]", "-: [{\"a\":1}]"},
      {"[{\"left\":{\"a\":1},\"right\":{\"b\":3}},{\"left\":{\"c\":4}}]", "-: [{\"a\":1,\"b\":3},{\"c\":4}]"},
      {"[{\"left\":{\"a\":1}},{\"right\":{\"a\":2}}]", "0 ZIP can only be called on the result of a join."},
      {"[[1,2]]", "0 Expected type OBJECT but found ARRAY."},
  };
  for (const auto &c : cases) {
    ql::zip_trans_t zip;
    EXPECT_EQ(c.result, outcome(&zip, env.get(), ungrouped(c.rows))) << c.rows;
  }
}

// A function at position 7 that fails on every row, with a datum error or with a query error at position 3.
class failing_func_t : public test_support::test_func_t {
 public:
  explicit failing_func_t(bool datum_error) : test_func_t(ql::backtrace_id_t(7)), datum_error_(datum_error) {}

  std::unique_ptr<ql::val_t> call(ql::env_t *, const std::vector<datum_t> &, ql::eval_flags_t) const override {
    if (datum_error_) {
      rfail_datum(base_exc_t::QUERY_LOGIC, "bad datum");
    }
    throw ql::exc_t(base_exc_t::QUERY_LOGIC, "positioned", ql::backtrace_id_t(3));
  }

 private:
  bool datum_error_;
};

// A datum error raised under map, filter or concat-map reaches the client at the function's position, one frame
// below it; a query error that already has a position keeps it.
TEST(RowTransforms, DatumErrorsTakeThePositionOfTheFunction) {
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  typedef std::function<std::unique_ptr<ql::op_t>(counted_t<const ql::func_t>)> make_t;
  const struct {
    const char *name;
    make_t make;
  } transforms[] = {
      {"map", [](counted_t<const ql::func_t> f) { return std::make_unique<ql::map_trans_t>(f); }},
      {"filter",
       [](counted_t<const ql::func_t> f) {
         return std::make_unique<ql::filter_trans_t>(f, counted_t<const ql::func_t>());
       }},
      {"concat-map", [](counted_t<const ql::func_t> f) { return std::make_unique<ql::concatmap_trans_t>(f); }},
  };
  const struct {
    bool datum_error;
    const char *message;
    uint32_t bt;
    uint32_t dummy_frames;
  } errors[] = {{true, "bad datum", 7, 1}, {false, "positioned", 3, 0}};
  for (const auto &t : transforms) {
    for (const auto &error : errors) {
      SCOPED_TRACE(std::string(t.name) + ": " + error.message);
      const std::unique_ptr<ql::op_t> op = t.make(make_counted<failing_func_t>(error.datum_error));
      ql::group_map_t groups = ungrouped("[1]");
      try {
        op->apply(env.get(), &groups, test_support::no_sindex());
        ADD_FAILURE() << "no error";
      } catch (const ql::exc_t &e) {
        EXPECT_EQ(base_exc_t::QUERY_LOGIC, e.get_type());
        EXPECT_STREQ(error.message, e.what());
        EXPECT_EQ(error.bt, e.backtrace().get());
        EXPECT_EQ(error.dummy_frames, e.dummy_frames());
      }
    }
  }
}

}  // namespace row_transforms_test
}  // namespace
