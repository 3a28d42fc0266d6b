// Array and object builders: the array limit at every step, positional edits and their index errors, the
// write-result bookkeeping (errors, first error, warnings) and the pseudo-type step of to_datum.

#include "datum/datum_builder.hpp"

#include <gtest/gtest.h>

#include "query/datum_test_util.hpp"

namespace ql {
namespace {
namespace datum_builder_test {

using test_support::expect_query_error;
using test_support::parse_json;
using test_support::to_json;

datum_t n(double d) { return datum_t(d); }

TEST(ArrayBuilderTest, LimitIsCheckedAtEveryGrowingStep) {
  // The second argument is the array limit; the first, the changefeed queue size, plays no part
  // here.
  configured_limits_t limit3(100000, 3);
  const std::string over = "Array over size limit `3`.";
  {
    array_builder_t b(limit3);
    b.add(n(1));
    b.add(n(2));
    b.add(n(3));
    // The limit is the largest size allowed, so the third element passes and the fourth is
    // refused.
    expect_query_error([&] { b.add(n(4)); }, base_exc_t::RESOURCE_LIMIT, over);
  }
  {
    array_builder_t b(parse_json("[1, 2, 3]"), limit3);
    // Index 3 is a valid place to insert into three elements, so the refusal can come only from
    // the limit.
    expect_query_error([&] { b.insert(3, n(4)); }, base_exc_t::RESOURCE_LIMIT, over);
  }
  {
    array_builder_t b(parse_json("[1, 2]"), limit3);
    // The size after the edit counts: 2 held and 2 spliced in make 4, though either array alone
    // would fit.
    expect_query_error([&] { b.splice(1, parse_json("[7, 8]")); }, base_exc_t::RESOURCE_LIMIT, over);
  }
  expect_query_error([&] { array_builder_t b(parse_json("[1, 2, 3, 4]"), limit3); }, base_exc_t::RESOURCE_LIMIT, over);
  expect_query_error([&] { array_builder_t b(parse_json("{}"), limit3); }, base_exc_t::QUERY_LOGIC,
                     "Expected type ARRAY but found OBJECT.");
}

TEST(ArrayBuilderTest, PositionalEdits) {
  configured_limits_t limits;
  auto index_error = [](size_t i, size_t size) {
    return strprintf("Index `%zu` out of bounds for array of size: `%zu`.", i, size);
  };
  array_builder_t b(parse_json("[0, 1, 2]"), limits);
  // change and erase need an existing element, so index 3 of 3 is refused. insert and splice also
  // accept the index just past the end, and 4 is the first one they refuse.
  expect_query_error([&] { b.change(3, n(9)); }, base_exc_t::NON_EXISTENCE, index_error(3, 3));
  expect_query_error([&] { b.insert(4, n(9)); }, base_exc_t::NON_EXISTENCE, index_error(4, 3));
  expect_query_error([&] { b.erase(3); }, base_exc_t::NON_EXISTENCE, index_error(3, 3));
  // The index is checked even when there is nothing to splice in.
  expect_query_error([&] { b.splice(4, parse_json("[]")); }, base_exc_t::NON_EXISTENCE, index_error(4, 3));
  b.insert(3, n(3));
  b.change(0, n(10));
  // Splicing puts the new elements before the one at index 1 and removes nothing: [10, 1, 2, 3]
  // becomes [10, "a", "b", 1, 2, 3].
  b.splice(1, parse_json("[\"a\", \"b\"]"));
  EXPECT_EQ(6u, b.size());
  b.erase(5);
  b.add(n(4));
  b.add(n(5));
  // [10, "a", "b", 1, 2, 4, 5]
  b.erase_range(2, 2);
  // The end of a range is exclusive, so the range from 2 to 2 was empty and removed nothing.
  EXPECT_EQ(7u, b.size());
  expect_query_error([&] { b.erase_range(3, 2); }, base_exc_t::QUERY_LOGIC,
                     "Start index `3` is greater than end index `2`.");
  // A range may start at the size, 7, but not beyond it. The message names whichever bound is out
  // of range: 8 here, 9 in the next call.
  expect_query_error([&] { b.erase_range(8, 8); }, base_exc_t::NON_EXISTENCE, index_error(8, 7));
  expect_query_error([&] { b.erase_range(1, 9); }, base_exc_t::NON_EXISTENCE, index_error(9, 7));
  // Removes indexes 1 and 2, the two strings. The final array also shows that the refused edits
  // changed nothing.
  b.erase_range(1, 3);
  EXPECT_EQ("[10,1,2,4,5]", to_json(std::move(b).to_datum()));
}

TEST(ObjectBuilderTest, AddKeepsOverwriteReplaces) {
  object_builder_t b;
  // The result tells whether the key was already there. In that case add keeps the old value, so
  // the 2 below is dropped.
  EXPECT_FALSE(b.add("k", n(1)));
  EXPECT_TRUE(b.add("k", n(2)));
  EXPECT_EQ(1.0, b.at(datum_string_t("k")).as_num());
  b.overwrite("k", n(3));
  EXPECT_EQ(3.0, b.try_get(datum_string_t("k")).as_num());
  EXPECT_FALSE(b.try_get(datum_string_t("missing")).has());
  EXPECT_TRUE(b.delete_field("k"));
  EXPECT_FALSE(b.delete_field("k"));
  try {
    // An empty datum is a mistake of the calling code and not of a query, hence the INTERNAL type
    // expected below.
    b.add("x", datum_t());
    ADD_FAILURE() << "empty datum added";
  } catch (const exc_t &e) {
    EXPECT_EQ(base_exc_t::INTERNAL, e.get_type());
    EXPECT_NE(std::string::npos, std::string(e.what()).find("[val.has()]"));
  }
  // Keys come out in byte order whatever the order of insertion.
  object_builder_t c(parse_json(R"({"b": 1})"));
  c.add("a", n(2));
  EXPECT_EQ(R"({"a":2,"b":1})", to_json(std::move(c).to_datum()));
}

TEST(ObjectBuilderTest, ErrorsAndWarnings) {
  object_builder_t b;
  b.add_error("m1");
  b.add_error("m2");
  // Each error raises the count, but first_error keeps the first message.
  EXPECT_EQ(R"({"errors":2,"first_error":"m1"})", to_json(std::move(b).to_datum()));

  // A builder may start from an object whose fields of these names have other types. The
  // bookkeeping then fails with a type error and does not replace them.
  object_builder_t bad(parse_json(R"({"errors": "x", "warnings": [1]})"));
  expect_query_error([&] { bad.add_error("m"); }, base_exc_t::QUERY_LOGIC, "Expected type NUMBER but found STRING.");
  expect_query_error([&] { bad.add_warning("w", configured_limits_t()); }, base_exc_t::QUERY_LOGIC,
                     "Expected type STRING but found NUMBER.");

  configured_limits_t limit2(100000, 2);
  const std::string would_exceed = "Warnings would exceed array size limit 2; increase it to see warnings";
  object_builder_t w;
  w.add_warnings({}, limit2);
  // Adding no warnings must not create an empty "warnings" field.
  EXPECT_TRUE(w.empty());
  w.add_warning("a", limit2);
  w.add_warning("b", limit2);
  // A duplicate is ignored even at the limit; the set form counts it.
  w.add_warning("a", limit2);
  expect_query_error([&] { w.add_warning("c", limit2); }, base_exc_t::RESOURCE_LIMIT, would_exceed);
  // The set form adds sizes before looking for duplicates: 2 held and 1 given make 3, above the
  // limit of 2, although "a" is already present.
  expect_query_error([&] { w.add_warnings({"a"}, limit2); }, base_exc_t::RESOURCE_LIMIT, would_exceed);
  w.add_warnings({"a", "b"}, configured_limits_t());
  // Under the larger limit the duplicate "a" is skipped and "c" goes to the end, so the list keeps
  // the order of first arrival.
  w.add_warnings({"c", "a"}, configured_limits_t());
  EXPECT_EQ(R"({"warnings":["a","b","c"]})", to_json(std::move(w).to_datum()));
}

TEST(ObjectBuilderTest, ToDatumRunsThePseudoTypeStep) {
  // Makes a new builder for each call, since to_datum is called on a temporary and uses it up.
  auto literal_builder = [] {
    object_builder_t b;
    b.add(datum_t::quql_type_string, datum_t("LITERAL"));
    b.add("value", n(1));
    return b;
  };
  expect_query_error([&] { literal_builder().to_datum(); }, base_exc_t::QUERY_LOGIC,
                     "Stray literal keyword found: literal is only legal inside of the object passed to merge or "
                     "update and cannot nest inside other literals.");
  // The same object passes once the caller names the literal type as allowed.
  EXPECT_TRUE(literal_builder().to_datum(datum_t::literal_allowed_ptypes).is_ptype("LITERAL"));
}

}  // namespace datum_builder_test
}  // namespace
}  // namespace ql
