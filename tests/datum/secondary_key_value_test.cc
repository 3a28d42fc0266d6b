// Index values read back from secondary keys: every kind of value an index holds comes back as exactly the datum
// encoded, and the keys that do not hold their value whole give none.

#include "datum/secondary_key_value.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/containers/printf_buffer.hpp"
#include "btree/nodes/keys.hpp"
#include "datum/datum.hpp"
#include "query/datum_test_util.hpp"

namespace ql {
namespace {
namespace secondary_key_value_test {

using namespace std::string_literals;
using test_support::parse_json;

// Encodes datums into secondary index keys and decodes the keys again, so that each test states
// which values survive the trip. read_back joins the two steps under one function version, and
// expect_same compares the outcome more strictly than datum equality does. Hand-written values
// come first, then keys that must give none, keys cut at different places, and random values held
// against a prediction.
datum_t str(const std::string &bytes) { return datum_t(datum_string_t(bytes)); }
datum_t bin(const std::string &bytes) { return datum_t::binary(datum_string_t(bytes)); }
datum_t arr(std::vector<datum_t> items) { return datum_t(std::move(items), datum_t::no_array_size_limit_check_t()); }
// Seventeen significant digits bring a finite double back unchanged from its decimal text, so the
// parsed epoch is the very number passed in.
datum_t time_at(double epoch) {
  return parse_json(strprintf(R"({"$quql_type$": "TIME", "epoch_time": %.17g, "timezone": "+00:00"})", epoch));
}

std::optional<datum_t> read_back(const datum_t &value, const store_key_t &primary = store_key_t("Sp"),
                                 std::optional<uint64_t> tag = std::nullopt,
                                 quql_version_t version = quql_version_t::LATEST) {
  return secondary_key_value(value.secondary_index_key(version, primary, tag), version);
}

// Equal as datums, and every number of the same bits.
void expect_same(const datum_t &expected, const datum_t &got) {
  // An ASSERT leaves this helper only, not the calling test. The type is settled first because the
  // accessors below depend on it.
  ASSERT_EQ(expected.get_type(), got.get_type());
  EXPECT_EQ(expected, got);
  if (expected.get_type() == datum_t::R_NUM) {
    // Doubles that compare equal can still differ in their bits, as 0.0 and -0.0 do, so the
    // patterns are compared as well.
    EXPECT_EQ(std::bit_cast<uint64_t>(expected.as_num()), std::bit_cast<uint64_t>(got.as_num()));
  } else if (expected.get_type() == datum_t::R_ARRAY) {
    ASSERT_EQ(expected.arr_size(), got.arr_size());
    for (size_t i = 0; i < expected.arr_size(); ++i) expect_same(expected.get(i), got.get(i));
  }
}

// The range is half open: every_byte(156, 256) gives the 100 bytes 9C to FF.
std::string every_byte(int from, int to) {
  std::string out;
  for (int c = from; c < to; ++c) out.push_back(static_cast<char>(c));
  return out;
}

TEST(SecondaryKeyValueTest, GivesBackEveryWholeValue) {
  const double dmax = std::numeric_limits<double>::max();
  const double dmin = std::numeric_limits<double>::denorm_min();
  // The s suffix gives a literal its full length, where a plain one would end at its first 00
  // byte. 9007199254740993.0 is 2^53 + 1, which no double holds, so the value tested there is
  // 2^53.
  const std::vector<datum_t> values = {
      datum_t(1.0),
      datum_t(-1.0),
      datum_t(0.5),
      datum_t(-0.1),
      datum_t(3.0e-310),
      datum_t(dmin),
      datum_t(-dmin),
      datum_t(dmax),
      datum_t(-dmax),
      datum_t(std::numeric_limits<double>::min()),
      datum_t(9007199254740993.0),
      datum_t(123456789.125),
      datum_t(-1e300),
      datum_t(1e-300),
      str(""),
      str("a"),
      str("count"),
      str("with space and #, N and S"),
      str("\x01"),
      str("\x02"),
      str("\x01\x02"),
      str("nul \0 in the middle"s),
      str("\0"s),
      str("\0\0\x01\0"s),
      str("\x7f\x80\xff"),
      str("h\xc3\xa9 \xe2\x82\xac"),
      str("\xf0\x9f\x98\x80 emoji"),
      str("\"quoted\" \\ back\\slash \n\t\r"),
      str(std::string(100, 'x')),
      datum_t::boolean(true),
      datum_t::boolean(false),
      bin(""),
      bin(every_byte(0, 100)),
      bin(every_byte(156, 256)),
      bin("\0\x01\x02"s),
      arr({}),
      arr({datum_t(1.0)}),
      arr({str("a"), str("b")}),
      arr({str(""), str("")}),
      arr({arr({})}),
      arr({arr({}), arr({})}),
      arr({arr({datum_t(1.0)}), datum_t(2.0)}),
      arr({arr({datum_t(1.0), datum_t(2.0)})}),
      arr({arr({arr({str("deep\0"s)})}), datum_t::boolean(false), bin("\x01"), datum_t(-7.5)}),
      arr({str("a\0"s), str("b")}),
      arr({datum_t::boolean(true), arr({str("x"), arr({})}), str("")}),
  };
  for (const datum_t &value : values) {
    SCOPED_TRACE(value.print(quql_version_t::LATEST));
    const std::optional<datum_t> got = read_back(value);
    ASSERT_TRUE(got.has_value());
    expect_same(value, *got);
  }
}

TEST(SecondaryKeyValueTest, GivesNoneWhereTheKeyLosesSomething) {
  const store_key_t primary("Sp");
  struct case_t {
    const char *what;
    datum_t value;
    std::optional<uint64_t> tag;
    quql_version_t version;
  };
  // The string "a" with no tag under the latest version would come back, but tag 3 or version v2_0
  // alone makes the read give none. A zero or a time spoils the whole array that holds it.
  const std::vector<case_t> cases = {
      {"zero", datum_t(0.0), std::nullopt, quql_version_t::LATEST},
      {"negative zero", datum_t(-0.0), std::nullopt, quql_version_t::LATEST},
      {"zero in an array", arr({str("a"), datum_t(-0.0)}), std::nullopt, quql_version_t::LATEST},
      {"time", time_at(1.5e9), std::nullopt, quql_version_t::LATEST},
      {"time in an array", arr({time_at(0.5)}), std::nullopt, quql_version_t::LATEST},
      {"multi index tag", str("a"), 3, quql_version_t::LATEST},
      {"cut string", str(std::string(300, 'x')), std::nullopt, quql_version_t::LATEST},
      {"cut array", arr(std::vector<datum_t>(40, str("abcdef"))), std::nullopt, quql_version_t::LATEST},
      {"older function", str("a"), std::nullopt, quql_version_t::v2_0},
      {"oldest function", datum_t(1.0), std::nullopt, quql_version_t::v1_14},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(read_back(c.value, primary, c.tag, c.version).has_value());
  }
}

// The room of a value is what the primary key leaves: a value one byte short of it is whole, one that fills it
// may have been cut.
TEST(SecondaryKeyValueTest, WholeUpToTheRoomThePrimaryKeyLeaves) {
  for (const size_t primary_size : {2, 40, 128}) {
    const store_key_t primary("S" + std::string(primary_size - 1, 'k'));
    // With a room of r bytes, a string of r - 3 makes an encoding of r - 1 bytes and is whole. One
    // of r - 2 makes exactly r bytes, the size a cut encoding could have too, so the read must
    // give none.
    const size_t room = datum_t::secondary_room(primary_size);
    // "S", the string and the terminator.
    const datum_t fits = str(std::string(room - 3, 'v'));
    const datum_t fills = str(std::string(room - 2, 'v'));
    SCOPED_TRACE(primary_size);
    const std::optional<datum_t> got = read_back(fits, primary);
    ASSERT_TRUE(got.has_value());
    expect_same(fits, *got);
    EXPECT_FALSE(read_back(fills, primary).has_value());
  }
}

// Whatever the primary key's length, and so wherever the cut falls (inside a string, a number, an escape, or just
// after the terminators of nested arrays), a cut value gives none.
TEST(SecondaryKeyValueTest, ACutAnywhereGivesNone) {
  // The long strings stand at the two ends with the nested arrays, the number and the control
  // bytes between them, so the cut moves across these as the primary key grows and takes more
  // room.
  const datum_t value = arr({str(std::string(100, 'f')), arr({arr({str("a")}), arr({})}), datum_t(2.5), str("\0\x01"s),
                             arr({arr({arr({datum_t::boolean(true)})})}), bin("\x01\x02"), str(std::string(80, 'g'))});
  for (size_t primary_size = 2; primary_size <= 128; ++primary_size) {
    SCOPED_TRACE(primary_size);
    EXPECT_FALSE(read_back(value, store_key_t("S" + std::string(primary_size - 1, 'k'))).has_value());
  }
}

// Also true for -0.0, which compares equal to 0, and for an array with a zero at any depth.
bool holds_zero(const datum_t &value) {
  if (value.get_type() == datum_t::R_NUM)
    return value.as_num() == 0;
  if (value.get_type() != datum_t::R_ARRAY)
    return false;
  for (size_t i = 0; i < value.arr_size(); ++i) {
    if (holds_zero(value.get(i)))
      return true;
  }
  return false;
}

// Every value without a zero that fits its key comes back.
TEST(SecondaryKeyValueTest, RandomValuesComeBack) {
  std::mt19937_64 rng(20261229);
  // The lambda takes itself as an argument so that it can recurse. Arrays are drawn only while
  // depth is below 3, which bounds the nesting at three arrays.
  const auto random_value = [&rng](auto &self, int depth) -> datum_t {
    switch (rng() % (depth < 3 ? 6 : 5)) {
      case 0:
        // Eighths from -12.5 to 12.5, all exact in a double. One draw in 201 is zero, for which
        // nothing may come back.
        return datum_t(static_cast<double>(static_cast<int64_t>(rng() % 201) - 100) / 8);
      case 1: {
        const double d = std::bit_cast<double>(rng());
        return datum_t(std::isfinite(d) ? d : 1.0);
      }
      case 2: {
        std::string s(rng() % 12, ' ');
        for (char &c : s) c = static_cast<char>(rng() % 4 == 0 ? rng() % 3 : rng() % 128);
        return str(s);
      }
      case 3:
        return datum_t::boolean(rng() % 2 == 0);
      case 4: {
        std::string s(rng() % 8, ' ');
        for (char &c : s) c = static_cast<char>(rng());
        return bin(s);
      }
      default: {
        std::vector<datum_t> items(rng() % 4);
        for (datum_t &item : items) item = self(self, depth + 1);
        return arr(std::move(items));
      }
    }
  };
  for (int i = 0; i < 2000; ++i) {
    const datum_t value = random_value(random_value, 0);
    SCOPED_TRACE(value.print(quql_version_t::LATEST));
    const store_key_t key = value.secondary_index_key(quql_version_t::LATEST, store_key_t("Sp"), std::nullopt);
    // The prediction comes from the key itself: its secondary part must be strictly shorter than
    // the room beside the 2-byte primary key, since a part that fills the room may have been cut.
    const bool fits = datum_t::index_key_secondary(key.as_string()).size() < datum_t::secondary_room(2);
    const std::optional<datum_t> got = secondary_key_value(key, quql_version_t::LATEST);
    // Checked both ways: a value that comes back although it was cut or holds a zero fails just
    // like one that is lost.
    ASSERT_EQ(fits && !holds_zero(value), got.has_value());
    if (got.has_value())
      expect_same(value, *got);
  }
}

}  // namespace secondary_key_value_test
}  // namespace
}  // namespace ql
