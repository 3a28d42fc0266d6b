// Tests of JSON and TO_JSON_STRING through the query path, and under the older query-language versions of stored
// index functions: parsed values, the shown start of a text that does not parse (never cut inside a character),
// the null-byte refusal, the array limit of parsed arrays, and compact printing.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "query/env.hpp"
#include "query/eval_test_util.hpp"
#include "query/query_answer_test_util.hpp"

namespace {
namespace json_test {

using test_support::atom_case;
using test_support::runtime_error_case;
using test_support::to_json;

// The JSON term of the text, in the driver's form.
std::string json_of(const std::string &text) { return "[98,[" + to_json(ql::datum_t(text)) + "]]"; }

// 50 bytes that do not parse: "[", 35 letters, a two-byte character across the 37-byte cut, 12 letters.
const std::string accented = "[" + std::string(35, 'a') + "\xc3\xa9" + std::string(12, 'b');
const std::string plain = "[" + std::string(49, 'a');

TEST(JsonTermTest, ParsesAndShowsTheStartOfWhatDoesNotParse) {
  test_support::expect_answers({
      atom_case(json_of("[1,2]"), "[1,2]"),
      atom_case(json_of(" {\"b\":null,\"a\":\"x\"} "), "{\"a\":\"x\",\"b\":null}"),
      atom_case(json_of("1.5"), "1.5"),
      runtime_error_case(json_of(plain), "Failed to parse \"[" + std::string(36, 'a') + "...\" as JSON: Invalid value.",
                         "QUERY_LOGIC", "[]"),
      // The cut moves back to the start of the character it would split, so the message stays UTF-8.
      runtime_error_case(json_of(accented),
                         "Failed to parse \"[" + std::string(35, 'a') + "...\" as JSON: Invalid value.", "QUERY_LOGIC",
                         "[]"),
      // Up to 40 bytes are shown whole.
      runtime_error_case(json_of("[" + std::string(39, 'a')),
                         "Failed to parse \"[" + std::string(39, 'a') + "\" as JSON: Invalid value.", "QUERY_LOGIC",
                         "[]"),
      runtime_error_case(json_of("[1] 2"),
                         "Failed to parse \"[1] 2\" as JSON: The document root must not be followed by other values.",
                         "QUERY_LOGIC", "[]"),
      runtime_error_case(json_of(""), "Failed to parse \"\" as JSON: The document is empty.", "QUERY_LOGIC", "[]"),
      runtime_error_case(json_of(std::string("[\"a\0\"]", 6)), "Encountered unescaped null byte in JSON string.",
                         "QUERY_LOGIC", "[]"),
      runtime_error_case(json_of("{\"a\":1,\"a\":2}"), "Duplicate key \"a\" in JSON.", "QUERY_LOGIC", "[]"),
      runtime_error_case("[98,[5]]", "Expected type STRING but found NUMBER.", "QUERY_LOGIC", "[0]"),
      runtime_error_case("[98,[null]]", "Expected type STRING but found NULL.", "NON_EXISTENCE", "[0]"),
      atom_case(json_of("[1,2,3]"), "[1,2,3]", "{\"array_limit\":3}"),
      runtime_error_case(json_of("[1,2,3,4]"), "Array over size limit `3`.", "RESOURCE_LIMIT", "[]",
                         "{\"array_limit\":3}"),
  });
}

TEST(JsonTermTest, PrintsCompactly) {
  test_support::expect_answers({
      atom_case("[172,[{\"a\":[2,[1,2]],\"b\":\"x\"}]]", to_json(ql::datum_t("{\"a\":[1,2],\"b\":\"x\"}"))),
      atom_case("[172,[null]]", "\"null\""),
      atom_case("[172,[[155,[\"ab\"]]]]", to_json(ql::datum_t(R"({"$quql_type$":"BINARY","data":"YWI="})"))),
  });
}

// Index functions written before version 1.16 read and print with the JSON tree library; its failure message has
// no reason, and cuts the text the same way.
TEST(JsonTermTest, OlderVersionsUseTheJsonTreeLibrary) {
  ql::env_t env(nullptr, ql::return_empty_normal_batches_t::NO, quql_version_t::v1_15);
  const struct {
    std::string term;
    std::string result;
    std::string message;
  } cases[] = {
      {json_of("[1, {\"a\": 2}]"), "[1,{\"a\":2}]", ""},
      {json_of(plain), "", "Failed to parse \"[" + std::string(36, 'a') + "...\" as JSON."},
      {json_of(accented), "", "Failed to parse \"[" + std::string(35, 'a') + "...\" as JSON."},
      {json_of("[1] 2"), "", "Failed to parse \"[1] 2\" as JSON."},
      {"[172,[{\"a\":[2,[1,2]]}]]", to_json(ql::datum_t("{\"a\":[1,2]}")), ""},
  };
  for (const auto &c : cases) {
    const test_support::outcome_t out = test_support::compiled_query_t(c.term).run(&env);
    EXPECT_EQ(c.result, out.result) << c.term;
    EXPECT_EQ(c.message, out.message) << c.term;
    if (!c.message.empty()) {
      EXPECT_EQ(ql::base_exc_t::QUERY_LOGIC, out.type) << c.term;
      EXPECT_EQ("[]", out.backtrace) << c.term;
    }
  }
}

}  // namespace json_test
}  // namespace
