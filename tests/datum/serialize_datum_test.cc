// The binary form of datums: the bytes of every tag, the older layouts, the refusal of malformed input, offset
// widths, result flags and check modes, the lazy readers and deeply nested values.

#include "datum/serialize_datum.hpp"

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/archive/buffer_stream.hpp"
#include "base/archive/varint.hpp"
#include "base/archive/vector_stream.hpp"
#include "runtime/runtime_utils.hpp"
#include "runtime/thread_pool.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace serialize_datum_test {

using ql::datum_t;

// Checks the wire form of datums from both sides: bytes written by hand in hexadecimal are
// compared with what datum_serialize writes, and such bytes are fed to datum_deserialize. The
// helpers build up in layers: hex, varint and wire make raw bytes, framed puts elements into a
// body, and num, str, arr and obj make the datums to compare with. The serialize and deserialize
// helpers wrap the calls and return the flags or the result beside the value. Later tests read
// stored bodies in place and hold them against values kept in memory.
constexpr auto CHECK_NESTED = datum_serialization_check_t::CHECK_NESTED;
constexpr auto REUSE_BUFFERS = datum_serialization_check_t::REUSE_BUFFERS;
constexpr auto SUCCESS = archive_result_t::SUCCESS;
constexpr auto SOCK_ERROR = archive_result_t::SOCK_ERROR;
constexpr auto SOCK_EOF = archive_result_t::SOCK_EOF;
constexpr auto RANGE_ERROR = archive_result_t::RANGE_ERROR;

// Bytes from hexadecimal text such as "0A 01 00".
std::string hex(const std::string &text) {
  std::string out;
  std::string digits;
  for (char c : text) {
    if (c == ' ')
      continue;
    digits += c;
    if (digits.size() == 2) {
      out += static_cast<char>(std::stoi(digits, nullptr, 16));
      digits.clear();
    }
  }
  return out;
}

std::string to_hex(const std::string &bytes) {
  std::string out;
  char buf[4];
  // The loop variable is unsigned so that a byte above 7F is not printed sign-extended, as
  // FFFFFF80 for 80. The buffer fits the longest piece exactly: a space, two digits and the
  // closing 00.
  for (unsigned char c : bytes) {
    snprintf(buf, sizeof(buf), "%s%02X", out.empty() ? "" : " ", c);
    out += buf;
  }
  return out;
}

std::string varint(uint64_t value) {
  char buf[varint_uint64_max_size];
  // The encoder fills buf and returns the number of bytes used, and both happen before the string
  // copies them. 300 gives AC 02: the low 7 bits, 2C, with the continuation bit set, then 300 /
  // 128 = 2.
  return std::string(buf, encode_varint_uint64(value, buf));
}

// A string in wire form: its varint length, then the bytes.
std::string wire(const std::string &s) { return varint(s.size()) + s; }

// A well-framed body (1-byte offsets) around the given element bytes, with the array or object tag in front.
std::string framed(char tag, const std::vector<std::string> &elements) {
  // A body is the element count, the offset table and the elements, behind their total size. The
  // elements 08 01, 06 02 61 62 and 02 01 make 8 bytes of data and the table 02 06, so the content
  // is 1 + 2 + 8 = 11 bytes and the array begins 0A 0B 03 02 06.
  std::string table;
  std::string data;
  for (size_t i = 0; i < elements.size(); ++i) {
    // Offsets count from the start of the data, so the first would be 0 and is not written: n
    // elements have n - 1 entries, and a single element has none.
    if (i > 0)
      table += static_cast<char>(data.size());
    data += elements[i];
  }
  const std::string content = varint(elements.size()) + table + data;
  // Above 255 bytes the reader expects wider offsets and would misread this table. EXPECT records
  // the mistake but the bytes are still returned.
  EXPECT_LE(content.size(), 255u) << "framed() writes 1-byte offsets only";
  return std::string(1, tag) + varint(content.size()) + content;
}
std::string framed_array(const std::vector<std::string> &elements) { return framed('\x0A', elements); }
// Each string is a whole pair, the key in wire form followed at once by its value: 01 61 08 01 is
// "a" with the value 1. Pairs are written in the order given, so a test can put keys out of order
// or twice.
std::string framed_object(const std::vector<std::string> &pairs) { return framed('\x0B', pairs); }

datum_t num(double d) { return datum_t(d); }
datum_t str(const std::string &s) { return datum_t(s); }
datum_t bin(const std::string &bytes) { return datum_t::binary(datum_string_t(bytes)); }
datum_t arr(std::vector<datum_t> items) { return ql::make_array_datum(std::move(items)); }
// The map sorts the fields by key, so their order in the list does not matter, and emplace keeps
// the first of two equal keys. The last argument skips the pseudo-type step.
datum_t obj(std::vector<std::pair<std::string, datum_t>> fields) {
  std::map<datum_string_t, datum_t> map;
  for (auto &field : fields) map.emplace(datum_string_t(field.first), std::move(field.second));
  return datum_t(std::move(map), datum_t::no_sanitize_ptype_t());
}
datum_t nulls(size_t n) { return arr(std::vector<datum_t>(n, datum_t::null())); }

std::string serialize(const datum_t &d, datum_serialization_check_t check, datum_serialize_result_t *flags = nullptr) {
  write_message_t wm;
  const datum_serialize_result_t res = datum_serialize(&wm, d, check);
  if (flags != nullptr)
    *flags = res;
  vector_stream_t out;
  EXPECT_EQ(0, send_write_message(&out, &wm));
  return std::string(out.vector().begin(), out.vector().end());
}

// After a failed read, datum holds the sentinel and not a value. consumed is filled in by the
// overload that takes bytes; a read from a caller's stream leaves it at consumed_before.
struct read_t {
  archive_result_t res;
  datum_t datum;
  int64_t consumed;
};

// Reads one datum into an out datum that holds a sentinel, and checks that a failed read leaves it alone.
read_t deserialize(read_stream_t *s, int64_t consumed_before = 0) {
  const datum_t sentinel = str("sentinel");
  datum_t d = sentinel;
  const archive_result_t res = datum_deserialize(s, &d);
  if (res != SUCCESS) {
    EXPECT_EQ(sentinel, d) << "a failed read changed the out datum";
  }
  return read_t{res, d, consumed_before};
}

read_t deserialize(const std::string &bytes) {
  buffer_read_stream_t s(bytes.data(), bytes.size());
  read_t r = deserialize(&s);
  r.consumed = s.tell();
  return r;
}

// Hands out at most `piece` bytes per read, and fails every read once `fail_at` bytes have been handed out.
class piecewise_stream_t : public read_stream_t {
 public:
  piecewise_stream_t(std::string bytes, size_t piece, size_t fail_at = std::numeric_limits<size_t>::max())
      : bytes_(std::move(bytes)), piece_(piece), fail_at_(fail_at) {}

  int64_t read(void *p, int64_t n) override {
    // Tested before the end of the bytes, so a stream whose fail_at_ equals its length reports an
    // error and not an end. With 10 bytes, a piece of 7 and a fail_at_ of 9, large reads give 7,
    // then 2, then -1.
    if (pos_ >= fail_at_)
      return -1;
    // No subtraction wraps: pos_ stays within the bytes and, after the check above, below
    // fail_at_. At the end of the bytes the minimum is 0, which stands for the end of the stream.
    const size_t k = std::min({static_cast<size_t>(n), piece_, bytes_.size() - pos_, fail_at_ - pos_});
    memcpy(p, bytes_.data() + pos_, k);
    pos_ += k;
    return static_cast<int64_t>(k);
  }

 private:
  std::string bytes_;
  size_t piece_;
  size_t fail_at_;
  size_t pos_ = 0;
};

// For the body readers the bytes start at ser_size, without the tag: 05 02 02 08 01 08 02 is a
// size of 5, a count of 2, one offset and two integers.
shared_buffer_ref_t buffer_of(const std::string &bytes) {
  shared_buffer_t *buf = shared_buffer_t::create(bytes.size());
  memcpy(buf->data(), bytes.data(), bytes.size());
  return shared_buffer_ref_t::adopt(buf);
}

// Equality that also covers the empty datum, which does not compare.
void expect_same_datum(const datum_t &expected, const datum_t &actual, const std::string &name) {
  ASSERT_EQ(expected.has(), actual.has()) << name;
  if (expected.has()) {
    EXPECT_EQ(expected, actual) << name;
  }
}

// Each row is written from memory, read, and written again from what was read, in both check
// modes. The modes must agree here, since the stored bodies are already in the form the writer
// chooses.
TEST(SerializeDatum, EveryTagIsWrittenAndReadBackByteForByte) {
  // Integral numbers of magnitude up to 2^53 are written as tag 08, or 07 when negative, with the
  // magnitude as a varint; other numbers take tag 04 and eight bytes, low byte first. 2^53 + 2 is
  // the next double after 2^53 and so the first to cross over. Negative zero is 07 00, which keeps
  // its sign.
  const double two_53 = 9007199254740992.0;
  // The shortest string whose length needs two varint bytes: 128 is 80 01.
  const std::string long_string(128, 'x');
  struct case_t {
    std::string name;
    datum_t datum;
    std::string bytes;
  };
  // In an object each element is a key followed by its value, and the offsets point at the keys.
  // {"a": 1, "ab": 2} has pairs of 4 and 5 bytes, so the one offset is 4 and the size is 1 + 1 + 9
  // = 11, hence 0B 0B 02 04. An empty body still holds its count, hence a size of 1.
  const std::vector<case_t> cases = {
      {"uninitialized", datum_t(), hex("0C")},
      {"minval", datum_t::minval(), hex("0D")},
      {"maxval", datum_t::maxval(), hex("0E")},
      {"null", datum_t::null(), hex("03")},
      {"true", datum_t::boolean(true), hex("02 01")},
      {"false", datum_t::boolean(false), hex("02 00")},
      {"1.5", num(1.5), hex("04 00 00 00 00 00 00 F8 3F")},
      {"-3", num(-3), hex("07 03")},
      {"300", num(300), hex("08 AC 02")},
      {"zero", num(0.0), hex("08 00")},
      {"negative zero", num(-0.0), hex("07 00")},
      {"2^53", num(two_53), hex("08 80 80 80 80 80 80 80 10")},
      {"-2^53", num(-two_53), hex("07 80 80 80 80 80 80 80 10")},
      {"2^53 + 2", num(two_53 + 2), hex("04 01 00 00 00 00 00 40 43")},
      {"-(2^53 + 2)", num(-(two_53 + 2)), hex("04 01 00 00 00 00 00 40 C3")},
      {"string", str("ab"), hex("06 02 61 62")},
      {"empty string", str(""), hex("06 00")},
      {"string holding a 00 byte", str(std::string("a\0b", 3)), hex("06 03 61 00 62")},
      {"128-byte string", str(long_string), hex("06 80 01") + long_string},
      {"binary", bin(std::string("\0\1\2", 3)), hex("09 03 00 01 02")},
      {"empty array", arr({}), hex("0A 01 00")},
      {"empty object", obj({}), hex("0B 01 00")},
      {"one-element array", arr({datum_t::null()}), hex("0A 02 01 03")},
      {"array", arr({num(1), str("ab"), datum_t::boolean(true)}), hex("0A 0B 03 02 06 08 01 06 02 61 62 02 01")},
      {"object", obj({{"a", num(1)}}), hex("0B 05 01 01 61 08 01")},
      {"object whose keys share a prefix", obj({{"a", num(1)}, {"ab", num(2)}}),
       hex("0B 0B 02 04 01 61 08 01 02 61 62 08 02")},
      {"nested", obj({{"a", arr({})}, {"b", obj({{"c", datum_t::null()}})}}),
       hex("0B 0F 02 05 01 61 0A 01 00 01 62 0B 04 01 01 63 03")},
  };
  for (const case_t &c : cases) {
    for (datum_serialization_check_t check : {CHECK_NESTED, REUSE_BUFFERS}) {
      EXPECT_EQ(to_hex(c.bytes), to_hex(serialize(c.datum, check))) << c.name;
      EXPECT_EQ(c.bytes.size(), datum_serialized_size(c.datum, check)) << c.name;
    }
    const read_t r = deserialize(c.bytes);
    ASSERT_EQ(SUCCESS, r.res) << c.name;
    EXPECT_EQ(static_cast<int64_t>(c.bytes.size()), r.consumed) << c.name;
    expect_same_datum(c.datum, r.datum, c.name);
    if (c.datum.get_type() == datum_t::R_NUM) {
      // 0.0 and -0.0 compare equal, so the sign is compared on its own; otherwise 07 00 read as
      // plain zero would pass.
      EXPECT_EQ(signbit(c.datum.as_num()), signbit(r.datum.as_num())) << c.name;
    }
    // What was read (buffer-backed for arrays and objects) writes back the same way in both modes.
    for (datum_serialization_check_t check : {CHECK_NESTED, REUSE_BUFFERS}) {
      EXPECT_EQ(to_hex(c.bytes), to_hex(serialize(r.datum, check))) << c.name;
      EXPECT_EQ(c.bytes.size(), datum_serialized_size(r.datum, check)) << c.name;
    }
    // From a stream of this process's own bytes, whose bodies are not examined, the same value is read.
    buffer_read_stream_t stream(c.bytes.data(), c.bytes.size());
    stream.set_holds_own_bytes();
    datum_t stored;
    ASSERT_EQ(SUCCESS, datum_deserialize(&stream, &stored)) << c.name;
    EXPECT_EQ(static_cast<int64_t>(c.bytes.size()), stream.tell()) << c.name;
    expect_same_datum(c.datum, stored, c.name);
    EXPECT_EQ(to_hex(c.bytes), to_hex(serialize(stored, REUSE_BUFFERS))) << c.name;
  }
}

TEST(SerializeDatum, IntegerMagnitudesAreReadUpTo2To53AfterConversion) {
  const uint64_t two_53 = uint64_t{1} << 53;
  struct case_t {
    char tag;
    uint64_t magnitude;
    archive_result_t res;
    double value;
  };
  // The limit applies to the double, not to the varint. 2^53 + 1 lies halfway between two doubles
  // and rounds to the even one, 2^53, so it is accepted, while 2^53 + 2 is exact and refused. The
  // value column means nothing in the refused rows.
  const std::vector<case_t> cases = {
      {'\x08', 0, SUCCESS, 0.0},
      {'\x07', 0, SUCCESS, -0.0},
      {'\x08', two_53, SUCCESS, 9007199254740992.0},
      // 2^53 + 1 converts to the double 2^53.
      {'\x08', two_53 + 1, SUCCESS, 9007199254740992.0},
      {'\x07', two_53 + 1, SUCCESS, -9007199254740992.0},
      {'\x08', two_53 + 2, RANGE_ERROR, 0},
      {'\x07', two_53 + 2, RANGE_ERROR, 0},
      {'\x08', std::numeric_limits<uint64_t>::max(), RANGE_ERROR, 0},
  };
  for (const case_t &c : cases) {
    const std::string name = std::string(c.tag == '\x07' ? "-" : "+") + std::to_string(c.magnitude);
    const read_t r = deserialize(std::string(1, c.tag) + varint(c.magnitude));
    ASSERT_EQ(c.res, r.res) << name;
    if (c.res == SUCCESS) {
      EXPECT_EQ(c.value, r.datum.as_num()) << name;
      EXPECT_EQ(signbit(c.value), signbit(r.datum.as_num())) << name;
    }
  }
}

TEST(SerializeDatum, OlderLayoutsReadAsOrdinaryValues) {
  struct case_t {
    std::string name;
    std::string input;
    // Not always of the input's kind: the object naming BINARY becomes binary data, its base64
    // text AAEC giving 00 01 02.
    datum_t expected;
    // How the value is written again.
    std::string rewritten;
  };
  // The older tags 01 and 05 carry a count and then the elements one after another, with no size
  // and no offsets. What is read from them is written in the newer layout, so 01 00 becomes 0A 01
  // 00. The row with keys b, a comes out as a, b: the count, one offset and two pairs of 4 bytes
  // make a size of 10, hence 0B 0A 02 04.
  const std::vector<case_t> cases = {
      {"empty array", hex("01 00"), arr({}), hex("0A 01 00")},
      {"array", hex("01 03 08 01 06 02 61 62 02 01"), arr({num(1), str("ab"), datum_t::boolean(true)}),
       hex("0A 0B 03 02 06 08 01 06 02 61 62 02 01")},
      {"object", hex("05 01 01 61 08 01"), obj({{"a", num(1)}}), hex("0B 05 01 01 61 08 01")},
      {"object with its keys out of order", hex("05 02 01 62 08 02 01 61 08 01"), obj({{"a", num(1)}, {"b", num(2)}}),
       hex("0B 0A 02 04 01 61 08 01 01 62 08 02")},
      {"nested older layouts", hex("01 01 05 01 01 61 01 00"), arr({obj({{"a", arr({})}})}),
       hex("0A 09 01 0B 06 01 01 61 0A 01 00")},
      {"a body inside an older layout", hex("01 01 0A 01 00"), arr({arr({})}), hex("0A 04 01 0A 01 00")},
      {"an older layout inside a body", hex("0A 04 01 01 01 03"), arr({arr({datum_t::null()})}),
       hex("0A 05 01 0A 02 01 03")},
      {"binary pseudo-type object",
       hex("05 02") + wire("$quql_type$") + hex("06") + wire("BINARY") + wire("data") + hex("06") + wire("AAEC"),
       bin(std::string("\0\1\2", 3)), hex("09 03 00 01 02")},
  };
  for (const case_t &c : cases) {
    const read_t r = deserialize(c.input);
    ASSERT_EQ(SUCCESS, r.res) << c.name;
    EXPECT_EQ(static_cast<int64_t>(c.input.size()), r.consumed) << c.name;
    EXPECT_EQ(c.expected, r.datum) << c.name;
    EXPECT_EQ(to_hex(c.rewritten), to_hex(serialize(r.datum, CHECK_NESTED))) << c.name;
  }
  // Keys read out of order are sorted, so lookups find them.
  const read_t r = deserialize(hex("05 03 01 63 08 03 01 61 08 01 01 62 08 02"));
  ASSERT_EQ(SUCCESS, r.res);
  EXPECT_EQ(num(2), r.datum.get_field("b"));
  EXPECT_EQ(num(3), r.datum.get_field("c"));
}

TEST(SerializeDatum, MalformedInputIsRefused) {
  // Bytes 3 and 4 are the offsets of the second and third elements. The 8 bytes of data behind
  // them hold elements at 0, 2 and 6, so 02 06 is the one table that fits.
  const std::string one_ab_true = hex("0A 0B 03 02 06 08 01 06 02 61 62 02 01");
  // The same array with other offset entries.
  auto with_offsets = [&](const std::string &offsets) {
    // Replaces just the two table bytes, so offsets must be two bytes of hex or the elements
    // shift. With 02 07 the third element would start at its own value byte; with 02 08 it has no
    // bytes left.
    return one_ab_true.substr(0, 3) + hex(offsets) + one_ab_true.substr(5);
  };
  const std::string nan = hex("04 00 00 00 00 00 00 F8 7F");
  struct case_t {
    std::string name;
    std::string input;
    archive_result_t res;
  };
  // The result depends on whether the bytes ran out or contradict each other. A double cut short
  // at the top level gives SOCK_EOF, since the stream ended; a double cut short as an array
  // element gives RANGE_ERROR, since the whole body arrived and the slot is too small. Faults
  // inside a body that arrived whole are therefore RANGE_ERROR, however deep they lie.
  const std::vector<case_t> cases = {
      {"no bytes", "", SOCK_EOF},
      {"tag 0", hex("00"), RANGE_ERROR},
      {"tag 15", hex("0F"), RANGE_ERROR},
      {"tag 255", hex("FF"), RANGE_ERROR},
      {"boolean byte 2", hex("02 02"), RANGE_ERROR},
      {"boolean byte missing", hex("02"), SOCK_EOF},
      {"double cut short", hex("04 00 00 00"), SOCK_EOF},
      {"NaN", nan, RANGE_ERROR},
      {"infinity", hex("04 00 00 00 00 00 00 F0 7F"), RANGE_ERROR},
      {"negative infinity", hex("04 00 00 00 00 00 00 F0 FF"), RANGE_ERROR},
      {"integer varint beyond 64 bits", hex("08 FF FF FF FF FF FF FF FF FF 02"), RANGE_ERROR},
      {"integer cut short", hex("08 80"), SOCK_EOF},
      {"string cut short", hex("06 05 61 62"), SOCK_EOF},
      {"binary cut short", hex("09 03 00"), SOCK_EOF},
      {"body size missing", hex("0A"), SOCK_EOF},
      {"body cut short", hex("0A 05 01 08"), SOCK_EOF},

      // Bodies whose sizes, counts or offsets do not agree with their elements.
      {"ser_size a byte too large", hex("0A 04 01 08 01 03"), RANGE_ERROR},
      {"ser_size a byte too small", hex("0A 02 01 08 01"), RANGE_ERROR},
      {"count one too large", hex("0A 04 02 02 08 01"), RANGE_ERROR},
      {"count one too small", hex("0A 0A 02 02 08 01 06 02 61 62 02 01"), RANGE_ERROR},
      {"count zero with elements", hex("0A 03 00 08 01"), RANGE_ERROR},
      {"count whose table does not fit", hex("0A 03 05 08 01"), RANGE_ERROR},
      {"count of 2^32", hex("0A 05 80 80 80 80 10"), RANGE_ERROR},
      {"offset inside an element", with_offsets("02 07"), RANGE_ERROR},
      {"offset zero", with_offsets("00 06"), RANGE_ERROR},
      {"offsets decreasing", with_offsets("06 02"), RANGE_ERROR},
      {"offsets repeated", with_offsets("02 02"), RANGE_ERROR},
      {"offset at the end of the data", with_offsets("02 08"), RANGE_ERROR},
      {"offset past the end of the data", with_offsets("02 09"), RANGE_ERROR},

      // Well-framed bodies holding a bad element.
      {"element tag 0", framed_array({hex("00")}), RANGE_ERROR},
      {"element tag 15", framed_array({hex("03"), hex("0F")}), RANGE_ERROR},
      {"uninitialized element", framed_array({hex("0C")}), RANGE_ERROR},
      {"element boolean byte 2", framed_array({hex("02 02")}), RANGE_ERROR},
      {"element boolean with a byte too many", framed_array({hex("02 01 00")}), RANGE_ERROR},
      {"element null with a byte too many", framed_array({hex("03 00")}), RANGE_ERROR},
      {"element double cut short", framed_array({hex("04 00 00")}), RANGE_ERROR},
      {"element NaN", framed_array({nan}), RANGE_ERROR},
      {"element integer above 2^53", framed_array({hex("08") + varint((uint64_t{1} << 53) + 2)}), RANGE_ERROR},
      {"element integer with a byte too many", framed_array({hex("08 01 00")}), RANGE_ERROR},
      {"element string overrunning its slot", framed_array({hex("06 05 61"), hex("03")}), RANGE_ERROR},
      {"element string short of its slot", framed_array({hex("06 01 61 62")}), RANGE_ERROR},
      {"element older array short of items", framed_array({hex("01 02 08 01")}), RANGE_ERROR},
      {"element older array short of its slot", framed_array({hex("01 01 08 01 03")}), RANGE_ERROR},
      {"key overrunning its slot", framed_object({hex("05 61 08 01")}), RANGE_ERROR},
      {"pair without a value", framed_object({hex("01 61")}), RANGE_ERROR},
      {"keys out of order", framed_object({hex("01 62 08 01"), hex("01 61 08 02")}), RANGE_ERROR},
      {"key before its own prefix", framed_object({hex("02 61 62 08 01"), hex("01 61 08 02")}), RANGE_ERROR},
      {"duplicate keys", framed_object({hex("01 61 08 01"), hex("01 61 08 02")}), RANGE_ERROR},
      // A key's length written longer than need be: a pair's value is found behind the shortest one.
      {"key length in two bytes", framed_object({hex("81 00 61 08 01")}), RANGE_ERROR},

      // Corruption inside nested bodies.
      {"nested bad element", framed_array({framed_array({hex("02 05")})}), RANGE_ERROR},
      {"nested ser_size beyond its slot", framed_array({hex("0A 04 01 08 01")}), RANGE_ERROR},
      {"nested ser_size short of its slot", framed_array({hex("0A 02 01 03 03")}), RANGE_ERROR},
      {"nested count too large", framed_array({hex("03"), hex("0A 04 02 02 08 01"), hex("03")}), RANGE_ERROR},
      {"nested object keys out of order", framed_array({framed_object({hex("01 62 03"), hex("01 61 03")})}),
       RANGE_ERROR},
      {"corruption three levels down",
       framed_array({hex("03"), framed_object({hex("01 61") + framed_array({hex("08 01"), nan})}), hex("03")}),
       RANGE_ERROR},

      // The older layouts.
      {"older array count of 2^32", hex("01 80 80 80 80 10"), RANGE_ERROR},
      {"older object count of 2^32", hex("05 80 80 80 80 10"), RANGE_ERROR},
      {"older array cut short", hex("01 02 08 01"), SOCK_EOF},
      {"older key cut short", hex("05 01 03 61"), SOCK_EOF},
      {"older value missing", hex("05 01 01 61"), SOCK_EOF},
      {"older uninitialized element", hex("01 01 0C"), RANGE_ERROR},
      {"older uninitialized value", hex("05 01 01 61 0C"), RANGE_ERROR},
      {"older nested bad element", hex("01 01 01 01 02 07"), RANGE_ERROR},
      {"older body with a bad element", hex("01 01") + framed_array({nan}), RANGE_ERROR},
      {"older duplicate keys", hex("05 02 01 61 08 01 01 61 08 02"), RANGE_ERROR},
      {"older duplicate keys apart", hex("05 03 01 62 03 01 61 03 01 62 02 01"), RANGE_ERROR},
      {"older unknown pseudo-type", hex("05 01") + wire("$quql_type$") + hex("06") + wire("FOO"), RANGE_ERROR},
      {"older stray literal",
       hex("05 02") + wire("$quql_type$") + hex("06") + wire("LITERAL") + wire("value") + hex("08 01"), RANGE_ERROR},
  };
  for (const case_t &c : cases) {
    EXPECT_EQ(archive_result_as_str(c.res), archive_result_as_str(deserialize(c.input).res))
        << c.name << ": " << to_hex(c.input);
  }
}

TEST(SerializeDatum, LengthsTheInputCannotHoldEndTheReadWithoutAllocatingThem) {
  // A 5-byte varint in front makes 2^32 - 6 the longest length allowed: 2^32 - 6 + 5 is 2^32 - 1,
  // while 2^32 - 5 + 5 no longer fits 32 bits.
  const uint64_t two_32 = uint64_t{1} << 32;
  struct case_t {
    uint64_t length;
    archive_result_t res;
  };
  // The wire form of a length (its varint of 5 bytes included) must fit 32 bits.
  const std::vector<case_t> lengths = {
      {4000000000, SOCK_EOF},
      {two_32 - 6, SOCK_EOF},
      {two_32 - 5, RANGE_ERROR},
      {two_32, RANGE_ERROR},
      {std::numeric_limits<uint64_t>::max(), RANGE_ERROR},
  };
  // The varint appended to these is, in turn, the length of a string, of binary data, of an array
  // body, of an object body and of an older object's first key.
  const std::vector<std::string> prefixes = {hex("06"), hex("09"), hex("0A"), hex("0B"), hex("05 01")};
  for (const std::string &prefix : prefixes) {
    for (const case_t &c : lengths) {
      // Only six bytes follow, so lengths in range end in SOCK_EOF. A reader that reserved the
      // announced 4000000000 bytes first would take about 4 GB to find that out.
      const std::string input = prefix + varint(c.length) + "abcdef";
      EXPECT_EQ(archive_result_as_str(c.res), archive_result_as_str(deserialize(input).res)) << to_hex(input);
    }
  }
  // Counts of the older layouts reserve no room for elements that never come.
  for (const std::string &prefix : {hex("01"), hex("05")}) {
    // This count is one below the 2^32 that the malformed rows see refused. After 01 the bytes 08
    // 01 are one integer element; after 05 the 08 is a key length with a single byte behind it.
    // Both end in SOCK_EOF.
    const std::string input = prefix + varint(two_32 - 1) + hex("08 01");
    EXPECT_EQ(archive_result_as_str(SOCK_EOF), archive_result_as_str(deserialize(input).res)) << to_hex(input);
  }
}

TEST(SerializeDatum, StreamsEndingOrFailingAnywhereGiveEofOrError) {
  // Long enough that reading it grows the buffer piece by piece.
  const datum_t d = obj({{"big", str(std::string(150000, 'q'))},
                         {"list", arr({num(1), num(-2.5), str("ab"), arr({datum_t::null()}), obj({{"k", bin("x")}})})},
                         {"old", datum_t::boolean(false)}});
  const std::string bytes = serialize(d, CHECK_NESTED);

  // Byte by byte, the whole value arrives.
  piecewise_stream_t trickle(bytes, 1);
  const read_t whole = deserialize(&trickle);
  ASSERT_EQ(SUCCESS, whole.res);
  EXPECT_EQ(d, whole.datum);

  // Cuts near both ends fall in tags, sizes, counts and small values; the long string between them
  // is sampled every 4099 bytes to keep the number of reads low. The last cut is one byte short of
  // the whole, so no cut leaves a complete datum.
  std::vector<size_t> cuts;
  for (size_t k = 0; k < 64; ++k) {
    cuts.push_back(k);
    cuts.push_back(bytes.size() - 1 - k);
  }
  for (size_t k = 64; k < bytes.size(); k += 4099) cuts.push_back(k);
  for (size_t k : cuts) {
    EXPECT_EQ(archive_result_as_str(SOCK_EOF), archive_result_as_str(deserialize(bytes.substr(0, k)).res))
        << "cut at " << k;
    // Fails at the place where the string above ended, so the two checks differ in the cause
    // alone: an ended stream is SOCK_EOF, a failed one SOCK_ERROR.
    piecewise_stream_t failing(bytes, 7, k);
    EXPECT_EQ(archive_result_as_str(SOCK_ERROR), archive_result_as_str(deserialize(&failing).res))
        << "failure at " << k;
  }
  // The older layout reports a failure inside an element the same way.
  const std::string legacy = hex("01 02 08 01 06 03 61 62 63");
  // k stays below the length, because a stream that fails only after the last byte would let the
  // read succeed.
  for (size_t k = 0; k < legacy.size(); ++k) {
    piecewise_stream_t failing(legacy, 2, k);
    EXPECT_EQ(archive_result_as_str(SOCK_ERROR), archive_result_as_str(deserialize(&failing).res)) << k;
  }
}

TEST(SerializeDatum, OffsetWidthFollowsSerSize) {
  // Two strings whose sizes put ser_size on either side of the 1-, 2- and 4-byte rows.
  struct case_t {
    size_t first_len;
    size_t second_len;
    uint64_t ser_size;
    size_t width;
  };
  // The string of 100 takes 1 + 1 + 100 = 102 bytes and the one of 148 takes 1 + 2 + 148 = 151;
  // with the count and one offset byte the size is 255, the last that 1-byte offsets allow. One
  // more letter would make 256, so the offset grows to two bytes and the size jumps to 257. In the
  // same way 65535 is followed by 65538.
  const std::vector<case_t> cases = {
      {100, 148, 255, 1},
      {100, 149, 257, 2},
      {30000, 35524, 65535, 2},
      {30000, 35525, 65538, 4},
  };
  for (const case_t &c : cases) {
    const std::string name = std::to_string(c.first_len) + "+" + std::to_string(c.second_len);
    const datum_t d = arr({str(std::string(c.first_len, 'a')), str(std::string(c.second_len, 'b'))});
    const std::string first = hex("06") + wire(std::string(c.first_len, 'a'));
    const std::string second = hex("06") + wire(std::string(c.second_len, 'b'));
    std::string entry(c.width, '\0');
    const uint64_t first_size = first.size();
    memcpy(entry.data(), &first_size, c.width);
    const std::string expected = hex("0A") + varint(c.ser_size) + hex("02") + entry + first + second;
    const std::string bytes = serialize(d, CHECK_NESTED);
    // The head is compared in hex so that a wrong size or offset can be read from the failure. The
    // whole is compared as a bool, which keeps a failure from printing up to 65 KB.
    ASSERT_EQ(to_hex(expected.substr(0, 16)), to_hex(bytes.substr(0, 16))) << name;
    EXPECT_TRUE(expected == bytes) << name;
    EXPECT_EQ(bytes.size(), datum_serialized_size(d, CHECK_NESTED)) << name;

    const read_t r = deserialize(bytes);
    ASSERT_EQ(SUCCESS, r.res) << name;
    const shared_buffer_ref_t *body = r.datum.get_buf_ref();
    ASSERT_NE(nullptr, body) << name;
    EXPECT_EQ(c.ser_size, datum_get_buffer_size(*body)) << name;
    // Element offsets count from the start of the stored body, ser_size included and the tag left
    // out. In the first row ser_size takes 2 bytes, the count 1 and the table 1, so element 0 is
    // at 4.
    const size_t start = varint(c.ser_size).size() + 1 + c.width;
    EXPECT_EQ(start, datum_get_element_offset(*body, 0)) << name;
    EXPECT_EQ(start + first.size(), datum_get_element_offset(*body, 1)) << name;
    EXPECT_EQ(d, r.datum) << name;
    EXPECT_TRUE(bytes == serialize(r.datum, REUSE_BUFFERS)) << name;
  }
}

TEST(SerializeDatum, FlagsReportLargeArraysAndExtremaInBothModes) {
  const auto none = datum_serialize_result_t::SUCCESS;
  const auto too_large = datum_serialize_result_t::ARRAY_TOO_LARGE;
  const auto extrema = datum_serialize_result_t::HAS_EXTREMA;
  auto read_back = [](const datum_t &d) { return deserialize(serialize(d, CHECK_NESTED)).datum; };
  struct case_t {
    std::string name;
    datum_t datum;
    datum_serialize_result_t check_nested;
    // Under REUSE_BUFFERS a stored body is passed on without being walked, so what lies deeper
    // goes unreported: a stored array whose one element holds 100001 nulls has an outer count of 1
    // and raises no flag. A caller that acts on the flags needs CHECK_NESTED for values that may
    // be buffer-backed.
    datum_serialize_result_t reuse_buffers;
  };
  // 100000 elements are the most that go unflagged; 100001 raise ARRAY_TOO_LARGE, and a value that
  // meets both conditions gets both bits.
  const std::vector<case_t> cases = {
      {"scalar", num(1), none, none},
      {"100000 elements", nulls(100000), none, none},
      {"100001 elements", nulls(100001), too_large, too_large},
      {"100001 elements nested", obj({{"a", arr({nulls(100001)})}}), too_large, too_large},
      {"minval", datum_t::minval(), extrema, extrema},
      {"maxval nested", arr({num(1), obj({{"m", datum_t::maxval()}})}), extrema, extrema},
      {"both", arr({datum_t::minval(), nulls(100001)}), too_large | extrema, too_large | extrema},
      // Buffer-backed values: in REUSE_BUFFERS mode only an array's own count is seen.
      {"read 100001 elements", read_back(nulls(100001)), too_large, too_large},
      {"read array holding 100001 elements", read_back(arr({nulls(100001)})), too_large, none},
      {"read object holding minval in an array", read_back(obj({{"a", arr({datum_t::minval()})}})), extrema, none},
      {"read object holding maxval", read_back(obj({{"a", datum_t::maxval()}})), extrema, none},
  };
  for (const case_t &c : cases) {
    for (datum_serialization_check_t check : {CHECK_NESTED, REUSE_BUFFERS}) {
      datum_serialize_result_t flags;
      const std::string bytes = serialize(c.datum, check, &flags);
      EXPECT_EQ(static_cast<uint32_t>(check == CHECK_NESTED ? c.check_nested : c.reuse_buffers),
                static_cast<uint32_t>(flags))
          << c.name << (check == CHECK_NESTED ? " CHECK_NESTED" : " REUSE_BUFFERS");
      // The value is written in full whatever the flags.
      const read_t r = deserialize(bytes);
      ASSERT_EQ(SUCCESS, r.res) << c.name;
      EXPECT_EQ(c.datum, r.datum) << c.name;
    }
  }
}

TEST(SerializeDatum, ReuseBuffersForwardsStoredBodiesUnchanged) {
  struct case_t {
    std::string name;
    std::string input;
    // The path of array indexes to the value written.
    std::vector<size_t> path;
    // Stored bytes may use longer varints than the writer does: 81 00 is 1 in two bytes.
    // Forwarding keeps them, so this may differ from check_nested although both stand for the same
    // value.
    std::string reuse_buffers;
    std::string check_nested;
  };
  // Re-encoding an inner length changes the enclosing sizes too: in the first row 81 00 shrinks to
  // 01, and the array's size drops from 5 to 4.
  const std::vector<case_t> cases = {
      // A string length written with a needless trailing group is kept as stored, or written anew.
      {"long form of a string length",
       hex("0A 05 01 06 81 00 61"),
       {},
       hex("0A 05 01 06 81 00 61"),
       hex("0A 04 01 06 01 61")},
      {"long form of a nested ser_size",
       hex("0A 07 01 0A 83 00 01 08 01"),
       {},
       hex("0A 07 01 0A 83 00 01 08 01"),
       hex("0A 06 01 0A 03 01 08 01")},
      {"nested body with a long ser_size, forwarded alone",
       hex("0A 07 01 0A 83 00 01 08 01"),
       {0},
       hex("0A 83 00 01 08 01"),
       hex("0A 03 01 08 01")},
      {"nested body forwarded alone",
       hex("0A 0B 02 01 03 0A 06 02 02 08 01 08 02"),
       {1},
       hex("0A 06 02 02 08 01 08 02"),
       hex("0A 06 02 02 08 01 08 02")},
      // The reader stores a body behind the shortest form of its ser_size.
      {"long form of the outer ser_size", hex("0A 83 00 01 08 01"), {}, hex("0A 03 01 08 01"), hex("0A 03 01 08 01")},
  };
  for (const case_t &c : cases) {
    const read_t r = deserialize(c.input);
    ASSERT_EQ(SUCCESS, r.res) << c.name;
    datum_t d = r.datum;
    // An element taken from a stored array still points into the stored bytes, so d can be a
    // nested body written on its own. With an empty path d stays the whole value.
    for (size_t index : c.path) d = d.get(index);
    ASSERT_NE(nullptr, d.get_buf_ref()) << c.name;
    EXPECT_EQ(to_hex(c.reuse_buffers), to_hex(serialize(d, REUSE_BUFFERS))) << c.name;
    EXPECT_EQ(c.reuse_buffers.size(), datum_serialized_size(d, REUSE_BUFFERS)) << c.name;
    EXPECT_EQ(to_hex(c.check_nested), to_hex(serialize(d, CHECK_NESTED))) << c.name;
    EXPECT_EQ(c.check_nested.size(), datum_serialized_size(d, CHECK_NESTED)) << c.name;
  }
}

// The same value held in memory, element by element, with no part of it backed by a buffer.
datum_t in_memory(const datum_t &d) {
  if (d.get_type() == datum_t::R_ARRAY) {
    std::vector<datum_t> items;
    for (size_t i = 0; i < d.arr_size(); ++i) items.push_back(in_memory(d.get(i)));
    return arr(std::move(items));
  }
  if (d.get_type() == datum_t::R_OBJECT) {
    std::vector<std::pair<std::string, datum_t>> fields;
    for (size_t i = 0; i < d.obj_size(); ++i) {
      const auto pair = d.get_pair(i);
      fields.emplace_back(pair.first.to_std(), in_memory(pair.second));
    }
    return obj(std::move(fields));
  }
  return d;
}

// Under the nested check a buffer-backed value gives the bytes and flags its own encoding gives, whether its stored
// body is copied (it is already those bytes) or re-encoded (it is not).
TEST(SerializeDatum, CheckNestedWritesTheSameBytesWhateverTheStorage) {
  const double negative_zero = -0.0;
  // Two elements of 252 and 1 bytes: with 1-byte offsets the body is 255 bytes, with 2-byte ones 256.
  const std::string long_string = "\x06" + wire(std::string(249, 'a'));
  // The reader takes the offset width from the size, and 256 calls for two bytes, so the body is
  // accepted. Written anew with a 1-byte offset it needs 1 + 1 + 252 + 1 = 255, which fits, so the
  // bytes differ from those stored.
  const std::string wide_offsets = "\x0A" + varint(256) + varint(2) + hex("FC 00") + long_string + "\x03";
  const double one = 1.0;
  // Copies the double's bytes as the host holds them, low byte first on a little-endian machine.
  // The reader accepts an integral number under tag 04, while the writer gives 08 01, so the
  // nested check may not copy this body.
  const std::string one_as_double = std::string("\x04", 1) + std::string(reinterpret_cast<const char *>(&one), 8);
  struct case_t {
    std::string name;
    std::string stored;
    datum_serialize_result_t flags;
  };
  const auto none = datum_serialize_result_t::SUCCESS;
  const auto extrema = datum_serialize_result_t::HAS_EXTREMA;
  std::vector<std::pair<std::string, datum_t>> fields;
  for (int i = 0; i < 40; ++i) fields.emplace_back("field" + std::to_string(i), str(std::string(20, 'a' + i % 26)));
  fields.emplace_back("at", obj({{"x", num(1.5)}, {"y", num(-2)}, {"z", arr({num(negative_zero), num(9007199254740992.0)})}}));
  fields.emplace_back("raw", bin(std::string("\0\1\2", 3)));
  fields.emplace_back("flags", arr({datum_t::boolean(true), datum_t::null(), datum_t::boolean(false)}));
  const std::vector<case_t> cases = {
      {"a document with nested values and 2-byte offsets", serialize(obj(fields), CHECK_NESTED), none},
      {"an object holding minval", serialize(obj({{"a", arr({num(1), datum_t::minval()})}}), CHECK_NESTED), extrema},
      {"an array holding 100001 elements", serialize(arr({nulls(100001)}), CHECK_NESTED),
       datum_serialize_result_t::ARRAY_TOO_LARGE},
      // Bytes the writer does not write: an integral double, a long string length, a needlessly wide offset table.
      {"an integral number stored as a double", framed_array({one_as_double}), none},
      {"a string length in long form", framed_object({wire("k") + hex("06 81 00 61")}), none},
      {"offsets two bytes wide where one would do", wide_offsets, none},
  };
  for (const case_t &c : cases) {
    const read_t r = deserialize(c.stored);
    ASSERT_EQ(SUCCESS, r.res) << c.name;
    // Both storages have to be as intended, or the comparison below would hold one form against
    // itself.
    ASSERT_NE(nullptr, r.datum.get_buf_ref()) << c.name;
    const datum_t rebuilt = in_memory(r.datum);
    ASSERT_EQ(nullptr, rebuilt.get_buf_ref()) << c.name;
    datum_serialize_result_t stored_flags;
    datum_serialize_result_t rebuilt_flags;
    const std::string from_buffer = serialize(r.datum, CHECK_NESTED, &stored_flags);
    EXPECT_EQ(to_hex(from_buffer), to_hex(serialize(rebuilt, CHECK_NESTED, &rebuilt_flags))) << c.name;
    EXPECT_EQ(static_cast<uint32_t>(c.flags), static_cast<uint32_t>(stored_flags)) << c.name;
    EXPECT_EQ(static_cast<uint32_t>(c.flags), static_cast<uint32_t>(rebuilt_flags)) << c.name;
    EXPECT_EQ(from_buffer.size(), datum_serialized_size(r.datum, CHECK_NESTED)) << c.name;
  }
}

TEST(SerializeDatum, LazyReadersShareTheBuffer) {
  const read_t a = deserialize(hex("0A 0B 03 02 06 08 01 06 02 61 62 02 01"));
  ASSERT_EQ(SUCCESS, a.res);
  ASSERT_EQ(datum_t::internal_type_t::BUF_R_ARRAY, a.datum.get_internal_type());
  const shared_buffer_ref_t &body = *a.datum.get_buf_ref();
  EXPECT_EQ(3u, datum_get_array_size(body));
  EXPECT_EQ(11u, datum_get_buffer_size(body));
  // Byte 0 is the size, byte 1 the count and bytes 2 and 3 the table, so the elements start at 4.
  // The stored offsets 2 and 6 are added to that, giving 6 and 10.
  EXPECT_EQ(4u, datum_get_element_offset(body, 0));
  EXPECT_EQ(6u, datum_get_element_offset(body, 1));
  EXPECT_EQ(10u, datum_get_element_offset(body, 2));
  const datum_t ab = datum_deserialize_from_buf(body, 6);
  EXPECT_EQ(str("ab"), ab);
  // The same buffer address shows that the string was not copied out of the body.
  EXPECT_EQ(body.buffer(), ab.as_str().buf_ref().buffer());
  EXPECT_EQ(datum_t::boolean(true), datum_deserialize_from_buf(body, 10));
  EXPECT_EQ(num(1), a.datum.get(0));

  const read_t o = deserialize(serialize(obj({{"a", arr({num(1)})}, {"b", str("xy")}}), CHECK_NESTED));
  ASSERT_EQ(SUCCESS, o.res);
  ASSERT_EQ(datum_t::internal_type_t::BUF_R_OBJECT, o.datum.get_internal_type());
  const shared_buffer_ref_t &obody = *o.datum.get_buf_ref();
  const std::pair<datum_string_t, datum_t> b =
      datum_deserialize_pair_from_buf(obody, datum_get_element_offset(obody, 1));
  EXPECT_EQ("b", b.first.to_std());
  EXPECT_EQ(str("xy"), b.second);
  EXPECT_EQ(obody.buffer(), b.first.buf_ref().buffer());
  const datum_t inner = o.datum.get_field("a");
  EXPECT_EQ(datum_t::internal_type_t::BUF_R_ARRAY, inner.get_internal_type());
  EXPECT_EQ(obody.buffer(), inner.get_buf_ref()->buffer());
  EXPECT_EQ(num(1), inner.get(0));
}

TEST(SerializeDatum, StoredElementsOfEveryTagAreReadInPlace) {
  const double two_53 = 9007199254740992.0;
  const std::vector<datum_t> values = {
      datum_t::minval(),
      datum_t::maxval(),
      datum_t::null(),
      datum_t::boolean(true),
      datum_t::boolean(false),
      num(1.5),
      num(-3),
      num(300),
      num(0.0),
      num(-0.0),
      num(two_53),
      num(-two_53),
      num(two_53 + 2),
      str("ab"),
      str(""),
      str(std::string(128, 'x')),
      bin(std::string("\0\1\2", 3)),
      arr({}),
      obj({}),
      obj({{"a", arr({num(1)})}}),
  };
  std::vector<std::pair<std::string, datum_t>> fields;
  for (size_t i = 0; i < values.size(); ++i) {
    fields.emplace_back("k" + std::to_string(100 + i), values[i]);
  }
  const read_t a = deserialize(serialize(arr(values), CHECK_NESTED));
  const read_t o = deserialize(serialize(obj(fields), CHECK_NESTED));
  ASSERT_EQ(SUCCESS, a.res);
  ASSERT_EQ(SUCCESS, o.res);
  ASSERT_EQ(values.size(), a.datum.arr_size());
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string name = "element " + std::to_string(i);
    for (const datum_t &read : {a.datum.get(i), o.datum.get_field(fields[i].first)}) {
      EXPECT_EQ(values[i], read) << name;
      if (values[i].get_type() == datum_t::R_NUM) {
        EXPECT_EQ(signbit(values[i].as_num()), signbit(read.as_num())) << name;
      }
    }
  }

  // A nested body whose ser_size is not in its shortest form.
  const read_t n = deserialize(framed_array({hex("0B 85 00 01 01 61 08 01")}));
  ASSERT_EQ(SUCCESS, n.res);
  // 85 00 is 5 in two bytes, so the nested count is at byte 2 of its body and not at byte 1. A
  // reader that assumed the shortest form would take the 00 for the count.
  EXPECT_EQ(1u, n.datum.get(0).obj_size());
  EXPECT_EQ(num(1), n.datum.get(0).get_field("a"));
}

// The error get_field raises, or "" when it finds the key.
std::string lookup_error(const datum_t &d, const datum_string_t &key) {
  try {
    d.get_field(key);
  } catch (const ql::base_exc_t &e) {
    return e.what();
  }
  return "";
}

TEST(SerializeDatum, StoredObjectsFindEveryFieldByName) {
  // Keys in byte order, the bytes above 7F after the others.
  const std::vector<std::string> all_keys = {"",  std::string("a\0b", 3), "a", "ab", "abc", "b",   "ba",
                                             "c", "d",                    "e", "f",  "\x7F", "\x80", "\xFF"};
  // None of these is a key. They fall before the letters, between neighbours such as "a" and "ab",
  // after "f" and past the highest byte, where a search that ends one place off could report the
  // wrong pair.
  const std::vector<std::string> absent = {"0", "aa", "abd", "bb", "zzz", "\x7F\x7F", "\xFF\xFF"};
  // The first count keys are stored and the rest of all_keys must not be found. The counts run
  // from an empty object through small sizes to all 14 keys.
  for (size_t count : {0, 1, 2, 3, 7, 14}) {
    // One long value widens the offset table to 1, 2 or 4 bytes.
    for (size_t padding : {0, 300, 70000}) {
      const std::string name = std::to_string(count) + " keys, padding " + std::to_string(padding);
      std::vector<std::pair<std::string, datum_t>> fields;
      for (size_t i = 0; i < count; ++i) {
        fields.emplace_back(all_keys[i], i == 0 ? str(std::string(padding, 'p')) : num(i));
      }
      const datum_t in_memory = obj(fields);
      const read_t r = deserialize(serialize(in_memory, CHECK_NESTED));
      ASSERT_EQ(SUCCESS, r.res) << name;
      ASSERT_NE(nullptr, r.datum.get_buf_ref()) << name;
      for (size_t i = 0; i < all_keys.size(); ++i) {
        const datum_string_t key(all_keys[i]);
        EXPECT_EQ(i < count, r.datum.get_field(key, ql::NOTHROW).has()) << name << ", key " << i;
        if (i < count) {
          EXPECT_EQ(in_memory.get_field(key), r.datum.get_field(key)) << name << ", key " << i;
        } else if (padding < 1000) {
          // Both storages must raise the same message for an absent key. Objects with the
          // 70000-byte padding are left out of this comparison.
          EXPECT_EQ(lookup_error(in_memory, key), lookup_error(r.datum, key)) << name << ", key " << i;
        }
      }
      for (const std::string &key : absent) {
        // A C string ends at its first 00 byte, so the names in absent must not hold one; the key
        // "a\0b" is looked up through datum_string_t instead.
        EXPECT_FALSE(r.datum.get_field(key.c_str(), ql::NOTHROW).has()) << name << ", key " << key;
        EXPECT_FALSE(in_memory.get_field(key.c_str(), ql::NOTHROW).has()) << name << ", key " << key;
      }
    }
  }
}

TEST(SerializeDatum, LazyReadersStopTheProcessOnBytesTheyCannotRead) {
  struct case_t {
    // Makes one lazy read on a broken buffer. 02 01 80, for example, is an object whose only key
    // has an unfinished length, and 03 01 05 61 one whose key claims 5 bytes with a single byte
    // present.
    std::function<void()> body;
    // Quotes the condition as it is spelled in the reader, so renaming a variable such as ser_size
    // there changes the text expected here.
    std::string message;
  };
  // The lazy readers return plain values with no room for an error, so bytes they cannot read stop
  // the process. buffer_of puts such bytes in front of them directly, without the examination a
  // stream read makes.
  const std::vector<case_t> cases = {
      {[] { datum_get_element_offset(buffer_of(hex("05 02 02 08 01 08 02")), 2); }, "Guarantee failed: [index < sz] "},
      {[] { datum_get_array_size(buffer_of(hex("80"))); },
       "Guarantee failed: [deserialize_varint_uint64(&sz_read_stream, &ser_size) == archive_result_t::SUCCESS] "
       "Deserialization of datum decode array failed with error archive_result_t::SOCK_EOF."},
      {[] { datum_get_array_size(buffer_of(hex("05"))); },
       "Guarantee failed: [deserialize_varint_uint64(&sz_read_stream, &num_elements) == archive_result_t::SUCCESS] "
       "Deserialization of datum decode array failed with error archive_result_t::SOCK_EOF."},
      {[] { datum_get_element_offset(buffer_of(hex("FF 01 03")), 1); },
       "Guarantee failed: [deserialize_universal(&read_stream, &off) == archive_result_t::SUCCESS] "
       "Deserialization of datum decode array offset failed with error archive_result_t::SOCK_EOF."},
      {[] { datum_get_buffer_size(buffer_of(hex("80"))); },
       "Guarantee failed: [deserialize_varint_uint64(&s, &sz) == archive_result_t::SUCCESS] "
       "Deserialization of datum buffer size failed with error archive_result_t::SOCK_EOF."},
      {[] { datum_deserialize_from_buf(buffer_of(hex("03 0F")), 1); },
       "Guarantee failed: [datum_deserialize(&read_stream, &type) == archive_result_t::SUCCESS] "
       "Deserialization of datum type from buf failed with error archive_result_t::RANGE_ERROR."},
      {[] { datum_deserialize_from_buf(buffer_of(hex("04 00 00 00 00 00 00 F8 7F")), 0); },
       "Guarantee failed: [datum_deserialize(&data_read_stream, &res) == archive_result_t::SUCCESS] "
       "Deserialization of datum from buf failed with error archive_result_t::RANGE_ERROR."},
      // Keys a lookup reads from an object body.
      {[] { datum_t(datum_t::R_OBJECT, buffer_of(hex("02 01 80"))).get_field("a"); },
       "Guarantee failed: [deserialize_varint_uint64(&data_stream, &res) == archive_result_t::SUCCESS] "
       "Deserialization of wire_string size failed with error archive_result_t::SOCK_EOF."},
      {[] { datum_t(datum_t::R_OBJECT, buffer_of(hex("03 01 05 61"))).get_field("a"); },
       "Guarantee failed: [get_safety_boundary() >= num_elements] "},
  };
  for (const case_t &c : cases) {
    EXPECT_TRUE(test_support::stops_with(c.body, c.message));
  }
}

TEST(SerializeDatum, DeepNestingIsWrittenCheckedAndReadInsideACoroutine) {
  // At this depth nested calls of even 100 bytes each would need 10 MB of stack, so writing,
  // reading, comparing and releasing the value have to manage without one call per level.
  const size_t depth = 100000;
  run_in_thread_pool(
      [&] {
        datum_t d = arr({});
        // An array of one element has no offset table: a level adds its tag, size and count, at
        // most 5 bytes, so the whole stays near 500 KB.
        for (size_t i = 0; i < depth; ++i) d = arr({std::move(d)});

        const std::string bytes = serialize(d, CHECK_NESTED);
        EXPECT_EQ(bytes, serialize(d, REUSE_BUFFERS));
        EXPECT_EQ(bytes.size(), datum_serialized_size(d, CHECK_NESTED));

        const read_t r = deserialize(bytes);
        ASSERT_EQ(SUCCESS, r.res);
        EXPECT_EQ(d, r.datum);
        datum_t cur = r.datum;
        // Goes down through all the levels, which shows that get works on a body at each depth and
        // that none was lost.
        for (size_t i = 0; i < depth; ++i) {
          ASSERT_EQ(1u, cur.arr_size()) << "level " << i;
          cur = cur.get(0);
        }
        EXPECT_EQ(0u, cur.arr_size());
        // Re-encoding the read value walks it level by level; forwarding copies it.
        EXPECT_EQ(bytes, serialize(r.datum, CHECK_NESTED));
        EXPECT_EQ(bytes, serialize(r.datum, REUSE_BUFFERS));

        // The innermost empty array claims an element it does not hold.
        std::string corrupt = bytes;
        // Each level's only element is its last part, so the innermost array is the last three
        // bytes of the whole.
        ASSERT_EQ(hex("0A 01 00"), corrupt.substr(corrupt.size() - 3));
        // Turns 0A 01 00 into 0A 01 01, a count of 1 with no data. The sizes stay right at each
        // level, so the reader has to go all the way down to find the fault.
        corrupt.back() = '\x01';
        EXPECT_EQ(archive_result_as_str(RANGE_ERROR), archive_result_as_str(deserialize(corrupt).res));

        // The older layouts nest as deeply.
        std::string legacy_array;
        // 01 01 is an older array of one element, and the 01 00 added last is the empty array in
        // the middle. Written again, the value must give the same bytes as the one built in
        // memory.
        for (size_t i = 0; i < depth; ++i) legacy_array += hex("01 01");
        legacy_array += hex("01 00");
        const read_t la = deserialize(legacy_array);
        ASSERT_EQ(SUCCESS, la.res);
        EXPECT_EQ(bytes, serialize(la.datum, CHECK_NESTED));

        std::string legacy_object;
        for (size_t i = 0; i < depth; ++i) legacy_object += hex("05 01 01 61");
        legacy_object += hex("05 00");
        const read_t lo = deserialize(legacy_object);
        ASSERT_EQ(SUCCESS, lo.res);
        EXPECT_EQ(datum_t::R_OBJECT, lo.datum.get_type());
      },
      1);
}

TEST(SerializeDatum, StoredArraysOfScalarsAreTheBytesTheirDatumsSerializeTo) {
  // Arrays of every scalar tag whose sizes give each offset width, built in stored form and as datums.
  struct case_t {
    std::string name;
    std::vector<datum_t> elements;
  };
  // 127 and 128 lie on either side of the step to a 2-byte varint, and 1e300 is integral but
  // beyond 2^53, so it is stored as a double. These elements alone come to 255 bytes, which
  // already calls for 2-byte offsets.
  std::vector<datum_t> mixed = {datum_t::null(), datum_t::boolean(true), datum_t::boolean(false), num(0), num(-1),
                                num(127), num(128), num(-9007199254740992.0), num(1e300), num(0.5), num(-0.0),
                                str(""), str("a"), str(std::string(200, 'x')), bin(std::string("\0\xff", 2))};
  std::vector<datum_t> medium;
  for (int i = 0; i < 300; ++i) medium.push_back(mixed[static_cast<size_t>(i) % mixed.size()]);
  std::vector<datum_t> long_strings;
  // The texts "0" to "19999" take 128890 bytes with their tags and lengths, more than a size of
  // 65535 allows, so the table has 4-byte entries.
  for (int i = 0; i < 20000; ++i) long_strings.push_back(str(std::to_string(i)));
  const std::vector<case_t> cases = {
      {"one element", {num(7)}},
      {"small, 1-byte offsets", {num(1), str("ab"), datum_t::null()}},
      {"every scalar", mixed},
      {"2-byte offsets", medium},
      {"4-byte offsets", long_strings},
  };
  for (const case_t &c : cases) {
    stored_array_builder_t builder(c.elements.size());
    for (const datum_t &e : c.elements) builder.add(e);
    const datum_t stored = std::move(builder).finish();
    // Makes sure the builder gave a stored body; with an in-memory array the comparisons below
    // would say nothing about the builder's bytes.
    ASSERT_EQ(datum_t::internal_type_t::BUF_R_ARRAY, stored.get_internal_type()) << c.name;
    const datum_t plain = arr(c.elements);
    // The stored body is forwarded as it is, and is what the datums' own serialization writes.
    const std::string bytes = serialize(plain, CHECK_NESTED);
    // REUSE_BUFFERS passes the builder's bytes on untouched, so a wrong offset or size in them
    // shows here; CHECK_NESTED could rewrite them and hide it.
    EXPECT_TRUE(bytes == serialize(stored, REUSE_BUFFERS)) << c.name;
    EXPECT_EQ(plain, stored) << c.name;
    ASSERT_EQ(c.elements.size(), stored.arr_size()) << c.name;
    for (size_t i = 0; i < c.elements.size(); ++i) ASSERT_EQ(c.elements[i], stored.get(i)) << c.name << " " << i;
    // The reader, which checks every body, accepts it.
    EXPECT_EQ(SUCCESS, deserialize(bytes).res) << c.name;
  }
}

}  // namespace serialize_datum_test
}  // namespace
