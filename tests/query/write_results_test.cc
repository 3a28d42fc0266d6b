// Write results: the change pairs, the result object of a successful and of a failed row write, and the checks of
// a new row value.

#include "query/write_results.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "query/datum_test_util.hpp"
#include "query/func.hpp"
#include "query/func_test_util.hpp"
#include "query/sanity_check_util.hpp"
#include "query/val.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace write_results_test {

using ql::base_exc_t;
using ql::datum_t;
using test_support::expect_query_error;
using test_support::parse_json;
using test_support::to_json;

const datum_string_t id("id");

datum_t json(const std::string &text) { return parse_json(text); }

// The error messages quote rows in this printed form, so the expected texts are built with it
// instead of being spelled out.
std::string printed(const std::string &text) { return json(text).print(quql_version_t::LATEST); }

// The key is built from the printed primary form of a JSON value, so "1" gives the key of a row
// whose id is the number 1.
store_key_t key_of(const std::string &value) { return store_key_t(json(value).print_primary()); }

TEST(WriteResultsTest, ChangePairs) {
  // The pair comes wrapped in an array of one element, and an absent row is written as null, not
  // left out.
  EXPECT_EQ(R"([{"new_val":{"id":1,"z":2},"old_val":null}])",
            to_json(make_replacement_pair(datum_t::null(), json(R"({"id":1,"z":2})"))));
  // The longer form adds the error and the value that was attempted. That value need not be a row:
  // here it is the number 5.
  EXPECT_EQ(R"([{"error":"bad","fake_new_val":5,"new_val":{"id":1},"old_val":{"id":1}}])",
            to_json(make_replacement_pair(json(R"({"id":1})"), json(R"({"id":1})"), datum_t(5.0), "bad")));
}

TEST(WriteResultsTest, ResultOfASuccessfulWrite) {
  struct case_t {
    const char *old_row;
    const char *new_row;
    return_changes_t mode;
    const char *result;
    bool changed;
  };
  // The two rows choose the counter: null to null is skipped, null to a row inserted, a row to
  // null deleted, and two rows are replaced or unchanged depending on whether they are equal. The
  // mode shapes only `changes`: NO leaves the field out, YES lists the pair only if something
  // changed and otherwise gives an empty array, and ALWAYS lists the pair even for unchanged and
  // skipped writes.
  const case_t cases[] = {
      {"null", "null", return_changes_t::NO, R"({"skipped":1})", false},
      {"null", R"({"id":1})", return_changes_t::NO, R"({"inserted":1})", true},
      {R"({"id":1})", "null", return_changes_t::NO, R"({"deleted":1})", true},
      {R"({"id":1,"z":1})", R"({"id":1,"z":2})", return_changes_t::NO, R"({"replaced":1})", true},
      {R"({"id":1})", R"({"id":1})", return_changes_t::NO, R"({"unchanged":1})", false},
      {R"({"id":1})", R"({"id":1})", return_changes_t::YES, R"({"changes":[],"unchanged":1})", false},
      {R"({"id":1})", R"({"id":1})", return_changes_t::ALWAYS,
       R"({"changes":[{"new_val":{"id":1},"old_val":{"id":1}}],"unchanged":1})", false},
      {"null", "null", return_changes_t::YES, R"({"changes":[],"skipped":1})", false},
      {"null", "null", return_changes_t::ALWAYS, R"({"changes":[{"new_val":null,"old_val":null}],"skipped":1})", false},
      {"null", R"({"id":1})", return_changes_t::YES,
       R"({"changes":[{"new_val":{"id":1},"old_val":null}],"inserted":1})", true},
      {R"({"id":1})", "null", return_changes_t::ALWAYS,
       R"({"changes":[{"new_val":null,"old_val":{"id":1}}],"deleted":1})", true},
      {R"({"id":1,"z":1})", R"({"id":1,"z":2})", return_changes_t::YES,
       R"({"changes":[{"new_val":{"id":1,"z":2},"old_val":{"id":1,"z":1}}],"replaced":1})", true},
  };
  for (const case_t &c : cases) {
    // Starting from the opposite of the expected value makes the test fail if the call leaves the
    // flag unset.
    bool changed = !c.changed;
    const datum_t result = replacement_stats(id, json(c.old_row), json(c.new_row), c.mode, &changed);
    EXPECT_EQ(c.result, to_json(result)) << c.old_row << " -> " << c.new_row;
    EXPECT_EQ(c.changed, changed) << c.old_row << " -> " << c.new_row;
  }
}

// The same pair of rows given to validate_replacement_row is an ordinary query error, as
// ChecksOfANewRow shows. Here a key change is a broken precondition, so callers must have refused
// such a row before they ask for its stats.
TEST(WriteResultsTest, AReplacementThatChangesTheKeyIsASanityFailure) {
  bool changed;
  test_support::expect_sanity_failure(
      [&] { replacement_stats(id, json(R"({"id":1})"), json(R"({"id":2})"), return_changes_t::NO, &changed); },
      "old_row.get_field(primary_key_name) == new_row.get_field(primary_key_name)");
}

TEST(WriteResultsTest, RowsThatNoWriteMakesStopTheProcess) {
  // The rows are datums, not JSON text, because a datum with no value at all, unlike null, cannot
  // be written as JSON.
  struct case_t {
    datum_t old_row;
    datum_t new_row;
    const char *report;
  };
  // The second and third cases have the same input. They look for two parts of one report, the
  // failed condition and the message that goes with it.
  const case_t cases[] = {
      {datum_t(), datum_t::null(), "Guarantee failed: [old_row.has()]"},
      {datum_t(5.0), datum_t::null(), "Guarantee failed: [old_row.get_type() == datum_t::R_NULL || "},
      {datum_t(5.0), datum_t::null(), "old_row is invalid"},
      {datum_t::null(), datum_t(), "Guarantee failed: [new_row.has()]"},
  };
  for (const case_t &c : cases) {
    EXPECT_TRUE(test_support::stops_with(
        [&] {
          bool changed;
          replacement_stats(id, c.old_row, c.new_row, return_changes_t::NO, &changed);
        },
        c.report));
  }
}

TEST(WriteResultsTest, ResultOfAFailedWrite) {
  struct case_t {
    const char *old_row;
    // A datum and not text, so that a case can pass no value at all, which is different from a
    // null row.
    datum_t new_row;
    return_changes_t mode;
    const char *result;
  };
  // A failed write counts under `errors` whatever the rows are. YES gives an empty `changes` even
  // when the attempted row differs from the old one, since nothing was stored; only ALWAYS shows
  // the attempt.
  const case_t cases[] = {
      {R"({"id":1})", json(R"({"id":1,"z":2})"), return_changes_t::NO, R"({"errors":1,"first_error":"bad"})"},
      {R"({"id":1})", json(R"({"id":1,"z":2})"), return_changes_t::YES,
       R"({"changes":[],"errors":1,"first_error":"bad"})"},
      // The row shows unchanged; the refused value stands beside it.
      {R"({"id":1})", json(R"({"id":1,"z":2})"), return_changes_t::ALWAYS,
       R"({"changes":[{"error":"bad","fake_new_val":{"id":1,"z":2},"new_val":{"id":1},"old_val":{"id":1}}],)"
       R"("errors":1,"first_error":"bad"})"},
      // With no new value the old row is what was attempted.
      {R"({"id":1})", datum_t(), return_changes_t::ALWAYS,
       R"({"changes":[{"error":"bad","fake_new_val":{"id":1},"new_val":{"id":1},"old_val":{"id":1}}],)"
       R"("errors":1,"first_error":"bad"})"},
      {"null", datum_t(), return_changes_t::ALWAYS,
       R"({"changes":[{"error":"bad","fake_new_val":null,"new_val":null,"old_val":null}],"errors":1,)"
       R"("first_error":"bad"})"},
  };
  for (const case_t &c : cases) {
    EXPECT_EQ(c.result, to_json(replacement_error_stats(json(c.old_row), c.new_row, c.mode, "bad"))) << c.result;
  }
}

TEST(WriteResultsTest, ChecksOfANewRow) {
  struct case_t {
    const char *old_row;
    const char *new_row;
    // The key being written, as JSON text. It is given apart from both rows so that a case can
    // make it disagree with either of them.
    const char *key;
    base_exc_t::type_t type;
    std::string message;  // empty: accepted
  };
  const std::string long_key(200, 'x');
  // The case below keeps only a pointer into this string, so it must be a named variable that
  // outlives the table; a temporary would leave the pointer dangling.
  const std::string long_row = R"({"id":")" + long_key + R"("})";
  // Some inputs break more than one rule, and the message shows which check comes first. For 1 ->
  // 2 under key 1, the new row disagrees with both the old row and the key, and the backquoted
  // rows show that the old row is compared first. The long key does not match key 1 either, yet
  // its length is what gets reported. A null new row is a deletion and passes without a primary
  // key.
  const case_t cases[] = {
      {"null", R"({"id":1})", "1", base_exc_t::QUERY_LOGIC, ""},
      {R"({"id":1})", R"({"id":1,"z":2})", "1", base_exc_t::QUERY_LOGIC, ""},
      {R"({"id":1})", "null", "1", base_exc_t::QUERY_LOGIC, ""},
      {"null", "null", "1", base_exc_t::QUERY_LOGIC, ""},
      {"null", R"({"a":1})", "1", base_exc_t::QUERY_LOGIC,
       "Inserted object must have primary key `id`:\n" + printed(R"({"a":1})")},
      {R"({"id":1})", R"({"id":2})", "1", base_exc_t::QUERY_LOGIC,
       "Primary key `id` cannot be changed (`" + printed(R"({"id":1})") + "` -> `" + printed(R"({"id":2})") + "`)."},
      {"null", R"({"id":2})", "1", base_exc_t::QUERY_LOGIC,
       "Primary key `id` cannot be changed (null -> " + printed(R"({"id":2})") + ")"},
      // The old row and the new one agree, but not with the key being written.
      {R"({"id":2})", R"({"id":2,"a":1})", "1", base_exc_t::QUERY_LOGIC,
       "Primary key `id` cannot be changed (" + printed(R"({"id":2})") + " -> " + printed(R"({"id":2,"a":1})") + ")"},
      {"null", "5", "1", base_exc_t::QUERY_LOGIC, "Inserted value must be an OBJECT (got NUMBER):\n5"},
      {"null", R"(["a"])", "1", base_exc_t::QUERY_LOGIC,
       "Inserted value must be an OBJECT (got ARRAY):\n" + printed(R"(["a"])")},
      {"null", long_row.c_str(), "1", base_exc_t::QUERY_LOGIC,
       "Primary key too long (max 127 characters): \"" + long_key + "\""},
  };
  for (const case_t &c : cases) {
    // Wrapped in a lambda so that the call runs inside the assertion, which then sees the
    // exception.
    auto check = [&] { validate_replacement_row(id, key_of(c.key), json(c.old_row), json(c.new_row)); };
    if (c.message.empty()) {
      EXPECT_NO_THROW(check()) << c.old_row << " -> " << c.new_row;
    } else {
      expect_query_error(check, c.type, c.message);
    }
  }
}

// A conflict function that answers with the array of its arguments, so that their order shows.
class arguments_func_t : public test_support::test_func_t {
 public:
  arguments_func_t() : test_func_t(ql::backtrace_id_t(1)) {}
  // The environment is ignored, which is why the test below can pass a null one. The arguments are
  // copied first because they arrive const, while the array is built from a vector that is moved
  // in.
  std::unique_ptr<ql::val_t> call(ql::env_t *, const std::vector<datum_t> &args, ql::eval_flags_t) const override {
    ++calls;
    std::vector<datum_t> copy = args;
    return std::make_unique<ql::val_t>(ql::make_array_datum(std::move(copy)), backtrace());
  }
  // Mutable because call() is const and the function is held through a pointer to const.
  mutable int calls = 0;
};

TEST(WriteResultsTest, InsertConflicts) {
  struct case_t {
    const char *old_row;
    const char *insert_row;
    conflict_behavior_t behavior;
    const char *result;
  };
  // The marker makes its value replace the old field instead of being merged into it. An ordinary
  // merge of {"x":1} and {"z":3} would keep both fields, but with the literal the result holds
  // only z.
  const char *const literal = R"({"id":1,"a":{"$quql_type$":"LITERAL","value":{"z":3}}})";
  const case_t cases[] = {
      // No row at the key: no conflict, whatever the behaviour.
      {"null", R"({"id":1})", conflict_behavior_t::ERROR, R"({"id":1})"},
      {"null", R"({"id":1})", conflict_behavior_t::UPDATE, R"({"id":1})"},
      {"null", R"({"id":1})", conflict_behavior_t::FUNCTION, R"({"id":1})"},
      {R"({"id":1,"a":1})", R"({"id":1,"b":2})", conflict_behavior_t::REPLACE, R"({"b":2,"id":1})"},
      // Update keeps the fields the inserted row does not set, and honours literals.
      {R"({"id":1,"a":1,"b":1})", R"({"id":1,"b":2})", conflict_behavior_t::UPDATE, R"({"a":1,"b":2,"id":1})"},
      {R"({"id":1,"a":{"x":1}})", literal, conflict_behavior_t::UPDATE, R"({"a":{"z":3},"id":1})"},
      // The function is given the key's name, the old row and the inserted row.
      {R"({"id":1,"a":1})", R"({"id":1,"b":2})", conflict_behavior_t::FUNCTION,
       R"(["id",{"a":1,"id":1},{"b":2,"id":1}])"},
  };
  for (const case_t &c : cases) {
    // Made anew for each case, so the count of calls starts at 0.
    auto func = make_counted<const arguments_func_t>();
    const datum_t result = insert_conflict_result(nullptr, id, json(c.old_row), json(c.insert_row), c.behavior,
                                                  counted_t<const ql::func_t>(func));
    EXPECT_EQ(c.result, to_json(result)) << c.old_row << " + " << c.insert_row;
    // Only the function answers with an array, so a result that starts with a bracket means
    // exactly one call and any other result means none. This also shows that FUNCTION does not
    // call it when there is no old row.
    EXPECT_EQ(std::string(c.result)[0] == '[' ? 1 : 0, func->calls);
  }

  const datum_t old_row = json(R"({"id":1,"a":1})");
  const datum_t insert_row = json(R"({"id":1,"b":2})");
  // A duplicate is an OP_FAILED error, unlike the QUERY_LOGIC errors of the row checks, and its
  // message prints the old row before the inserted one. The empty function is accepted here
  // because ERROR has no use for it.
  expect_query_error([&] { insert_conflict_result(nullptr, id, old_row, insert_row, conflict_behavior_t::ERROR, {}); },
                     base_exc_t::OP_FAILED,
                     "Duplicate primary key `id`:\n" + old_row.print(quql_version_t::LATEST) + "\n" +
                         insert_row.print(quql_version_t::LATEST));
  // Under FUNCTION with a row already at the key, the caller must supply a function; an empty one
  // stops the process instead of raising a query error.
  EXPECT_TRUE(test_support::stops_with(
      [&] { insert_conflict_result(nullptr, id, old_row, insert_row, conflict_behavior_t::FUNCTION, {}); },
      "Guarantee failed: [conflict_func.has()]"));
}

TEST(WriteResultsTest, IndexNotFoundMessageHasNoFullStop) {
  EXPECT_EQ("Index `age` was not found on table `db.people`", index_not_found_message("age", "db.people"));
}

}  // namespace write_results_test
}  // namespace
