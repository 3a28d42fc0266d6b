// The order of datums: the order of kinds, each kind by content, pseudo-types by name, and a strict weak order over
// a mixed sample (every pair and every triple).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datum/datum.hpp"
#include "query/datum_test_util.hpp"
#include "runtime/thread_pool.hpp"

namespace ql {
namespace {
namespace datum_compare_test {

using test_support::parse_json;
using test_support::stored;

// A sample in ascending order; neighbours in one group compare equal.
std::vector<std::vector<datum_t>> ascending_groups() {
  auto j = [](const char *text) { return parse_json(text); };
  return {
      {datum_t::minval()},
      {j("[]")},
      {j("[1, 2]")},
      {j("[1, 2, 0]")},
      {j("[1, 3]")},
      {j("false")},
      {j("true")},
      {j("null")},
      {j("-1")},
      {j("0"), datum_t(-0.0)},
      {j("2.5")},
      {j("{}")},
      {j(R"({"a": 1})")},
      {j(R"({"a": 1, "b": 0})")},
      {j(R"({"a": 2})")},
      {j(R"({"b": 0})")},
      {datum_t::binary(datum_string_t(std::string("\x00", 1)))},
      {datum_t::binary(datum_string_t(std::string("\x00\x00", 2)))},
      {datum_t::binary(datum_string_t("a"))},
      {j(R"({"$quql_type$": "GEOMETRY", "type": "Point", "coordinates": [0, 0]})")},
      {j(R"({"$quql_type$": "GEOMETRY", "type": "Point", "coordinates": [0, 1]})")},
      {j(R"({"$quql_type$": "TIME", "epoch_time": 0, "timezone": "+00:00"})"),
       j(R"({"$quql_type$": "TIME", "epoch_time": 0, "timezone": "+08:00"})")},
      {j(R"({"$quql_type$": "TIME", "epoch_time": 1.5, "timezone": "-03:00"})")},
      {j("\"\"")},
      {j("\"a\"")},
      {j("\"ab\"")},
      {j("\"abc\"")},
      {j("\"b\"")},
      {j("\"z\"")},
      {datum_t(std::string("\xc3\xa9"))},
      {datum_t::maxval()},
  };
}

TEST(DatumCompareTest, EveryPairOfTheSampleIsOrdered) {
  std::vector<std::vector<datum_t>> groups = ascending_groups();
  // Stored values order as the values in memory do, against either form.
  for (std::vector<datum_t> &group : groups) {
    const size_t in_memory = group.size();
    for (size_t i = 0; i < in_memory; ++i) {
      group.push_back(stored(group[i]));
    }
  }
  for (size_t i = 0; i < groups.size(); ++i) {
    for (size_t j = 0; j < groups.size(); ++j) {
      for (const datum_t &a : groups[i]) {
        for (const datum_t &b : groups[j]) {
          int expected = i < j ? -1 : (i > j ? 1 : 0);
          int c = a.cmp(b);
          EXPECT_EQ(expected, c < 0 ? -1 : (c > 0 ? 1 : 0)) << a.trunc_print() << " vs " << b.trunc_print();
          EXPECT_EQ(i == j, a == b);
          EXPECT_EQ(i < j, a < b);
          EXPECT_EQ(i <= j, a <= b);
          EXPECT_EQ(i > j, a > b);
          EXPECT_EQ(i >= j, a >= b);
          EXPECT_EQ(i != j, a != b);
        }
      }
    }
  }
}

// GEOMETRY, plain objects and other pseudo-types must not form a cycle: a geometry value that compares by content
// below a plain object must still sit with the other pseudo-types.
TEST(DatumCompareTest, OrderIsTransitiveAcrossPseudoTypesAndObjects) {
  std::vector<datum_t> sample;
  for (const auto &group : ascending_groups()) {
    sample.insert(sample.end(), group.begin(), group.end());
  }
  sample.push_back(parse_json(R"({"$": 1})"));
  sample.push_back(parse_json(R"({"z": 1})"));
  sample.push_back(parse_json(R"({"$quql_type$": "GEOMETRY", "type": "Line", "coordinates": []})"));
  for (const datum_t &a : sample) {
    for (const datum_t &b : sample) {
      for (const datum_t &c : sample) {
        if (a < b && b < c) {
          EXPECT_TRUE(a < c) << a.trunc_print() << " < " << b.trunc_print() << " < " << c.trunc_print();
        }
        if (a == b && b == c) {
          EXPECT_TRUE(a == c);
        }
      }
      EXPECT_FALSE(a < b && b < a);
    }
  }
}

TEST(DatumCompareTest, LiteralsAreIncomparable) {
  datum_t literal = parse_json(R"({"$quql_type$": "LITERAL", "value": 1})");
  try {
    (void)(literal < literal);
    ADD_FAILURE() << "literals compared";
  } catch (const datum_exc_t &e) {
    EXPECT_EQ(base_exc_t::QUERY_LOGIC, e.get_type());
    EXPECT_EQ("Incomparable type PTYPE<LITERAL>.", std::string(e.what()));
  }
}

TEST(DatumCompareTest, DeepArraysCompareInsideACoroutine) {
  run_in_thread_pool(
      [] {
        datum_t a = datum_t::empty_array();
        datum_t b = make_array_datum({datum_t(1.0)});
        for (int i = 0; i < 100000; ++i) {
          a = make_array_datum({a});
          b = make_array_datum({b});
        }
        EXPECT_TRUE(a < b);
      },
      1);
}

}  // namespace datum_compare_test
}  // namespace
}  // namespace ql
