// Orderings of rows: field names and functions, ascending or descending, ties broken by later orderings, missing
// keys first; the refusals of r.args and of non-deterministic key functions.

#include "query/order_util.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "query/datum_test_util.hpp"
#include "query/eval_test_util.hpp"
#include "query/table_test_util.hpp"
#include "query/term_test_util.hpp"
#include "query/val.hpp"

namespace ql {
namespace {
namespace order_util_test {

using test_support::parse_json;
using test_support::to_json;

// An ordering argument as the client wrote it in an order_by (41): a bare field name, or one wrapped in asc (73) or
// desc (74).
struct ordering_t {
  // The term is set as the second argument of the order_by, after an empty array ([2, []]) that
  // stands for the sequence. A bare "a" thus gives [1, [41, [[2, []], "a"]]].
  explicit ordering_t(const std::string &term_json)
      : storage(test_support::make_query("[1, [41, [[2, []], " + term_json + "]]]")) {
    // Both queries built in this file are preprocessed before their root term is read.
    storage->preprocess();
  }
  // Argument 0 is the empty array, so the ordering is argument 1.
  raw_term_t term() const { return storage->root_term().arg(1); }

  // Kept for as long as the ordering, since term() reads from it on each call.
  std::unique_ptr<json_term_storage_t> storage;
};

// The values below carry id 2, so an error that reports id 9 can only have been placed at this
// target.
const bt_rcheckable_t target(backtrace_id_t(9));

// The key function reads the field as the field getter does (a missing field is a NON_EXISTENCE error).
comparison_t by_field(const ordering_t &ordering, const char *field) {
  // The lambda takes its own copy of the name, so the key function does not depend on how long the
  // caller's pointer stays valid.
  const std::string name = field;
  counted_t<const func_t> getter = make_counted<test_support::row_func_t>(
      [name](datum_t row) { return row.get_field(name.c_str()); }, deterministic_t::always);
  return comparison_from_term(&target, ordering.term(), val_t(getter, backtrace_id_t(2)));
}

// Sorts the parsed rows with the comparison as the less-than and gives them back as JSON text. The
// sort is stable, so rows that the orderings leave tied stay in the order they were written.
std::string sorted(lt_cmp_t cmp, const std::string &rows_json) {
  const std::unique_ptr<env_t> env = test_support::minimal_env();
  const datum_t rows = parse_json(rows_json);
  std::vector<datum_t> items;
  for (size_t i = 0; i < rows.arr_size(); ++i) {
    items.push_back(rows.get(i));
  }
  std::stable_sort(items.begin(), items.end(),
                   [&](const datum_t &l, const datum_t &r) { return cmp(env.get(), nullptr, l, r); });
  return to_json(make_array_datum(std::move(items)));
}

TEST(OrderUtilTest, RowsAreOrderedByTheirKeysWithMissingKeysFirst) {
  const ordering_t bare("\"a\""), asc("[73, [\"a\"]]"), desc("[74, [\"a\"]]");
  const std::string rows = R"([{"a": 2}, {"b": 1}, {"a": 1}])";
  // The row without "a" counts as less than any row with one. Ascending puts it first and
  // descending puts it last, so the third result is the exact reverse of the other two.
  struct case_t {
    const ordering_t *ordering;
    sort_direction_t direction;
    std::string expected;
  };
  const std::vector<case_t> cases = {
      {&bare, sort_direction_t::ASC, R"([{"b":1},{"a":1},{"a":2}])"},
      {&asc, sort_direction_t::ASC, R"([{"b":1},{"a":1},{"a":2}])"},
      {&desc, sort_direction_t::DESC, R"([{"a":2},{"a":1},{"b":1}])"},
  };
  for (const case_t &c : cases) {
    // Built anew for each case, because it is moved into the comparison that sorts.
    comparison_t comparison = by_field(*c.ordering, "a");
    EXPECT_EQ(c.direction, comparison.first);
    std::vector<comparison_t> comparisons;
    comparisons.push_back(std::move(comparison));
    EXPECT_EQ(c.expected, sorted(lt_cmp_t(std::move(comparisons)), rows));
  }
}

// The two rows with a = 1 tie on the first ordering, and the descending second one puts b = 2
// before b = 1. The row with a = 2 comes last although its b is the largest, as "b" is consulted
// only on a tie.
TEST(OrderUtilTest, LaterOrderingsBreakTies) {
  const ordering_t asc("[73, [\"a\"]]"), desc("[74, [\"b\"]]");
  std::vector<comparison_t> comparisons;
  comparisons.push_back(by_field(asc, "a"));
  comparisons.push_back(by_field(desc, "b"));
  const lt_cmp_t cmp(std::move(comparisons));
  EXPECT_EQ(R"([{"a":1,"b":2},{"a":1,"b":1},{"a":2,"b":3}])",
            sorted(cmp, R"([{"a": 2, "b": 3}, {"a": 1, "b": 1}, {"a": 1, "b": 2}])"));
  const std::unique_ptr<env_t> env = test_support::minimal_env();
  const datum_t same = parse_json(R"({"a": 1, "b": 1})");
  // Rows equal under both orderings are not less than each other, which std::stable_sort requires
  // of its comparison.
  EXPECT_FALSE(cmp(env.get(), nullptr, same, same));
}

TEST(OrderUtilTest, OnlyMissingKeysAreForgiven) {
  const ordering_t asc("[73, [\"a\"]]");
  std::vector<comparison_t> comparisons;
  comparisons.push_back(by_field(asc, "a"));
  const lt_cmp_t cmp(std::move(comparisons));
  const std::unique_ptr<env_t> env = test_support::minimal_env();
  // The field of null is missing, as a missing field is.
  EXPECT_TRUE(cmp(env.get(), nullptr, datum_t::null(), parse_json(R"({"a": 1})")));
  // Asked the other way round as well, so that null is shown to be strictly less and not merely
  // different.
  EXPECT_FALSE(cmp(env.get(), nullptr, parse_json(R"({"a": 1})"), datum_t::null()));
  // A number has no fields at all, so the getter fails with a type error instead of a missing
  // field, and that error must come out of the comparison rather than sort the row first.
  test_support::expect_query_error([&] { cmp(env.get(), nullptr, datum_t(5.0), parse_json(R"({"a": 1})")); },
                                   base_exc_t::QUERY_LOGIC, "Expected type OBJECT but found NUMBER.");
}

// Each case builds a comparison without comparing any rows, so the refusal has to come from the
// building itself. The lambdas capture the locals by reference and run before the test returns.
TEST(OrderUtilTest, OrderingsThatCannotBeUsedAreRefusedAtTheTarget) {
  const ordering_t args("[154, [[2, [\"a\"]]]]"), asc("[73, [\"a\"]]");
  const auto random_key = test_support::merging(datum_t::empty_object(), deterministic_t::no);
  struct case_t {
    const char *name;
    std::function<void()> build;
    std::string message;
  };
  const std::vector<case_t> cases = {
      {"r.args", [&] { comparison_from_term(&target, args.term(), val_t(datum_t("a"), backtrace_id_t(2))); },
       "r.args is not supported in an order_by or union command yet."},
      {"non-deterministic",
       [&] {
         // The same term is accepted further down with a key function that differs only in its
         // deterministic_t value, so that value alone causes this refusal.
         comparison_from_term(&target, asc.term(), val_t(counted_t<const func_t>(random_key), backtrace_id_t(2)));
       },
       "Sorting by a non-deterministic function is not supported."},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.build();
      ADD_FAILURE() << "no error raised";
    } catch (const exc_t &e) {
      EXPECT_EQ(base_exc_t::QUERY_LOGIC, e.get_type());
      EXPECT_EQ(c.message, e.what());
      EXPECT_EQ(9u, e.backtrace().get());
    }
  }
  // A function that is deterministic on one server is accepted.
  const auto geo_key = test_support::merging(datum_t::empty_object(), deterministic_t::one_server);
  EXPECT_EQ(
      sort_direction_t::ASC,
      comparison_from_term(&target, asc.term(), val_t(counted_t<const func_t>(geo_key), backtrace_id_t(2))).first);
}

// Values are matched to the terms of the array by position. Both values hold the same key
// function, so the directions must come from the terms: DESC from [74, ["a"]], then ASC from the
// bare "b".
TEST(OrderUtilTest, OrderingsOfATermsArgumentsTakeTheirValuesInOrder) {
  // The interleave option of a union (44).
  const std::unique_ptr<json_term_storage_t> storage =
      test_support::make_query(R"([1, [44, [[2, []]], {"interleave": [2, [[74, ["a"]], "b"]]}]])");
  storage->preprocess();
  // The query above always carries this option, so the result is dereferenced without a check.
  const raw_term_t interleave = *storage->root_term().optarg("interleave");
  std::vector<std::unique_ptr<val_t>> values;
  const counted_t<const func_t> key = test_support::merging(datum_t::empty_object(), deterministic_t::always);
  values.push_back(std::make_unique<val_t>(key, backtrace_id_t(2)));
  values.push_back(std::make_unique<val_t>(key, backtrace_id_t(2)));
  const std::vector<comparison_t> comparisons = comparisons_from_term_args(&target, interleave, std::move(values));
  ASSERT_EQ(2u, comparisons.size());
  EXPECT_EQ(sort_direction_t::DESC, comparisons[0].first);
  EXPECT_EQ(sort_direction_t::ASC, comparisons[1].first);
  // One term and its value give a list of one comparison, the same type the array form returns.
  EXPECT_EQ(
      1u,
      comparisons_from_single_term(&target, interleave.arg(0), std::make_unique<val_t>(key, backtrace_id_t(2))).size());
}

}  // namespace order_util_test
}  // namespace
}  // namespace ql
