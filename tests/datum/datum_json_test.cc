// JSON conversion of datums: the number and escape rules of the writers, the printed forms, the cJSON and RapidJSON
// trees, the checks of the readers (UTF-8, duplicate keys, array limit, pseudo-types) and deep values inside a
// coroutine.
#include "datum/datum_json.hpp"

#include <gtest/gtest.h>
#include <math.h>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "base/archive/vector_stream.hpp"
#include "base/containers/shared_buffer.hpp"
#include "cjson/json.hpp"
#include "datum/datum_builder.hpp"
#include "datum/serialize_datum.hpp"
#include "query/datum_test_util.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace datum_json_test {

using ql::base_exc_t;
using ql::configured_limits_t;
using ql::datum_t;
using test_support::expect_query_error;
using test_support::parse_json;
using test_support::to_json;

// Lays the text out with RapidJSON's PrettyWriter. The same write_json call drives it as a compact
// writer would, so a scalar, which has no layout, must come out exactly as in compact form, while
// containers gain line breaks and indentation.
std::string pretty_json(const datum_t &d) {
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
  d.write_json(&writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

// Serializes a RapidJSON tree with the library's own Writer, so its number rules apply, not those
// of the datum writer: a double 3 prints as 3.0 here, where to_json gives 3.
std::string value_text(const rapidjson::Value &value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string cjson_text(const datum_t &d) {
  // The caller owns the tree that as_json returns; the holder frees it after the text has been
  // built.
  owned_cjson_t json(d.as_json());
  return cJSON_print_unformatted_std_string(json.get());
}

// Reads the text through the cJSON parser and the cJSON reader.
datum_t parse_with_cjson(const std::string &text, const configured_limits_t &limits = configured_limits_t()) {
  // cJSON_Parse takes a C string, so a raw NUL byte would end the text early. The holder keeps the
  // tree alive until to_datum has read it, then frees it.
  owned_cjson_t json(cJSON_Parse(text.c_str()));
  EXPECT_NE(nullptr, json.get()) << text;
  return ql::to_datum(json.get(), limits, quql_version_t::v1_14);
}

std::string repeat(const std::string &piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) {
    out += piece;
  }
  return out;
}

TEST(DatumJsonWrite, Numbers) {
  struct number_case_t {
    double number;
    const char *text;
  };
  // The cases come in pairs around each change of form. 2^53 = 9007199254740992 is written as an
  // integer, and the next double, 9007199254740994, gets ".0". 1e20 is still spelled out in
  // digits, 1e21 has an exponent. Negative zero keeps its sign, which the plain integer form would
  // drop.
  const number_case_t cases[] = {
      {3, "3"},
      {3.5, "3.5"},
      {-2.5, "-2.5"},
      {0.0, "0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {123456.789, "123456.789"},
      // Integers up to 2^53 in magnitude are written as plain integers.
      {9007199254740992.0, "9007199254740992"},
      {-9007199254740992.0, "-9007199254740992"},
      {1e15, "1000000000000000"},
      // Beyond 2^53 the double writer takes over.
      {9007199254740994.0, "9007199254740994.0"},
      {-9007199254740994.0, "-9007199254740994.0"},
      {1152921504606846976.0, "1152921504606847000.0"},  // 2^60
      {1e20, "100000000000000000000.0"},
      {1.5e20, "150000000000000000000.0"},
      {1e21, "1e21"},
      {1.5e21, "1.5e21"},
      {1e300, "1e300"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      // Small numbers: "0." and zeros down to 10^-6, exponent form below.
      {0.000001, "0.000001"},
      {0.0000015, "0.0000015"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {-1.5e-7, "-1.5e-7"},
      {1.25e-100, "1.25e-100"},
      {5e-324, "5e-324"},
  };
  // A top-level number has nothing to indent, so one expected text serves both the compact and the
  // pretty writer.
  for (const number_case_t &c : cases) {
    EXPECT_EQ(c.text, to_json(datum_t(c.number))) << c.text;
    EXPECT_EQ(c.text, pretty_json(datum_t(c.number))) << c.text;
  }
}

TEST(DatumJsonWrite, StringEscapes) {
  struct escape_case_t {
    // A std::string carries its own length; one input starts with a NUL byte, where a C string
    // would already end.
    std::string bytes;
    std::string json;
  };
  const escape_case_t cases[] = {
      {std::string("\x01\x7f", 2), "\"\\u0001\x7f\""},
      {"a/b", "\"a/b\""},
      {"\"\\", "\"\\\"\\\\\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x00\x0b\x1a\x1f", 4), "\"\\u0000\\u000B\\u001A\\u001F\""},
      {" ~", "\" ~\""},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      {"", "\"\""},
  };
  for (const escape_case_t &c : cases) {
    EXPECT_EQ(c.json, to_json(datum_t(c.bytes))) << c.json;
    // Keys are escaped the same way.
    std::map<datum_string_t, datum_t> object;
    // The same bytes now serve as the one key of an object, so the expected text is the quoted
    // form between a brace and ":null}". The empty string gives {"":null}.
    object.emplace(datum_string_t(c.bytes), datum_t::null());
    EXPECT_EQ("{" + c.json + ":null}", to_json(datum_t(std::move(object)))) << c.json;
  }
}

// Members are added as b, a, B and come out in byte order: B is 0x42, a is 0x61, b is 0x62.
// Neither the order of insertion nor a case-blind order would give this text.
TEST(DatumJsonWrite, CompositesInKeyOrder) {
  ql::object_builder_t builder;
  builder.add("b", datum_t(1.0));
  builder.add("a", datum_t(2.0));
  builder.add("B", datum_t::boolean(false));
  EXPECT_EQ("{\"B\":false,\"a\":2,\"b\":1}", to_json(std::move(builder).to_datum()));

  EXPECT_EQ("[]", to_json(datum_t::empty_array()));
  EXPECT_EQ("{}", to_json(datum_t::empty_object()));
  // The keys in this text are already in byte order and there is no white space, so reading and
  // writing must give back the identical string.
  const std::string nested = "[1,[2,{\"x\":null,\"y\":true}],\"s\",false,{\"z\":[[]]}]";
  EXPECT_EQ(nested, to_json(parse_json(nested)));
}

// The datum in its serialized form, read back lazily from a shared buffer.
datum_t buffer_backed(const datum_t &d) {
  // The datum goes through the real serializer into a message, the message into an in-memory
  // stream, and the bytes into a shared buffer from which the result is read at offset 0.
  write_message_t wm;
  EXPECT_EQ(datum_serialize_result_t::SUCCESS, datum_serialize(&wm, d, datum_serialization_check_t::CHECK_NESTED));
  vector_stream_t stream;
  EXPECT_EQ(0, send_write_message(&stream, &wm));
  const std::vector<char> &bytes = stream.vector();
  shared_buffer_t *buffer = shared_buffer_t::create(bytes.size());
  // The bytes are copied because the stream and its vector are local and end with this function,
  // while the returned datum still refers to the shared buffer. The adopted reference takes over
  // the buffer, so nothing is released here.
  memcpy(buffer->data(), bytes.data(), bytes.size());
  return datum_deserialize_from_buf(shared_buffer_ref_t::adopt(buffer), 0);
}

TEST(DatumJsonWrite, BufferBackedValues) {
  const std::string text = "{\"a\":[1,\"x\",{\"b\":null}],\"c\":{\"d\":[true]}}";
  const datum_t lazy = buffer_backed(parse_json(text));
  // Checked first because the comparisons below would also pass for an ordinary in-memory object
  // and then say nothing about the buffer-backed form.
  ASSERT_EQ(datum_t::internal_type_t::BUF_R_OBJECT, lazy.get_internal_type());
  EXPECT_EQ(text, to_json(lazy));
  EXPECT_EQ(parse_json(text).print(quql_version_t::v2_1), lazy.print(quql_version_t::v2_1));
  EXPECT_EQ(text, cjson_text(lazy));
  rapidjson::Document doc;
  // The tree holds numbers as doubles, so the 1 of the source text appears as 1.0 here, unlike in
  // the writer and cJSON texts above.
  EXPECT_EQ("{\"a\":[1.0,\"x\",{\"b\":null}],\"c\":{\"d\":[true]}}",
            value_text(lazy.to_json_value(&doc.GetAllocator())));
}

TEST(DatumJsonWrite, StoredScalarsAsInMemory) {
  // The scalars of a stored array or object are written from their bytes: every kind, in both.
  const std::string scalars =
      "null,true,false,0,-0.0,7,-7,9007199254740992,-9007199254740993,1e300,0.1,-2.5,\"\",\"x\","
      "\"a string of some length with \\\"quotes\\\", \\\\, \\n and \\u0001 in it\",\"caf\xc3\xa9 \xf0\x9f\x98\x80\"";
  // The scalars stand directly in a top-level array, then in an array nested in an object. That
  // object also has scalar members of its own and ends with empty and nested arrays, so the writer
  // has to step correctly from one kind of element to the next.
  const std::vector<std::string> texts = {
      "[" + scalars + "]",
      "{\"a\":[" + scalars + "],\"b\":{\"c\":-1.25,\"d\":\"e\",\"f\":null,\"g\":true},\"h\":[[],{},[0]]}",
  };
  for (const std::string &text : texts) {
    const datum_t in_memory = parse_json(text);
    const datum_t lazy = buffer_backed(in_memory);
    // A non-null buffer reference holds for stored arrays and stored objects alike, so one check
    // covers both texts.
    ASSERT_TRUE(lazy.get_buf_ref() != nullptr) << text;
    // The two outputs are compared with each other and not with the source text, which is not in
    // written form throughout: -9007199254740993 has no exact double and is rounded to
    // -9007199254740992 when read.
    EXPECT_EQ(to_json(in_memory), to_json(lazy)) << text;
    EXPECT_EQ(pretty_json(in_memory), pretty_json(lazy)) << text;
  }
  // A binary value inside a stored value, between others.
  const datum_t binary = datum_t::binary(datum_string_t(std::string("\x00\xff\x10", 3)));
  const datum_t array = ql::make_array_datum({datum_t(1.0), binary, datum_t("s")});
  // The three bytes 00 FF 10 are AP8Q in base64. The elements on either side show that writing
  // goes on at the right place after the binary value has been expanded to its pseudo-type object.
  EXPECT_EQ("[1,{\"$quql_type$\":\"BINARY\",\"data\":\"AP8Q\"},\"s\"]", to_json(buffer_backed(array)));
  EXPECT_EQ(pretty_json(array), pretty_json(buffer_backed(array)));
}

TEST(DatumJsonWrite, ExtremaFail) {
  // The extremum comes after an ordinary element, so the failure arises when output has already
  // begun and not at the outermost value.
  const datum_t in_array = ql::make_array_datum({datum_t(1.0), datum_t::maxval()});
  std::map<datum_string_t, datum_t> object;
  object.emplace(datum_string_t("k"), datum_t::minval());
  const datum_t in_object(std::move(object));
  struct extremum_case_t {
    datum_t value;
    const char *message;
  };
  // The message names the extremum itself, not the container around it, so the nested cases expect
  // the same text as the bare values.
  const extremum_case_t cases[] = {
      {datum_t::minval(), "Cannot convert `r.minval` to JSON."},
      {datum_t::maxval(), "Cannot convert `r.maxval` to JSON."},
      {in_array, "Cannot convert `r.maxval` to JSON."},
      {in_object, "Cannot convert `r.minval` to JSON."},
  };
  for (const extremum_case_t &c : cases) {
    expect_query_error([&] { to_json(c.value); }, base_exc_t::QUERY_LOGIC, c.message);
    expect_query_error([&] { pretty_json(c.value); }, base_exc_t::QUERY_LOGIC, c.message);
    expect_query_error([&] { c.value.print(quql_version_t::v2_1); }, base_exc_t::QUERY_LOGIC, c.message);
    // The call is expected to throw before cJSON_Delete runs. The wrapper frees the tree if
    // as_json should return one after all.
    expect_query_error([&] { cJSON_Delete(c.value.as_json()); }, base_exc_t::QUERY_LOGIC, c.message);
    rapidjson::Document doc;
    expect_query_error([&] { c.value.to_json_value(&doc.GetAllocator()); }, base_exc_t::QUERY_LOGIC, c.message);
  }
}

TEST(DatumJsonPrint, PrettyWithTabs) {
  const datum_t d = parse_json("{\"b\":{},\"a\":[1,\"x\"],\"c\":{\"d\":null}}");
  // Keys are sorted although the input has b first, each level adds one tab, and an empty object
  // stays {} on one line.
  const std::string expected =
      "{\n"
      "\t\"a\": [\n"
      "\t\t1,\n"
      "\t\t\"x\"\n"
      "\t],\n"
      "\t\"b\": {},\n"
      "\t\"c\": {\n"
      "\t\t\"d\": null\n"
      "\t}\n"
      "}";
  EXPECT_EQ(expected, d.print(quql_version_t::v1_16));
  EXPECT_EQ(expected, d.print(quql_version_t::v2_1));
  EXPECT_EQ("\"a\\\"b\"", datum_t("a\"b").print(quql_version_t::v2_0));
}

TEST(DatumJsonPrint, OlderVersionsPrintThroughCjson) {
  const std::string text = "{\"b\":[1,2.5,\"x\"],\"a\":{\"c\":true,\"d\":null}}";
  // cJSON keeps members in the order of the text, while a datum holds them in key order. The
  // reference therefore has its keys sorted already, and the texts can differ in layout only.
  owned_cjson_t reference(cJSON_Parse("{\"a\":{\"c\":true,\"d\":null},\"b\":[1,2.5,\"x\"]}"));
  const std::string expected = cJSON_print_std_string(reference.get());
  const datum_t d = parse_json(text);
  EXPECT_EQ(expected, d.print(quql_version_t::v1_14));
  EXPECT_EQ(expected, d.print(quql_version_t::v1_15));
  // This pins the place where the layout changes: 1.15 still prints as cJSON does, 1.16 does not.
  EXPECT_NE(expected, d.print(quql_version_t::v1_16));
}

// A default-constructed datum holds no value, yet printing gives a fixed word instead of failing.
// The versions cover both print paths, the cJSON one up to 1.15 and the later one.
TEST(DatumJsonPrint, Uninitialized) {
  for (quql_version_t v : {quql_version_t::v1_14, quql_version_t::v1_15, quql_version_t::v1_16, quql_version_t::v2_0,
                           quql_version_t::v2_1}) {
    EXPECT_EQ("UNINITIALIZED", datum_t().print(v));
  }
  EXPECT_EQ("UNINITIALIZED", datum_t().trunc_print());
}

TEST(DatumJsonPrint, TruncPrintCutsAt300) {
  // A string of n bytes prints as n + 2 characters.
  const std::string exact(298, 'x');
  EXPECT_EQ("\"" + exact + "\"", datum_t(exact).trunc_print());
  const std::string longer(299, 'x');
  const std::string cut = datum_t(longer).trunc_print();
  // 299 characters print as 301 with the quotes, one over the limit. The cut text is the opening
  // quote, 296 characters and three dots, 300 in all; the dots count towards the limit and the
  // closing quote is lost.
  EXPECT_EQ("\"" + std::string(296, 'x') + "...", cut);
  EXPECT_EQ(300u, cut.size());
  // A short value is returned whole, in the layout with line breaks and tabs.
  EXPECT_EQ("[\n\t1\n]", parse_json("[1]").trunc_print());
}

TEST(DatumJsonTrees, CjsonForm) {
  EXPECT_EQ("{\"a\":[1,2.5,\"x\",true,false,null],\"b\":{}}",
            cjson_text(parse_json("{\"b\":{},\"a\":[1,2.5,\"x\",true,false,null]}")));
  // The sign of zero must survive the cJSON tree as well as the direct writer.
  EXPECT_EQ("-0.0", cjson_text(datum_t(-0.0)));
  EXPECT_EQ("{\"$quql_type$\":\"BINARY\",\"data\":\"AAEC\"}",
            cjson_text(datum_t::binary(datum_string_t(std::string("\x00\x01\x02", 3)))));
  // Strings keep their bytes, multi-byte sequences included.
  owned_cjson_t json(datum_t("a\xc3\xa9").as_json());
  // The kind is asserted before valuestring is read, since that field is meaningful for string
  // nodes.
  ASSERT_EQ(cJSON_String, json.get()->type);
  EXPECT_STREQ("a\xc3\xa9", json.get()->valuestring);
}

TEST(DatumJsonTrees, RapidjsonValueForm) {
  rapidjson::Document doc;
  const datum_t d = parse_json("{\"b\":{\"c\":[3,\"s\"]},\"a\":1.5,\"n\":null,\"t\":true}");
  // The tree's memory comes from the document's allocator, so the document has to outlive the
  // value; it is declared first and thus destroyed last.
  rapidjson::Value value = d.to_json_value(&doc.GetAllocator());
  EXPECT_EQ("{\"a\":1.5,\"b\":{\"c\":[3.0,\"s\"]},\"n\":null,\"t\":true}", value_text(value));
  // Every number is a double, integral ones too.
  const rapidjson::Value &three = value["b"]["c"][0];
  EXPECT_TRUE(three.IsDouble());
  EXPECT_EQ(3.0, three.GetDouble());
  // Strings are copies in the allocator, not references into the datum.
  const datum_t str("text");
  rapidjson::Value str_value = str.to_json_value(&doc.GetAllocator());
  // The addresses must differ although the contents are equal, which the next check confirms. A
  // tree that pointed into the datum would dangle once the datum was gone.
  EXPECT_NE(static_cast<const void *>(str.as_str().data()), static_cast<const void *>(str_value.GetString()));
  EXPECT_EQ("\"text\"", value_text(str_value));
  EXPECT_EQ(
      "{\"$quql_type$\":\"BINARY\",\"data\":\"AAEC\"}",
      value_text(datum_t::binary(datum_string_t(std::string("\x00\x01\x02", 3))).to_json_value(&doc.GetAllocator())));
}

TEST(DatumJsonRead, Scalars) {
  EXPECT_EQ(datum_t::null(), parse_json("null"));
  EXPECT_EQ(datum_t::boolean(true), parse_json("true"));
  EXPECT_EQ(datum_t::boolean(false), parse_json("false"));
  EXPECT_EQ(datum_t("a\xc3\xa9"), parse_json("\"a\\u00e9\""));
  // An escaped NUL becomes a real byte inside the string. The value is three bytes long and must
  // not be cut after the a.
  const datum_t with_nul = parse_json("\"a\\u0000b\"");
  EXPECT_EQ(std::string("a\0b", 3), with_nul.as_str().to_std());
  // Every number kind of the parser becomes a double.
  struct number_case_t {
    const char *text;
    double number;
  };
  // The integers are chosen to fall into different number kinds: 2^32 is too large for 32 bits,
  // then come the lowest signed and the highest unsigned 64-bit value. The last one is rounded to
  // 2^64 as a double, in the literal on the right too.
  const number_case_t numbers[] = {
      {"1", 1.0},
      {"-1", -1.0},
      {"4294967296", 4294967296.0},
      {"-9223372036854775808", -9223372036854775808.0},
      {"18446744073709551615", 18446744073709551615.0},
      {"2.5e-3", 0.0025},
      {"-0.0", -0.0},
  };
  for (const number_case_t &c : numbers) {
    const datum_t d = parse_json(c.text);
    ASSERT_EQ(datum_t::R_NUM, d.get_type()) << c.text;
    EXPECT_EQ(c.number, d.as_num()) << c.text;
    // Zero and negative zero compare equal, so the sign bit is checked on its own.
    EXPECT_EQ(signbit(c.number), signbit(d.as_num())) << c.text;
  }
}

TEST(DatumJsonRead, RoundTrips) {
  // Each text is already in the form the writer produces, with sorted keys, the shortest escapes
  // and its number rules, so both readers must lead back to the same bytes.
  const char *const texts[] = {
      "[1,-2,3.5,\"x\",null,true,false]",
      "{\"a\":{\"b\":[{},[]]},\"c\":\"\\u0001\\\"\\\\/\"}",
      "[-0.0,9007199254740994.0,1e21,1e-7,0.000001]",
      "{\"$quql_type$\":\"LITERAL\",\"value\":{\"x\":1}}",
  };
  for (const char *text : texts) {
    EXPECT_EQ(text, to_json(parse_json(text))) << text;
    EXPECT_EQ(text, to_json(parse_with_cjson(text))) << text;
  }
}

// The two readers quote the repeated key differently: parse_json gives it as an escaped JSON
// string in double quotes, the cJSON reader puts the raw bytes between backticks. Keys with a
// quote in them make the difference visible.
TEST(DatumJsonRead, DuplicateKeys) {
  expect_query_error([] { parse_json("{\"k\":1,\"k\":2}"); }, base_exc_t::QUERY_LOGIC, "Duplicate key \"k\" in JSON.");
  expect_query_error([] { parse_json("{\"a\":{\"q\\\"\\n\":1,\"q\\\"\\n\":1}}"); }, base_exc_t::QUERY_LOGIC,
                     "Duplicate key \"q\\\"\\n\" in JSON.");
  expect_query_error([] { parse_with_cjson("{\"k\":1,\"k\":2}"); }, base_exc_t::QUERY_LOGIC,
                     "Duplicate key `k` in JSON.");
  expect_query_error([] { parse_with_cjson("[{\"q\\\"\":1,\"q\\\"\":1}]"); }, base_exc_t::QUERY_LOGIC,
                     "Duplicate key `q\"` in JSON.");
  // The value of the second occurrence is read before the key is found twice.
  expect_query_error([] { parse_json("{\"k\":1,\"k\":\"\xff\"}"); }, base_exc_t::QUERY_LOGIC,
                     "String `` (truncated) is not a UTF-8 string; Invalid initial byte seen at position 0.");
}

// The checks of an object's members fail in member order: a member's key, then its value, then whether an earlier
// member has its key, whatever the order of the keys.
TEST(DatumJsonRead, ObjectErrorsComeInMemberOrder) {
  const std::string bad_utf8 = "String `` (truncated) is not a UTF-8 string; Invalid initial byte seen at position 0.";
  // The second argument is the array limit named in the messages, so [1,2,3] goes over it by one
  // element.
  const configured_limits_t small(10, 2);
  std::string many_keys;
  // The keys run from k40 down to k1, which makes an object of many members in an order far from
  // sorted. A key repeated after them has to be found among 40 earlier ones.
  for (int i = 40; i > 0; --i) {
    many_keys += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  }
  struct case_t {
    std::string json;
    base_exc_t::type_t type;
    std::string message;
  };
  // In the first case the third member has both a bad value and a repeated key, and the value is
  // reported because it is checked first. In the second, the repeated b comes before the member
  // with the bad value, so the duplicate wins. With k7 and then k1 repeated, k7 is named although
  // k1 sorts lower.
  const std::vector<case_t> cases = {
      {"{\"b\":1,\"a\":2,\"b\":\"\xff\"}", base_exc_t::QUERY_LOGIC, bad_utf8},
      {"{\"b\":1,\"a\":2,\"b\":3,\"c\":\"\xff\"}", base_exc_t::QUERY_LOGIC, "Duplicate key \"b\" in JSON."},
      {"{\"b\":1,\"\xff\":2,\"b\":3}", base_exc_t::QUERY_LOGIC, bad_utf8},
      {"{\"b\":1,\"a\":[1,2,3],\"b\":3}", base_exc_t::RESOURCE_LIMIT, "Array over size limit `2`."},
      {"{\"b\":1,\"a\":2,\"b\":[1,2,3]}", base_exc_t::RESOURCE_LIMIT, "Array over size limit `2`."},
      // The first member that repeats a key names it, not the smallest key repeated.
      {"{\"z\":1,\"y\":2,\"z\":3,\"y\":4}", base_exc_t::QUERY_LOGIC, "Duplicate key \"z\" in JSON."},
      {"{\"z\":1,\"y\":2,\"y\":3,\"z\":4}", base_exc_t::QUERY_LOGIC, "Duplicate key \"y\" in JSON."},
      {"{\"a\":1,\"b\":2,\"b\":3}", base_exc_t::QUERY_LOGIC, "Duplicate key \"b\" in JSON."},
      {"{" + many_keys + "\"k7\":0}", base_exc_t::QUERY_LOGIC, "Duplicate key \"k7\" in JSON."},
      {"{" + many_keys + "\"k7\":0,\"k1\":0}", base_exc_t::QUERY_LOGIC, "Duplicate key \"k7\" in JSON."},
      // Duplicates are found before the pseudo-type step.
      {"{\"$quql_type$\":\"FOO\",\"a\":1,\"a\":2}", base_exc_t::QUERY_LOGIC, "Duplicate key \"a\" in JSON."},
      {"{\"$quql_type$\":\"FOO\",\"a\":1}", base_exc_t::QUERY_LOGIC, "Unknown $quql_type$ `PTYPE<FOO>`."},
  };
  for (const case_t &c : cases) {
    expect_query_error([&] { parse_json(c.json, small); }, c.type, c.message);
  }
}

TEST(DatumJsonRead, ObjectsHoldTheirPairsInKeyOrder) {
  // Keys in byte order, those above 7F last; more of them than an object usually has.
  std::vector<std::string> keys = {"", "0", "A", "a", "aa", "ab", "b"};
  // These 30 keys take the indices 7 to 36. Two-digit numbers keep byte order equal to numeric
  // order, so the list stays sorted, and the three keys appended next take 37 to 39.
  for (int i = 10; i < 40; ++i) {
    keys.push_back("z" + std::to_string(i));
  }
  for (const char *key : {"\x7f", "\xc3\xa9", "\xc3\xa9t\xc3\xa9"}) {
    keys.push_back(key);
  }
  // The value of a member is the index of its key in sorted order, so a value attached to the
  // wrong key shows up below. Index 7, for instance, gives "z10":7.
  auto member = [&](size_t i) { return "\"" + keys[i] + "\":" + std::to_string(i); };
  std::string sorted_text = "{";
  for (size_t i = 0; i < keys.size(); ++i) {
    sorted_text += (i == 0 ? "" : ",") + member(i);
  }
  sorted_text += "}";
  // The keys that are not "z..." in other orders, behind the "z..." keys backwards.
  const std::vector<size_t> others = {0, 1, 2, 3, 4, 5, 6, 37, 38, 39};
  const std::vector<std::vector<size_t>> orders = {
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, {5, 0, 9, 3, 7, 1, 8, 2, 6, 4}};
  for (const std::vector<size_t> &order : orders) {
    std::string text = "{";
    // The unsigned counter stops at 6 and cannot wrap below zero. Each member here is followed by
    // a comma, since the members appended next are sure to exist.
    for (size_t i = 36; i >= 7; --i) {
      text += member(i) + ",";
    }
    for (size_t k = 0; k < order.size(); ++k) {
      text += (k == 0 ? "" : ",") + member(others[order[k]]);
    }
    text += "}";
    const datum_t d = parse_json(text);
    EXPECT_EQ(sorted_text, to_json(d)) << text;
    // The size is asserted first because the loop below reads pairs by position.
    ASSERT_EQ(keys.size(), d.obj_size());
    for (size_t i = 0; i < keys.size(); ++i) {
      // The pair is read by position and the field is looked up by key, so both ways into the
      // object must agree on the order.
      EXPECT_EQ(keys[i], d.get_pair(i).first.to_std());
      EXPECT_EQ(datum_t(static_cast<double>(i)), d.get_field(datum_string_t(keys[i])));
    }
  }
}

TEST(DatumJsonRead, StringsAndKeysOfEveryLength) {
  // Around the one- and two-byte length fields and the strings that share the document's buffer and those that
  // have their own.
  for (size_t length : {0, 1, 127, 128, 254, 255, 256, 257, 16383, 16384, 70000}) {
    const std::string s(length, 'x');
    // The string serves as key, as array element and as member value, and once more with a byte
    // added, so that 255 is also met as 254 + 1. The key "~" is 0x7E and sorts after x and after
    // the empty key, which leaves the text in written order and s in pair 0.
    const std::string text = "{\"" + s + "\":[\"" + s + "\",\"" + s + "y\"],\"~\":\"" + s + "\"}";
    const datum_t d = parse_json(text);
    // Comparing inside EXPECT_TRUE keeps a failure message down to the length; EXPECT_EQ would
    // print both texts, some 280000 characters each for the longest string.
    EXPECT_TRUE(text == to_json(d)) << length;
    EXPECT_EQ(s, d.get_pair(0).first.to_std()) << length;
    EXPECT_EQ(s, d.get_field("~").as_str().to_std()) << length;
    EXPECT_EQ(s + "y", d.get_field(datum_string_t(s)).get(1).as_str().to_std()) << length;
  }
}

TEST(DatumJsonRead, ArraySizeLimit) {
  // The final 0 has no comma, so 99999 repeats make 100000 elements, exactly the limit, which is
  // still accepted. The other text has one element more.
  const std::string at_limit = "[" + repeat("0,", 99999) + "0]";
  const std::string over_limit = "[" + repeat("0,", 100000) + "0]";
  EXPECT_EQ(100000u, parse_json(at_limit).arr_size());
  EXPECT_EQ(100000u, parse_with_cjson(at_limit).arr_size());
  expect_query_error([&] { parse_json(over_limit); }, base_exc_t::RESOURCE_LIMIT, "Array over size limit `100000`.");
  expect_query_error([&] { parse_with_cjson(over_limit); }, base_exc_t::RESOURCE_LIMIT,
                     "Array over size limit `100000`.");
  // The query's own limit applies, to nested arrays too.
  const configured_limits_t small(10, 2);
  // The limit counts the elements of one array at a time: there are four numbers in all, but no
  // array here has more than two elements.
  EXPECT_EQ(2u, parse_json("[[1,2],[3,4]]", small).arr_size());
  expect_query_error([&] { parse_json("[[1,2],[3,4,5]]", small); }, base_exc_t::RESOURCE_LIMIT,
                     "Array over size limit `2`.");
  expect_query_error([&] { parse_with_cjson("{\"a\":[3,4,5]}", small); }, base_exc_t::RESOURCE_LIMIT,
                     "Array over size limit `2`.");
}

TEST(DatumJsonRead, InvalidUtf8) {
  struct utf8_case_t {
    std::string json;
    std::string message;
  };
  // The reported position need not be where the bad sequence starts. In the last case C0 is at 25
  // and the overlong form is noticed at its second byte, 26. The quoted text stops after 20 bytes
  // there, well before the position.
  const utf8_case_t cases[] = {
      {"\"abc\xff\"", "String `abc` (truncated) is not a UTF-8 string; Invalid initial byte seen at position 3."},
      {"{\"ab\xc3\":1}",
       "String `ab` (truncated) is not a UTF-8 string; Expected continuation byte, saw end of string at "
       "position 2."},
      {"[\"" + std::string(25, 'a') + "\xc0\x80\"]",
       "String `" + std::string(20, 'a') +
           "` (truncated) is not a UTF-8 string; Overlong encoding seen at position 26."},
  };
  for (const utf8_case_t &c : cases) {
    expect_query_error([&] { parse_json(c.json); }, base_exc_t::QUERY_LOGIC, c.message);
    expect_query_error([&] { parse_with_cjson(c.json); }, base_exc_t::QUERY_LOGIC, c.message);
  }
  // The text shows the bytes before the reported position, those of a sequence that does not decode escaped, so
  // that the message is UTF-8: the start of the bad sequence, and a character cut at the twentieth byte.
  const std::string beyond = "Non-Unicode character encoded (beyond U+10FFFF)";
  const std::string surrogate = "Surrogate character encoded (U+D800 to U+DFFF)";
  // In the second case 19 letters and the first byte of a two-byte character fill the 20 bytes, so
  // the stray C3 is shown escaped. In the third, the complete character is kept as it is, while ED
  // and B0, which belong to the bad sequence ending at position 4, are escaped.
  const utf8_case_t quoted_cases[] = {
      {"\xf4\x90\x80\x80", "String `\\xF4\\x90\\x80` (truncated) is not a UTF-8 string; " + beyond + " at position 3."},
      {std::string(19, 'a') + "\xc3\xa9\xff",
       "String `" + std::string(19, 'a') +
           "\\xC3` (truncated) is not a UTF-8 string; Invalid initial byte seen at position 21."},
      {"\xc3\xa9\xed\xb0\x80",
       "String `\xc3\xa9\\xED\\xB0` (truncated) is not a UTF-8 string; " + surrogate + " at position 4."},
  };
  for (const utf8_case_t &c : quoted_cases) {
    // The check is called directly here, so the json field holds the raw bytes of a string and not
    // JSON text.
    expect_query_error([&] { ql::check_str_validity(c.json); }, base_exc_t::QUERY_LOGIC, c.message);
  }
  // These calls pass by not throwing: a four-byte character given with its length, and a string
  // with a NUL byte inside, which is valid UTF-8.
  ql::check_str_validity("\xf0\x9f\x98\x80", 4);
  ql::check_str_validity(std::string("a\0b", 3));

  // An escaped low half alone is written as its three bytes by the reader and refused by the check; an escaped pair
  // is one character in four bytes.
  expect_query_error([] { parse_json("[\"a\\udc00\"]"); }, base_exc_t::QUERY_LOGIC,
                     "String `a\\xED\\xB0` (truncated) is not a UTF-8 string; " + surrogate + " at position 3.");
  // The halves D83D and DE00 combine to U+1F600, which is F0 9F 98 80 in UTF-8.
  EXPECT_EQ("\xf0\x9f\x98\x80", parse_json("\"\\ud83d\\ude00\"").as_str().to_std());
}

TEST(DatumJsonRead, PseudoTypes) {
  for (bool through_cjson : {false, true}) {
    // Both readers go through the same expectations, so pseudo-types must be recognized alike
    // whichever parser built the tree.
    auto read = [&](const std::string &text) { return through_cjson ? parse_with_cjson(text) : parse_json(text); };
    const datum_t literal = read("{\"$quql_type$\":\"LITERAL\",\"value\":1}");
    EXPECT_TRUE(literal.is_ptype("LITERAL"));
    expect_query_error([&] { read("{\"$quql_type$\":\"FOO\"}"); }, base_exc_t::QUERY_LOGIC,
                       "Unknown $quql_type$ `PTYPE<FOO>`.");
    // The type key comes second in the text and the object sits inside an array, so recognition
    // may depend neither on member order nor on being at the top. The object turns into a true
    // binary datum, and writing it puts the type key first.
    const datum_t binary = read("[{\"data\":\"AAEC\",\"$quql_type$\":\"BINARY\"}]").get(0);
    ASSERT_EQ(datum_t::R_BINARY, binary.get_type());
    EXPECT_EQ(std::string("\x00\x01\x02", 3), binary.as_binary().to_std());
    EXPECT_EQ("{\"$quql_type$\":\"BINARY\",\"data\":\"AAEC\"}", to_json(binary));
  }
}

// A value nested `depth` levels deep: arrays, or objects with the key "k".
std::string deep_json(size_t depth, bool objects) {
  std::string text;
  // An object level takes five characters to open and one to close, six in all; an array level
  // needs two. The extra 8 leaves room for the innermost 1.
  text.reserve(depth * 6 + 8);
  for (size_t i = 0; i < depth; ++i) {
    text += objects ? "{\"k\":" : "[";
  }
  text += "1";
  for (size_t i = 0; i < depth; ++i) {
    text += objects ? "}" : "]";
  }
  return text;
}

TEST(DatumJsonDeep, ConversionsKeepOffTheCoroutineStack) {
  // One stack frame per level would mean 100000 nested calls, so each conversion has to handle
  // nesting without recursing on the coroutine's own stack.
  const size_t depth = 100000;
  for (bool objects : {false, true}) {
    const std::string text = deep_json(depth, objects);
    run_in_thread_pool(
        [&] {
          // The datums and the cJSON tree are local to the lambda, so they are also destroyed
          // inside the coroutine. Releasing a deep value is exercised along with building it.
          const datum_t d = parse_json(text);
          EXPECT_EQ(text, to_json(d));
          rapidjson::Document doc;
          const rapidjson::Value value = d.to_json_value(&doc.GetAllocator());
          // The tree holds the innermost number as the double 1.0, but the datum writer prints
          // integral values without a fraction, so the text still matches.
          EXPECT_EQ(text, to_json(ql::to_datum(value, configured_limits_t(), quql_version_t::LATEST)));

          owned_cjson_t json(d.as_json());
          const datum_t from_cjson = ql::to_datum(json.get(), configured_limits_t(), quql_version_t::v1_14);
          EXPECT_EQ(text, to_json(from_cjson));
        },
        1);
  }
}

}  // namespace datum_json_test
}  // namespace
