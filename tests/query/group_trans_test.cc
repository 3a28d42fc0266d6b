// The grouping transform: keys from one or more functions and the index value, the null group of rows lacking a
// field, multi-valued keys, the limit on groups, and the invariants of its input.

#include "query/group_trans.hpp"

#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "datum/error.hpp"
#include "query/func_test_util.hpp"
#include "query/sanity_check_util.hpp"
#include "query/transform_test_util.hpp"

namespace {
namespace group_trans_test {

using ql::base_exc_t;
using ql::datum_t;
using test_support::describe;
using test_support::ungrouped;

// A grouping by the fields, the index value added when the read gives these index values.
struct grouping_t {
  grouping_t(std::vector<std::string> _fields, bool _multi = false, std::vector<datum_t> _index_values = {})
      : fields(std::move(_fields)), multi(_multi), index_values(std::move(_index_values)) {}

  std::vector<std::string> fields;
  bool multi;
  std::vector<datum_t> index_values;
};

ql::group_wire_func_t wire_of(const grouping_t &g) {
  std::vector<counted_t<const ql::func_t>> funcs;
  for (const std::string &name : g.fields) funcs.push_back(test_support::field_of(name));
  return ql::group_wire_func_t(funcs, !g.index_values.empty(), g.multi);
}

// The map left by grouping the rows, or the error's type and message.
std::string outcome(const grouping_t &g, const std::string &rows, ql::env_t *env) {
  try {
    ql::group_trans_t group(wire_of(g));
    ql::group_map_t groups = ungrouped(rows);
    group.apply(env, &groups, test_support::sindex_values(g.index_values));
    return describe(groups);
  } catch (const ql::base_exc_t &e) {
    return std::to_string(static_cast<int>(e.get_type())) + " " + e.what();
  }
}

TEST(GroupTrans, RowsAreFiledUnderTheKeysOfTheirComponents) {
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  const struct {
    grouping_t grouping;
    const char *rows;
    std::string result;
  } cases[] = {
      {{{"g"}}, "[]", ""},
      {{{"g"}}, "[{\"g\":2,\"i\":1},{\"g\":1,\"i\":2},{\"g\":2,\"i\":3}]",
       "1: [{\"g\":1,\"i\":2}]; 2: [{\"g\":2,\"i\":1},{\"g\":2,\"i\":3}]"},
      // Rows lacking the field form the null group.
      {{{"g"}}, "[{\"i\":1},{\"g\":\"a\"},{\"i\":2}]", "null: [{\"i\":1},{\"i\":2}]; \"a\": [{\"g\":\"a\"}]"},
      // One component is the key itself; two make an array.
      {{{"g"}}, "[{\"g\":[1]}]", "[1]: [{\"g\":[1]}]"},
      {{{"g", "h"}}, "[{\"g\":1,\"h\":2},{\"g\":1}]", "[1,null]: [{\"g\":1}]; [1,2]: [{\"g\":1,\"h\":2}]"},
      // Without multi an array value is one key.
      {{{"g"}}, "[{\"g\":[7,8]}]", "[7,8]: [{\"g\":[7,8]}]"},
      // With multi each element is a key; an empty array is null; a repeated element files the row twice.
      {{{"g"}, true}, "[{\"g\":[7,8]}]", "7: [{\"g\":[7,8]}]; 8: [{\"g\":[7,8]}]"},
      {{{"g"}, true}, "[{\"g\":[]},{\"g\":5}]", "null: [{\"g\":[]}]; 5: [{\"g\":5}]"},
      {{{"g"}, true}, "[{\"g\":[7,7]}]", "7: [{\"g\":[7,7]},{\"g\":[7,7]}]"},
      {{{"g", "h"}, true}, "[{\"g\":[1,2],\"h\":[8,9]}]",
       "[1,8]: [{\"g\":[1,2],\"h\":[8,9]}]; [1,9]: [{\"g\":[1,2],\"h\":[8,9]}]; "
       "[2,8]: [{\"g\":[1,2],\"h\":[8,9]}]; [2,9]: [{\"g\":[1,2],\"h\":[8,9]}]"},
      {{{"g", "h"}, true}, "[{\"g\":[],\"h\":[8,9]}]", "[null,8]: [{\"g\":[],\"h\":[8,9]}]; [null,9]: [{\"g\":[],\"h\":[8,9]}]"},
      // The index value comes last, or is the key alone.
      {{{"g"}, false, {datum_t("x"), datum_t("y")}}, "[{\"g\":1},{\"g\":1}]",
       "[1,\"x\"]: [{\"g\":1}]; [1,\"y\"]: [{\"g\":1}]"},
      {{{}, false, {datum_t(3.0), datum_t(3.0)}}, "[{\"i\":1},{\"i\":2}]", "3: [{\"i\":1},{\"i\":2}]"},
      {{{}, true, {ql::datum_t(std::vector<datum_t>{datum_t(1.0), datum_t(2.0)}, ql::configured_limits_t())}},
       "[{\"i\":1}]", "1: [{\"i\":1}]; 2: [{\"i\":1}]"},
      // Other errors of a grouping function fail the row.
      {{{"g"}}, "[5]", "0 Expected type OBJECT but found NUMBER."},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.result, outcome(c.grouping, c.rows, env.get())) << c.rows;
  }
}

// As many groups as the array size limit are allowed; one more fails the call.
TEST(GroupTrans, TheLimitCountsTheGroupsOfOneCall) {
  const std::unique_ptr<ql::env_t> env = test_support::env_with_options({{"array_limit", "3"}});
  const std::string too_many = "2 Too many groups (> 3).";
  const struct {
    grouping_t grouping;
    const char *rows;
    std::string result;
  } cases[] = {
      {{{"g"}}, "[{\"g\":1},{\"g\":2},{\"g\":3},{\"g\":1}]", "1: [{\"g\":1},{\"g\":1}]; 2: [{\"g\":2}]; 3: [{\"g\":3}]"},
      {{{"g"}}, "[{\"g\":1},{\"g\":2},{\"g\":3},{\"g\":4}]", too_many},
      {{{"g"}, true}, "[{\"g\":[7,8,9]}]", "7: [{\"g\":[7,8,9]}]; 8: [{\"g\":[7,8,9]}]; 9: [{\"g\":[7,8,9]}]"},
      {{{"g"}, true}, "[{\"g\":[6,7,8,9]}]", too_many},
      // A key of more components than the array limit allows.
      {{{"g", "h", "i", "j"}}, "[{\"g\":1}]", "2 Array over size limit `3`."},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.result, outcome(c.grouping, c.rows, env.get())) << c.rows;
  }
  // Every shard call carries one row, so the count starts again each call.
  ql::group_trans_t group(wire_of({{"g"}}));
  for (int i = 0; i < 5; ++i) {
    ql::group_map_t groups = ungrouped("[{\"g\":" + std::to_string(i) + "}]");
    group.apply(env.get(), &groups, test_support::no_sindex());
    EXPECT_EQ(1u, groups.size());
  }
}

// The combinations of a multi key are many more than the groups allowed: the call stops at the limit instead of
// filing a billion of them first.
TEST(GroupTrans, AMultiKeyStopsAtTheLimit) {
  const std::unique_ptr<ql::env_t> env = test_support::env_with_options({{"array_limit", "1000"}});
  std::vector<datum_t> elements;
  for (int i = 0; i < 1000; ++i) elements.push_back(datum_t(static_cast<double>(i)));
  const datum_t thousand(std::move(elements), ql::configured_limits_t::unlimited);
  const counted_t<const ql::func_t> all = test_support::computed([thousand](const datum_t &) { return thousand; });
  ql::group_trans_t group(ql::group_wire_func_t({all, all, all}, false, true));
  ql::group_map_t groups = ungrouped("[{}]");
  try {
    group.apply(env.get(), &groups, test_support::no_sindex());
    ADD_FAILURE() << "no error";
  } catch (const ql::exc_t &e) {
    EXPECT_STREQ("Too many groups (> 1000).", e.what());
  }
}

// A shard groups each row in a call of its own; the groups of all shards, united by key, hold the rows that one
// call over all rows gives, however many shards the rows are spread over.
TEST(GroupTrans, GroupingRowByRowOnShardsMatchesGroupingAllAtOnce) {
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  // Rows whose "g" is a number, an array of numbers (some repeated, some empty) or missing, and whose "h" is 0 or 1.
  std::vector<datum_t> rows;
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int i = 0; i < 200; ++i) {
    std::string row = "{\"id\":" + std::to_string(i) + ",\"h\":" + std::to_string(next(2));
    const uint32_t kind = next(4);
    if (kind == 0) {
      row += ",\"g\":" + std::to_string(next(6));
    } else if (kind < 3) {
      row += ",\"g\":[";
      const uint32_t n = next(4);
      for (uint32_t k = 0; k < n; ++k) row += (k == 0 ? "" : ",") + std::to_string(next(6));
      row += "]";
    }
    rows.push_back(test_support::parse_json(row + "}"));
  }
  // Each group's rows in datum order, since shards deliver them in their own order.
  auto sorted = [](ql::group_map_t groups) {
    for (auto &group : groups) std::sort(group.second.begin(), group.second.end());
    return describe(groups);
  };
  const grouping_t groupings[] = {{{"g"}}, {{"g"}, true}, {{"g", "h"}, true}, {{"h", "g"}}};
  for (const grouping_t &g : groupings) {
    ql::group_trans_t whole(wire_of(g));
    ql::group_map_t expected;
    expected[datum_t()] = rows;
    whole.apply(env.get(), &expected, test_support::no_sindex());
    ASSERT_GT(expected.size(), 3u);
    for (size_t shards : {1, 2, 7, 32}) {
      SCOPED_TRACE(std::to_string(g.fields.size()) + " functions, multi " + std::to_string(g.multi) + ", " +
                   std::to_string(shards) + " shards");
      std::vector<ql::group_map_t> per_shard(shards);
      ql::group_trans_t on_shard(wire_of(g));
      for (size_t i = 0; i < rows.size(); ++i) {
        ql::group_map_t one;
        one[datum_t()].push_back(rows[i]);
        on_shard.apply(env.get(), &one, test_support::no_sindex());
        for (auto &group : one) {
          std::vector<datum_t> &into = per_shard[i % shards][group.first];
          into.insert(into.end(), group.second.begin(), group.second.end());
        }
      }
      ql::group_map_t united;
      for (const ql::group_map_t &shard : per_shard) {
        for (const auto &group : shard) {
          std::vector<datum_t> &into = united[group.first];
          into.insert(into.end(), group.second.begin(), group.second.end());
        }
      }
      EXPECT_EQ(sorted(expected), sorted(united));
    }
  }
}

TEST(GroupTrans, TheLimitErrorCarriesTheGroupingsPosition) {
  const std::unique_ptr<ql::env_t> env = test_support::env_with_options({{"array_limit", "1"}});
  ql::group_trans_t group(wire_of({{"g"}}));
  ql::group_map_t groups = ungrouped("[{\"g\":1},{\"g\":2}]");
  try {
    group.apply(env.get(), &groups, test_support::no_sindex());
    ADD_FAILURE() << "no error";
  } catch (const ql::exc_t &e) {
    EXPECT_EQ(base_exc_t::RESOURCE_LIMIT, e.get_type());
    EXPECT_STREQ("Too many groups (> 1).", e.what());
    EXPECT_EQ(ql::backtrace_id_t::empty().get(), e.backtrace().get());
  }
}

// A function at position 9 that raises a datum error of that type on every row.
class datum_error_func_t : public test_support::test_func_t {
 public:
  explicit datum_error_func_t(base_exc_t::type_t type) : test_func_t(ql::backtrace_id_t(9)), type_(type) {}

  std::unique_ptr<ql::val_t> call(ql::env_t *, const std::vector<datum_t> &, ql::eval_flags_t) const override {
    rfail_datum(type_, "from the grouping");
  }

 private:
  base_exc_t::type_t type_;
};

TEST(GroupTrans, DatumErrorsOfAGroupingFunction) {
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  // A missing value makes the null group.
  ql::group_trans_t missing(ql::group_wire_func_t(
      {make_counted<datum_error_func_t>(base_exc_t::NON_EXISTENCE), test_support::field_of("g")}, false, false));
  ql::group_map_t groups = ungrouped("[{\"g\":1}]");
  missing.apply(env.get(), &groups, test_support::no_sindex());
  EXPECT_EQ("[null,1]: [{\"g\":1}]", describe(groups));

  // Any other is raised at the function's position, one frame below it.
  ql::group_trans_t failing(
      ql::group_wire_func_t({make_counted<datum_error_func_t>(base_exc_t::QUERY_LOGIC)}, false, false));
  groups = ungrouped("[{\"g\":1}]");
  try {
    failing.apply(env.get(), &groups, test_support::no_sindex());
    ADD_FAILURE() << "no error";
  } catch (const ql::exc_t &e) {
    EXPECT_EQ(base_exc_t::QUERY_LOGIC, e.get_type());
    EXPECT_STREQ("from the grouping", e.what());
    EXPECT_EQ(9u, e.backtrace().get());
    EXPECT_EQ(1u, e.dummy_frames());
  }
}

TEST(GroupTrans, BrokenInvariantsFailTheQuery) {
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  test_support::expect_sanity_failure([] { ql::group_trans_t group(ql::group_wire_func_t({}, false, false)); },
                                      "(funcs.size() + append_index) != 0");
  test_support::expect_sanity_failure(
      [&] {
        ql::group_trans_t group(wire_of({{"g"}}));
        ql::group_map_t groups = test_support::grouped({{"1", "[{\"g\":1}]"}});
        group.apply(env.get(), &groups, test_support::no_sindex());
      },
      "groups->size() == 1 && !groups->begin()->first.has()");
  test_support::expect_sanity_failure(
      [&] {
        ql::group_trans_t group(ql::group_wire_func_t({}, true, false));
        ql::group_map_t groups = ungrouped("[{\"g\":1}]");
        group.apply(env.get(), &groups, test_support::no_sindex());
      },
      "sindex_val.has()");
}

}  // namespace group_trans_test
}  // namespace
