// Datum ranges and datum specs: containment, emptiness, ordering and printing of ranges, their key ranges over the
// primary index and secondary indexes, the queries on value sets, and the serialized form with its refusals.

#include "datum/datumspec.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/archive/buffer_stream.hpp"
#include "base/archive/vector_stream.hpp"
#include "base/containers/printf_buffer.hpp"
#include "btree/nodes/key_range.hpp"
#include "btree/nodes/keys.hpp"
#include "datum/datum.hpp"
#include "datum/serialize_datum.hpp"
#include "query/datum_test_util.hpp"
#include "support/expect_stop.hpp"

namespace ql {
namespace {
namespace datumspec_test {

using namespace std::string_literals;
using test_support::parse_json;

constexpr key_range_t::bound_t open = key_range_t::open;
constexpr key_range_t::bound_t closed = key_range_t::closed;
constexpr key_range_t::bound_t none = key_range_t::none;

datum_t num(double d) { return datum_t(d); }
datum_t str(const std::string &s) { return datum_t(datum_string_t(s)); }

datum_range_t range(double left, key_range_t::bound_t left_type, double right, key_range_t::bound_t right_type) {
  return datum_range_t(num(left), left_type, num(right), right_type);
}

// Runs fn, which must fail a sanity check of the given condition.
template <class fn_t>
void expect_sanity_failure(fn_t &&fn, const std::string &condition) {
  // The message must begin with the text of the failed condition; the source location after "at `"
  // is left out, so moving the check does not matter. Changing the wording of a condition, or the
  // order of its parts, does break the callers.
  try {
    fn();
    ADD_FAILURE() << "no error, expected a failed check of " << condition;
  } catch (const exc_t &e) {
    EXPECT_EQ(base_exc_t::INTERNAL, e.get_type());
    EXPECT_EQ(0u, std::string(e.what()).find("SANITY CHECK FAILED: [" + condition + "] at `")) << e.what();
  }
}

TEST(DatumRangeTest, Emptiness) {
  struct case_t {
    datum_range_t range;
    bool empty;
  };
  // The values decide first: a left value above the right one makes the range empty whatever the
  // kinds, as 6 to 5 with `none` shows. At equal values one open side is enough to empty it. From
  // 5 to 6, both open, is not empty, since other numbers lie between them.
  const std::vector<case_t> cases = {
      {range(5, closed, 5, closed), false},
      {range(5, open, 5, closed), true},
      {range(5, closed, 5, open), true},
      {range(6, closed, 5, closed), true},
      {range(6, none, 5, none), true},
      {range(5, open, 6, open), false},
      // Equal values with kinds other than open keep the range.
      {range(5, none, 5, none), false},
      {range(5, closed, 5, none), false},
      {datum_range_t(str("x")), false},
      {datum_range_t::universe(), false},
      {datum_range_t(datum_t::maxval(), closed, datum_t::minval(), closed), true},
  };
  for (const case_t &c : cases) {
    EXPECT_EQ(c.empty, c.range.is_empty())
        << static_cast<int>(c.range.left_bound_type) << " " << static_cast<int>(c.range.right_bound_type);
  }
}

TEST(DatumRangeTest, Containment) {
  const datum_range_t universe = datum_range_t::universe();
  for (const char *json : {"null", "false", "-1e300", "0", "\"\"", "\"zzz\"", "[]", "{}", R"({"a": [1]})"}) {
    EXPECT_TRUE(universe.contains(parse_json(json))) << json;
  }
  // Both sides of the universe are open.
  EXPECT_FALSE(universe.contains(datum_t::minval()));
  EXPECT_FALSE(universe.contains(datum_t::maxval()));
  // With a closed side the extremum itself belongs to the range, so this range holds one value
  // that the universe leaves out.
  EXPECT_TRUE(datum_range_t(datum_t::minval(), closed, datum_t::maxval(), closed).contains(datum_t::minval()));

  struct case_t {
    datum_range_t range;
    double value;
    bool inside;
  };
  // For containment a `none` side acts like an open one: from 1 to 3 with `none` on both sides, 1
  // and 3 are outside and 2 is inside. Negative zero equals zero, so a closed range from -0.0 to 0
  // contains 0.
  const std::vector<case_t> cases = {
      {range(1, closed, 3, open), 1, true},      {range(1, closed, 3, open), 3, false},
      {range(1, open, 3, closed), 1, false},     {range(1, open, 3, closed), 3, true},
      {range(1, open, 3, open), 2, true},        {range(1, open, 3, open), 0.5, false},
      {range(1, open, 3, open), 3.5, false},     {range(1, none, 3, none), 1, false},
      {range(1, none, 3, none), 3, false},       {range(1, none, 3, none), 2, true},
      {range(-0.0, closed, 0, closed), 0, true},
  };
  for (const case_t &c : cases) {
    EXPECT_EQ(c.inside, c.range.contains(num(c.value))) << c.range.print() << " " << c.value;
  }
  // The range contains a value of another kind by datum order.
  EXPECT_TRUE(datum_range_t(num(0), closed, str(""), open).contains(parse_json("{}")));
  // Values of different types are ordered by type. An object falls between numbers and strings and
  // so lies between 0 and the empty string; a bool does not.
  EXPECT_FALSE(datum_range_t(num(0), closed, str(""), open).contains(datum_t::boolean(true)));
}

TEST(DatumRangeTest, Universe) {
  EXPECT_TRUE(datum_range_t::universe().is_universe());
  // Only the two extrema with both sides open make the universe. Closing either side, or putting
  // an ordinary value in place of an extremum, gives a different range.
  EXPECT_FALSE(datum_range_t(datum_t::minval(), closed, datum_t::maxval(), open).is_universe());
  EXPECT_FALSE(datum_range_t(datum_t::minval(), open, datum_t::maxval(), closed).is_universe());
  EXPECT_FALSE(datum_range_t(datum_t::minval(), open, str("z"), open).is_universe());
}

TEST(DatumRangeTest, PrintForms) {
  EXPECT_EQ("[1,2)", range(1, closed, 2, open).print());
  EXPECT_EQ("(1,2]", range(1, open, 2, closed).print());
  // A `none` side prints with a square bracket, just like a closed one, although containment
  // treats it as open. The printed form therefore cannot tell the two apart, and tests that care
  // must compare the kinds themselves.
  EXPECT_EQ("[1,2]", range(1, none, 2, none).print());
  EXPECT_EQ("[\"a\",\"a\"]", datum_range_t(str("a")).print());
  // The extrema have no JSON text; the universe prints all the same.
  EXPECT_EQ("(r.minval,r.maxval)", datum_range_t::universe().print());
  printf_buffer_t buf;
  debug_print(&buf, range(-1.5, open, 2, open));
  EXPECT_STREQ("datum_range_t((-1.5,2))", buf.c_str());
}

TEST(DatumRangeTest, ReplacingOneSide) {
  const datum_range_t base = range(1, closed, 5, open);
  // Each call returns a new range with one side replaced and the other kept, value and kind alike.
  // The last expectation confirms that the range it started from is unchanged. The new bound may
  // be of another type, as `z` beside 1 shows.
  const datum_range_t left = base.with_left_bound(num(2), open);
  EXPECT_EQ("(2,5)", left.print());
  const datum_range_t right = base.with_right_bound(str("z"), closed);
  EXPECT_EQ("[1,\"z\"]", right.print());
  EXPECT_EQ("[1,5)", base.print());
}

TEST(DatumRangeTest, Ordering) {
  struct case_t {
    datum_range_t a;
    datum_range_t b;
    bool a_first;
    bool b_first;
  };
  // Four steps, each tried only when the ones before it are equal: left value, left kind, right
  // value, right kind. Closed comes before open on both sides, so `[1,5]` sorts before `[1,5)`
  // although it reaches further; this is a fixed order for sorting, not a measure of extent.
  const std::vector<case_t> cases = {
      {range(1, closed, 5, closed), range(2, closed, 3, closed), true, false},
      // At equal left values a closed side comes first.
      {range(1, closed, 5, closed), range(1, open, 5, closed), true, false},
      {range(1, closed, 3, closed), range(1, closed, 5, closed), true, false},
      // At equal right values too.
      {range(1, closed, 5, closed), range(1, closed, 5, open), true, false},
      {range(1, open, 5, open), range(1, open, 5, open), false, false},
      // A `none` side is fine while the values differ.
      {range(1, none, 5, none), range(2, none, 5, closed), true, false},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.a.print() + " " + c.b.print());
    // Both directions are checked, so two equal ranges must give false each way, as a strict
    // ordering needs.
    EXPECT_EQ(c.a_first, c.a < c.b);
    EXPECT_EQ(c.b_first, c.b < c.a);
  }
}

TEST(DatumRangeTest, AbsentBoundsFailSanityChecks) {
  // A default-constructed range has no bound values and the kind `none` on both sides. It can only
  // stand in until a real range is assigned: the operations below refuse it.
  const datum_range_t placeholder;
  EXPECT_EQ(none, placeholder.left_bound_type);
  EXPECT_EQ(none, placeholder.right_bound_type);
  EXPECT_FALSE(placeholder.left_bound.has());
  EXPECT_FALSE(placeholder.right_bound.has());

  const std::string both = "left_bound.has() && right_bound.has()";
  expect_sanity_failure([&] { placeholder.contains(num(1)); }, both);
  expect_sanity_failure([&] { placeholder.is_empty(); }, both);
  expect_sanity_failure([&] { placeholder.is_universe(); }, both);
  expect_sanity_failure([&] { placeholder.to_primary_key_range(); }, both);
  expect_sanity_failure([&] { placeholder.to_index_key_range(quql_version_t::LATEST); }, both);
  expect_sanity_failure([&] { (void)(placeholder < datum_range_t::universe()); }, both);
  expect_sanity_failure([&] { datum_range_t(num(1), closed, datum_t(), closed); }, both);
  // The braces matter: with round brackets the statement would be read as declaring a function
  // called datum_t, and no range would be built.
  expect_sanity_failure([&] { datum_range_t{datum_t()}; }, "val.has()");
  // Replacing a side checks the new value and the side that is kept, not the one being replaced. A
  // placeholder therefore cannot be filled in one side at a time.
  expect_sanity_failure([&] { placeholder.with_left_bound(num(1), closed); }, "d.has() && right_bound.has()");
  expect_sanity_failure([&] { placeholder.with_right_bound(num(1), closed); }, "left_bound.has() && d.has()");
  expect_sanity_failure([&] { range(1, closed, 2, closed).with_left_bound(datum_t(), closed); },
                        "d.has() && right_bound.has()");
}

TEST(DatumRangeTest, NoneWhereAKeyOrAnOrderIsNeededStopsTheServer) {
  struct case_t {
    const char *condition;
    std::function<void()> body;
  };
  // These conditions are guarantees, which stop the process, unlike the sanity checks above, which
  // throw. The bodies are kept as functions so that none runs before stops_with calls it. The kind
  // matters to `<` only when the values are equal, so the last two cases use 1 on both left sides;
  // which operand has the `none` decides whether a_bound or b_bound is named.
  const std::vector<case_t> cases = {
      {"left_bound_type != key_range_t::bound_t::none",
       [] { range(1, none, 2, closed).to_index_key_range(quql_version_t::LATEST); }},
      {"right_bound_type != key_range_t::bound_t::none",
       [] { range(1, closed, 2, none).to_index_key_range(quql_version_t::LATEST); }},
      {"a_bound != key_range_t::none", [] { (void)(range(1, none, 2, closed) < range(1, closed, 2, closed)); }},
      {"b_bound != key_range_t::none", [] { (void)(range(1, closed, 2, closed) < range(1, none, 2, closed)); }},
  };
  for (const case_t &c : cases) {
    EXPECT_TRUE(test_support::stops_with(c.body, std::string("Guarantee failed: [") + c.condition + "]"))
        << c.condition;
  }
}

TEST(DatumRangeTest, PrimaryKeyRanges) {
  const auto key = [](const datum_t &d) { return store_key_t(d.print_primary()); };
  // For primary keys the kinds of both sides are carried into the key range: `[1,2)` takes the key
  // of 1 and leaves out that of 2, and `(1,2]` does the opposite.
  const key_range_t half_open = range(1, closed, 2, open).to_primary_key_range();
  EXPECT_TRUE(half_open.contains_key(key(num(1))));
  EXPECT_TRUE(half_open.contains_key(key(num(1.5))));
  EXPECT_FALSE(half_open.contains_key(key(num(2))));
  EXPECT_FALSE(half_open.contains_key(key(num(0.5))));
  const key_range_t other_half = range(1, open, 2, closed).to_primary_key_range();
  EXPECT_FALSE(other_half.contains_key(key(num(1))));
  EXPECT_TRUE(other_half.contains_key(key(num(2))));
  EXPECT_FALSE(other_half.contains_key(key(num(2.5))));

  const key_range_t everything = datum_range_t::universe().to_primary_key_range();
  for (const char *json : {"[]", "false", "-1", "\"\"", "\"zzz\""}) {
    EXPECT_TRUE(everything.contains_key(key(parse_json(json)))) << json;
  }

  // Bounds longer than a primary key are no error here; beyond the key size they are cut.
  const std::string long_text(200, 'm');
  // The left key is the letter S and the 200 characters, whole, though no primary key may be that
  // long. `mz` is above that bound because z beats m at the second character; `m` is below it,
  // being a prefix of it.
  const key_range_t long_bounds =
      datum_range_t(str(long_text), closed, str(std::string(400, 'n')), closed).to_primary_key_range();
  EXPECT_EQ(store_key_t("S" + long_text), long_bounds.left);
  EXPECT_TRUE(long_bounds.contains_key(key(str("mz"))));
  EXPECT_FALSE(long_bounds.contains_key(key(str("m"))));
}

TEST(DatumRangeTest, IndexKeyRanges) {
  // Each index key made below starts with the key of the indexed value and goes on with this
  // primary key, so it is longer than the bound key of the same value.
  const store_key_t primary("Sdoc");
  const auto index_key = [&](const std::string &s) {
    return str(s).secondary_index_key(quql_version_t::LATEST, primary, std::nullopt);
  };

  // A closed right bound raises the terminator of its key: keys of b are inside, those of ba are not.
  const datum_range_t up_to_b = datum_range_t(str("a"), open, str("b"), closed);
  // The literal is split after \xd3 because b is a hex digit and would otherwise be read as part
  // of the escape. The `s` suffix keeps the zero byte that ends the string's key.
  EXPECT_EQ(
      "\xd3"
      "b\0"s,
      up_to_b.right_index_key(quql_version_t::LATEST).as_string());
  EXPECT_EQ(
      "\xd3"
      "a\0"s,
      up_to_b.left_index_key(quql_version_t::LATEST).as_string());
  // The right end becomes \xd3, b, 0x01. Keys of `b` go on with 0x00 after the b and stay below
  // it; keys of `ba` go on with 0x61 and are above it. Without the raised terminator, the keys of
  // `b` itself, being longer than its bound key, would fall outside.
  const key_range_t closed_keys = up_to_b.to_index_key_range(quql_version_t::LATEST);
  EXPECT_EQ(store_key_t("\xd3"
                        "b\x01"s),
            closed_keys.right.key());
  EXPECT_TRUE(closed_keys.contains_key(index_key("b")));
  EXPECT_FALSE(closed_keys.contains_key(index_key("ba")));
  // The left kind takes no part: keys of a value equal to an open bound are inside, to be compared again.
  EXPECT_TRUE(closed_keys.contains_key(index_key("a")));
  EXPECT_TRUE(closed_keys.contains_key(index_key("ab")));

  const key_range_t open_keys =
      datum_range_t(str("a"), closed, str("b"), open).to_index_key_range(quql_version_t::LATEST);
  // For an open right bound the key with its 0x00 terminator is the end itself, so every key that
  // begins with it is left out.
  EXPECT_FALSE(open_keys.contains_key(index_key("b")));
  EXPECT_TRUE(open_keys.contains_key(index_key("az")));

  // A right key of the cut length covers every key that begins with it, whatever the bound's kind.
  const std::string shared(110, 'q');
  const datum_range_t cut = datum_range_t(str("a"), closed, str(shared + "m"), open);
  // The key is cut to 111 bytes: \xd3 and the 110 letters q. The final `m` is lost, so values that
  // differ only from there on look the same in the key range.
  EXPECT_EQ(111, cut.right_index_key(quql_version_t::LATEST).size());
  const key_range_t cut_keys = cut.to_index_key_range(quql_version_t::LATEST);
  EXPECT_TRUE(cut_keys.contains_key(index_key(shared + "m")));
  // `z` is past the bound by value, yet its keys are inside. Whoever reads by these keys must
  // compare the values again.
  EXPECT_TRUE(cut_keys.contains_key(index_key(shared + "z")));
  // Taking one q off and adding r puts an r where the cut key still has a q, so this key sorts
  // above the whole covered stretch.
  EXPECT_FALSE(cut_keys.contains_key(index_key(shared.substr(1) + "r")));

  // The universe covers the keys of every indexable value.
  const key_range_t all_keys = datum_range_t::universe().to_index_key_range(quql_version_t::LATEST);
  // Null and objects are missing from this list because they have no secondary index key.
  for (const char *json : {"[]", "[[1]]", "false", "-1e300", "\"\"", "\"zzz\""}) {
    EXPECT_TRUE(all_keys.contains_key(parse_json(json).secondary_index_key(quql_version_t::LATEST, primary, 3)))
        << json;
  }
}

TEST(DatumspecTest, RangeQueries) {
  // For a range copies_of gives 1 inside and 0 outside. There is no primary key map, as the values
  // of a range cannot be listed.
  const datumspec_t spec(range(1, closed, 3, open));
  EXPECT_EQ(1u, spec.copies_of(num(1)));
  EXPECT_EQ(0u, spec.copies_of(num(3)));
  EXPECT_EQ("[1,3)", spec.enclosing_range().print());
  EXPECT_FALSE(spec.is_empty());
  EXPECT_FALSE(spec.is_universe());
  EXPECT_FALSE(spec.primary_key_map().has_value());
  EXPECT_TRUE(datumspec_t(range(3, closed, 1, closed)).is_empty());
  EXPECT_TRUE(datumspec_t(datum_range_t::universe()).is_universe());

  // Trimming leaves a range as it is.
  const datumspec_t trimmed =
      spec.trim_to_key_range(key_range_t(closed, store_key_t("x"), open, store_key_t("y")), quql_version_t::LATEST);
  EXPECT_EQ("[1,3)", trimmed.enclosing_range().print());
  // visit calls the first function for a range and the second for a value set, so this shows that
  // trimming kept the alternative as well as the bounds.
  EXPECT_TRUE(
      trimmed.visit([](const datum_range_t &) { return true; }, [](const datumspec_t::values_t &) { return false; }));
}

TEST(DatumspecTest, ValueSetQueries) {
  // A value set maps each value to its number of copies. Its enclosing range runs from the
  // smallest value to the largest, closed on both sides.
  const datumspec_t spec(datumspec_t::values_t{{num(3), 2}, {num(4), 1}});
  EXPECT_EQ(2u, spec.copies_of(num(3)));
  EXPECT_EQ(1u, spec.copies_of(num(4)));
  EXPECT_EQ(0u, spec.copies_of(num(5)));
  EXPECT_EQ("[3,4]", spec.enclosing_range().print());
  EXPECT_FALSE(spec.is_empty());
  EXPECT_FALSE(spec.is_universe());

  // The ends follow datum order, not the order of insertion: the array comes before -7, and -7
  // before `b`. The line breaks come from the indented JSON in which the array is printed.
  const datumspec_t mixed(datumspec_t::values_t{{str("b"), 1}, {parse_json("[1]"), 1}, {num(-7), 1}});
  EXPECT_EQ("[[\n\t1\n],\"b\"]", mixed.enclosing_range().print());

  // The empty set encloses the empty range from r.maxval to r.minval.
  const datumspec_t empty{datumspec_t::values_t{}};
  EXPECT_TRUE(empty.is_empty());
  EXPECT_FALSE(empty.is_universe());
  const datum_range_t enclosing = empty.enclosing_range();
  // The bounds are the wrong way round on purpose: with the left value above the right one the
  // range is empty even though both sides are closed.
  EXPECT_EQ(datum_t::MAXVAL, enclosing.left_bound.get_type());
  EXPECT_EQ(datum_t::MINVAL, enclosing.right_bound.get_type());
  EXPECT_EQ(closed, enclosing.left_bound_type);
  EXPECT_EQ(closed, enclosing.right_bound_type);
  EXPECT_TRUE(enclosing.is_empty());
}

TEST(DatumspecTest, PrimaryKeyMap) {
  // The number's key holds the bits of the double in hex with the top bit flipped: 1.0 is
  // 3ff0000000000000 and becomes bff0000000000000. The copies move over unchanged, under the key
  // of each value.
  const datumspec_t spec(datumspec_t::values_t{{num(1), 2}, {str("a"), 3}, {parse_json("[true]"), 1}});
  const std::map<store_key_t, uint64_t> expected = {
      {store_key_t("Nbff0000000000000#1"), 2}, {store_key_t("Sa"), 3}, {store_key_t("ABt\0"s), 1}};
  EXPECT_EQ(expected, spec.primary_key_map());

  // 128 characters are over the limit of 127. Here that is an error, while a range with such
  // bounds is turned into primary keys without complaint.
  const datumspec_t too_long(datumspec_t::values_t{{str(std::string(128, 'x')), 1}});
  try {
    too_long.primary_key_map();
    ADD_FAILURE() << "no error";
  } catch (const datum_exc_t &e) {
    EXPECT_EQ(base_exc_t::QUERY_LOGIC, e.get_type());
    EXPECT_EQ(0u, std::string(e.what()).find("Primary key too long (max 127 characters): ")) << e.what();
  }
}

TEST(DatumspecTest, TrimToKeyRangeKeepsValuesWhoseKeysMayLieInside) {
  const datumspec_t spec(datumspec_t::values_t{{str("a"), 1}, {str("b"), 2}, {str("ba"), 4}, {str("c"), 3}});
  // The index keys of the value b and of every longer string that begins with b.
  const key_range_t b_keys(closed,
                           store_key_t("\xd3"
                                       "b"),
                           open,
                           store_key_t("\xd3"
                                       "c"));
  const datumspec_t trimmed = spec.trim_to_key_range(b_keys, quql_version_t::LATEST);
  // Trimming keeps the number of copies of each value that stays. `ba` stays too, because its keys
  // begin with \xd3, b and so lie between the two ends.
  const datumspec_t::values_t expected{{str("b"), 2}, {str("ba"), 4}};
  trimmed.visit([](const datum_range_t &) { ADD_FAILURE() << "a range"; },
                [&](const datumspec_t::values_t &values) { EXPECT_EQ(expected, values); });

  // Only the keys of the value b itself.
  const key_range_t only_b(closed,
                           store_key_t("\xd3"
                                       "b\0"s),
                           open,
                           store_key_t("\xd3"
                                       "b\x01"s));
  // This range ends at \xd3, b, 0x01, so the keys of `b`, with 0x00 in that place, are inside and
  // those of `ba`, with 0x61, are above it.
  EXPECT_EQ(2u, spec.trim_to_key_range(only_b, quql_version_t::LATEST).copies_of(str("b")));
  EXPECT_EQ(0u, spec.trim_to_key_range(only_b, quql_version_t::LATEST).copies_of(str("ba")));
  // A default-constructed key range is empty, so no value survives the trim.
  EXPECT_TRUE(spec.trim_to_key_range(key_range_t(), quql_version_t::LATEST).is_empty());

  // A trim that keeps every value keeps the whole set; the trims leave the datumspec they were made from as it was.
  const datumspec_t::values_t all{{str("a"), 1}, {str("b"), 2}, {str("ba"), 4}, {str("c"), 3}};
  for (const datumspec_t &kept : {spec.trim_to_key_range(key_range_t::universe(), quql_version_t::LATEST), spec}) {
    kept.visit([](const datum_range_t &) { ADD_FAILURE() << "a range"; },
               [&](const datumspec_t::values_t &values) { EXPECT_EQ(all, values); });
  }
}

std::string serialized(const datumspec_t &spec) {
  write_message_t wm;
  serialize_datumspec(&wm, spec);
  vector_stream_t stream;
  EXPECT_EQ(0, send_write_message(&stream, &wm));
  return std::string(stream.vector().begin(), stream.vector().end());
}

archive_result_t read_spec(const std::string &bytes, datumspec_t *spec) {
  buffer_read_stream_t stream(bytes.data(), bytes.size());
  return deserialize_datumspec(&stream, spec);
}

// The alternative and contents, for comparing specs.
std::string describe(const datumspec_t &spec) {
  return spec.visit(
      [](const datum_range_t &r) {
        // An empty datum and the extrema have no JSON text, so they are described by name. The
        // kinds are written as numbers because print() shows `none` and closed alike.
        const auto side = [](const datum_t &d) {
          if (!d.has()) {
            return std::string("empty");
          }
          if (d.get_type() == datum_t::MINVAL || d.get_type() == datum_t::MAXVAL) {
            return d.get_type_name();
          }
          return test_support::to_json(d);
        };
        return strprintf("range %d %s %d %s", static_cast<int>(r.left_bound_type), side(r.left_bound).c_str(),
                         static_cast<int>(r.right_bound_type), side(r.right_bound).c_str());
      },
      [](const datumspec_t::values_t &values) {
        std::string out = "values";
        for (const auto &entry : values) {
          // The cast makes the argument match %llu on platforms where uint64_t is unsigned long.
          out += strprintf(" %s*%llu", test_support::to_json(entry.first).c_str(),
                           static_cast<unsigned long long>(entry.second));
        }
        return out;
      });
}

TEST(DatumspecTest, SerializedBytes) {
  // A tag comes first, 1 for a range and 2 for a value set. A range goes on with both bound datums
  // and then both kinds: here 1 is closed and 0 is open, and in the default range 2 is `none`. A
  // value set goes on with a count and then, for each entry, the datum and its copies as eight
  // bytes, lowest first. Changing any of this changes what peers read.
  EXPECT_EQ("\x01\x08\x01\x08\x02\x01\x00"s, serialized(datumspec_t(range(1, closed, 2, open))));
  EXPECT_EQ("\x02\x01\x02\x01\x05\0\0\0\0\0\0\0"s,
            serialized(datumspec_t(datumspec_t::values_t{{datum_t::boolean(true), 5}})));
  EXPECT_EQ("\x01\x0c\x0c\x02\x02"s, serialized(datumspec_t()));
}

TEST(DatumspecTest, RoundTrips) {
  // The set covers the extremes of the multiplicity: 0, which must not drop the entry, 2^40, which
  // needs more than 32 bits, and the largest 64-bit value. The last range also has a null inside
  // an object and a `none` side.
  const std::vector<datumspec_t> specs = {
      datumspec_t(),
      datumspec_t(datum_range_t::universe()),
      datumspec_t(datum_range_t(str("a"), open, parse_json(R"({"k": [1, "x", null]})"), none)),
      datumspec_t(datumspec_t::values_t{}),
      datumspec_t(datumspec_t::values_t{{num(-2.5), 1},
                                        {str("s"), 0},
                                        {parse_json(R"([1, {"a": true}])"), 3},
                                        {num(1), uint64_t{1} << 40},
                                        {datum_t::binary(datum_string_t("\0\xff"s)), ~uint64_t{0}}}),
  };
  for (const datumspec_t &spec : specs) {
    // The target starts as a different spec, `[9,9]`, so a read that reports success without
    // storing anything is noticed. The assertion stops the test there, as comparing after a failed
    // read would say nothing more.
    datumspec_t back(range(9, closed, 9, closed));
    ASSERT_EQ(archive_result_t::SUCCESS, read_spec(serialized(spec), &back)) << describe(spec);
    EXPECT_EQ(describe(spec), describe(back));
  }
}

// The keys that compute gives, or the message of the error it raises.
std::variant<key_range_t, std::string> keys_or_error(const std::function<key_range_t()> &compute) {
  // Turning an error into its message makes failures comparable too: where a version refuses a
  // value, all the specs must fail with the same text.
  try {
    return compute();
  } catch (const base_exc_t &e) {
    return std::string(e.what());
  }
}

// The index keys of the enclosing range (or their error) are the same whether a datumspec computes them or remembers
// them (for the version asked or another), in its copies, and in one read from its bytes, which leave them out.
TEST(DatumspecTest, EnclosingIndexKeysRememberedOrComputedAlike) {
  // Older versions have other keys for the extrema and refuse strings with a zero byte; a value of a long string
  // has a cut key.
  const std::vector<datumspec_t> specs = {
      datumspec_t(datum_range_t(str("a"), open, str("c"), closed)),
      datumspec_t(datum_range_t(str("a\0b"s), open, str("c"), closed)),
      datumspec_t(datumspec_t::values_t{{str("x\0y"s), 2}}),
      datumspec_t(datumspec_t::values_t{{num(7), 1}}),
      datumspec_t(datumspec_t::values_t{{str(std::string(200, 'q')), 1}}),
      datumspec_t(datumspec_t::values_t{{num(-1), 1}, {str("b"), 1}, {parse_json("[1]"), 3}}),
      datumspec_t(datum_range_t::universe()),
  };
  for (const datumspec_t &spec : specs) {
    datumspec_t remembering = spec;
    remembering.remember_enclosing_index_keys(quql_version_t::LATEST);
    const datumspec_t copy = remembering;
    // What is remembered must not reach the wire: the bytes are the same with or without it.
    EXPECT_EQ(serialized(spec), serialized(remembering)) << describe(spec);
    datumspec_t read_back(range(9, closed, 9, closed));
    // The target remembers the keys of `[9,9]` before it is read into. If reading kept them, it
    // would answer for the old range, and the comparison below would catch that.
    read_back.remember_enclosing_index_keys(quql_version_t::LATEST);
    ASSERT_EQ(archive_result_t::SUCCESS, read_spec(serialized(remembering), &read_back)) << describe(spec);
    // The keys were remembered for LATEST only, so for each earlier version they must be worked
    // out afresh and not answered from memory.
    for (int v = static_cast<int>(quql_version_t::EARLIEST); v <= static_cast<int>(quql_version_t::LATEST); ++v) {
      const quql_version_t version = static_cast<quql_version_t>(v);
      // The expected result is computed directly from the enclosing range, so it does not depend
      // on anything remembered.
      const auto expected = keys_or_error([&] { return spec.enclosing_range().to_index_key_range(version); });
      for (const datumspec_t *asked : std::vector<const datumspec_t *>{&spec, &remembering, &copy, &read_back}) {
        EXPECT_EQ(expected, keys_or_error([&] { return asked->enclosing_index_keys(version); }))
            << describe(spec) << " version " << v;
      }
    }
  }
}

// A datumspec without index keys remembers none, and asking for them fails as it did.
TEST(DatumspecTest, SpecsWithoutIndexKeysRememberNone) {
  datumspec_t object_value(datumspec_t::values_t{{parse_json(R"({"a": 1})"), 1}});
  // Remembering must not raise the error itself. An object has no index key, but that surfaces
  // only when the keys are asked for, with the message it would have had anyway.
  object_value.remember_enclosing_index_keys(quql_version_t::LATEST);
  try {
    object_value.enclosing_index_keys(quql_version_t::LATEST);
    ADD_FAILURE() << "no error";
  } catch (const datum_exc_t &e) {
    EXPECT_EQ(0u, std::string(e.what()).find("Secondary keys must be a number, string, bool, pseudotype, or array"))
        << e.what();
  }

  datumspec_t placeholder;
  placeholder.remember_enclosing_index_keys(quql_version_t::LATEST);
  expect_sanity_failure([&] { placeholder.enclosing_index_keys(quql_version_t::LATEST); },
                        "left_bound.has() && right_bound.has()");

  // The empty set's range, from r.maxval to r.minval, is no key range.
  datumspec_t empty{datumspec_t::values_t{}};
  // The call is the whole check: it must return normally although this range runs backwards.
  empty.remember_enclosing_index_keys(quql_version_t::LATEST);
}

// A stream whose every read fails.
class failing_stream_t : public read_stream_t {
 public:
  int64_t read(void *, int64_t) override { return -1; }
};

// The bytes of one datum.
std::string datum_bytes(const datum_t &d) {
  write_message_t wm;
  datum_serialize(&wm, d, datum_serialization_check_t::REUSE_BUFFERS);
  vector_stream_t stream;
  EXPECT_EQ(0, send_write_message(&stream, &wm));
  return std::string(stream.vector().begin(), stream.vector().end());
}

TEST(DatumspecTest, ReadingRefusals) {
  const std::string range_bytes = serialized(datumspec_t(range(1, closed, 2, open)));
  // TIME objects without their fields, as a peer may send them: comparing two of them fails.
  const auto time_stub = [](const char *zone) {
    // The stub has a time zone but no `epoch_time`. The no_sanitize_ptype_t tag lets such an
    // object be built, and its bytes then reach the reader as they are.
    std::map<datum_string_t, datum_t> fields = {{datum_t::quql_type_string, str("TIME")},
                                                {datum_string_t("timezone"), str(zone)}};
    return datum_bytes(datum_t(std::move(fields), datum_t::no_sanitize_ptype_t()));
  };
  const std::string one_copy = "\x01\0\0\0\0\0\0\0"s;
  struct case_t {
    const char *what;
    std::string bytes;
    archive_result_t result;
  };
  // Counts are written seven bits to a byte, lowest first. 80 80 80 80 10 is 0x10 shifted by 28,
  // which is 2^32 and refused at once. ff ff ff ff 0f is 2^32 - 1, which passes that check and
  // fails only when the first entry is missing. A single empty datum needs its own refusal,
  // because the first entry of a map is compared with nothing. Input that ends early is SOCK_EOF;
  // bytes that make no valid spec are RANGE_ERROR.
  const std::vector<case_t> cases = {
      {"nothing", "", archive_result_t::SOCK_EOF},
      {"unknown tag 3", "\x03", archive_result_t::RANGE_ERROR},
      {"unknown tag 0", "\x00"s, archive_result_t::RANGE_ERROR},
      {"left kind 3", "\x01\x08\x01\x08\x02\x03\x00"s, archive_result_t::RANGE_ERROR},
      {"right kind 3", "\x01\x08\x01\x08\x02\x01\x03"s, archive_result_t::RANGE_ERROR},
      {"range cut short", range_bytes.substr(0, range_bytes.size() - 1), archive_result_t::SOCK_EOF},
      {"bad bound datum", "\x01\x63"s, archive_result_t::RANGE_ERROR},
      {"count of 2^32", "\x02\x80\x80\x80\x80\x10"s, archive_result_t::RANGE_ERROR},
      {"count just below 2^32 without entries", "\x02\xff\xff\xff\xff\x0f"s, archive_result_t::SOCK_EOF},
      {"multiplicity cut short", "\x02\x01\x08\x01\x05\0\0"s, archive_result_t::SOCK_EOF},
      // An empty datum orders against nothing, so a set cannot hold it.
      {"empty datum in a value set", "\x02\x01\x0c\x01\0\0\0\0\0\0\0"s, archive_result_t::RANGE_ERROR},
      {"two empty datums in a value set", "\x02\x02\x0c\x01\0\0\0\0\0\0\0\x0c\x02\0\0\0\0\0\0\0"s,
       archive_result_t::RANGE_ERROR},
      {"empty datum after a value", "\x02\x02\x08\x01\x05\0\0\0\0\0\0\0\x0c\x01\0\0\0\0\0\0\0"s,
       archive_result_t::RANGE_ERROR},
      {"values that do not compare", "\x02\x02" + time_stub("+01:00") + one_copy + time_stub("Z") + one_copy,
       archive_result_t::RANGE_ERROR},
  };
  for (const case_t &c : cases) {
    // A fresh target for each case, with a range that occurs in none of the inputs, so a partly
    // stored result would show in the print below.
    datumspec_t spec(range(9, closed, 9, closed));
    EXPECT_EQ(c.result, read_spec(c.bytes, &spec)) << c.what;
    // A failed read leaves the datum spec as it was.
    EXPECT_EQ("[9,9]", spec.enclosing_range().print()) << c.what;
  }

  failing_stream_t failing;
  datumspec_t spec;
  // A stream that reports an error gives SOCK_ERROR, apart from the SOCK_EOF of one that merely
  // ran out.
  EXPECT_EQ(archive_result_t::SOCK_ERROR, deserialize_datumspec(&failing, &spec));
}

TEST(DatumspecTest, ReadingKeepsTheFirstMultiplicityOfEqualValues) {
  datumspec_t spec;
  // Two entries for the value 1, with 5 and then 7 copies. The later entry is dropped: the result
  // is 5, neither 7 nor the sum 12, and the set has one entry although the count said two.
  ASSERT_EQ(archive_result_t::SUCCESS,
            read_spec("\x02\x02\x08\x01\x05\0\0\0\0\0\0\0\x08\x01\x07\0\0\0\0\0\0\0"s, &spec));
  EXPECT_EQ(5u, spec.copies_of(num(1)));
  EXPECT_EQ("values 1*5", describe(spec));
}

}  // namespace datumspec_test
}  // namespace
}  // namespace ql
