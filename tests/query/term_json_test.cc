// Numbers in query and wire JSON: every kind of number reads as the library's full-precision reader reads it
// where that reader is safe, and a number that sends that reader outside its tables (a fraction with hundreds of
// leading zeros, twenty digits with an exponent far below the smallest double) reads as the nearest double, in place
// and from a copied text alike. The reader of large texts builds the same document and refuses the same texts at the
// same offsets, and stops reading a text that would take more memory than the query memory limit of its length.

#include "query/term_json.hpp"

#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "query/term_test_util.hpp"

namespace {
namespace term_json_test {

// The document parsed in place from the text; the buffer is kept alive with it.
struct parsed_t {
  explicit parsed_t(const std::string &text) : buffer(text.begin(), text.end()) {
    buffer.push_back('\0');
    ok = ql::parse_json_in_place(&buffer, &doc);
  }
  std::vector<char> buffer;
  rapidjson::Document doc;
  bool ok = false;
};

// The same number read by the library alone.
rapidjson::Document library_parse(const std::string &text) {
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag>(text.c_str());
  return doc;
}

void expect_same_number(const rapidjson::Value &expected, const rapidjson::Value &actual, const std::string &text) {
  ASSERT_TRUE(actual.IsNumber()) << text;
  EXPECT_EQ(expected.IsInt(), actual.IsInt()) << text;
  EXPECT_EQ(expected.IsUint(), actual.IsUint()) << text;
  EXPECT_EQ(expected.IsInt64(), actual.IsInt64()) << text;
  EXPECT_EQ(expected.IsUint64(), actual.IsUint64()) << text;
  EXPECT_EQ(expected.IsDouble(), actual.IsDouble()) << text;
  if (expected.IsDouble()) {
    EXPECT_EQ(expected.GetDouble(), actual.GetDouble()) << text;
    EXPECT_EQ(signbit(expected.GetDouble()), signbit(actual.GetDouble())) << text;
  } else if (expected.IsInt64()) {
    EXPECT_EQ(expected.GetInt64(), actual.GetInt64()) << text;
  } else {
    EXPECT_EQ(expected.GetUint64(), actual.GetUint64()) << text;
  }
}

TEST(TermJson, NumbersReadAsTheLibraryReadsThem) {
  const std::vector<std::string> numbers = {
      "0", "-0", "7", "-7", "2147483647", "2147483648", "-2147483648", "-2147483649", "4294967295", "4294967296",
      "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
      "18446744073709551615", "18446744073709551616", "123456789012345678901234567890", "-0.0", "0.0", "1.0",
      "0.1", "-2.5", "1e2", "1E-2", "-1e+2", "3.14159265358979323846264338327950288", "1.7976931348623157e308",
      "4.9e-324", "2.4703282292062328e-324", "2.2250738585072011e-308", "1e-400", "-1e-400", "9007199254740993",
      "9007199254740993.0", "0.30000000000000001665", "1" + std::string(300, '0') + ".5",
      "0." + std::string(300, '0') + "1234"};
  for (const std::string &number : numbers) {
    const rapidjson::Document expected = library_parse(number);
    ASSERT_FALSE(expected.HasParseError()) << number;
    const parsed_t in_place(number);
    ASSERT_TRUE(in_place.ok) << number;
    expect_same_number(expected, in_place.doc, number);
    rapidjson::Document copied;
    ASSERT_TRUE(ql::parse_json_copy(number.data(), number.size(), &copied)) << number;
    expect_same_number(expected, copied, number);
  }
}

TEST(TermJson, NumbersOutsideTheLibrarysTablesReadSafely) {
  const struct {
    std::string text;
    double value;
  } cases[] = {
      {"0." + std::string(400, '0') + "1", 0.0},
      {"-0." + std::string(400, '0') + "1822526589347457129", -0.0},
      {"0." + std::string(320, '0') + "5", 5e-321},
      {"0." + std::string(330, '0') + "1e340", 1e9},
      {"0." + std::string(700, '0') + "12345678901234567890e700", 0.12345678901234568},
      {"3.40040000040040000005e-333", 0.0},
      {"-9.99999999999999999999e-340", -0.0},
  };
  for (const auto &c : cases) {
    const std::string text = "[" + c.text + ",\"after\"]";
    const parsed_t in_place(text);
    ASSERT_TRUE(in_place.ok) << c.text;
    ASSERT_TRUE(in_place.doc[0].IsDouble()) << c.text;
    EXPECT_EQ(c.value, in_place.doc[0].GetDouble()) << c.text;
    EXPECT_EQ(signbit(c.value), signbit(in_place.doc[0].GetDouble())) << c.text;
    EXPECT_STREQ("after", in_place.doc[1].GetString());
    rapidjson::Document copied;
    ASSERT_TRUE(ql::parse_json_copy(text.data(), text.size(), &copied)) << c.text;
    EXPECT_EQ(c.value, copied[0].GetDouble()) << c.text;
  }
}

TEST(TermJson, RefusesWhatIsNotOneValue) {
  for (const std::string text : {"", "[1,", "1 2", "01", "1.", "-", "1e", "1e400", "-1e400", "[1]x", "{\"a\"}"}) {
    EXPECT_FALSE(parsed_t(text).ok) << text;
    rapidjson::Document copied;
    EXPECT_FALSE(ql::parse_json_copy(text.data(), text.size(), &copied)) << text;
  }
}

TEST(TermJson, LargeTextsReadAsTheSameDocument) {
  std::string long_array = "[";
  for (int i = 0; i < 1000; ++i) long_array += (i == 0 ? "" : ",") + std::to_string(i % 7 == 0 ? -i : i);
  long_array += "]";
  const std::string texts[] = {
      "5", "\"s\"", "null", "[]", "{}", "[[],{},[[]],{\"a\":{}}]", long_array, "[" + long_array + "," + long_array + "]",
      "{\"a\":" + long_array + ",\"b\":[1,{\"c\":[2,3]},\"x\"],\"a\":true}",
      R"([1,1.0,-0.0,1e2,18446744073709551615,18446744073709551616,-9223372036854775808,"a\"b\u00e9\n",false])",
      "[{\"k\":[{\"k\":[{\"k\":[]}]}]},[[[[[1]]]]]]", " [ 1 , { \"a\" : [ ] } ] ",
      // Not one value.
      "", "[1,", "1 2", "[1]x", "{\"a\"}", "[1,[2,{\"a\":3]]]", "[\"\\q\"]",
  };
  for (const std::string &text : texts) {
    SCOPED_TRACE(text.substr(0, 60));
    std::vector<char> usual_buffer(text.begin(), text.end());
    usual_buffer.push_back('\0');
    rapidjson::Document usual;
    const rapidjson::ParseResult usual_result = ql::parse_json_in_place_result(usual_buffer.data(), &usual);
    std::vector<char> large_buffer(text.begin(), text.end());
    large_buffer.push_back('\0');
    rapidjson::Document large;
    const rapidjson::ParseResult large_result = ql::parse_large_json_in_place(large_buffer.data(), &large, nullptr);
    EXPECT_EQ(usual_result.Code(), large_result.Code());
    EXPECT_EQ(usual_result.Offset(), large_result.Offset());
    if (!usual_result.IsError() && !large_result.IsError()) {
      EXPECT_EQ(test_support::json_text(usual), test_support::json_text(large));
    }
  }
}

// Nesting (each level a container open at once) and objects (each with the room of 16 members) cost far more than
// their text: past the query memory limit of their length, the reading stops, before the document is built; a
// tenth of either is read.
TEST(TermJson, LargeTextsStopAtTheirMemoryLimit) {
  const std::vector<std::string (*)(size_t)> makers = {
      [](size_t count) { return std::string(count, '[') + std::string(count, ']'); },
      [](size_t count) {
        std::string objects = "[";
        for (size_t i = 0; i < count; ++i) objects += i == 0 ? "{\"a\":1}" : ",{\"a\":1}";
        return objects + "]";
      },
  };
  for (const auto &make : makers) {
    for (const size_t count : {200000, 2000000}) {
      const std::string text = make(count);
      SCOPED_TRACE(text.substr(0, 20) + " " + std::to_string(count));
      std::vector<char> buffer(text.begin(), text.end());
      buffer.push_back('\0');
      rapidjson::Document doc;
      const rapidjson::ParseResult result = ql::parse_large_json_in_place(buffer.data(), &doc, nullptr);
      EXPECT_EQ(count > 1000000 ? rapidjson::kParseErrorTermination : rapidjson::kParseErrorNone, result.Code());
    }
  }
}

}  // namespace term_json_test
}  // namespace
