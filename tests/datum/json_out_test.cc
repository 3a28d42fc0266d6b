// The compact JSON text written straight into a buffer against the library's compact writer: strings with every
// byte at every place of the sixteen- and eight-byte blocks scanned, the forms of numbers, and the separators of
// nested values after what the writer put before them.
#include "datum/json_out.hpp"

#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

namespace {
namespace json_out_test {

// What each writes of the same calls, with the library's writer and with json_out_t.
struct both_t {
  std::function<void(rapidjson::Writer<rapidjson::StringBuffer> *)> library;
  std::function<void(ql::json_out_t *)> ours;
};

void expect_same(const both_t &calls, const std::string &what) {
  rapidjson::StringBuffer expected;
  rapidjson::Writer<rapidjson::StringBuffer> writer(expected);
  calls.library(&writer);
  rapidjson::StringBuffer actual;
  ql::json_out_t out(&actual);
  calls.ours(&out);
  EXPECT_EQ(std::string(expected.GetString(), expected.GetSize()), std::string(actual.GetString(), actual.GetSize()))
      << what;
}

void expect_same_string(const std::string &bytes, const std::string &what) {
  expect_same({[&](auto *w) { w->String(bytes.data(), static_cast<rapidjson::SizeType>(bytes.size())); },
               [&](ql::json_out_t *o) { o->String(bytes.data(), bytes.size()); }},
              what);
}

TEST(JsonOut, EveryByteAtEveryPlaceOfTheBlocks) {
  for (int byte = 0; byte < 256; ++byte) {
    for (size_t size = 1; size <= 40; ++size) {
      for (size_t at = 0; at < size; ++at) {
        std::string bytes(size, 'a');
        bytes[at] = static_cast<char>(byte);
        expect_same_string(
            bytes, "byte " + std::to_string(byte) + " at " + std::to_string(at) + " of " + std::to_string(size));
      }
    }
  }
}

TEST(JsonOut, StringsOfEscapesAndUnicode) {
  const std::vector<std::string> cases = {
      "",
      "plain text longer than one block of eight bytes",
      // Escapes side by side, across a block edge, and a string of nothing else.
      "1234567\"\\\n8",
      std::string(20, '\x01'),
      std::string(17, '"'),
      std::string("\x00\x00\x00\x00\x00\x00\x00\x00\x00", 9),
      // Two-, three- and four-byte sequences (the last a pair of surrogates in UTF-16) and stray bytes after a
      // control character in one block, which a borrow must not hide or invent.
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf",
      "\x1f\x80\xff\x7f\x20\x21\x5b\x5d\x5c",
      "\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x19",
      "\xa2\xa2\xa2\xa2\xa2\xa2\xa2\"",
      "\xdc\xdc\xdc\xdc\xdc\xdc\xdc\\",
  };
  for (const std::string &bytes : cases) expect_same_string(bytes, bytes);
}

TEST(JsonOut, Numbers) {
  const std::vector<int64_t> integers = {
      0, 1, -1, 9, 10, 99, 100, 12345678, -9007199254740992, 9007199254740992, INT64_MIN, INT64_MAX};
  for (int64_t i : integers) {
    expect_same({[&](auto *w) { w->Int64(i); }, [&](ql::json_out_t *o) { o->Int64(i); }}, std::to_string(i));
  }
  const std::vector<double> doubles = {0.0,    -0.0, 0.1,     1.5,     -2.25,   1e21,   1e22, 1.7976931348623157e308,
                                       5e-324, 1e-7, 123.456, 1.0 / 3, 2.5e-10, -1e100, 4.35, 0.3};
  for (double d : doubles) {
    expect_same({[&](auto *w) { w->Double(d); }, [&](ql::json_out_t *o) { o->Double(d); }}, std::to_string(d));
  }
}

TEST(JsonOut, SeparatorsOfNestedValues) {
  expect_same({[](auto *w) {
                 w->StartObject();
                 w->Key("a", 1);
                 w->StartArray();
                 w->Null();
                 w->Bool(true);
                 w->StartArray();
                 w->EndArray();
                 w->StartObject();
                 w->EndObject();
                 w->Bool(false);
                 w->EndArray();
                 w->Key("b", 1);
                 w->StartObject();
                 w->Key("c", 1);
                 w->Int64(1);
                 w->Key("d", 1);
                 w->String("e", 1);
                 w->EndObject();
                 w->Key("", 0);
                 w->Double(0.5);
                 w->EndObject();
               },
               [](ql::json_out_t *o) {
                 o->StartObject();
                 o->Key("a", 1);
                 o->StartArray();
                 o->Null();
                 o->Bool(true);
                 o->StartArray();
                 o->EndArray();
                 o->StartObject();
                 o->EndObject();
                 o->Bool(false);
                 o->EndArray();
                 o->Key("b", 1);
                 o->StartObject();
                 o->Key("c", 1);
                 o->Int64(1);
                 o->Key("d", 1);
                 o->String("e", 1);
                 o->EndObject();
                 o->Key("", 0);
                 o->Double(0.5);
                 o->EndObject();
               }},
              "nested");
}

TEST(JsonOut, InPlaceOfARawValueOfTheWriter) {
  // The writer puts the separators before and after the value it was told of; the text goes between them.
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("r");
  writer.StartArray();
  writer.Int(1);
  writer.RawValue("", 0, rapidjson::kArrayType);
  {
    ql::json_out_t out(ql::writer_buffer(&writer));
    out.StartArray();
    out.String("x", 1);
    out.Int64(2);
    out.EndArray();
  }
  writer.Int(3);
  writer.EndArray();
  writer.EndObject();
  EXPECT_TRUE(writer.IsComplete());
  EXPECT_EQ(R"({"r":[1,["x",2],3]})", std::string(buffer.GetString(), buffer.GetSize()));
}

}  // namespace json_out_test
}  // namespace
