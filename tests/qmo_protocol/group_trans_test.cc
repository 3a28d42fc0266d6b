// The grouping transform: keys from one or more functions and the index value, the null group of rows lacking a
// field, multi-valued keys, the limit on groups, and the invariants of its input.

#include "qmo_protocol/group_trans.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qmo_protocol/error.hpp"
#include "qmo_protocol/func_test_util.hpp"
#include "qmo_protocol/sanity_check_util.hpp"
#include "qmo_protocol/transform_test_util.hpp"

namespace {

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

}  // namespace
