// Primary and secondary index keys: their exact bytes, the cuts at the key limits, taking secondary keys apart, every
// refusal, and the agreement of key order with datum order.

#include "datum/datum_keys.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/containers/printf_buffer.hpp"
#include "btree/nodes/keys.hpp"
#include "datum/datum.hpp"
#include "query/datum_test_util.hpp"
#include "support/expect_stop.hpp"

namespace ql {
namespace {
namespace datum_keys_test {

using namespace std::string_literals;
using test_support::parse_json;

// The std::string parameter carries its own length, so a 00 byte inside the bytes survives.
// Callers with such input need the s suffix: bin("\x00\x01\x02") without it would stop at the
// first 00 and test an empty binary.
datum_t bin(const std::string &bytes) { return datum_t::binary(datum_string_t(bytes)); }
datum_t str(const std::string &bytes) { return datum_t(datum_string_t(bytes)); }
// The epoch is printed with 17 significant digits, enough for a double to come back from the JSON
// text with the same bits. With fewer, the key of a time could differ from the key worked out for
// the number that was passed in.
datum_t time_at(double epoch) {
  return parse_json(strprintf(R"({"$quql_type$": "TIME", "epoch_time": %.17g, "timezone": "+00:00"})", epoch));
}

// The loop variable is unsigned on purpose. Where char is signed, a byte such as d3 would be
// widened to a negative int and print as ffffffd3. Comparing this form also makes 00 and other
// unprintable bytes visible in a failure.
std::string hex(const std::string &bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    out += strprintf("%02x ", c);
  }
  return out;
}

// Runs fn, which must raise an error of class exc_class_t with the given type and text.
template <class exc_class_t, class fn_t>
void expect_refusal(fn_t &&fn, base_exc_t::type_t type, const std::string &message) {
  // ADD_FAILURE records the failure and lets the test go on, so one case that raises nothing does
  // not hide the cases after it. The text is compared whole, hence odd spacing in expected
  // messages must stay as it is. An exception of an unrelated class is not caught here and fails
  // the calling test.
  try {
    fn();
    ADD_FAILURE() << "no error, expected: " << message;
  } catch (const exc_class_t &e) {
    EXPECT_EQ(type, e.get_type()) << message;
    EXPECT_EQ(message, e.what());
  }
}

// The value part of a secondary key: what secondary_index_key keeps before the primary key.
std::string secondary_part(const datum_t &d, quql_version_t version) {
  // The fixed primary key "Sp" has 2 bytes, which leaves 239 - 2 = 237 bytes for the value.
  // Expected value parts in the tables that use this helper depend on that length, so changing the
  // key here changes where long values are cut.
  store_key_t key = d.secondary_index_key(version, store_key_t("Sp"), std::nullopt);
  return datum_t::index_key_secondary(key.as_string());
}

// Secondary keys are stored with the top bit of their first byte set, while build_secondary_key
// takes the value with that bit clear. This turns an input into the expected output: 'S' is 53 and
// becomes d3, 'v' is 76 and becomes f6. The string must not be empty.
std::string with_high_bit(std::string s) {
  s[0] = static_cast<char>(s[0] | 0x80);
  return s;
}

TEST(DatumKeysTest, PrimaryKeyBytes) {
  struct case_t {
    const char *what;
    datum_t value;
    std::string key;
  };
  // The first letter separates the types, and 40 and 5b lie just below 'A' and just above 'Z', so
  // the extrema enclose them. Array elements each end in 00: [[true], []] is A, then A Bt 00 and
  // its own 00, then A 00. In binary data 00 becomes 01 01 and 01 becomes 01 02, which keeps 00
  // free as a terminator, whereas a string keeps its byte 01 unchanged in a primary key. Expected
  // keys holding 00 need the s suffix.
  const std::vector<case_t> cases = {
      {"one", datum_t(1.0), "Nbff0000000000000#1"},
      {"minus one", datum_t(-1.0), "N400fffffffffffff#-1"},
      {"zero", datum_t(0.0), "N8000000000000000#0"},
      {"negative zero", datum_t(-0.0), "N8000000000000000#0"},
      {"a fraction", datum_t(0.1), "Nbfb999999999999a#0.10000000000000000555"},
      {"exponent form", datum_t(1e21), "Nc44b1ae4d6e2ef50#1e+21"},
      {"small exponent form", datum_t(-1.5e-7), "N417bde0a0bf27c89#-1.4999999999999999321e-07"},
      {"true", datum_t::boolean(true), "Bt"},
      {"false", datum_t::boolean(false), "Bf"},
      {"string", str("abc"), "Sabc"},
      {"empty string", str(""), "S"},
      {"string with byte 1", str("a\x01"), "Sa\x01"},
      {"array", parse_json(R"([1, "a"])"), "ANbff0000000000000#1\0Sa\0"s},
      {"empty array", parse_json("[]"), "A"},
      {"nested arrays", parse_json("[[true], []]"), "AABt\0\0A\0"s},
      {"binary", bin("\x00\x01\x02"s), "PBINARY:\x01\x01\x01\x02\x02"},
      {"empty binary", bin(""), "PBINARY:"},
      {"time", time_at(0), "PTIME:N8000000000000000#0"},
      {"time in an array", parse_json(R"([{"$quql_type$": "TIME", "epoch_time": 1, "timezone": "-07:00"}])"),
       "APTIME:Nbff0000000000000#1\0"s},
      {"minval", datum_t::minval(), "\x40"},
      {"maxval", datum_t::maxval(), "\x5b"},
      {"extrema in an array", make_array_datum({datum_t::minval(), datum_t::maxval()}), "A\x40\0\x5b\0"s},
  };
  for (const case_t &c : cases) {
    EXPECT_EQ(hex(c.key), hex(c.value.print_primary())) << c.what;
    EXPECT_EQ(hex(c.key), hex(c.value.primary_key_bytes())) << c.what;
  }
}

// append_number_key adds to what the string already holds, which lets a time put its own prefix in
// front. That is why the first call must keep "prefix:" and why the string is cleared before the
// second. Negative zero is written as plain zero in both the hexadecimal part and the text.
TEST(DatumKeysTest, NumberKeysForTimes) {
  std::string out = "prefix:";
  append_number_key(-0.0, &out);
  EXPECT_EQ("prefix:N8000000000000000#0", out);
  out.clear();
  append_number_key(1.5, &out);
  EXPECT_EQ("Nbff8000000000000#1.5", out);
}

// A number's text in its key is printf's %.20g of it: checked against printf itself over integers (small, large
// and either side of the largest written as integers), fractions, the extremes of the range and random bit patterns.
TEST(DatumKeysTest, NumberKeysSpellTheNumberAsPrintfDoes) {
  // Some of these literals are not representable and test the rounded value: 9007199254740993 is
  // 2^53 + 1 and becomes 2^53, and 99999999999999999999 becomes 1e20. Neighbours such as
  // 999999999999999872 and 1e18 sit close to where a change of integer formatting would show.
  std::vector<double> values = {1, -1, 0.1, 1e21, 1e20, 99999999999999999999.0, 123456789012345678.0,
                                std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
                                9007199254740993.0, 0.5, 1e-5, 1e-4, 123e-300, 1e18, -1e18, 1e19,
                                999999999999999872.0, -999999999999999872.0};
  for (int64_t i = -1000; i <= 1000; ++i) values.push_back(static_cast<double>(i) / 8);
  // Powers of 7 up to 7^22, about 3.9e18, reach every decimal length of integer in that range, and
  // d + 1 gives a neighbour. Above 2^53 the addition may round back to d, which merely tests a
  // value twice.
  for (double d = 1; d < 1e19; d *= 7) values.insert(values.end(), {d, -d, d + 1, -d - 1});
  // A fixed seed gives the same values on each run, so a mismatch can be reproduced.
  std::mt19937_64 random(7);
  while (values.size() < 20000) {
    const double d = std::bit_cast<double>(random());
    // Bit patterns with all exponent bits set are infinities or NaNs and are skipped. The loop
    // counts accepted values, so the list still reaches 20000.
    if (std::isfinite(d)) values.push_back(d);
  }
  for (double d : values) {
    std::string key;
    append_number_key(d, &key);
    uint64_t image = std::bit_cast<uint64_t>(d == 0 ? 0.0 : d);
    // This works out the sortable image separately from the code under test. Setting the top bit
    // of a positive number puts it above the negatives, and inverting a negative one makes larger
    // magnitudes sort lower. So 1.0, 3ff0000000000000, becomes bff0000000000000, and -1.0,
    // bff0000000000000, becomes 400fffffffffffff. The zero test on the line above is needed
    // because -0.0 has its sign bit set and would otherwise be inverted.
    image = (image >> 63) != 0 ? ~image : (image | uint64_t{1} << 63);
    ASSERT_EQ(strprintf("N%016llx#%.20g", static_cast<unsigned long long>(image), d == 0 ? 0.0 : d), key);
  }
}

TEST(DatumKeysTest, PrimaryKeyLengthLimit) {
  // The limit of 127 leaves out the type letter: "S" and 127 characters make a key of 128 bytes,
  // which is accepted, and one more character is refused.
  const std::string longest(127, 'k');
  EXPECT_EQ("S" + longest, str(longest).print_primary());

  const std::string too_long(128, 'k');
  expect_refusal<datum_exc_t>([&] { str(too_long).print_primary(); }, base_exc_t::QUERY_LOGIC,
                              "Primary key too long (max 127 characters): \"" + too_long + "\"");
  // The unchecked encoding of range bounds has no such limit and stops at the key size.
  EXPECT_EQ("S" + too_long, str(too_long).primary_key_bytes());
  // Here the type letter does count towards the key size: "S" and 249 of the 300 characters make
  // 250 bytes.
  EXPECT_EQ("S" + std::string(249, 'k'), str(std::string(300, 'k')).primary_key_bytes());
  // Escaping counts the input bytes: 250 bytes of 00 leave a key of 8 + 2 * 242 bytes.
  EXPECT_EQ("PBINARY:" + std::string(2 * 242, '\x01'), bin(std::string(250, '\0')).primary_key_bytes());
}

TEST(DatumKeysTest, ArrayKeysStopAtTheKeySize) {
  const std::string x(100, 'x'), y(100, 'y'), z(100, 'z');
  const datum_t three = make_array_datum({str(x), str(y), str(z)});
  const datum_t four = make_array_datum({str(x), str(y), str(z), str("w")});
  const datum_t other_fourth = make_array_datum({str(x), str(y), str(z), datum_t(7.0)});
  // "A", two strings of 1 + 100 + 1 bytes, then the third cut where the key reaches 250 bytes, and its terminator.
  const std::string expected = "A" + ("S" + x + "\0"s) + ("S" + y + "\0"s) + "S" + std::string(44, 'z') + "\0"s;
  // The sum is 1 + 102 + 102 = 205 bytes, then "S" and 44 of the 100 z bytes reach 250, and the
  // terminator makes 251. Arrays that differ past that point therefore have the same bytes, so
  // equal results from primary_key_bytes do not prove that two arrays are equal.
  EXPECT_EQ(expected, three.primary_key_bytes());
  EXPECT_EQ(expected, four.primary_key_bytes());
  EXPECT_EQ(expected, other_fourth.primary_key_bytes());
  // Elements after the cut are never looked at, so even a refused one goes unnoticed.
  EXPECT_EQ(expected, make_array_datum({str(x), str(y), str(z), datum_t::null()}).primary_key_bytes());
}

TEST(DatumKeysTest, PrimaryKeyRefusals) {
  const datum_t object = parse_json(R"({"a": 1})");
  struct case_t {
    datum_t value;
    base_exc_t::type_t type;
    std::string message;
  };
  // Null is reported as NON_EXISTENCE and the other refusals as QUERY_LOGIC, so code that treats a
  // missing value specially can tell them apart. The same holds for a null inside an array. In the
  // message about a 00 byte the quoted text stops after 20 characters while the offset counts in
  // the full string, hence offset 24 beside a shorter quotation.
  const std::vector<case_t> cases = {
      {datum_t::null(), base_exc_t::NON_EXISTENCE,
       "Primary keys must be either a number, string, bool, pseudotype or array (got type NULL):\nnull"},
      {object, base_exc_t::QUERY_LOGIC,
       "Primary keys must be either a number, string, bool, pseudotype or array (got type OBJECT):\n" +
           object.trunc_print()},
      {parse_json("[1, null]"), base_exc_t::NON_EXISTENCE,
       "Array keys can only contain numbers, strings, bools,  pseudotypes, or arrays (got null of type NULL)."},
      {make_array_datum({object}), base_exc_t::QUERY_LOGIC,
       "Array keys can only contain numbers, strings, bools,  pseudotypes, or arrays (got " +
           object.print(quql_version_t::v2_1) + " of type OBJECT)."},
      {str("a\0b"s), base_exc_t::QUERY_LOGIC,
       "String \"a\\x00b\" (truncated) contains NULL byte at offset 1 in index key."},
      {make_array_datum({str("0123456789abcdefghijklmn\0"s)}), base_exc_t::QUERY_LOGIC,
       "String \"0123456789abcdefghij\" (truncated) contains NULL byte at offset 24 in index key."},
      {parse_json(R"({"$quql_type$": "GEOMETRY", "type": "Point", "coordinates": [0, 0]})"), base_exc_t::QUERY_LOGIC,
       "Cannot use a geometry value as a key value in a primary or non-geospatial secondary index."},
      {parse_json(R"({"$quql_type$": "LITERAL", "value": 1})"), base_exc_t::QUERY_LOGIC,
       "Cannot use pseudotype PTYPE<LITERAL> as a primary or secondary key value ."},
      {parse_json(R"([[{"$quql_type$": "LITERAL", "value": 1}]])"), base_exc_t::QUERY_LOGIC,
       "Cannot use pseudotype PTYPE<LITERAL> as a primary or secondary key value ."},
  };
  // Both encoders must refuse the same values with the same words. primary_key_bytes drops the
  // length limit, not the checks on what kind of value may be a key.
  for (const case_t &c : cases) {
    expect_refusal<datum_exc_t>([&] { c.value.print_primary(); }, c.type, c.message);
    expect_refusal<datum_exc_t>([&] { c.value.primary_key_bytes(); }, c.type, c.message);
  }
}

// A key is the value part with its 00 terminator, the primary key, a 00 byte, an optional tag of 8
// bytes, then two one-byte offsets. For "a" and "Sx" the value part fills bytes 0 to 2, so the
// first offset is 3, and the primary key with its 00 ends at byte 5, so the second is 6. A tag
// begins at that second offset and leaves both offsets unchanged, taking the key from 8 bytes to
// 16.
TEST(DatumKeysTest, SecondaryKeyLayout) {
  const store_key_t primary("Sx");
  const datum_t a = str("a");
  EXPECT_EQ(hex("\xd3\x61\x00\x53\x78\x00\x03\x06"s),
            hex(a.secondary_index_key(quql_version_t::LATEST, primary, std::nullopt).as_string()));
  EXPECT_EQ(hex("\xd3\x61\x00\x53\x78\x00\x02\x00\x00\x00\x00\x00\x00\x00\x03\x06"s),
            hex(a.secondary_index_key(quql_version_t::LATEST, primary, 2).as_string()));
  // All eight tag bytes, least significant first.
  EXPECT_EQ(hex("\xd3\x61\x00\x53\x78\x00\x08\x07\x06\x05\x04\x03\x02\x01\x03\x06"s),
            hex(a.secondary_index_key(quql_version_t::LATEST, primary, 0x0102030405060708).as_string()));
}

// The version decides two things. From v2_0 on, strings escape 00 and 01 as binary data does,
// while v1_16 and earlier keep 01 and refuse 00. Extrema inside arrays are refused at v2_1, but
// v2_0 and v1_14 write them as raw bytes. These bytes are what an index of that version holds, so
// changing an expectation here means that existing indexes no longer match.
TEST(DatumKeysTest, SecondaryValueEncodingsByVersion) {
  const datum_t nul_string = str("a\0b"s);
  const datum_t minval_array = make_array_datum({datum_t::minval()});
  const datum_t maxval_array = make_array_datum({datum_t::maxval()});
  const std::string nul_refusal = "String \"a\\x00b\" (truncated) contains NULL byte at offset 1 in index key.";
  const std::string extrema_refusal = "Cannot use `r.minval` or `r.maxval` in an index key.";
  struct case_t {
    const char *what;
    datum_t value;
    quql_version_t version;
    // The value part with its high bit, or empty when refused with the message.
    std::string value_part;
    std::string refusal;
  };
  // Some literals are split because a hex escape takes in every hex digit that follows: "\xd3a"
  // would be read as one number, not as d3 followed by 'a'. The older minval in an array shows how
  // terminators stack: c1 for the array, 00 for the minval, 00 to end the element and 00 to end
  // the value.
  const std::vector<case_t> cases = {
      {"escaped string", nul_string, quql_version_t::v2_1,
       "\xd3"
       "a\x01\x01"
       "b\0"s,
       ""},
      {"escaped string", nul_string, quql_version_t::v2_0,
       "\xd3"
       "a\x01\x01"
       "b\0"s,
       ""},
      {"byte 1 escaped", str("\x01"), quql_version_t::v2_0, "\xd3\x01\x02\0"s, ""},
      {"byte 1 kept", str("\x01"), quql_version_t::v1_16, "\xd3\x01\0"s, ""},
      {"unescaped string", nul_string, quql_version_t::v1_16, "", nul_refusal},
      {"unescaped string", nul_string, quql_version_t::v1_14, "", nul_refusal},
      {"escaped in an array", make_array_datum({nul_string}), quql_version_t::v2_0,
       "\xc1Sa\x01\x01"
       "b\0\0"s,
       ""},
      {"unescaped in an array", make_array_datum({nul_string}), quql_version_t::v1_15, "", nul_refusal},
      {"binary in every version", bin("\x00\x01"s), quql_version_t::v1_14,
       "\xd0"
       "BINARY:\x01\x01\x01\x02\0"s,
       ""},
      {"number", datum_t(1.0), quql_version_t::v1_14,
       "\xce"
       "bff0000000000000#1\0"s,
       ""},
      {"boolean", datum_t::boolean(true), quql_version_t::v2_1, "\xc2t\0"s, ""},
      {"time", time_at(0), quql_version_t::v2_1, "\xd0TIME:N8000000000000000#0\0"s, ""},
      {"minval in an array", minval_array, quql_version_t::v2_1, "", extrema_refusal},
      {"maxval in an array", maxval_array, quql_version_t::v2_1, "", extrema_refusal},
      {"older minval", minval_array, quql_version_t::v2_0, "\xc1\0\0\0"s, ""},
      {"older minval", minval_array, quql_version_t::v1_14, "\xc1\0\0\0"s, ""},
      // 7F and 249 FF bytes leave no room: the value part is cut to 239 minus the 2 bytes of the primary key.
      {"older maxval", maxval_array, quql_version_t::v2_0, "\xc1\x7f" + std::string(235, '\xff'), ""},
  };
  for (const case_t &c : cases) {
    // Several cases share a name and differ by version alone, so the trace gives both.
    SCOPED_TRACE(strprintf("%s, version %d", c.what, static_cast<int>(c.version)));
    if (c.refusal.empty()) {
      EXPECT_EQ(hex(c.value_part), hex(secondary_part(c.value, c.version)));
    } else {
      expect_refusal<datum_exc_t>([&] { secondary_part(c.value, c.version); }, base_exc_t::QUERY_LOGIC, c.refusal);
    }
  }
}

TEST(DatumKeysTest, SecondaryKeyRefusals) {
  const datum_t object = parse_json(R"({"a": [1]})");
  const store_key_t primary("Sp");
  struct case_t {
    datum_t value;
    base_exc_t::type_t type;
    std::string message;
  };
  const std::vector<case_t> cases = {
      {datum_t::null(), base_exc_t::NON_EXISTENCE,
       "Secondary keys must be a number, string, bool, pseudotype, or array (got type NULL):\nnull"},
      {object, base_exc_t::QUERY_LOGIC,
       "Secondary keys must be a number, string, bool, pseudotype, or array (got type OBJECT):\n" +
           object.trunc_print()},
      // The message prints the value, which the JSON text of an extremum refuses first.
      {datum_t::minval(), base_exc_t::QUERY_LOGIC, "Cannot convert `r.minval` to JSON."},
      {datum_t::maxval(), base_exc_t::QUERY_LOGIC, "Cannot convert `r.maxval` to JSON."},
      {parse_json("[[null]]"), base_exc_t::NON_EXISTENCE,
       "Array keys can only contain numbers, strings, bools,  pseudotypes, or arrays (got null of type NULL)."},
      {parse_json(R"({"$quql_type$": "GEOMETRY", "type": "Point", "coordinates": [0, 0]})"), base_exc_t::QUERY_LOGIC,
       "Cannot use a geometry value as a key value in a primary or non-geospatial secondary index."},
  };
  for (const case_t &c : cases) {
    // These refusals must not depend on the version, so each case runs on both sides of the
    // changes made at v2_0 and v2_1.
    for (quql_version_t version : {quql_version_t::v1_14, quql_version_t::v2_0, quql_version_t::v2_1}) {
      expect_refusal<datum_exc_t>([&] { c.value.secondary_index_key(version, primary, std::nullopt); }, c.type,
                                  c.message);
    }
  }

  // A primary key that no primary key encoding could produce is refused with a back-trace.
  const store_key_t long_primary(std::string(129, 'p'));
  // The primary key has 129 bytes, one more than the longest that is accepted. The next check
  // reaches the same refusal through secondary_index_key with a tag, so neither the way in nor the
  // tag changes it.
  expect_refusal<exc_t>([&] { datum_t::build_secondary_key(1, "\x53v\0"s, long_primary, std::nullopt); },
                        base_exc_t::QUERY_LOGIC,
                        "Primary key too long (max 127 characters): " + long_primary.to_quoted_string());
  expect_refusal<exc_t>([&] { str("v").secondary_index_key(quql_version_t::LATEST, long_primary, 1); },
                        base_exc_t::QUERY_LOGIC,
                        "Primary key too long (max 127 characters): " + long_primary.to_quoted_string());
}

// The room for the value is 250 less 8 tag bytes, 2 offsets, the 00 byte and the primary key: 239
// - 10 = 229. The tag bytes are set aside even when there is no tag, so an untagged full key stops
// at 242. As a result the same value is cut at the same place with or without a tag.
TEST(DatumKeysTest, SecondaryValuesAreCutToTheRoomLeft) {
  const store_key_t primary("S123456789");
  const std::string value(300, 'v');
  const store_key_t untagged = datum_t::build_secondary_key(1, value, primary, std::nullopt);
  const store_key_t tagged = datum_t::build_secondary_key(1, value, primary, 5);
  EXPECT_EQ(242, untagged.size());
  EXPECT_EQ(250, tagged.size());
  EXPECT_EQ(with_high_bit(std::string(229, 'v')), datum_t::index_key_secondary(untagged.as_string()));
  EXPECT_EQ(with_high_bit(std::string(229, 'v')), datum_t::index_key_secondary(tagged.as_string()));
  // The prefix is cut to 111 bytes, the part of a value that is kept even beside the longest
  // primary key. Prefixes of this length can be compared between entries whose primary keys differ
  // in length.
  EXPECT_EQ(with_high_bit(std::string(111, 'v')), datum_t::index_key_secondary_prefix(tagged.as_string()));
  EXPECT_TRUE(datum_t::secondary_key_is_truncated(untagged));
  EXPECT_TRUE(datum_t::secondary_key_is_truncated(tagged));

  // A long string value goes the same way through its encoding.
  const store_key_t from_datum = str(value).secondary_index_key(quql_version_t::LATEST, primary, std::nullopt);
  EXPECT_EQ(242, from_datum.size());
  EXPECT_EQ("\xd3" + std::string(228, 'v'), datum_t::index_key_secondary(from_datum.as_string()));
  EXPECT_TRUE(datum_t::secondary_key_is_truncated(from_datum));

  // With the longest primary key, 111 bytes of the value remain.
  const store_key_t longest_primary(std::string(128, 'p'));
  // The full key is 111 + 128 + 1 + 8 + 2 = 250 bytes, so the largest primary key and a tag still
  // fit exactly.
  EXPECT_EQ(250, datum_t::build_secondary_key(1, value, longest_primary, 0).size());
  EXPECT_EQ(
      111u,
      datum_t::index_key_secondary(datum_t::build_secondary_key(1, value, longest_primary, 0).as_string()).size());

  // Keys with room to spare were not cut; a tagged key of the untagged full length was not either.
  EXPECT_FALSE(datum_t::secondary_key_is_truncated(datum_t::build_secondary_key(1, "\x53v\0"s, primary, 3)));
  // This value fills 221 of its 229 bytes, and 221 + 10 + 1 + 8 + 2 gives 242, the length of a
  // full untagged key. The truncation check must therefore take the tag into account; comparing
  // the length with 242 alone would wrongly report a cut.
  const store_key_t just_short = datum_t::build_secondary_key(1, std::string(221, 'v'), primary, 3);
  EXPECT_EQ(242, just_short.size());
  EXPECT_FALSE(datum_t::secondary_key_is_truncated(just_short));
}

TEST(DatumKeysTest, SplitReturnsWhatWasBuilt) {
  struct case_t {
    std::string secondary;
    std::string primary;
    std::optional<uint64_t> tag;
  };
  // Tag 0 and no tag must stay distinct. Primary keys containing 00 must come back whole, which
  // works because the offsets, not a search for 00, mark where they begin and end. With 300 value
  // bytes and "S1" the primary key starts at 237, so the offset byte has to be read as unsigned.
  const std::vector<case_t> cases = {
      {"Sa\0"s, "Sx", std::nullopt},
      {"Sa\0"s, "Sx", 0},
      {"Nbff0000000000000#1\0"s, "A\x40\0"s, 0xfedcba9876543210},
      {std::string(300, 'v'), std::string(128, 'p'), 1},
      {std::string(300, 'v'), "S1", std::nullopt},
      {"S\0"s, "\0"s, 255},
  };
  for (const case_t &c : cases) {
    const store_key_t key = datum_t::build_secondary_key(1, c.secondary, store_key_t(c.primary), c.tag);
    const secondary_key_parts_t parts = datum_t::split_secondary_key(key.as_string());
    // substr leaves a short value whole and cuts a long one to its room: 300 bytes become 237
    // beside "S1" and 111 beside a primary key of 128 bytes.
    const std::string kept = with_high_bit(c.secondary.substr(0, datum_t::secondary_room(c.primary.size())));
    EXPECT_EQ(1, parts.format_version);
    EXPECT_EQ(hex(kept), hex(parts.secondary));
    EXPECT_EQ(hex(c.primary), hex(parts.primary));
    EXPECT_EQ(c.tag, parts.tag_num);
    // The accessors for single parts must agree with split_secondary_key, whether they are given a
    // store_key_t or its string.
    EXPECT_EQ(hex(c.primary), hex(datum_t::index_key_primary(key)));
    EXPECT_EQ(hex(c.primary), hex(datum_t::index_key_primary(key.as_string())));
    EXPECT_EQ(c.tag, datum_t::index_key_tag(key));
    EXPECT_EQ(c.tag, datum_t::index_key_tag(key.as_string()));
  }
}

TEST(DatumKeysTest, MalformedKeysStopTheServer) {
  struct case_t {
    std::function<void()> body;
    std::string message;
  };
  // These inputs break the caller's side of the contract, so they are checked with stops_with and
  // not as query errors. The value handed to build_secondary_key must not be empty and must have
  // its top bit clear, because that bit is added there; the format version must be one it knows.
  const std::vector<case_t> cases = {
      {[] { datum_t::build_secondary_key(1, "", store_key_t(), std::nullopt); }, "Guarantee failed: [s->size() > 0] "},
      {[] { datum_t::build_secondary_key(1, "\xd3v", store_key_t("Sp"), std::nullopt); },
       "Guarantee failed: [!((*s)[0] & 0x80)] "},
      {[] { datum_t::build_secondary_key(2, "Sv", store_key_t("Sp"), std::nullopt); }, "Unreachable code: "},
      // Offsets that put the primary key's end before its start.
      {[] { datum_t::split_secondary_key("\xd3v\0Sp\0\x05\x04"s); },
       "Guarantee failed: [start_of_primary < end_of_primary] "},
      // Keys of an older format, without the high bit, are not read.
      {[] { datum_t::split_secondary_key("Sv\0Sp\0\x03\x06"s); }, "Unreachable code: "},
  };
  for (const case_t &c : cases) {
    EXPECT_TRUE(test_support::stops_with(c.body, c.message)) << c.message;
  }
}

TEST(DatumKeysTest, Limits) {
  // 239 - 128 = 111: the cut applied to bounds equals the room left by the longest primary key. If
  // one of these numbers changes without the other, a long bound no longer matches the start of
  // the stored values.
  EXPECT_EQ(111u, datum_t::max_trunc_size());
  EXPECT_EQ(239u, datum_t::secondary_room(0));
  EXPECT_EQ(111u, datum_t::secondary_room(qmo_protocol::MAX_PRIMARY_KEY_SIZE));
}

// A bound is a value part alone, without primary key, tag or offsets, cut to 111 bytes. Extrema
// are allowed with extrema_ok_t::OK, since a range may be open at an end. At v2_1 they are 40 and
// 5b with the top bit set, c0 and db. Before that, minval is 00, giving 80, and maxval is 7f
// followed by ff bytes up to the cut. The older array of both has 4 bytes before 107 of ff, 111 in
// total.
TEST(DatumKeysTest, SecondaryBoundKeys) {
  struct case_t {
    const char *what;
    datum_t value;
    quql_version_t version;
    std::string key;
  };
  const std::vector<case_t> cases = {
      {"string", str("b"), quql_version_t::v2_1,
       "\xd3"
       "b\0"s},
      {"minval", datum_t::minval(), quql_version_t::v2_1, "\xc0\0"s},
      {"maxval", datum_t::maxval(), quql_version_t::v2_1, "\xdb\0"s},
      {"older minval", datum_t::minval(), quql_version_t::v2_0, "\x80\0"s},
      {"older maxval", datum_t::maxval(), quql_version_t::v2_0, std::string(111, '\xff')},
      {"extrema in an array", make_array_datum({datum_t::minval(), datum_t::maxval()}), quql_version_t::v2_1,
       "\xc1\x40\0\x5b\0\0"s},
      {"older extrema in an array", make_array_datum({datum_t::minval(), datum_t::maxval()}), quql_version_t::v1_14,
       "\xc1\0\0\x7f"s + std::string(107, '\xff')},
      {"escaped string", str("\0"s), quql_version_t::v2_0, "\xd3\x01\x01\0"s},
      {"long string", str(std::string(200, 's')), quql_version_t::v2_1, "\xd3" + std::string(110, 's')},
  };
  for (const case_t &c : cases) {
    EXPECT_EQ(hex(c.key), hex(c.value.secondary_bound_key(c.version, extrema_ok_t::OK).as_string())) << c.what;
  }

  const datum_t object = parse_json(R"({"a": 1})");
  expect_refusal<datum_exc_t>(
      [&] { datum_t::null().secondary_bound_key(quql_version_t::LATEST, extrema_ok_t::OK); }, base_exc_t::NON_EXISTENCE,
      "Secondary keys must be a number, string, bool, pseudotype, or array (got null of type NULL).");
  expect_refusal<datum_exc_t>([&] { object.secondary_bound_key(quql_version_t::LATEST, extrema_ok_t::OK); },
                              base_exc_t::QUERY_LOGIC,
                              "Secondary keys must be a number, string, bool, pseudotype, or array (got " +
                                  object.print(quql_version_t::v2_1) + " of type OBJECT).");
  // FORBIDDEN refuses an extremum even at v2_0, whose encoding could write one.
  expect_refusal<datum_exc_t>(
      [&] { make_array_datum({datum_t::maxval()}).secondary_bound_key(quql_version_t::v2_0, extrema_ok_t::FORBIDDEN); },
      base_exc_t::QUERY_LOGIC, "Cannot use `r.minval` or `r.maxval` in an index key.");
}

// A sample in ascending datum order, one entry per key; every value here has a key of its own.
std::vector<datum_t> ascending_keyable_sample() {
  // The groups follow the type letters A, B, N, P and S, and within P the name BINARY sorts before
  // TIME. Numbers such as 2 and 10 show that the image decides and not the text, in which "10"
  // would come first. The runs of 00 and 01 bytes check that escaping keeps the order. Additions
  // must be short enough not to be cut and must hold no 00 in a string, since primary keys and
  // v1_14 refuse that.
  return {
      parse_json("[]"),
      parse_json("[[]]"),
      parse_json("[true]"),
      parse_json("[1]"),
      parse_json("[1, 2]"),
      parse_json(R"([1, "a"])"),
      parse_json("[2]"),
      datum_t::boolean(false),
      datum_t::boolean(true),
      datum_t(-1e300),
      datum_t(-2.0),
      datum_t(-1.0),
      datum_t(-0.5),
      datum_t(-1e-300),
      datum_t(0.0),
      datum_t(1e-300),
      datum_t(0.1),
      datum_t(1.0),
      datum_t(2.0),
      datum_t(10.0),
      datum_t(1e21),
      datum_t(1.7976931348623157e308),
      bin(""),
      bin("\0"s),
      bin("\0\0"s),
      bin("\x01"),
      bin("\x01\x01"),
      bin("\x02"),
      bin("a"),
      bin("\xff"),
      time_at(-1e10),
      time_at(-1),
      time_at(0),
      time_at(1.5),
      time_at(1e10),
      str(""),
      str("\x01"),
      str("\x01\x01"),
      str("\x02"),
      str("a"),
      str("ab"),
      str("b"),
      str("\xc3\xa9"),
  };
}

TEST(DatumKeysTest, KeyOrderFollowsDatumOrder) {
  std::vector<datum_t> sample = ascending_keyable_sample();
  // The sample is in datum order to begin with, so the test below compares with the real order.
  for (size_t i = 0; i + 1 < sample.size(); ++i) {
    // Checking neighbours is enough, as the order is transitive. It is an ASSERT because the
    // comparisons below mean nothing if the sample itself is out of order.
    ASSERT_LT(sample[i].cmp(sample[i + 1]), 0) << sample[i].trunc_print();
  }
  // The extrema go into a copy, since secondary_index_key refuses them at the top level. They take
  // part in the primary key and bound comparisons, and the plain sample is used for the full
  // secondary keys.
  std::vector<datum_t> with_extrema = sample;
  with_extrema.insert(with_extrema.begin(), datum_t::minval());
  with_extrema.push_back(datum_t::maxval());

  const store_key_t primary("Sdoc");
  for (size_t i = 0; i < with_extrema.size(); ++i) {
    for (size_t j = i + 1; j < with_extrema.size(); ++j) {
      const datum_t &a = with_extrema[i];
      const datum_t &b = with_extrema[j];
      SCOPED_TRACE(hex(a.primary_key_bytes()) + "< " + hex(b.primary_key_bytes()));
      EXPECT_LT(a.print_primary(), b.print_primary());
      for (quql_version_t version : {quql_version_t::v1_14, quql_version_t::v2_0, quql_version_t::v2_1}) {
        EXPECT_LT(a.secondary_bound_key(version, extrema_ok_t::OK), b.secondary_bound_key(version, extrema_ok_t::OK));
      }
    }
  }
  for (size_t i = 0; i < sample.size(); ++i) {
    for (size_t j = i + 1; j < sample.size(); ++j) {
      // The smaller value gets the larger primary key and a tag, so a comparison that ran past the
      // value part too early would reverse the result. The terminator prevents this: "a" followed
      // by 00 sorts below "ab" before any primary key byte is reached.
      for (quql_version_t version : {quql_version_t::v1_14, quql_version_t::v2_0, quql_version_t::v2_1}) {
        // A smaller value sorts first whatever the primary keys.
        EXPECT_LT(sample[i].secondary_index_key(version, store_key_t("Szzz"), 9),
                  sample[j].secondary_index_key(version, store_key_t("Saaa"), std::nullopt))
            << hex(sample[i].primary_key_bytes()) << "< " << hex(sample[j].primary_key_bytes());
      }
    }
  }

  // Older-form extrema inside arrays keep the order too.
  const std::vector<datum_t> arrays = {make_array_datum({datum_t::minval()}),
                                       parse_json("[[]]"),
                                       parse_json("[false]"),
                                       parse_json("[0]"),
                                       parse_json(R"(["a"])"),
                                       make_array_datum({datum_t::maxval()})};
  // At v2_0 the bytes after c1 are 00 for minval and 7f for maxval, on either side of the type
  // letters 41 to 53 used between them.
  for (size_t i = 0; i + 1 < arrays.size(); ++i) {
    EXPECT_LT(arrays[i].secondary_index_key(quql_version_t::v2_0, primary, std::nullopt),
              arrays[i + 1].secondary_index_key(quql_version_t::v2_0, primary, std::nullopt));
  }
}

TEST(DatumKeysTest, EqualValuesGiveEqualKeys) {
  const store_key_t primary("Sdoc");
  // Without the folding of zero, -0.0 would have the image 7fffffffffffffff against
  // 8000000000000000 for 0.0, and a lookup by one would miss a row stored under the other.
  EXPECT_EQ(datum_t(0.0).print_primary(), datum_t(-0.0).print_primary());
  EXPECT_EQ(datum_t(0.0).secondary_index_key(quql_version_t::LATEST, primary, std::nullopt),
            datum_t(-0.0).secondary_index_key(quql_version_t::LATEST, primary, std::nullopt));
  // Times are keyed by their instant alone.
  const datum_t elsewhere = parse_json(R"({"$quql_type$": "TIME", "epoch_time": 0, "timezone": "+08:00"})");
  // Two times at the same instant in different zones therefore collide as primary keys, and the
  // zone cannot be recovered from the key.
  EXPECT_EQ(time_at(0).print_primary(), elsewhere.print_primary());
}

}  // namespace datum_keys_test
}  // namespace
}  // namespace ql
