// The BINARY pseudo-type: decoding the object form with its refusals, and the three writers, which must all put
// "$quql_type$" first and "data" second.
#include "datum/pseudo_binary.hpp"

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>
#include <vector>

#include "cjson/json.hpp"
#include "datum/base64.hpp"
#include "query/datum_test_util.hpp"

namespace {
namespace pseudo_binary_test {

using ql::base_exc_t;
using ql::datum_t;
using test_support::expect_query_error;

// Pairs keep the order in which they are listed; nothing here sorts them. The callers list
// "$quql_type$" before the lower-case keys, which is also byte order, since '$' sorts below the
// letters.
std::vector<datum_t::pair_t> pairs_of(std::vector<std::pair<std::string, datum_t>> items) {
  std::vector<datum_t::pair_t> pairs;
  for (auto &item : items) {
    pairs.emplace_back(datum_string_t(item.first), std::move(item.second));
  }
  return pairs;
}

TEST(PseudoBinary, DecodesTheObjectForm) {
  // The expected string is built with an explicit length of 3, because a plain literal would end
  // at its leading zero byte. "AAEC" stands for the 6-bit values 0, 0, 4, 2, which regroup into
  // the bytes 00 01 02.
  EXPECT_EQ(
      std::string("\x00\x01\x02", 3),
      pseudo::decode_binary_object(pairs_of({{"$quql_type$", datum_t("BINARY")}, {"data", datum_t("AAEC")}})).to_std());
  EXPECT_EQ(
      "", pseudo::decode_binary_object(pairs_of({{"$quql_type$", datum_t("BINARY")}, {"data", datum_t("")}})).to_std());
  // The type key is not needed by the decoder itself.
  EXPECT_EQ("foo", pseudo::decode_binary_object(pairs_of({{"data", datum_t("Zm9v")}})).to_std());
}

TEST(PseudoBinary, RefusesMalformedObjects) {
  struct refusal_t {
    std::vector<datum_t::pair_t> pairs;
    base_exc_t::type_t type;
    const char *message;
  };
  // The order of the checks shows in these rows. The object with `aaa` also lacks `data`, yet the
  // illegal key is what gets reported. A null `data` raises NON_EXISTENCE, while a number in the
  // same place raises QUERY_LOGIC.
  const refusal_t cases[] = {
      {pairs_of({{"$quql_type$", datum_t("BINARY")}}), base_exc_t::QUERY_LOGIC,
       "Invalid binary pseudotype: lacking `data` key."},
      // The first illegal key in key order is named.
      {pairs_of({{"$quql_type$", datum_t("BINARY")},
                 {"data", datum_t("AAEC")},
                 {"extra", datum_t(1.0)},
                 {"zzz", datum_t(2.0)}}),
       base_exc_t::QUERY_LOGIC, "Invalid binary pseudotype: illegal `extra` key."},
      {pairs_of({{"$quql_type$", datum_t("BINARY")}, {"aaa", datum_t(1.0)}}), base_exc_t::QUERY_LOGIC,
       "Invalid binary pseudotype: illegal `aaa` key."},
      {pairs_of({{"$quql_type$", datum_t("BINARY")}, {"data", datum_t(5.0)}}), base_exc_t::QUERY_LOGIC,
       "Expected type STRING but found NUMBER."},
      {pairs_of({{"$quql_type$", datum_t("BINARY")}, {"data", datum_t::null()}}), base_exc_t::NON_EXISTENCE,
       "Expected type STRING but found NULL."},
  };
  for (const refusal_t &c : cases) {
    expect_query_error([&] { pseudo::decode_binary_object(c.pairs); }, c.type, c.message);
  }

  // Malformed base64 fails with the decoder's own error.
  std::string decoder_message;
  // The expected text is taken from decode_base64 itself, so this test does not fix the wording
  // and only requires that decode_binary_object passes it on unchanged.
  try {
    decode_base64(std::string("AA=A"));
  } catch (const base_exc_t &e) {
    decoder_message = e.what();
  }
  // If decode_base64 raised nothing, the message is still empty. Stopping here keeps the next
  // check from comparing against an empty expectation.
  ASSERT_FALSE(decoder_message.empty());
  expect_query_error(
      [] {
        pseudo::decode_binary_object(pairs_of({{"$quql_type$", datum_t("BINARY")}, {"data", datum_t("AA=A")}}));
      },
      base_exc_t::QUERY_LOGIC, decoder_message);

  // Only BINARY objects are dispatched here; anything else is a bug of the caller.
  try {
    pseudo::decode_binary_object(pairs_of({{"$quql_type$", datum_t("TIME")}, {"data", datum_t("AAEC")}}));
    ADD_FAILURE() << "no error raised";
  } catch (const base_exc_t &e) {
    EXPECT_EQ(base_exc_t::INTERNAL, e.get_type());
    // Position 0 makes this a prefix match, so whatever follows the quoted condition in the
    // message is left open.
    EXPECT_EQ(0u, std::string(e.what()).find("SANITY CHECK FAILED: [it->second.as_str() == binary_string]"))
        << e.what();
  }
}

std::string compact_binary(const std::string &bytes) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  pseudo::write_binary_json(datum_string_t(bytes), &writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string pretty_binary(const std::string &bytes) {
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
  // One tab for each nesting level, which is what the pretty text expected in the writers' test
  // relies on.
  writer.SetIndent('\t', 1);
  pseudo::write_binary_json(datum_string_t(bytes), &writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string value_binary(const std::string &bytes) {
  rapidjson::Document doc;
  // The document serves only as the owner of the allocator. It is declared before the value and so
  // destroyed after it, which matters because the value may hold memory from that allocator.
  rapidjson::Value value = pseudo::binary_to_json_value(datum_string_t(bytes), &doc.GetAllocator());
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string cjson_binary(const std::string &bytes) {
  owned_cjson_t json(cJSON_CreateObject());
  // binary_to_cjson fills an object that already exists, so an empty one is created first and
  // stays owned by `json` until the text has been printed.
  pseudo::binary_to_cjson(datum_string_t(bytes), json.get());
  return cJSON_print_unformatted_std_string(json.get());
}

TEST(PseudoBinary, WritersAgreeOnTheObjectForm) {
  // Long enough that the base64 text holds a line break.
  std::string long_bytes;
  for (int i = 0; i < 100; ++i) {
    // The cast keeps the low 8 bits, so the values wrap: i = 36 gives 252 and i = 37 gives 259,
    // stored as 3. The 100 bytes encode to 136 base64 characters, not counting line breaks.
    long_bytes.push_back(static_cast<char>(i * 7));
  }
  std::string long_text = encode_base64(long_bytes);
  ASSERT_NE(std::string::npos, long_text.find("\r\n"));
  // JSON text holds the two raw characters CR and LF as the four characters \r\n, so the expected
  // text needs the escaped form. Only the first break is replaced; the assertion that follows
  // proves there was no other.
  long_text.replace(long_text.find("\r\n"), 2, "\\r\\n");
  ASSERT_EQ(std::string::npos, long_text.find("\r\n"));

  struct writer_case_t {
    std::string bytes;
    std::string json;
  };
  // The bytes ff fe fd give the 6-bit values 63, 63, 59, 61, or "//79", and the lone fc gives "/A"
  // plus two padding signs. That row also requires the writers to leave '/' unescaped.
  const writer_case_t cases[] = {
      {std::string("\x00\x01\x02", 3), "{\"$quql_type$\":\"BINARY\",\"data\":\"AAEC\"}"},
      {"", "{\"$quql_type$\":\"BINARY\",\"data\":\"\"}"},
      {"\xff\xfe\xfd\xfc", "{\"$quql_type$\":\"BINARY\",\"data\":\"//79/A==\"}"},
      {long_bytes, "{\"$quql_type$\":\"BINARY\",\"data\":\"" + long_text + "\"}"},
  };
  for (const writer_case_t &c : cases) {
    EXPECT_EQ(c.json, compact_binary(c.bytes));
    EXPECT_EQ(c.json, value_binary(c.bytes));
    EXPECT_EQ(c.json, cjson_binary(c.bytes));
  }
  EXPECT_EQ("{\n\t\"$quql_type$\": \"BINARY\",\n\t\"data\": \"AAEC\"\n}",
            pretty_binary(std::string("\x00\x01\x02", 3)));
}

TEST(PseudoBinary, EveryByteRoundTripsThroughJson) {
  std::string bytes;
  // All 256 byte values include zero, the quote, the backslash and bytes that are not valid UTF-8
  // on their own, so any loss on the way through text would show.
  for (int i = 0; i < 256; ++i) {
    bytes.push_back(static_cast<char>(i));
  }
  const datum_t binary = datum_t::binary(datum_string_t(bytes));
  const datum_t back = test_support::parse_json(test_support::to_json(binary));
  // The type is asserted first, so as_binary is not called on a value that came back as something
  // else.
  ASSERT_EQ(datum_t::R_BINARY, back.get_type());
  EXPECT_EQ(bytes, back.as_binary().to_std());
}

}  // namespace pseudo_binary_test
}  // namespace
