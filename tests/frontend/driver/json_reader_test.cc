// The front ends' JSON reader: what it accepts as one JSON text, that it parses in place, and that nesting far
// deeper than a coroutine stack could recurse through is read, closed or not.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "frontend/driver/json.hpp"
#include "query/term_test_util.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace json_reader_test {

struct parse_result_t {
  bool ok;
  std::string text;
};

// Parses a copy of the bytes (the NUL after them added) and writes back what was read.
parse_result_t parse_copy(const std::string &bytes) {
  std::vector<char> text(bytes.begin(), bytes.end());
  text.push_back('\0');
  rapidjson::Document document;
  if (!parse_json_in_place(text.data(), &document)) {
    return {false, ""};
  }
  return {true, test_support::json_text(document)};
}

TEST(JsonReader, OneValueFollowedOnlyByWhiteSpace) {
  struct case_t {
    std::string bytes;
    bool ok;
    std::string read;
  };
  const std::vector<case_t> cases = {
      {"1", true, "1"},
      {" \t\r\n{\"a\" : [1, -2.5, true, null, \"x\\u0041\"]} \n", true, R"({"a":[1,-2.5,true,null,"xA"]})"},
      // Integers keep every digit, in and beyond 64 bits.
      {"[18446744073709551615,-9223372036854775808,123456789012345678901]", true,
       "[18446744073709551615,-9223372036854775808,123456789012345680000.0]"},
      // A NUL ends the text: what follows it is not read.
      {std::string("[1,2]\0{{{", 9), true, "[1,2]"},
      {std::string(" \0[1]", 5), false, ""},
      {"", false, ""},
      {"  \n ", false, ""},
      {"[1] [2]", false, ""},
      {"[1],", false, ""},
      {"{} x", false, ""},
      {"[1,", false, ""},
      {"[1,]", false, ""},
      {"{\"a\"}", false, ""},
      {"'a'", false, ""},
      {"nul", false, ""},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const parse_result_t result = parse_copy(c.bytes);
    EXPECT_EQ(c.ok, result.ok);
    EXPECT_EQ(c.read, result.text);
  }
}

TEST(JsonReader, StringsPointIntoTheText) {
  std::string bytes = R"({"key": ["va\nlue", "plain"]})";
  std::vector<char> text(bytes.begin(), bytes.end());
  text.push_back('\0');
  rapidjson::Document document;
  ASSERT_TRUE(parse_json_in_place(text.data(), &document));
  const char *const begin = text.data();
  const char *const end = text.data() + text.size();
  const rapidjson::Value &member = document.MemberBegin()->name;
  const rapidjson::Value &escaped = document["key"][0];
  const rapidjson::Value &plain = document["key"][1];
  for (const rapidjson::Value *string : {&member, &escaped, &plain}) {
    EXPECT_GE(string->GetString(), begin);
    EXPECT_LT(string->GetString(), end);
  }
  EXPECT_EQ(std::string("va\nlue"), std::string(escaped.GetString(), escaped.GetStringLength()));
}

// Far deeper than any coroutine stack could recurse, read inside a coroutine as the front ends read it.
TEST(JsonReader, DeepNestingIsReadWithoutLimit) {
  const int depth = 100000;
  std::string arrays, objects, mixed;
  for (int i = 0; i < depth; ++i) {
    arrays += '[';
    objects += "{\"k\":";
    mixed += i % 2 == 0 ? "[1," : "{\"a\":";
  }
  const std::string arrays_open = arrays;
  arrays += std::string(depth, ']');
  objects += "0" + std::string(depth, '}');
  mixed += "null";
  for (int i = depth - 1; i >= 0; --i) mixed += i % 2 == 0 ? "]" : "}";

  run_in_thread_pool(
      [&] {
        for (const std::string *text : {&arrays, &objects, &mixed}) {
          const parse_result_t result = parse_copy(*text);
          EXPECT_TRUE(result.ok);
          // Written back compactly, the text comes out as it went in.
          EXPECT_TRUE(result.text == *text) << result.text.substr(0, 100);
        }
        // Unclosed, or closed by the wrong bracket at the bottom.
        EXPECT_FALSE(parse_copy(arrays_open).ok);
        EXPECT_FALSE(parse_copy(arrays_open + "}" + std::string(depth - 1, ']')).ok);
      },
      1);
}

}  // namespace json_reader_test
}  // namespace
