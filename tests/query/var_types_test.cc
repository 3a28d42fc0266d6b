// Variable visibility, scopes and captures: the implicit-variable rules, the texts, and the wire form of scopes.

#include "query/var_types.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/archive/test_streams.hpp"
#include "base/containers/printf_buffer.hpp"
#include "datum/serialize_datum.hpp"
#include "query/sanity_check_util.hpp"

namespace ql {
namespace {
namespace var_types_test {

using archive_test::failing_read_stream_t;
using archive_test::le64;
using archive_test::message_bytes;
using archive_test::scripted_read_stream_t;
using test_support::expect_sanity_failure;

// Builds visibilities and scopes through with_func_arg_name_list and with_func_arg_list and
// compares their printed text, or a scope's serialized bytes, with the expected ones. The text
// shows the implicit state, the ids and, for a scope, the values together, so one string
// comparison covers them all. Several tests start from scope_with_implicit(), which builds a new
// scope on each call and so shares no state between them. Broken preconditions are matched by the
// text of the failed condition, so rewording such a condition in the checked code means changing
// it here too.
std::string debug_text(const var_visibility_t &v) {
  printf_buffer_t buf;
  debug_print(&buf, v);
  return buf.c_str();
}

// The expected bytes of a scope are composed with this, so the wire tests pin the layout around
// the values and not the encoding of a datum itself.
std::string datum_bytes(const datum_t &d) {
  write_message_t wm;
  datum_serialize(&wm, d, datum_serialization_check_t::REUSE_BUFFERS);
  return message_bytes(wm);
}

std::string scope_bytes(const var_scope_t &scope) {
  write_message_t wm;
  serialize<cluster_version_t::CLUSTER>(&wm, scope);
  return message_bytes(wm);
}

const datum_t five(5.0);
const datum_t six(6.0);

// A scope inside a call of a one-parameter function (variable 0) with the argument 5.
var_scope_t scope_with_implicit() { return var_scope_t().with_func_arg_list({0}, {five}); }

TEST(VarTypesTest, OnlyOneNonNegativeParameterMakesTheImplicitVariable) {
  struct case_t {
    std::vector<var_id_t> params;
    bool emits;
  };
  // Both conditions are tested at their edges: 0 still counts as non-negative, and {1, 2} fails by
  // its count although both ids are non-negative.
  const case_t cases[] = {{{}, false}, {{0}, true}, {{7}, true}, {{-1}, false}, {{-21}, false}, {{1, 2}, false}};
  for (const case_t &c : cases) {
    EXPECT_EQ(c.emits, function_emits_implicit_variable(c.params)) << ::testing::PrintToString(c.params);
  }
}

TEST(VarTypesTest, VisibilityGrowsWithEachFunction) {
  const var_visibility_t none;
  EXPECT_EQ("var_visibility{implicit_depth=0, visibles=#{}}", debug_text(none));
  EXPECT_FALSE(none.implicit_is_accessible());

  // The call returns a new visibility and leaves its receiver alone, so `one` can be the start of
  // both chains below.
  const var_visibility_t one = none.with_func_arg_name_list({3});
  EXPECT_TRUE(one.contains_var(3));
  EXPECT_FALSE(one.contains_var(4));
  EXPECT_TRUE(one.implicit_is_accessible());

  // A two-parameter and a negative-parameter function add their variables and leave the depth.
  const var_visibility_t flat = one.with_func_arg_name_list({1, 2}).with_func_arg_name_list({-22});
  // The depth stays 1 from the function of variable 3, and the ids come in signed order, so -22
  // stands before 1.
  EXPECT_EQ("var_visibility{implicit_depth=1, visibles=#{\nvar_-22, \nvar_1, \nvar_2, \nvar_3}}", debug_text(flat));
  EXPECT_TRUE(flat.implicit_is_accessible());

  // Nested one-parameter functions make the implicit variable ambiguous.
  const var_visibility_t nested = one.with_func_arg_name_list({4});
  // Variable 3 brought the depth to 1 and variable 4 brings it to 2. The implicit variable is
  // accessible at exactly 1, not at 0 and not at 2, while both named variables stay visible.
  EXPECT_EQ(2u, nested.implicit_depth());
  EXPECT_FALSE(nested.implicit_is_accessible());
  EXPECT_TRUE(nested.contains_var(3) && nested.contains_var(4));
}

TEST(VarTypesTest, ScopeOfACall) {
  struct case_t {
    const char *what;
    var_scope_t outer;
    std::vector<var_id_t> params;
    std::vector<datum_t> args;
    const char *text;
  };
  const case_t cases[] = {
      {"one parameter binds the implicit variable", var_scope_t(), {0}, {five}, "[implicit: 5, 0: 5]"},
      {"a nested one-parameter call drops it", scope_with_implicit(), {1}, {six}, "[(multiple implicits), 0: 5, 1: 6]"},
      {"a negative parameter does not bind it", var_scope_t(), {-1}, {five}, "[(no implicit), -1: 5]"},
      {"two parameters leave it as it was",
       scope_with_implicit(),
       {7, 8},
       {six, datum_t("a")},
       "[implicit: 5, 0: 5, 7: 6, 8: \"a\"]"},
      {"no parameters change nothing", scope_with_implicit(), {}, {}, "[implicit: 5, 0: 5]"},
      {"an id already bound keeps its earlier value",
       scope_with_implicit(),
       {0, 9},
       {six, six},
       "[implicit: 5, 0: 5, 9: 6]"},
  };
  for (const case_t &c : cases) {
    // In the case of the bound id, {0, 9} has two parameters, so the depth stays 1; 0 keeps its 5
    // although the call passes 6, and only 9 is added.
    const var_scope_t inner = c.outer.with_func_arg_list(c.params, c.args);
    EXPECT_EQ(c.text, inner.print()) << c.what;
  }

  const var_scope_t nested = scope_with_implicit().with_func_arg_list({1}, {six});
  EXPECT_EQ(2u, nested.implicit_depth());
  EXPECT_EQ(six, nested.lookup_var(1));
  // The size counts the variables 0 and 1; the implicit value is no entry of its own.
  EXPECT_EQ(2u, nested.size());
  expect_sanity_failure([&] { nested.lookup_implicit(); }, "implicit_depth == 1 && maybe_implicit.has()");
  expect_sanity_failure([&] { nested.lookup_var(2); }, "it != vars.end()");
  EXPECT_EQ(five, scope_with_implicit().lookup_implicit());
}

TEST(VarTypesTest, BrokenCallsAreSanityFailures) {
  expect_sanity_failure(
      [] {
        var_scope_t().with_func_arg_list({1, 2}, {five});
      },
      "arg_names.size() == arg_values.size()");
  // The counts agree here, so the check of each value is reached, and it fails on the unset second
  // one.
  expect_sanity_failure([] { var_scope_t().with_func_arg_list({1, 2}, {five, datum_t()}); }, "arg_values[i].has()");
}

TEST(VarTypesTest, ScopeFilteredByCaptures) {
  // Two parameters leave the depth at 1, so the scope holds 0, 4 and 5 and still has its implicit
  // value 5 to capture or leave out.
  const var_scope_t scope = scope_with_implicit().with_func_arg_list({4, 5}, {six, datum_t("x")});
  struct case_t {
    std::set<var_id_t> vars;
    bool implicit;
    const char *text;
  };
  const case_t cases[] = {
      {{}, false, "[implicit: (not stored)]"},
      {{}, true, "[implicit: 5]"},
      {{0, 5}, false, "[implicit: (not stored), 0: 5, 5: \"x\"]"},
      {{4}, true, "[implicit: 5, 4: 6]"},
  };
  // Leaving the implicit value out does not reset the depth: the text says "(not stored)", which
  // differs from the "(no implicit)" of a scope at depth 0.
  for (const case_t &c : cases) {
    var_captures_t captures;
    captures.captured_vars = c.vars;
    captures.captures_implicit = c.implicit;
    EXPECT_EQ(c.text, scope.filtered_by_captures(captures).print());
  }

  // No captures keep the depth whatever it is.
  const var_scope_t deep = scope.with_func_arg_list({9}, {five});
  EXPECT_EQ("[(multiple implicits)]", deep.filtered_by_captures(var_captures_t()).print());

  // The scope has no variable 3. A captured id that is absent fails the check and is not skipped.
  var_captures_t missing;
  missing.captured_vars = {3};
  expect_sanity_failure([&] { scope.filtered_by_captures(missing); }, "vars_it != vars.end()");
  var_captures_t ambiguous;
  ambiguous.captures_implicit = true;
  // Capturing the implicit variable needs a depth of exactly 1: the nested scope fails with 2, the
  // empty one with 0.
  expect_sanity_failure([&] { deep.filtered_by_captures(ambiguous); }, "implicit_depth == 1");
  expect_sanity_failure([&] { var_scope_t().filtered_by_captures(ambiguous); }, "implicit_depth == 1");
}

TEST(VarTypesTest, VisibilityOfAScope) {
  // Two parameters again keep the depth at 1, and the visibility takes over the ids without their
  // values.
  const var_scope_t scope = scope_with_implicit().with_func_arg_list({-3, 2}, {six, six});
  EXPECT_EQ("var_visibility{implicit_depth=1, visibles=#{\nvar_-3, \nvar_0, \nvar_2}}",
            debug_text(scope.compute_visibility()));
  EXPECT_EQ("var_visibility{implicit_depth=0, visibles=#{}}", debug_text(var_scope_t().compute_visibility()));
}

// The layout is the count of variables, each id in eight bytes followed by its value, and the
// depth in four bytes, lowest first. Only at depth 1 does a presence byte follow, and the implicit
// value after it if that byte is 1.
TEST(VarTypesTest, WireForm) {
  // The length is given because a string built from the bare literal would end at its first zero
  // byte.
  const std::string depth0("\x00\x00\x00\x00", 4);
  const std::string depth1("\x01\x00\x00\x00", 4);
  const std::string depth2("\x02\x00\x00\x00", 4);
  struct case_t {
    const char *what;
    var_scope_t scope;
    std::string bytes;
  };
  const case_t cases[] = {
      {"empty", var_scope_t(), std::string(1, '\0') + depth0},
      {"depth 1 with the value", var_scope_t().with_func_arg_list({0}, {five}),
       "\x01" + le64(0) + datum_bytes(five) + depth1 + "\x01" + datum_bytes(five)},
      {"depth 1 without a value", scope_with_implicit().filtered_by_captures(var_captures_t()),
       std::string(1, '\0') + depth1 + std::string(1, '\0')},
      {"depth 2 has no presence byte", scope_with_implicit().with_func_arg_list({1}, {six}),
       "\x02" + le64(0) + datum_bytes(five) + le64(1) + datum_bytes(six) + depth2},
      {"negative ids in id order", var_scope_t().with_func_arg_list({3, -1}, {datum_t("a"), six}),
       "\x02" + le64(static_cast<uint64_t>(-1)) + datum_bytes(six) + le64(3) + datum_bytes(datum_t("a")) + depth0},
  };
  for (const case_t &c : cases) {
    EXPECT_EQ(c.bytes, scope_bytes(c.scope)) << c.what;
    // The target starts at depth 2 with the variables 0 and 12, so anything the read failed to
    // replace would show in the text below.
    var_scope_t back = scope_with_implicit().with_func_arg_list({12}, {six});
    scripted_read_stream_t stream({c.bytes});
    // The bytes were written in the CLUSTER form and are read as v1_14, so this holds only while
    // the two versions share one form.
    ASSERT_EQ(archive_result_t::SUCCESS, deserialize<cluster_version_t::v1_14>(&stream, &back)) << c.what;
    // Whatever follows a scope in a message starts right after it, so the read must take exactly
    // its bytes.
    EXPECT_EQ(c.bytes.size(), stream.consumed()) << c.what;
    EXPECT_EQ(c.scope.print(), back.print()) << c.what;
    EXPECT_EQ(c.bytes, scope_bytes(back)) << c.what;
  }
}

TEST(VarTypesTest, ARepeatedIdOnTheWireKeepsItsFirstValue) {
  // The count says 2, but both entries have id 3, so one variable remains, with "a". The four zero
  // bytes are depth 0, after which no presence byte is due.
  const std::string bytes =
      "\x02" + le64(3) + datum_bytes(datum_t("a")) + le64(3) + datum_bytes(datum_t("b")) + std::string(4, '\0');
  var_scope_t scope;
  scripted_read_stream_t stream({bytes});
  ASSERT_EQ(archive_result_t::SUCCESS, deserialize<cluster_version_t::CLUSTER>(&stream, &scope));
  EXPECT_EQ("[(no implicit), 3: \"a\"]", scope.print());
}

// Whatever fails, the scope read into keeps what it held.
TEST(VarTypesTest, AFailedReadLeavesTheTargetUnchanged) {
  const std::string entry = le64(4) + datum_bytes(six);
  const std::string depth1("\x01\x00\x00\x00", 4);
  struct case_t {
    const char *what;
    std::string bytes;
    bool stream_fails;
    archive_result_t result;
  };
  // The cases cut or spoil the input at successive fields. In the 32-bit case the count has seven
  // bits per byte: four bytes add nothing and 0x10 shifted by 28 gives 2^32, one more than 32 bits
  // hold.
  const case_t cases[] = {
      {"nothing", "", false, archive_result_t::SOCK_EOF},
      {"a count beyond 32 bits", "\x80\x80\x80\x80\x10", false, archive_result_t::RANGE_ERROR},
      {"a count of more than 64 bits", std::string(10, '\xff') + "\x01", false, archive_result_t::RANGE_ERROR},
      {"an id cut short", "\x01" + le64(4).substr(0, 3), false, archive_result_t::SOCK_EOF},
      {"a missing value", "\x01" + le64(4), false, archive_result_t::SOCK_EOF},
      {"a missing second entry", "\x02" + entry, false, archive_result_t::SOCK_EOF},
      {"the depth cut short", "\x01" + entry + "\x01\x00", false, archive_result_t::SOCK_EOF},
      {"no presence byte at depth 1", "\x01" + entry + depth1, false, archive_result_t::SOCK_EOF},
      {"a presence byte of 2", "\x01" + entry + depth1 + "\x02", false, archive_result_t::RANGE_ERROR},
      {"a missing implicit value", "\x01" + entry + depth1 + "\x01", false, archive_result_t::SOCK_EOF},
      // Only set values are written; an empty one would reach a variable's evaluation.
      {"an empty value", "\x01" + le64(4) + datum_bytes(datum_t()) + std::string(4, '\0'), false,
       archive_result_t::RANGE_ERROR},
      {"an empty implicit value", std::string(1, '\0') + depth1 + "\x01" + datum_bytes(datum_t()), false,
       archive_result_t::RANGE_ERROR},
      {"a stream that fails in an id", "\x01" + le64(4).substr(0, 5), true, archive_result_t::SOCK_ERROR},
      {"a stream that fails in the depth", "\x01" + entry + "\x01", true, archive_result_t::SOCK_ERROR},
  };
  // The depth must be 1 here, as two parameters leave it, or the lookup_implicit() call after each
  // read would itself fail its check.
  const var_scope_t before = scope_with_implicit().with_func_arg_list({7, 8}, {six, datum_t("kept")});
  for (const case_t &c : cases) {
    var_scope_t target = before;
    archive_result_t res;
    // Both kinds of stream run short of bytes, but a failing one must come back as SOCK_ERROR and
    // not be reported as an early end.
    if (c.stream_fails) {
      failing_read_stream_t stream(c.bytes);
      res = deserialize<cluster_version_t::CLUSTER>(&stream, &target);
    } else {
      scripted_read_stream_t stream({c.bytes});
      res = deserialize<cluster_version_t::CLUSTER>(&stream, &target);
    }
    EXPECT_EQ(c.result, res) << c.what;
    EXPECT_EQ(before.print(), target.print()) << c.what;
    EXPECT_EQ(five, target.lookup_implicit()) << c.what;
  }
}

}  // namespace var_types_test
}  // namespace
}  // namespace ql
