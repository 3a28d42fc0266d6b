// The compact JSON text of stored arrays and objects, written from their bytes (stored_json.hpp), against the text of
// the same values built in memory (the walk over datums) and the known texts: escapes, control characters, unicode
// and bytes that are not UTF-8, empty strings, arrays and objects, nesting past the writer's open levels kept in
// place, offset tables of every width, long strings, numbers of every kind and binary data between them; and the
// characters of strings written against the library's writer wherever they end relative to the bytes that may be
// read, up to a page that may not.
#include "datum/stored_json.hpp"

#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "datum/datum.hpp"
#include "datum/datum_builder.hpp"
#include "datum/json_chars.hpp"
#include "query/datum_test_util.hpp"

namespace {
namespace stored_json_test {

using ql::datum_t;
using test_support::parse_json;
using test_support::stored;
using test_support::to_json;

datum_t str(const std::string &bytes) { return datum_t(datum_string_t(bytes)); }

datum_t object(std::vector<std::pair<std::string, datum_t>> pairs) {
  std::map<datum_string_t, datum_t> map;
  for (auto &pair : pairs) map.emplace(datum_string_t(pair.first), std::move(pair.second));
  return datum_t(std::move(map), datum_t::no_sanitize_ptype_t());
}

datum_t array(std::vector<datum_t> items) { return ql::make_array_datum(std::move(items)); }

// The text of the value in a response as the driver writes it, after another value.
std::string in_response(const datum_t &d) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("r");
  writer.StartArray();
  writer.Int(0);
  d.write_json(&writer);
  writer.EndArray();
  writer.EndObject();
  EXPECT_TRUE(writer.IsComplete());
  return std::string(buffer.GetString(), buffer.GetSize());
}

struct text_case_t {
  const char *name;
  datum_t value;
  // The text of the value, or empty to take the in-memory value's text as the one expected.
  std::string text;
};

// A string of `size` bytes `fill`, with `c` at `at`.
std::string with_byte(size_t size, char fill, size_t at, char c) {
  std::string s(size, fill);
  s[at] = c;
  return s;
}

std::vector<text_case_t> text_cases() {
  std::vector<text_case_t> cases = {
      {"empty object", datum_t::empty_object(), "{}"},
      {"empty array", datum_t::empty_array(), "[]"},
      {"empties", parse_json(R"({"":"","a":[],"b":{},"c":[[],{},[[]],{"d":{}}]})"),
       R"({"":"","a":[],"b":{},"c":[[],{},[[]],{"d":{}}]})"},
      {"escapes", object({{"q\"uote", str("\"\\/\b\f\n\r\t")}, {"\x01", str(std::string("\x00\x1f\x7f", 3))}}),
       "{\"\\u0001\":\"\\u0000\\u001F\x7f\",\"q\\\"uote\":\"\\\"\\\\/\\b\\f\\n\\r\\t\"}"},
      {"every control character",
       str(std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f"
                       "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f",
                       32)),
       "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000B\\f\\r\\u000E\\u000F"
       "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001A\\u001B\\u001C\\u001D\\u001E"
       "\\u001F\""},
      {"unicode",
       parse_json("[\"caf\xc3\xa9\",\"\xe2\x82\xac\xf0\x9f\x98\x80\",{\"\xc3\xa9t\xc3\xa9\":\"\xf4\x8f\xbf\xbf\"}]"),
       "[\"caf\xc3\xa9\",\"\xe2\x82\xac\xf0\x9f\x98\x80\",{\"\xc3\xa9t\xc3\xa9\":\"\xf4\x8f\xbf\xbf\"}]"},
      // Bytes that are not UTF-8 are copied as they are, in keys too.
      {"not UTF-8", object({{"\xff\xfe", array({str("\x80\xc3"), str("a\xed\xa0\x80z")})}}),
       "{\"\xff\xfe\":[\"\x80\xc3\",\"a\xed\xa0\x80z\"]}"},
      {"numbers",
       array({datum_t(0.0),
              datum_t(-0.0),
              datum_t(1.0),
              datum_t(-1.0),
              datum_t(127.0),
              datum_t(128.0),
              datum_t(-16383.0),
              datum_t(16384.0),
              datum_t(4294967296.0),
              datum_t(9007199254740991.0),
              datum_t(9007199254740992.0),
              datum_t(-9007199254740992.0),
              datum_t(9007199254740994.0),
              datum_t(-9007199254740994.0),
              datum_t(1e20),
              datum_t(1e21),
              datum_t(0.1),
              datum_t(0.1 + 0.2),
              datum_t(1.0000000000000002),
              datum_t(123456789.12345679),
              datum_t(2.2250738585072014e-308),
              datum_t(27021597764222976.0),
              datum_t(1.0 / 3.0),
              datum_t(-2.5),
              datum_t(123456.789),
              datum_t(1e-7),
              datum_t(0.000001),
              datum_t(5e-324),
              datum_t(1.7976931348623157e308),
              datum_t(-1.7976931348623157e308)}),
       "[0,-0.0,1,-1,127,128,-16383,16384,4294967296,9007199254740991,9007199254740992,-9007199254740992,"
       "9007199254740994.0,-9007199254740994.0,100000000000000000000.0,1e21,0.1,"
       // Seventeen digits, as the library's Grisu2 writes them (which need not be the shortest that read back).
       "0.30000000000000007,1.0000000000000003,123456789.12345679,2.2250738585072014e-308,27021597764222977.0,"
       "0.3333333333333333,-2.5,123456.789,1e-7,0.000001,5e-324,1.7976931348623157e308,-1.7976931348623157e308]"},
      {"scalars in an object", parse_json(R"({"a":null,"b":true,"c":false,"d":-0.0,"e":"","f":1.5})"),
       R"({"a":null,"b":true,"c":false,"d":-0.0,"e":"","f":1.5})"},
      {"binary between others",
       object({{"a", datum_t(1.0)},
               {"b", datum_t::binary(datum_string_t(std::string("\x00\xff\x10", 3)))},
               {"c", array({datum_t::binary(datum_string_t(std::string())), str("s")})}}),
       "{\"a\":1,\"b\":{\"$quql_type$\":\"BINARY\",\"data\":\"AP8Q\"},"
       "\"c\":[{\"$quql_type$\":\"BINARY\",\"data\":\"\"},\"s\"]}"},
      {"pseudo-type objects as they are",
       parse_json(R"({"t":{"$quql_type$":"TIME","epoch_time":1.5,"timezone":"+00:00"}})"),
       R"({"t":{"$quql_type$":"TIME","epoch_time":1.5,"timezone":"+00:00"}})"},
  };

  // Strings of every length up to a few blocks, each with an escape at every place, as keys and as values.
  for (size_t size = 1; size <= 40; ++size) {
    std::vector<datum_t> values;
    std::vector<std::pair<std::string, datum_t>> pairs;
    for (size_t at = 0; at < size; ++at) {
      const char c = "\"\\\n\x01\x1f"[at % 5];
      values.push_back(str(with_byte(size, 'v', at, c)));
      pairs.emplace_back(with_byte(size, 'k', at, c), datum_t(static_cast<double>(at)));
    }
    values.push_back(str(std::string(size, 'p')));
    cases.push_back({"escape at every place", array(std::move(values)), ""});
    cases.push_back({"key escape at every place", object(std::move(pairs)), ""});
  }

  // Nesting past the open levels kept in place, arrays and objects in turn.
  datum_t deep = str("bottom");
  std::string deep_text = "\"bottom\"";
  for (int level = 0; level < 40; ++level) {
    if (level % 2 == 0) {
      deep = array({datum_t(static_cast<double>(level)), deep, datum_t::empty_object()});
      deep_text = "[" + std::to_string(level) + "," + deep_text + ",{}]";
    } else {
      deep = object({{"a", deep}, {"b", datum_t::boolean(true)}});
      deep_text = "{\"a\":" + deep_text + ",\"b\":true}";
    }
  }
  cases.push_back({"deep", deep, deep_text});

  // Offset tables of one, two and four bytes an entry, and strings longer than the pieces the writer takes at once,
  // with escapes about the piece edges.
  for (size_t count : {10, 300, 20000}) {
    std::vector<datum_t> items;
    for (size_t i = 0; i < count; ++i)
      items.push_back(i % 3 == 0 ? str("item " + std::to_string(i)) : datum_t(1.0 * i));
    cases.push_back({"wide offsets", array(std::move(items)), ""});
  }
  std::string long_string(20000, 'l');
  for (size_t at : {0, 4094, 4095, 4096, 4097, 8191, 8192, 19999}) long_string[at] = '\n';
  cases.push_back({"long strings", object({{long_string, str(long_string)}, {"x", str(long_string.substr(5))}}), ""});
  return cases;
}

TEST(StoredJson, SameTextAsInMemoryAndAsKnown) {
  for (const text_case_t &c : text_cases()) {
    const datum_t lazy = stored(c.value);
    ASSERT_TRUE(lazy.get_buf_ref() != nullptr || !lazy.is_array_or_object()) << c.name;
    const std::string in_memory = to_json(c.value);
    if (!c.text.empty()) {
      EXPECT_EQ(c.text, in_memory) << c.name;
    }
    EXPECT_EQ(in_memory, to_json(lazy)) << c.name;
    EXPECT_EQ(in_response(c.value), in_response(lazy)) << c.name;
    // Stored values inside one in memory, beside the same in memory.
    EXPECT_EQ("[" + in_memory + "," + in_memory + "," + in_memory + "]", to_json(array({lazy, c.value, lazy})))
        << c.name;
    EXPECT_EQ(c.value.print(quql_version_t::v2_1), lazy.print(quql_version_t::v2_1)) << c.name;
  }
}

TEST(StoredJson, ExtremaFailAsInMemory) {
  const datum_t values[] = {
      array({datum_t(1.0), datum_t::maxval()}),
      object({{"a", str("x")}, {"k", datum_t::minval()}}),
      object({{"a", array({datum_t::empty_object(), object({{"b", datum_t::maxval()}})})}}),
  };
  for (const datum_t &value : values) {
    std::string expected;
    try {
      to_json(value);
      ADD_FAILURE() << "no error in memory";
    } catch (const ql::base_exc_t &e) {
      expected = e.what();
    }
    test_support::expect_query_error([&] { to_json(stored(value)); }, ql::base_exc_t::QUERY_LOGIC, expected);
  }
}

// The characters of a string as the library's writer writes them, without the quotes.
std::string library_chars(const std::string &bytes) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.String(bytes.data(), static_cast<rapidjson::SizeType>(bytes.size()));
  return std::string(buffer.GetString() + 1, buffer.GetSize() - 2);
}

std::string chars(const char *bytes, size_t size, const char *readable) {
  std::vector<char> out(ql::json_chars_room(size));
  char *end = ql::write_json_chars(out.data(), bytes, size, readable);
  return std::string(out.data(), end);
}

TEST(StoredJson, CharactersWhereverTheReadableBytesEnd) {
  // Two pages, the second of which may not be read: the bytes are placed to end where the first ends, and the
  // reader is told of every end from there on, up to past a block more.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  char *pages =
      static_cast<char *>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(MAP_FAILED, static_cast<void *>(pages));
  ASSERT_EQ(0, mprotect(pages + page, page, PROT_NONE));
  const char specials[] = {'"', '\\', '\n', '\x01', '\x1f', '\x7f', '\x80', '\xff', ' '};
  for (size_t size = 0; size <= 40; ++size) {
    for (size_t at = 0; at <= size; ++at) {
      for (char special : specials) {
        std::string bytes(size, 'a');
        if (at < size)
          bytes[at] = special;
        const std::string expected = library_chars(bytes);
        for (size_t after = 0; after <= 20; ++after) {
          // `after` readable bytes follow the string before the page that may not be read, all of them bytes to
          // escape, as are those before it.
          char *start = pages + page - after - size;
          memset(pages, '"', page);
          memcpy(start, bytes.data(), size);
          ASSERT_EQ(expected, chars(start, size, start + size + after))
              << "size " << size << ", byte " << static_cast<int>(special) << " at " << at << ", " << after
              << " readable after";
        }
      }
    }
  }
  ASSERT_EQ(0, munmap(pages, 2 * page));
}

}  // namespace stored_json_test
}  // namespace
