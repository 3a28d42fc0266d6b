// Batched inserts and replaces of a table value over a table held in memory: refused documents counted and given
// error changes in the order of the input, the statistics of the table's batches merged with the refusals, changes
// put back in input order across batches, conflicts reported by the table, replacements run here or on the table.

#include "query/batched_writes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/datum_test_util.hpp"
#include "query/eval_test_util.hpp"
#include "query/memory_table.hpp"
#include "query/sanity_check_util.hpp"
#include "query/table.hpp"
#include "query/table_test_util.hpp"

namespace ql {
namespace {
namespace batched_writes_test {

using test_support::parse_json;
using test_support::to_json;

// Holds what a test needs to write through a table value and then look at what reached the storage
// below it. Tests seed rows and a failure through `access`, call `table`, and read back the writes
// recorded in `access`. Those records grow with each write, so tests that run several cases build
// a new fixture for each.
struct fixture_t {
  std::unique_ptr<env_t> env = test_support::minimal_env();
  counted_t<test_support::memory_table_t> access = make_counted<test_support::memory_table_t>();
  // Shares ownership of `access` with the fixture, so the recorded writes can still be read after
  // the table has used them. Members are initialized in the order they are declared, so `access`
  // must stay above this one.
  counted_t<table_t> table = make_counted<table_t>(
      counted_t<base_table_t>(access), make_counted<const db_t>(generate_uuid(), name_string_t::guarantee_valid("d")),
      "t", read_mode_t::SINGLE, backtrace_id_t(3));

  // Splits a JSON array into its elements and inserts them in one call, with SOFT durability and
  // no conflict function. The result comes back as JSON text with its field names in alphabetical
  // order, which the expected strings must follow.
  std::string insert(const std::string &docs_json, return_changes_t return_changes,
                     conflict_behavior_t conflict = conflict_behavior_t::ERROR) {
    const datum_t docs = parse_json(docs_json);
    std::vector<datum_t> items;
    for (size_t i = 0; i < docs.arr_size(); ++i) {
      items.push_back(docs.get(i));
    }
    // One flag per document, sized before `items` is moved from in the call below.
    std::vector<bool> flags(items.size(), false);
    return to_json(table->batched_insert(env.get(), std::move(items), std::move(flags), conflict,
                                         counted_t<const func_t>(), durability_choice_t::SOFT, return_changes));
  }
};

const char *const not_an_object = "Expected type OBJECT but found NUMBER.";

// Two valid and three refused documents are mixed so that an error change stands both between and
// after the inserted ones. Key 3 comes before key 1, so changes returned in key order would not
// match.
TEST(BatchedWritesTest, RefusedDocumentsAreCountedAndGetErrorChangesInInputOrder) {
  const std::string long_key(200, 'k');
  struct case_t {
    return_changes_t return_changes;
    std::string expected;
  };
  // Five documents give 3 errors and 2 inserts. The first error is that of the number 5, the
  // earliest refused document in the input.
  const std::string errors = R"("errors":3,"first_error":")" + std::string(not_an_object) + R"(","inserted":2)";
  const std::string change_3 = R"({"new_val":{"id":3},"old_val":null})";
  const std::string change_1 = R"({"new_val":{"id":1},"old_val":null})";
  const auto error_change = [](const std::string &message) {
    return R"({"error":")" + message + R"(","new_val":null,"old_val":null})";
  };
  // The 200 characters of the key exceed the limit of 127. The quotes around the key carry a
  // backslash because the message is compared inside a JSON string, where they are escaped.
  const std::string too_long = "Primary key too long (max 127 characters): \\\"" + long_key + "\\\"";
  // The message contains the refused document printed over several lines, so its line breaks, tabs
  // and quotes appear here in their JSON-escaped form.
  const std::string json_missing_key = "Inserted object must have primary key `id`:\\n{\\n\\t\\\"v\\\": 1\\n}";
  const std::string changes = "[" + change_3 + "," + error_change(not_an_object) + "," +
                              error_change(json_missing_key) + "," + change_1 + "," + error_change(too_long) + "]";
  // YES and ALWAYS expect the same text: both report the inserts and an error change for each
  // refusal. NO leaves out the changes but keeps the counts and the first error.
  const std::vector<case_t> cases = {
      {return_changes_t::NO, "{" + errors + "}"},
      {return_changes_t::YES, R"({"changes":)" + changes + "," + errors + "}"},
      {return_changes_t::ALWAYS, R"({"changes":)" + changes + "," + errors + "}"},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.return_changes));
    // A table kept from the previous case would already hold ids 1 and 3, and inserting them again
    // under ERROR would be a conflict.
    fixture_t f;
    const std::string result =
        f.insert(R"([{"id": 3}, 5, {"v": 1}, {"id": 1}, {"id": ")" + long_key + R"("}])", c.return_changes);
    EXPECT_EQ(c.expected, result);
    // Only the valid documents reach the table.
    ASSERT_EQ(1u, f.access->insert_writes.size());
    EXPECT_EQ(2u, f.access->insert_writes[0].size());
    EXPECT_EQ(std::vector<durability_choice_t>{durability_choice_t::SOFT}, f.access->write_durabilities);
  }
}

// The ids run down from 300 to 1, so the input order is the reverse of the key order and the
// changes must be put back in place across all the batches.
TEST(BatchedWritesTest, ChangesOfSeveralBatchesComeBackInInputOrder) {
  fixture_t f;
  std::string docs = "[";
  std::string changes = "[";
  for (int id = 300; id >= 1; --id) {
    docs += (id == 300 ? "" : ",") + strprintf(R"({"id":%d})", id);
    changes += (id == 300 ? "" : ",") + strprintf(R"({"new_val":{"id":%d},"old_val":null})", id);
  }
  docs += "]";
  changes += "]";
  EXPECT_EQ(R"({"changes":)" + changes + R"(,"inserted":300})", f.insert(docs, return_changes_t::YES));
  // 300 documents are written as 128, and the remaining 172 as two equal batches of 86 rather than
  // as 128 and 44.
  EXPECT_EQ((std::vector<size_t>{128, 86, 86}), f.access->batch_sizes);
}

// The input holds a refused number, a document whose key is already stored, and a new document.
// Under ERROR the stored key adds a second error; under UPDATE it counts as replaced.
TEST(BatchedWritesTest, ConflictsReportedByTheTableMergeWithRefusals) {
  struct case_t {
    conflict_behavior_t conflict;
    return_changes_t return_changes;
    std::string expected;
  };
  const std::vector<case_t> cases = {
      // The refusal's text stays the first error; the table's error adds to the count.
      {conflict_behavior_t::ERROR, return_changes_t::NO,
       R"({"errors":2,"first_error":"Expected type OBJECT but found NUMBER.","inserted":1})"},
      // The table's failed write has no change to report; the refusal has its error change.
      {conflict_behavior_t::ERROR, return_changes_t::YES,
       R"({"changes":[{"error":"Expected type OBJECT but found NUMBER.","new_val":null,"old_val":null},)"
       R"({"new_val":{"id":2},"old_val":null}],"errors":2,"first_error":"Expected type OBJECT but found NUMBER.",)"
       R"("inserted":1})"},
      {conflict_behavior_t::UPDATE, return_changes_t::YES,
       R"({"changes":[{"error":"Expected type OBJECT but found NUMBER.","new_val":null,"old_val":null},)"
       R"({"new_val":{"id":1,"v":"new","w":true},"old_val":{"id":1,"v":"old","w":true}},)"
       R"({"new_val":{"id":2},"old_val":null}],"errors":1,"first_error":"Expected type OBJECT but found NUMBER.",)"
       R"("inserted":1,"replaced":1})"},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.conflict));
    fixture_t f;
    // The field `w` is missing from the new document. It shows that UPDATE merges into the stored
    // row, since `w` is still there in the expected `new_val`.
    f.access->put(parse_json(R"({"id": 1, "v": "old", "w": true})"));
    EXPECT_EQ(c.expected, f.insert(R"([7, {"id": 1, "v": "new"}, {"id": 2}])", c.return_changes, c.conflict));
  }
}

// With ALWAYS, a conflict does give a change. Both `old_val` and `new_val` are the stored row,
// because the refused write left it as it was; the attempted `v` of 2 does not appear in either.
TEST(BatchedWritesTest, AnErrorOfTheTableForAlwaysKeepsOnlyClientFields) {
  fixture_t f;
  f.access->put(parse_json(R"({"id": 1})"));
  const datum_t result = parse_json(f.insert(R"([{"id": 1, "v": 2}])", return_changes_t::ALWAYS));
  const datum_t change = result.get_field("changes").get(0);
  EXPECT_EQ(R"({"id":1})", to_json(change.get_field("old_val")));
  EXPECT_EQ(R"({"id":1})", to_json(change.get_field("new_val")));
  EXPECT_TRUE(change.get_field("error", NOTHROW).has());
  // NOTHROW lets a missing field be tested with `has()`.
  EXPECT_FALSE(change.get_field("fake_new_val", NOTHROW).has());
  EXPECT_EQ(1.0, result.get_field("errors").as_num());
}

// The second document must see the result of the first: its `old_val` is the row with `v` 1. The
// pair therefore counts as one insert and one replace, and swapping them would change both the
// changes and the final row.
TEST(BatchedWritesTest, EqualKeysInOneWriteKeepTheirOrder) {
  fixture_t f;
  EXPECT_EQ(R"({"changes":[{"new_val":{"id":7,"v":1},"old_val":null},)"
            R"({"new_val":{"id":7,"v":2},"old_val":{"id":7,"v":1}}],"inserted":1,"replaced":1})",
            f.insert(R"([{"id": 7, "v": 1}, {"id": 7, "v": 2}])", return_changes_t::YES, conflict_behavior_t::REPLACE));
}

// When every document is refused, the result is made without calling the table. An empty input
// gives an empty object, without a `changes` field even for ALWAYS.
TEST(BatchedWritesTest, WithoutAValidDocumentNothingIsWritten) {
  struct case_t {
    std::string docs;
    return_changes_t return_changes;
    std::string expected;
  };
  const std::string three_errors = R"("errors":3,"first_error":"Expected type OBJECT but found NUMBER.")";
  const std::vector<case_t> cases = {
      {"[1, 2, 3]", return_changes_t::NO, "{" + three_errors + "}"},
      // One error change, for the first refused document only.
      {"[1, 2, 3]", return_changes_t::YES,
       R"({"changes":[{"error":"Expected type OBJECT but found NUMBER.","new_val":null,"old_val":null}],)" +
           three_errors + "}"},
      {"[]", return_changes_t::NO, "{}"},
      {"[]", return_changes_t::ALWAYS, "{}"},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.docs);
    fixture_t f;
    EXPECT_EQ(c.expected, f.insert(c.docs, c.return_changes));
    EXPECT_TRUE(f.access->insert_writes.empty());
  }
}

// The failure leaves the call as an exception with its type and message unchanged. No statistics
// are returned, so the refusal of the number 2 is not reported either.
TEST(BatchedWritesTest, AFailingWritePassesThrough) {
  fixture_t f;
  f.access->write_failure = "Cannot perform write: no primary replica.";
  test_support::expect_query_error([&] { f.insert(R"([{"id": 1}, 2])", return_changes_t::NO); }, base_exc_t::OP_FAILED,
                                   "Cannot perform write: no primary replica.");
}

TEST(BatchedWritesTest, StrippedChangesKeepOldNewAndError) {
  const datum_t result = parse_json(
      R"({"changes": [{"old_val": 1, "new_val": 2, "fake_new_val": 3, "error": "e", "x": 4}, {"old_val": null,
          "new_val": 5}], "inserted": 1, "errors": 1})");
  // `fake_new_val` and `x` are dropped, and the second change gains no `error` field. The counts
  // beside the changes stay as they were.
  EXPECT_EQ(R"({"changes":[{"error":"e","new_val":2,"old_val":1},{"new_val":5,"old_val":null}],"errors":1,)"
            R"("inserted":1})",
            to_json(strip_changes(result)));
  // A result without changes passes through without gaining an empty list.
  EXPECT_EQ(R"({"inserted":1})", to_json(strip_changes(parse_json(R"({"inserted":1})"))));
  EXPECT_EQ(R"({"error":"m","new_val":null,"old_val":null})", to_json(make_error_change("m")));
}

// Starts with rows 1 to 3, each with `v` 0, so a replacement that sets `v` to 1 shows in both
// values of its change.
struct replace_fixture_t : fixture_t {
  replace_fixture_t() {
    for (int id = 1; id <= 3; ++id) {
      access->put(parse_json(strprintf(R"({"id": %d, "v": 0})", id)));
    }
  }

  std::vector<datum_t> keys(std::initializer_list<double> ids) {
    std::vector<datum_t> out;
    for (double id : ids) {
      out.emplace_back(id);
    }
    return out;
  }
  // Reads the rows as they are stored now, in the order of `ids`, as the old values for a
  // replacement run here. Ask only for ids that are stored.
  std::vector<datum_t> rows(std::initializer_list<double> ids) {
    std::vector<datum_t> out;
    for (double id : ids) {
      out.push_back(access->rows.at(datum_t(id)));
    }
    return out;
  }
};

// The function goes to the table together with the keys, so nondeterministic replacements need not
// be allowed. The keys are given as 2, 1 but the changes come back as 1, 2: unlike those of an
// insert, they are not in input order here.
TEST(BatchedWritesTest, ADeterministicReplacementRunsOnTheTable) {
  replace_fixture_t f;
  const auto func = test_support::merging(parse_json(R"({"v": 1})"), deterministic_t::always);
  // Two datums without a value, matching the two keys in number. They would fail the check for
  // missing values if the function ran here.
  const std::vector<datum_t> unread(2);
  const datum_t result = f.table->batched_replace(f.env.get(), unread, f.keys({2, 1}), func, false,
                                                  durability_choice_t::HARD, return_changes_t::ALWAYS);
  EXPECT_EQ(R"({"changes":[{"new_val":{"id":1,"v":1},"old_val":{"id":1,"v":0}},)"
            R"({"new_val":{"id":2,"v":1},"old_val":{"id":2,"v":0}}],"replaced":2})",
            to_json(result));
  ASSERT_EQ(1u, f.access->replace_writes.size());
  EXPECT_EQ(2u, f.access->replace_writes[0].size());
  EXPECT_TRUE(f.access->insert_writes.empty());
}

// A failure in one row does not stop the others, so the function is called three times. Both
// failures are counted, but even with YES they get no error change, unlike documents refused by an
// insert.
TEST(BatchedWritesTest, ANondeterministicReplacementRunsHereAndIsInsertedOverTheRows) {
  replace_fixture_t f;
  // Row 2 fails, row 3 would change its key; row 1 is replaced.
  const auto func = make_counted<test_support::row_func_t>(
      [](datum_t row) {
        const double id = row.get_field("id").as_num();
        if (id == 2) {
          rfail_datum(base_exc_t::QUERY_LOGIC, "row two refused");
        }
        // Row 3 becomes `{"id": 9, "v": 0}`, which no longer has the key it was read under and is
        // counted as an error. Row 1 keeps its key and gets `v` 1.
        return row.merge(parse_json(id == 3 ? R"({"id": 9})" : R"({"v": 1})"));
      },
      deterministic_t::no);
  const datum_t result = f.table->batched_replace(f.env.get(), f.rows({1, 2, 3}), f.keys({1, 2, 3}), func, true,
                                                  durability_choice_t::DEFAULT, return_changes_t::YES);
  EXPECT_EQ(R"({"changes":[{"new_val":{"id":1,"v":1},"old_val":{"id":1,"v":0}}],"errors":2,)"
            R"("first_error":"row two refused","replaced":1})",
            to_json(result));
  EXPECT_EQ(3, func->calls);
  ASSERT_EQ(1u, f.access->insert_writes.size());
  // REPLACE is needed because the row is already stored; with ERROR its own key would be a
  // conflict.
  EXPECT_EQ(std::vector<conflict_behavior_t>{conflict_behavior_t::REPLACE}, f.access->insert_conflicts);
  // Only the one valid replacement is sent, with its flag.
  EXPECT_EQ(std::vector<bool>{false}, f.access->insert_flags[0]);
  EXPECT_TRUE(f.access->replace_writes.empty());
}

// No replacement is left to send, so there is no write, and ALWAYS adds no changes to the two
// errors. Nothing is stored, so both cases can share one fixture.
TEST(BatchedWritesTest, ANondeterministicReplacementThatFailsForEveryRowCountsItsErrors) {
  replace_fixture_t f;
  // The return type is spelled out because the body only throws; it would otherwise be deduced as
  // void, which does not fit a function that yields a row.
  const auto func = make_counted<test_support::row_func_t>(
      [](datum_t) -> datum_t { rfail_datum(base_exc_t::QUERY_LOGIC, "refused"); }, deterministic_t::no);
  for (return_changes_t return_changes : {return_changes_t::NO, return_changes_t::ALWAYS}) {
    EXPECT_EQ(R"({"errors":2,"first_error":"refused"})",
              to_json(f.table->batched_replace(f.env.get(), f.rows({1, 2}), f.keys({1, 2}), func, true,
                                               durability_choice_t::DEFAULT, return_changes)));
  }
  EXPECT_TRUE(f.access->insert_writes.empty());
}

// No keys give an empty object, with no `changes` field even for ALWAYS.
TEST(BatchedWritesTest, ReplacingNothingWritesNothing) {
  replace_fixture_t f;
  const auto func = test_support::merging(parse_json(R"({"v": 1})"), deterministic_t::always);
  EXPECT_EQ("{}", to_json(f.table->batched_replace(f.env.get(), {}, {}, func, false, durability_choice_t::DEFAULT,
                                                   return_changes_t::ALWAYS)));
  EXPECT_TRUE(f.access->replace_writes.empty());
}

// Each call breaks one rule and keeps the other two, so the named condition is the one that fails.
// A function marked `one_server` falls under these rules like one marked `no`.
TEST(BatchedWritesTest, BrokenInvariantsOfAReplacement) {
  replace_fixture_t f;
  const auto nondeterministic = test_support::merging(parse_json(R"({"v": 1})"), deterministic_t::one_server);
  test_support::expect_sanity_failure(
      [&] {
        f.table->batched_replace(f.env.get(), f.rows({1}), f.keys({1, 2}), nondeterministic, true,
                                 durability_choice_t::DEFAULT, return_changes_t::NO);
      },
      "vals.size() == keys.size()");
  test_support::expect_sanity_failure(
      [&] {
        f.table->batched_replace(f.env.get(), f.rows({1}), f.keys({1}), nondeterministic, false,
                                 durability_choice_t::DEFAULT, return_changes_t::NO);
      },
      "nondeterministic_replacements_ok");
  test_support::expect_sanity_failure(
      [&] {
        // The single value matches the single key in number but is empty, so the size check passes
        // and the check of each value fails.
        f.table->batched_replace(f.env.get(), std::vector<datum_t>(1), f.keys({1}), nondeterministic, true,
                                 durability_choice_t::DEFAULT, return_changes_t::NO);
      },
      "vals[i].has()");
  // All three checks come before the write, so a broken rule leaves the table untouched.
  EXPECT_TRUE(f.access->insert_writes.empty());
}

}  // namespace batched_writes_test
}  // namespace
}  // namespace ql
