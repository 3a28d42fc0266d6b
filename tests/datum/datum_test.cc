// Datum values: construction and its checks, accessors and their errors, pseudo-type recognition and sanitizing,
// text forms, and deep values kept off the coroutine stack.

#include "datum/datum.hpp"

#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <limits>
#include <string>
#include <vector>

#include "base/containers/printf_buffer.hpp"
#include "query/datum_test_util.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"

namespace ql {
namespace {
namespace datum_test {

using test_support::parse_json;

// Runs fn, which must raise a datum error, and returns it.
template <class fn_t>
datum_exc_t datum_error_of(fn_t &&fn) {
  // Only datum_exc_t is caught. An exception of another kind leaves the helper and fails the whole
  // test, so a wrong exception class cannot pass as a wrong message.
  try {
    fn();
  } catch (const datum_exc_t &e) {
    return e;
  }
  // ADD_FAILURE records the failure but does not leave the function, so a value must still be
  // returned. The placeholder has an empty message, which differs from every message the callers
  // expect.
  ADD_FAILURE() << "no datum error raised";
  return datum_exc_t(base_exc_t::INTERNAL, "");
}

void expect_datum_error(base_exc_t::type_t type, const std::string &message, const datum_exc_t &e) {
  // The message is streamed along with the type, so that a wrong type still shows which error was
  // raised.
  EXPECT_EQ(type, e.get_type()) << e.what();
  EXPECT_EQ(message, e.what());
}

TEST(DatumTest, NumbersMustBeFinite) {
  EXPECT_EQ(std::numeric_limits<double>::max(), datum_t(std::numeric_limits<double>::max()).as_num());
  expect_datum_error(base_exc_t::QUERY_LOGIC, "Non-finite number: inf",
                     datum_error_of([] { datum_t(std::numeric_limits<double>::infinity()); }));
  expect_datum_error(base_exc_t::QUERY_LOGIC, "Non-finite number: -inf",
                     datum_error_of([] { datum_t(-std::numeric_limits<double>::infinity()); }));
  // Only the prefix is compared, because the C library may print a NaN as `nan` or `-nan`.
  datum_exc_t nan = datum_error_of([] { datum_t(std::numeric_limits<double>::quiet_NaN()); });
  EXPECT_EQ(0, std::string(nan.what()).find("Non-finite number: "));
}

TEST(DatumTest, ArrayLimitAcceptsExactlyTheLimit) {
  // The second argument is the array limit, as the `3` in the message below shows. Three elements
  // pass and four fail, so the limit itself is still allowed.
  configured_limits_t limits(100000, 3);
  std::vector<datum_t> three(3, datum_t::null());
  EXPECT_EQ(3u, datum_t(std::move(three), limits).arr_size());
  expect_datum_error(base_exc_t::RESOURCE_LIMIT, "Array over size limit `3`.",
                     datum_error_of([&] { datum_t(std::vector<datum_t>(4, datum_t::null()), limits); }));
  // Without the check any size goes.
  EXPECT_EQ(4u, make_array_datum(std::vector<datum_t>(4, datum_t::null())).arr_size());
}

TEST(DatumTest, IntegerConversion) {
  struct case_t {
    double value;
    bool ok;
    std::string message;
  };
  // 2^53 is 9007199254740992 and is accepted with either sign. Above it doubles are 2 apart, so
  // 9007199254740994 is the very next value and the nearest one that must be refused. The two
  // range errors have their own texts, apart from the one for fractions such as 1.5.
  const case_t cases[] = {
      {9007199254740992.0, true, ""},
      {-9007199254740992.0, true, ""},
      {0.0, true, ""},
      {-3.0, true, ""},
      {9007199254740994.0, false, "Number not an integer (>2^53): 9007199254740994"},
      {-9007199254740994.0, false, "Number not an integer (<-2^53): -9007199254740994"},
      {1.5, false, "Number not an integer: 1.5"},
  };
  for (const case_t &c : cases) {
    datum_t d(c.value);
    if (c.ok) {
      EXPECT_EQ(static_cast<int64_t>(c.value), d.as_int());
    } else {
      expect_datum_error(base_exc_t::QUERY_LOGIC, c.message, datum_error_of([&] { d.as_int(); }));
    }
  }
  expect_datum_error(base_exc_t::QUERY_LOGIC, "Expected type NUMBER but found STRING.",
                     datum_error_of([] { datum_t("x").as_int(); }));
}

TEST(DatumTest, TypeChecksNameTheTypesAndPickTheErrorType) {
  // A null where another type is wanted counts as NON_EXISTENCE, while the other mismatches here
  // are QUERY_LOGIC. Code that tells a missing value from a wrong one depends on this difference.
  expect_datum_error(base_exc_t::NON_EXISTENCE, "Expected type STRING but found NULL.",
                     datum_error_of([] { datum_t::null().as_str(); }));
  datum_t time = parse_json(R"({"$quql_type$": "TIME", "epoch_time": 0, "timezone": "+00:00"})");
  expect_datum_error(base_exc_t::QUERY_LOGIC, "Expected type ARRAY but found PTYPE<TIME>.",
                     datum_error_of([&] { time.arr_size(); }));
  expect_datum_error(base_exc_t::QUERY_LOGIC, "Expected type PTYPE<BINARY> but found BOOL.",
                     datum_error_of([] { datum_t::boolean(true).as_binary(); }));
  // A message given by the caller replaces the standard "Expected type" text entirely; the error
  // type is still picked from the value found.
  expect_datum_error(base_exc_t::QUERY_LOGIC, "custom",
                     datum_error_of([] { datum_t(1.0).check_type(datum_t::R_OBJECT, "custom"); }));
}

TEST(DatumTest, TypeNames) {
  EXPECT_EQ("MINVAL", datum_t::minval().get_type_name());
  // Passing true puts a byte in front of the names of the extrema: 0x01 for MINVAL and 0xff for
  // MAXVAL. Compared bytewise, the first then sorts before every name that starts with a letter
  // and the second after them.
  EXPECT_EQ(
      "\x01"
      "MINVAL",
      datum_t::minval().get_type_name(true));
  EXPECT_EQ(
      "\xff"
      "MAXVAL",
      datum_t::maxval().get_type_name(true));
  EXPECT_EQ("MAXVAL", datum_t::maxval().get_type_name());
  EXPECT_EQ("ARRAY", datum_t::empty_array().get_type_name());
  EXPECT_EQ("PTYPE<BINARY>", datum_t::binary(datum_string_t("ab")).get_type_name());
  EXPECT_EQ("BOOL", datum_t::boolean(false).get_type_name());
  EXPECT_EQ("NULL", datum_t::null().get_type_name());
  EXPECT_EQ("NUMBER", datum_t(1.0).get_type_name());
  EXPECT_EQ("OBJECT", datum_t::empty_object().get_type_name());
  EXPECT_EQ("STRING", datum_t("s").get_type_name());
}

TEST(DatumTest, ArrayAndObjectAccess) {
  datum_t arr = parse_json("[1, 2, 3]");
  EXPECT_EQ(3.0, arr.get(2).as_num());
  expect_datum_error(base_exc_t::NON_EXISTENCE, "Index out of bounds: 5", datum_error_of([&] { arr.get(5); }));
  // With NOTHROW a missing element comes back as an empty datum, so the caller must test has()
  // before using it. The same goes for get_field below.
  EXPECT_FALSE(arr.get(5, NOTHROW).has());

  datum_t obj = parse_json(R"({"b": {"c": 1}, "a": 2, "d": 3})");
  ASSERT_EQ(3u, obj.obj_size());
  // Pairs are stored in key order, not in the order of the text: `b`, `a`, `d` is read as `a`,
  // `b`, `d`, so index 0 is `a` and index 2 is `d`.
  EXPECT_EQ("a", obj.get_pair(0).first.to_std());
  EXPECT_EQ("d", obj.get_pair(2).first.to_std());
  EXPECT_EQ(2.0, obj.get_field("a").as_num());
  EXPECT_EQ(3.0, obj.get_field(datum_string_t("d")).as_num());
  EXPECT_FALSE(obj.get_field("zz", NOTHROW).has());
  // The whole object is printed after the first line, one tab a level.
  expect_datum_error(base_exc_t::NON_EXISTENCE,
                     "No attribute `x` in object:\n{\n\t\"a\": 2,\n\t\"b\": {\n\t\t\"c\": 1\n\t},\n\t\"d\": 3\n}",
                     datum_error_of([&] { obj.get_field("x"); }));
}

TEST(DatumTest, Truthiness) {
  EXPECT_FALSE(datum_t::boolean(false).as_bool());
  EXPECT_FALSE(datum_t::null().as_bool());
  // Of the values tried, only false and null are falsy. Zero, the empty string, empty containers,
  // both extrema and even a datum without a value count as true, unlike in many languages.
  for (const datum_t &d : {datum_t::boolean(true), datum_t(0.0), datum_t(""), datum_t::empty_array(),
                           datum_t::empty_object(), datum_t::minval(), datum_t::maxval(), datum_t()}) {
    EXPECT_TRUE(d.as_bool());
  }
}

TEST(DatumTest, CopiesShareAndMovesEmpty) {
  datum_t a = parse_json(R"({"k": [1, 2]})");
  datum_t b = a;
  EXPECT_EQ(a, b);
  datum_t c = std::move(b);
  EXPECT_EQ(a, c);
  // b was moved from above; assigning to it must make it usable again.
  b = c;
  b = b;  // self-assignment keeps the value
  EXPECT_EQ(a, b);
  b = c.get_field("k");
  EXPECT_EQ(2u, b.arr_size());
  // Assigning an element of the value held to the holder itself.
  b = b.get(0);
  EXPECT_EQ(1.0, b.as_num());
  b.reset();
  EXPECT_FALSE(b.has());
  datum_t x(1.0), y("y");
  // The two hold different types, so the swap has to exchange the type together with the contents.
  x.swap(y);
  EXPECT_EQ("y", x.as_str().to_std());
  EXPECT_EQ(1.0, y.as_num());
}

TEST(DatumTest, PseudoTypeRecognition) {
  // A binary value is a pseudo-type although it is built from a string and has a type of its own,
  // R_BINARY. In messages it appears as an object whose `data` is base64, which is why `ab` shows
  // up as `YWI=` below.
  datum_t binary = datum_t::binary(datum_string_t("ab"));
  EXPECT_TRUE(binary.is_ptype());
  EXPECT_TRUE(binary.is_ptype("BINARY"));
  EXPECT_FALSE(binary.is_ptype("TIME"));
  EXPECT_EQ("BINARY", binary.get_quql_type());
  expect_datum_error(base_exc_t::QUERY_LOGIC,
                     "Not a TIME pseudotype: `{\n\t\"$quql_type$\": \"BINARY\",\n\t\"data\": \"YWI=\"\n}`.",
                     datum_error_of([&] { binary.check_is_ptype("TIME"); }));
  expect_datum_error(base_exc_t::QUERY_LOGIC, "Not a pseudotype: `1`.",
                     datum_error_of([] { datum_t(1.0).check_is_ptype(); }));
  EXPECT_FALSE(datum_t::empty_object().is_ptype());

  // A non-string name is a pseudo-type whose name cannot be read; building it fails the same way.
  std::map<datum_string_t, datum_t> m;
  m[datum_t::quql_type_string] = datum_t(5.0);
  // The no_sanitize_ptype_t tag skips the check that would refuse this map, so the bad object can
  // exist. is_ptype() then needs only the key to be there, while get_quql_type() has to read the
  // name and fails.
  datum_t unsanitized(std::move(m), datum_t::no_sanitize_ptype_t());
  EXPECT_TRUE(unsanitized.is_ptype());
  const std::string must_be_string =
      "Error: Field `$quql_type$` must be a string (got `5` of type NUMBER):\n{\n\t\"$quql_type$\": 5\n}";
  expect_datum_error(base_exc_t::QUERY_LOGIC, must_be_string, datum_error_of([&] { unsanitized.get_quql_type(); }));
  expect_datum_error(base_exc_t::QUERY_LOGIC, must_be_string,
                     datum_error_of([] { parse_json(R"({"$quql_type$": 5})"); }));
}

TEST(DatumTest, PseudoTypeStep) {
  const char *literal = R"({"$quql_type$": "LITERAL", "value": 1})";
  // The JSON readers allow literals; plain construction does not.
  datum_t allowed = parse_json(literal);
  EXPECT_TRUE(allowed.is_ptype("LITERAL"));
  // The same content as the JSON literal, but built from a map, where nothing permits a literal.
  // The lambda moves m out, so it can be run only once.
  std::map<datum_string_t, datum_t> m;
  m[datum_t::quql_type_string] = datum_t("LITERAL");
  m[datum_string_t("value")] = datum_t(1.0);
  expect_datum_error(base_exc_t::QUERY_LOGIC,
                     "Stray literal keyword found: literal is only legal inside of the object passed to merge or "
                     "update and cannot nest inside other literals.",
                     datum_error_of([&] { datum_t(std::move(m)); }));

  datum_t binary = parse_json(R"({"$quql_type$": "BINARY", "data": "AAEC"})");
  // Reading turns the object form into a real R_BINARY value and decodes its base64, `AAEC` being
  // the bytes 0, 1, 2. The expected string needs its explicit length because it starts with a zero
  // byte.
  ASSERT_EQ(datum_t::R_BINARY, binary.get_type());
  EXPECT_EQ(std::string("\x00\x01\x02", 3), binary.as_binary().to_std());

  expect_datum_error(base_exc_t::QUERY_LOGIC, "Unknown $quql_type$ `PTYPE<FOO>`.",
                     datum_error_of([] { parse_json(R"({"$quql_type$": "FOO"})"); }));
  expect_datum_error(base_exc_t::QUERY_LOGIC, "Invalid literal term with illegal key `other`.",
                     datum_error_of([] { parse_json(R"({"$quql_type$": "LITERAL", "value": 1, "other": 2})"); }));
}

TEST(DatumTest, GeometryShapeChecks) {
  struct case_t {
    const char *json;
    base_exc_t::type_t type;
    const char *message;
  };
  // The order of the checks shows in which error wins. An unknown field is reported first: the
  // second case also lacks `type`, yet names `bbox`. A missing `type` comes before missing
  // `coordinates`, as the third case lacks both. Missing fields are NON_EXISTENCE; a field that is
  // unknown or of the wrong type is QUERY_LOGIC.
  const case_t cases[] = {
      {R"({"$quql_type$": "GEOMETRY", "type": "Point", "bbox": 1})", base_exc_t::QUERY_LOGIC,
       "Unrecognized field `bbox` found in geometry object."},
      {R"({"$quql_type$": "GEOMETRY", "bbox": 1})", base_exc_t::QUERY_LOGIC,
       "Unrecognized field `bbox` found in geometry object."},
      {R"({"$quql_type$": "GEOMETRY"})", base_exc_t::NON_EXISTENCE, "Field `type` not found in geometry object."},
      {R"({"$quql_type$": "GEOMETRY", "type": "Point"})", base_exc_t::NON_EXISTENCE,
       "Field `coordinates` not found in geometry object."},
      {R"({"$quql_type$": "GEOMETRY", "type": 1, "coordinates": []})", base_exc_t::QUERY_LOGIC,
       "Expected type STRING but found NUMBER."},
  };
  for (const case_t &c : cases) {
    expect_datum_error(c.type, c.message, datum_error_of([&] { parse_json(c.json); }));
  }
  // `crs` is among the known fields, and a null there is accepted.
  datum_t ok = parse_json(R"({"$quql_type$": "GEOMETRY", "type": "Point", "coordinates": [1, 2], "crs": null})");
  EXPECT_TRUE(ok.is_ptype("GEOMETRY"));
}

TEST(DatumTest, Printing) {
  EXPECT_EQ("UNINITIALIZED", datum_t().print(quql_version_t::v1_14));
  EXPECT_EQ("UNINITIALIZED", datum_t().print(quql_version_t::LATEST));
  EXPECT_EQ("UNINITIALIZED", datum_t().trunc_print());

  // A string whose JSON text is 300 characters stays whole; at 301 it is cut to 297 and "...".
  std::string s298(298, 'x');
  EXPECT_EQ("\"" + s298 + "\"", datum_t(s298).trunc_print());
  std::string s299(299, 'x');
  std::string cut = datum_t(s299).trunc_print();
  EXPECT_EQ(300u, cut.size());
  // The 297 characters kept are the opening quote and 296 of the letters; the closing quote is cut
  // off with the rest.
  EXPECT_EQ("\"" + std::string(296, 'x') + "...", cut);
}

TEST(DatumTest, ReplaceFieldChangesAValueInPlace) {
  std::map<datum_string_t, datum_t> m;
  m[datum_string_t("a")] = datum_t(1.0);
  datum_t obj(std::move(m));
  obj.replace_field(datum_string_t("a"), datum_t(2.0));
  EXPECT_EQ(2.0, obj.get_field("a").as_num());
  // Replacing a field never adds one. A missing key fails a sanity check, which raises an INTERNAL
  // exc_t rather than a datum error, so the test looks for the text of the failed condition.
  // Rewording that condition in the code breaks this test.
  try {
    obj.replace_field(datum_string_t("b"), datum_t(2.0));
    ADD_FAILURE() << "missing field replaced";
  } catch (const exc_t &e) {
    EXPECT_EQ(base_exc_t::INTERNAL, e.get_type());
    EXPECT_NE(std::string::npos, std::string(e.what()).find("[it != data.r_object_->pairs.end() && it->first == key]"));
  }
}

TEST(DatumTest, DebugForm) {
  printf_buffer_t buf;
  debug_print(&buf, parse_json(R"([1, "a\n", {"k": null}, true])"));
  EXPECT_EQ("d/array[\nd/number(1), \nd/string(\"a\\n\"), \nd/object[\n\"k\" => d/null], \nd/true]",
            std::string(buf.c_str()));
  // The four values are printed into one buffer with nothing between them, so the expected text
  // runs them together.
  printf_buffer_t other;
  debug_print(&other, datum_t());
  debug_print(&other, datum_t::minval());
  debug_print(&other, datum_t::maxval());
  debug_print(&other, datum_t::binary(datum_string_t("\x01")));
  EXPECT_EQ("d/uninitializedd/minvald/maxvald/binary(\"\\x01\")", std::string(other.c_str()));
}

// Builds a value nested `depth` levels deep: [[[...]]].
datum_t nested_array(size_t depth) {
  // Starts from the innermost `[]` and wraps it depth times, so the value has depth + 1 pairs of
  // brackets and depth 0 gives `[]`. It is built in a loop, so making a deep value does not itself
  // need a deep stack.
  datum_t d = datum_t::empty_array();
  for (size_t i = 0; i < depth; ++i) {
    d = make_array_datum({d});
  }
  return d;
}

TEST(DatumTest, DeepValuesStayOffTheCoroutineStack) {
  run_in_thread_pool(
      [] {
        // a and b are built separately and share no nodes, so comparing them has to go down
        // through all 100000 levels. c is a copy of a and covers the comparison of a value with
        // its own copy.
        datum_t a = nested_array(100000);
        datum_t b = nested_array(100000);
        datum_t c = a;
        EXPECT_TRUE(a == b);
        EXPECT_EQ(0, a.cmp(c));
        a.reset();
        b.reset();
        c.reset();
      },
      1);
}

// Releasing a value and writing it as JSON walk it without recursion: however deep, neither takes a fresh
// coroutine, as the answers to clients are written and their values released outside every query's bounds.
TEST(DatumTest, DeepValuesAreReleasedAndWrittenWithoutFreshStacks) {
  run_in_thread_pool(
      [] {
        const size_t depth = 1000000;
        datum_t deep = nested_array(depth);
        // Counted after the value is built, so that coroutines taken while building it do not
        // matter. The count is compared only after both the write and the release, so one
        // expectation covers the two of them.
        const int64_t coroutines = coro_t::allocated_count();
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        deep.write_json(&writer);
        // One opening and one closing bracket for each of the depth + 1 levels: 2000002 characters
        // for a depth of 1000000.
        EXPECT_EQ(2 * depth + 2, buffer.GetSize());
        deep.reset();
        EXPECT_EQ(coroutines, coro_t::allocated_count());
      },
      1);
}

}  // namespace datum_test
}  // namespace
}  // namespace ql
