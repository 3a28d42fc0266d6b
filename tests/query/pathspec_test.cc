// Path specs: how path arguments parse (and which fail), what pluck, without and has_fields make of documents
// through project, unproject and contains, the array size limit, copies, and paths nested 100,000 levels deep.

#include "query/pathspec.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "datum/datum_builder.hpp"
#include "query/datum_test_util.hpp"
#include "runtime/thread_pool.hpp"
#include "support/child_process.hpp"

namespace ql {
namespace {
namespace pathspec_test {

using test_support::parse_json;
using test_support::to_json;

// The term a spec belongs to: its errors carry back-trace 7.
class creator_t final : public rcheckable_t {
 public:
  // Three of the parameters are unnamed and dropped: only the type and the message reach the
  // exc_t. The fixed back-trace marks the thrower, so a test that finds 7 in a caught error knows
  // that it came through this object.
  [[noreturn]] void runtime_fail(base_exc_t::type_t type, const char *, const char *, int,
                                 std::string msg) const override {
    throw exc_t(type, std::move(msg), backtrace_id_t(7));
  }
};

// The specs built here get the address of this one object. Static storage keeps that pointer valid
// for as long as a spec may hold it, including the specs built inside the child process's thread
// pool.
const creator_t creator;

// The spec as text: a field name bare, a list in brackets, nested paths in braces.
std::string describe(const pathspec_t &spec) {
  // Recurses once per level of nesting, which suits the small specs of the tables. The test of
  // deep paths compares the results of operations and does not call this.
  switch (spec.type()) {
    case pathspec_t::STR:
      return spec.as_str()->to_std();
    case pathspec_t::VEC: {
      std::string s = "[";
      for (const pathspec_t &item : *spec.as_vec()) {
        // The text starts as the bracket alone, so a size above 1 means that an item is already
        // written and a separator is due. An empty list therefore gives "[]".
        s += (s.size() > 1 ? ", " : "") + describe(item);
      }
      return s + "]";
    }
    case pathspec_t::MAP: {
      std::string s = "{";
      // Entries come in key order whatever the order in the JSON: {"b": ["c", "d"], "a": "x"}
      // reads {a: x, b: [c, d]}.
      for (const auto &entry : *spec.as_map()) {
        s += (s.size() > 1 ? ", " : "") + entry.first.to_std() + ": " + describe(entry.second);
      }
      return s + "}";
    }
  }
  // Each case above returns, so this is reached only by a type outside the three.
  return "?";
}

// Goes from JSON to a datum and from the datum to a spec. A path argument that is valid JSON but
// not a valid path throws here, from the constructor, before any document is involved.
pathspec_t spec(const char *json) { return pathspec_t(parse_json(json), &creator); }

// The second column pins the normal form. A list of one item becomes that item. Keys whose value
// is true turn into plain names, and the other keys stay together in one map placed after those
// names: {"a": true, "b": {"c": true}, "d": true} reads [a, d, {b: c}]. With no key set to true
// the map stands alone. The empty list and the empty object stay distinct.
TEST(PathspecTest, Parsing) {
  const std::pair<const char *, const char *> cases[] = {
      {R"("a")", "a"},
      {R"(["a"])", "a"},
      {R"({"a": true})", "a"},
      {R"([{"a": true}])", "a"},
      {R"([])", "[]"},
      {R"({})", "{}"},
      {R"(["a", ["b", "c"]])", "[a, [b, c]]"},
      {R"({"a": true, "b": {"c": true}, "d": true})", "[a, d, {b: c}]"},
      {R"({"b": {"c": true}})", "{b: c}"},
      {R"({"b": ["c", "d"], "a": "x"})", "{a: x, b: [c, d]}"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.second, describe(spec(c.first))) << c.first;
  }
}

// The message quotes the innermost offending value, not the whole argument: ["a", {"b": null}]
// reports null. The value true is accepted under a key but not as a path by itself, and false is
// refused even under a key.
TEST(PathspecTest, InvalidPathArgumentsFailThroughTheirTerm) {
  const std::pair<const char *, const char *> cases[] = {
      {R"({"a": false})", "false"},
      {"1", "1"},
      {"null", "null"},
      {"true", "true"},
      {R"([1])", "1"},
      {R"({"a": 2})", "2"},
      {R"(["a", {"b": null}])", "null"},
  };
  for (const auto &c : cases) {
    try {
      spec(c.first);
      // Reached only if the constructor returns. The failure is recorded without leaving the loop,
      // so the remaining cases still run.
      ADD_FAILURE() << "no error for " << c.first;
    } catch (const exc_t &e) {
      EXPECT_EQ(base_exc_t::QUERY_LOGIC, e.get_type());
      EXPECT_EQ(std::string("Invalid path argument `") + c.second + "`.", e.what());
      EXPECT_EQ(7u, e.backtrace().get());
    }
  }
}

// The forms ending in _EACH pass RECURSE, which lets the operation enter an array that is the
// document itself. The plain forms refuse such an array, and so does HAS_FIELDS, which has no
// second form.
enum operation_t { PLUCK, PLUCK_EACH, WITHOUT, WITHOUT_EACH, HAS_FIELDS };

struct apply_case_t {
  operation_t operation;
  const char *path;
  const char *document;
  // The result as compact JSON, or the error's type and text.
  const char *result;
  // Read only when the operation throws. Wrong-type rows use the default, while rows that need an
  // object and meet null must name NON_EXISTENCE.
  base_exc_t::type_t error_type = base_exc_t::QUERY_LOGIC;
};

// Returns text for every operation, so that one comparison serves objects, arrays and booleans.
// The limits reach project and unproject but not contains, and the default lets the table omit
// them.
std::string apply(operation_t operation, const pathspec_t &path, const datum_t &document,
                  const configured_limits_t &limits = configured_limits_t()) {
  switch (operation) {
    case PLUCK:
      return to_json(project(document, path, DONT_RECURSE, limits));
    case PLUCK_EACH:
      return to_json(project(document, path, RECURSE, limits));
    case WITHOUT:
      return to_json(unproject(document, path, DONT_RECURSE, limits));
    case WITHOUT_EACH:
      return to_json(unproject(document, path, RECURSE, limits));
    case HAS_FIELDS:
      return contains(document, path) ? "true" : "false";
  }
  return "?";
}

// An array found under a field is mapped item by item even with DONT_RECURSE, but only one level
// deep. With {"a": {"b": true}}, the items {"b": 1, "c": 2} and {"c": 3} become {"b":1} and {},
// while [[{"b": 1}]] fails because the item is itself an array.
TEST(PathspecTest, ProjectUnprojectContains) {
  const char *not_object_array = "Expected type OBJECT but found ARRAY.";
  const char *not_object_number = "Expected type OBJECT but found NUMBER.";
  const char *not_object_null = "Expected type OBJECT but found NULL.";
  // A missing field is no error: pluck leaves it out, without has nothing to remove and has_fields
  // gives false. The empty list keeps nothing, removes nothing and is held by every object, yet
  // without still refuses the document 5 under it. For has_fields a field holding null counts as
  // absent, but a path that must go through that null throws.
  const apply_case_t cases[] = {
      {PLUCK, R"({"a": {"b": true}})", R"({"a": [{"b": 1, "c": 2}, {"c": 3}], "x": 0})", R"({"a":[{"b":1},{}]})"},
      {PLUCK, R"({"a": {"b": true}})", R"({"a": [[{"b": 1}]]})", not_object_array},
      {PLUCK, R"("a")", R"({"b": 1})", "{}"},
      {PLUCK, R"([])", R"({"b": 1})", "{}"},
      {PLUCK, R"(["a", "b"])", R"({"a": 1, "b": 2, "c": 3})", R"({"a":1,"b":2})"},
      {PLUCK, R"({"a": true, "b": {"c": true}})", R"({"a": 1, "b": {"c": 2, "d": 3}, "e": 4})",
       R"({"a":1,"b":{"c":2}})"},
      // A later part replaces the field an earlier one kept.
      {PLUCK, R"(["a", {"a": {"b": true}}])", R"({"a": {"b": 1, "c": 2}})", R"({"a":{"b":1}})"},
      {PLUCK, R"("a")", "5", not_object_number},
      {PLUCK, R"({"a": {"b": true}})", R"({"a": 5})", not_object_number},
      {PLUCK, R"({"a": {"b": true}})", R"({"a": null})", not_object_null, base_exc_t::NON_EXISTENCE},
      {PLUCK, R"("a")", R"([{"a": 1, "b": 2}, {"b": 3}])", not_object_array},
      {PLUCK_EACH, R"("a")", R"([{"a": 1, "b": 2}, {"b": 3}])", R"([{"a":1},{}])"},
      {PLUCK_EACH, R"("a")", R"([[{"a": 1}]])", not_object_array},
      {WITHOUT, R"({"a": {"b": true}})", R"({"a": {"b": 1, "c": 2}})", R"({"a":{"c":2}})"},
      {WITHOUT, R"({"a": {"b": true}})", R"({"x": 1})", R"({"x":1})"},
      {WITHOUT, R"({"a": {"b": true}})", R"({"a": [{"b": 1, "c": 2}, {"c": 3}]})", R"({"a":[{"c":2},{"c":3}]})"},
      {WITHOUT, R"([])", R"({"a": 1})", R"({"a":1})"},
      {WITHOUT, R"("a")", R"({"b": 1})", R"({"b":1})"},
      {WITHOUT, R"(["a", "b"])", R"({"a": 1, "b": 2, "c": 3})", R"({"c":3})"},
      {WITHOUT, R"([])", "5", not_object_number},
      {WITHOUT, R"({"a": {"b": true}})", R"({"a": 5})", not_object_number},
      {WITHOUT_EACH, R"("a")", R"([{"a": 1, "b": 2}, {"b": 3}])", R"([{"b":2},{"b":3}])"},
      {HAS_FIELDS, R"("a")", R"({"a": null})", "false"},
      {HAS_FIELDS, R"("a")", R"({"a": 1})", "true"},
      {HAS_FIELDS, R"({"a": {"b": true}})", R"({"a": null})", not_object_null, base_exc_t::NON_EXISTENCE},
      {HAS_FIELDS, R"([])", R"({"a": 1})", "true"},
      {HAS_FIELDS, R"({"a": {"b": true}})", R"({"a": {"b": 1}})", "true"},
      {HAS_FIELDS, R"({"a": {"b": true}})", R"({"a": {"c": 1}})", "false"},
      {HAS_FIELDS, R"({"a": {"b": true}})", R"({})", "false"},
      {HAS_FIELDS, R"(["a", "b"])", R"({"a": 1})", "false"},
      {HAS_FIELDS, R"("a")", R"([{"a": 1}])", not_object_array},
  };
  for (const apply_case_t &c : cases) {
    SCOPED_TRACE(std::string(c.path) + " on " + c.document);
    // The path and the document are built before the try, so an error in building them is not
    // compared with the error the row expects of the operation.
    pathspec_t path = spec(c.path);
    datum_t document = parse_json(c.document);
    try {
      // A row that expects an error fails here if the operation returns, since its result column
      // holds the message. A row that expects a value fails in the handler if the operation
      // throws.
      EXPECT_EQ(c.result, apply(c.operation, path, document));
    } catch (const base_exc_t &e) {
      EXPECT_EQ(c.result, std::string(e.what()));
      EXPECT_EQ(c.error_type, e.get_type());
    }
  }
}

TEST(PathspecTest, ArraysOfDocumentsObeyTheLimit) {
  // The second argument is the array size limit, the number quoted in the expected message.
  configured_limits_t limit1(100000, 1);
  // Parsed without limit1, so two documents can exist in one array. The error must come from the
  // operation, whose result would also have two items.
  datum_t documents = parse_json(R"([{"a": 1}, {"a": 2}])");
  for (operation_t operation : {PLUCK_EACH, WITHOUT_EACH}) {
    test_support::expect_query_error([&] { apply(operation, spec(R"("a")"), documents, limit1); },
                                     base_exc_t::RESOURCE_LIMIT, "Array over size limit `1`.");
  }
  // One item at a limit of 1 passes: the limit is the largest size allowed, also for an array
  // under a field.
  EXPECT_EQ(R"({"a":[{"b":1}]})",
            apply(PLUCK, spec(R"({"a": {"b": true}})"), parse_json(R"({"a": [{"b": 1, "c": 2}]})"), limit1));
}

TEST(PathspecTest, CopiesAreDeepAndAssignmentKeepsTheNewValue) {
  // The optional lets the test destroy the original while its copies live on. Had a copy shared
  // nested parts with it without owning them, the descriptions below would read freed memory.
  std::optional<pathspec_t> original(spec(R"({"a": true, "b": {"c": ["d", "e"]}})"));
  pathspec_t copy(*original);
  // Starts as a single name and receives a list, so the assignment has to replace one kind of
  // content by another.
  pathspec_t assigned = spec(R"("z")");
  assigned = *original;
  original.reset();
  EXPECT_EQ("[a, {b: {c: [d, e]}}]", describe(copy));
  EXPECT_EQ("[a, {b: {c: [d, e]}}]", describe(assigned));
  // Assigning a spec to itself must keep its value. An assignment that released the old content
  // before copying would lose it here.
  assigned = assigned;
  EXPECT_EQ("[a, {b: {c: [d, e]}}]", describe(assigned));
  // Builds a spec from a map of finished specs, with no datum to parse.
  std::map<datum_string_t, pathspec_t> nested;
  nested.emplace(datum_string_t("k"), copy);
  EXPECT_EQ("{k: [a, {b: {c: [d, e]}}]}", describe(pathspec_t(nested, &creator)));
}

// {"a": {"a": ... {"a": leaf}}}, `depth` levels of objects.
datum_t nested_object(size_t depth, datum_t leaf) {
  // Works from the inside out, without recursion. The leaf is moved into the builder and refilled
  // from the finished object before the next round reads it. Depth 0 returns the leaf, and depth 2
  // around 1 gives {"a":{"a":1}}.
  for (size_t i = 0; i < depth; ++i) {
    object_builder_t b;
    b.overwrite("a", std::move(leaf));
    leaf = std::move(b).to_datum();
  }
  return leaf;
}

// Run in a child process, so that the memory that values this deep take does not stay with the test process (a
// forked child starts with all its parent holds).
TEST(PathspecTest, DeepPathsStayOffTheCoroutineStack) {
  test_support::child_result_t child = test_support::run_in_child([] {
    run_in_thread_pool(
        [] {
          const size_t depth = 100000;
          configured_limits_t limits;
          // The path names the field at the last level of a document one level deeper.
          pathspec_t path(nested_object(depth, datum_t::boolean(true)), &creator);
          // Copying must cope with the depth as well. The copy then serves contains and project,
          // and the first spec serves unproject.
          pathspec_t copy = path;
          datum_t document = nested_object(depth + 1, datum_t(1.0));
          EXPECT_TRUE(contains(document, copy));
          // Each level has the single field "a", all of it on the path, so pluck gives back the
          // whole document.
          EXPECT_TRUE(document == project(document, copy, DONT_RECURSE, limits));
          // Removing the last named field leaves an empty object in its place. With a depth of 2,
          // {"a":{"a":{"a":1}}} loses the second "a" and becomes {"a":{}}, which is one level
          // around the empty object.
          EXPECT_TRUE(nested_object(depth - 1, datum_t::empty_object()) ==
                      unproject(document, path, DONT_RECURSE, limits));
          // Alternatives nested as deep: [[[..., "y"], "y"], "y"] around "x".
          datum_t alternatives = datum_t("x");
          for (size_t i = 0; i < depth; ++i) {
            alternatives = make_array_datum({alternatives, datum_t("y")});
          }
          pathspec_t list(alternatives, &creator);
          datum_t xy = parse_json(R"({"x": 1, "y": 2})");
          // A list holds only if each of its items does, so the answer depends on the "x" at the
          // very bottom as well as on the many "y".
          EXPECT_TRUE(contains(xy, list));
          EXPECT_EQ(R"({"x":1,"y":2})", to_json(project(xy, list, DONT_RECURSE, limits)));
          EXPECT_EQ("{}", to_json(unproject(xy, list, DONT_RECURSE, limits)));
        },
        1);
    // Expectations that fail in the child are recorded in the child's memory only, so the exit
    // code has to carry them to the parent. _exit skips the exit handlers and static destructors
    // that the fork copied from the parent.
    if (::testing::Test::HasFailure()) {
      _exit(1);
    }
  });
  // The child's output is added because it holds the text of the expectations that failed there.
  EXPECT_TRUE(child.exited && child.exit_code == 0) << child.out << child.err;
}

}  // namespace pathspec_test
}  // namespace
}  // namespace ql
