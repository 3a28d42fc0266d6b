// Tests of the terms that build changed copies of arrays, through the query path: APPEND and PREPEND, the set
// terms with their order and membership by datum equality, and the changes at a position with negative positions,
// positions out of bounds (however large), ranges, and the array size limit.
#include <gtest/gtest.h>

#include <string>

#include "query/query_answer_test_util.hpp"

namespace {
namespace arr_update_test {

using test_support::atom_case;
using test_support::compile_error_case;
using test_support::runtime_error_case;

// The term of that type with the arguments, in the driver's form; arrays are written [2,[...]].
std::string term(int type, const std::string &args) { return "[" + std::to_string(type) + ",[" + args + "]]"; }

// Both take an array and one value; the value goes in as a single element even if it is an array
// itself.
constexpr int append = 29, prepend = 80;
// The insert takes an array and one value, and the other three take two arrays.
constexpr int set_insert = 88, set_intersection = 89, set_union = 90, set_difference = 91;
// All take the array first and a position second. The insert and the change then take a value, the
// splice an array whose elements go in one by one, and the delete an optional end position, which
// is itself not deleted.
constexpr int insert_at = 82, delete_at = 83, change_at = 84, splice_at = 85;

// Passed as the last argument of a case, it sets the options of that one query. Exactly three
// elements are still allowed; the fourth is the one that fails.
const char *const limit3 = R"({"array_limit":3})";

// A first argument that is no array is reported at the term, and a null there counts as a missing
// value. An error raised while the second argument is evaluated keeps that argument's position,
// [1].
TEST(PendTermTest, AddsAtEitherEnd) {
  // Under the limit, [1,2] may grow to three elements, while [1,2,3] fails at either end as soon
  // as a fourth is added.
  test_support::expect_answers({
      atom_case(term(append, "[2,[1,2]],3"), "[1,2,3]"),
      atom_case(term(prepend, "[2,[1,2]],3"), "[3,1,2]"),
      atom_case(term(append, "[2,[]],[2,[1]]"), "[[1]]"),
      atom_case(term(prepend, "[2,[]],null"), "[null]"),
      atom_case(term(append, "[2,[1,2]],3"), "[1,2,3]", limit3),
      runtime_error_case(term(append, "[2,[1,2,3]],4"), "Array over size limit `3`.", "RESOURCE_LIMIT", "[]", limit3),
      runtime_error_case(term(prepend, "[2,[1,2,3]],4"), "Array over size limit `3`.", "RESOURCE_LIMIT", "[]", limit3),
      runtime_error_case(term(append, "1,2"), "Expected type ARRAY but found NUMBER.", "QUERY_LOGIC", "[]"),
      runtime_error_case(term(prepend, "null,2"), "Expected type ARRAY but found NULL.", "NON_EXISTENCE", "[]"),
      runtime_error_case(term(append, "[2,[1]],[12,[\"no\"]]"), "no", "USER", "[1]"),
      compile_error_case(term(append, "[2,[1]]"), "Expected 2 arguments but found 1.", "[]"),
  });
}

// Each result holds a member once, even where the input already repeated it: inserting 2 into
// [1,1,2] gives [1,2]. The insert, the union and the difference keep the order of first
// appearance, with the first input leading. The intersection follows its second input, so [1,2,3]
// with [3,1,1] gives [3,1].
TEST(SetTermTest, OrderOfTheInputsAndMembershipByEquality) {
  // The limit counts members of the result, not elements read: [1,2] and [2,1,3] hold five
  // elements but three members, and pass under a limit of 3. With 1 and "b" as arguments, the
  // difference complains of the STRING, so its second argument is checked before its first.
  test_support::expect_answers({
      atom_case(term(set_insert, "[2,[1,1,2]],2"), "[1,2]"),
      atom_case(term(set_insert, "[2,[1,1,2]],3"), "[1,2,3]"),
      atom_case(term(set_insert, "[2,[]],[2,[1]]"), "[[1]]"),
      // Equal numbers are one member however they are written; objects compare by content.
      atom_case(term(set_insert, "[2,[1.0,{\"a\":1}]],{\"a\":1.0}"), R"([1,{"a":1}])"),
      atom_case(term(set_union, "[2,[2,1]],[2,[1,3]]"), "[2,1,3]"),
      atom_case(term(set_union, "[2,[2,2]],[2,[3,3]]"), "[2,3]"),
      atom_case(term(set_intersection, "[2,[1,2,3]],[2,[3,1,1]]"), "[3,1]"),
      atom_case(term(set_intersection, "[2,[1,2]],[2,[]]"), "[]"),
      atom_case(term(set_difference, "[2,[1,2,2,3]],[2,[2]]"), "[1,3]"),
      atom_case(term(set_difference, "[2,[3,1,3,1]],[2,[]]"), "[3,1]"),
      atom_case(term(set_difference, R"([2,["a",null,"b"]],[2,[null]])"), R"(["a","b"])"),
      // The results are built under the limit.
      runtime_error_case(term(set_union, "[2,[1,2]],[2,[3,4]]"), "Array over size limit `3`.", "RESOURCE_LIMIT", "[]",
                         limit3),
      atom_case(term(set_union, "[2,[1,2]],[2,[2,1,3]]"), "[1,2,3]", limit3),
      // Arguments that are no arrays: the first is reported first, except for the difference.
      runtime_error_case(term(set_insert, "1,2"), "Expected type ARRAY but found NUMBER.", "QUERY_LOGIC", "[]"),
      runtime_error_case(term(set_union, "1,\"b\""), "Expected type ARRAY but found NUMBER.", "QUERY_LOGIC", "[]"),
      runtime_error_case(term(set_intersection, "1,\"b\""), "Expected type ARRAY but found NUMBER.", "QUERY_LOGIC",
                         "[]"),
      runtime_error_case(term(set_difference, "1,\"b\""), "Expected type ARRAY but found STRING.", "QUERY_LOGIC", "[]"),
      runtime_error_case(term(set_union, "[2,[1]],null"), "Expected type ARRAY but found NULL.", "NON_EXISTENCE", "[]"),
      compile_error_case(term(set_union, "[2,[1]],[2,[1]],[2,[1]]"), "Expected 2 arguments but found 3.", "[]"),
  });
}

// A negative position is resolved against what the term addresses. Two elements have three gaps,
// so for an insert or a splice -1 is gap 2, -3 is gap 0 and -4 is out of bounds. For a change or a
// delete -1 is element 1, and -3 is already out of bounds. Both ends of a delete range resolve
// like elements, so 1,-1 on three elements means 1 up to 2 and removes only the middle one.
TEST(AtTermTest, ChangesAtAPosition) {
  // The values are tens so that they cannot be mistaken for positions in an expected array.
  const std::string two = "[2,[10,20]]";
  // The third element leaves room for ranges with something on both sides. As an array of exactly
  // three it also sits at the limit of limit3, so any insert into it fails there.
  const std::string three = "[2,[10,20,30]]";
  // An end position may equal the size, so 0,3 empties three elements, and equal ends delete
  // nothing. Positions past the end are reported with the array's size, and negative ones before
  // the start with the index as it was written. 4294967296 and 4294967297 would become 0 and 1 if
  // cut to 32 bits, both valid in an array of two, so a truncation would show as an answer instead
  // of the error. The change of the four-element literal fails under a limit of 3 although a
  // change adds nothing.
  test_support::expect_answers({
      // Inserts go into a gap: the end is one, and -1 is it.
      atom_case(term(insert_at, two + ",0,5"), "[5,10,20]"),
      atom_case(term(insert_at, two + ",2,30"), "[10,20,30]"),
      atom_case(term(insert_at, two + ",-1,30"), "[10,20,30]"),
      atom_case(term(insert_at, two + ",-3,5"), "[5,10,20]"),
      atom_case(term(insert_at, "[2,[]],0,[2,[1]]"), "[[1]]"),
      atom_case(term(splice_at, two + ",1,[2,[1,2]]"), "[10,1,2,20]"),
      atom_case(term(splice_at, two + ",-1,[2,[1]]"), "[10,20,1]"),
      atom_case(term(splice_at, two + ",0,[2,[]]"), "[10,20]"),
      // Changes and deletes are of an element: -1 is the last.
      atom_case(term(change_at, two + ",-1,30"), "[10,30]"),
      atom_case(term(change_at, two + ",0,null"), "[null,20]"),
      atom_case(term(delete_at, three + ",-1"), "[10,20]"),
      atom_case(term(delete_at, three + ",0"), "[20,30]"),
      atom_case(term(delete_at, three + ",0,2"), "[30]"),
      atom_case(term(delete_at, three + ",1,-1"), "[10,30]"),
      atom_case(term(delete_at, three + ",1,1"), "[10,20,30]"),
      atom_case(term(delete_at, three + ",0,3"), "[]"),
      atom_case(term(delete_at, three + ",-3,-1"), "[30]"),
      // Positions past the end.
      runtime_error_case(term(insert_at, two + ",3,30"), "Index `3` out of bounds for array of size: `2`.",
                         "NON_EXISTENCE", "[]"),
      runtime_error_case(term(splice_at, two + ",3,[2,[1]]"), "Index `3` out of bounds for array of size: `2`.",
                         "NON_EXISTENCE", "[]"),
      runtime_error_case(term(change_at, two + ",2,30"), "Index `2` out of bounds for array of size: `2`.",
                         "NON_EXISTENCE", "[]"),
      runtime_error_case(term(delete_at, two + ",2"), "Index `2` out of bounds for array of size: `2`.",
                         "NON_EXISTENCE", "[]"),
      runtime_error_case(term(delete_at, three + ",4,5"), "Index `4` out of bounds for array of size: `3`.",
                         "NON_EXISTENCE", "[]"),
      runtime_error_case(term(delete_at, three + ",0,4"), "Index `4` out of bounds for array of size: `3`.",
                         "NON_EXISTENCE", "[]"),
      runtime_error_case(term(delete_at, three + ",2,1"), "Start index `2` is greater than end index `1`.",
                         "QUERY_LOGIC", "[]"),
      // A large position is never cut down to a small one.
      runtime_error_case(term(insert_at, two + ",4294967296,1"),
                         "Index `4294967296` out of bounds for array of size: `2`.", "NON_EXISTENCE", "[]"),
      runtime_error_case(term(change_at, two + ",4294967296,1"),
                         "Index `4294967296` out of bounds for array of size: `2`.", "NON_EXISTENCE", "[]"),
      runtime_error_case(term(delete_at, two + ",4294967297"),
                         "Index `4294967297` out of bounds for array of size: `2`.", "NON_EXISTENCE", "[]"),
      runtime_error_case(term(delete_at, three + ",0,4294967296"),
                         "Index `4294967296` out of bounds for array of size: `3`.", "NON_EXISTENCE", "[]"),
      // Negative positions beyond the start.
      runtime_error_case(term(insert_at, two + ",-4,1"), "Index out of bounds: -4", "NON_EXISTENCE", "[]"),
      runtime_error_case(term(change_at, two + ",-3,1"), "Index out of bounds: -3", "NON_EXISTENCE", "[]"),
      runtime_error_case(term(delete_at, two + ",-3"), "Index out of bounds: -3", "NON_EXISTENCE", "[]"),
      runtime_error_case(term(delete_at, two + ",0,-3"), "Index out of bounds: -3", "NON_EXISTENCE", "[]"),
      runtime_error_case(term(change_at, "[2,[]],-9007199254740992,1"), "Index out of bounds: -9007199254740992",
                         "NON_EXISTENCE", "[]"),
      // The limit: of the copy (of a literal, which is not bound by it), and of what grows it.
      atom_case(term(insert_at, two + ",0,1"), "[1,10,20]", limit3),
      runtime_error_case(term(insert_at, three + ",0,1"), "Array over size limit `3`.", "RESOURCE_LIMIT", "[]", limit3),
      runtime_error_case(term(splice_at, two + ",0,[2,[1,2]]"), "Array over size limit `3`.", "RESOURCE_LIMIT", "[]",
                         limit3),
      runtime_error_case(term(change_at, "[1,[1,2,3,4]],0,1"), "Array over size limit `3`.", "RESOURCE_LIMIT", "[]",
                         limit3),
      // Arguments of the wrong type.
      runtime_error_case(term(insert_at, "1,0,1"), "Expected type ARRAY but found NUMBER.", "QUERY_LOGIC", "[]"),
      runtime_error_case(term(splice_at, two + ",0,1"), "Expected type ARRAY but found NUMBER.", "QUERY_LOGIC", "[]"),
      runtime_error_case(term(change_at, two + ",0.5,1"), "Number not an integer: 0.5", "QUERY_LOGIC", "[1]"),
      runtime_error_case(term(delete_at, two + ",\"0\""), "Expected type NUMBER but found STRING.", "QUERY_LOGIC",
                         "[1]"),
      runtime_error_case(term(delete_at, two + ",0,true"), "Expected type NUMBER but found BOOL.", "QUERY_LOGIC",
                         "[2]"),
      compile_error_case(term(delete_at, two), "Expected between 2 and 3 arguments but found 1.", "[]"),
      compile_error_case(term(insert_at, two + ",0"), "Expected 3 arguments but found 2.", "[]"),
      compile_error_case(term(change_at, two + ",0,1,2"), "Expected 3 arguments but found 4.", "[]"),
  });
}

}  // namespace arr_update_test
}  // namespace
