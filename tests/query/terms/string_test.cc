// Tests of MATCH, SPLIT, UPCASE and DOWNCASE through the query path: match objects with their groups and byte
// offsets, expressions that do not compile or would take too much memory, every way of splitting with and without a
// limit under both the byte-wise and the code-point behaviour, and case changes that leave non-ASCII bytes alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/env.hpp"
#include "query/eval_test_util.hpp"
#include "query/query_answer_test_util.hpp"

namespace {
namespace string_test {

using test_support::atom_case;
using test_support::compile_error_case;
using test_support::runtime_error_case;
using test_support::string_json;

std::string match_of(const std::string &subject, const std::string &pattern) {
  return "[97,[" + string_json(subject) + "," + string_json(pattern) + "]]";
}

// The match description {"str", "start", "end"} as JSON, fields in name order.
std::string part(const std::string &text, int start) {
  return "{\"end\":" + std::to_string(start + static_cast<int>(text.size())) + ",\"start\":" + std::to_string(start) +
         ",\"str\":" + string_json(text) + "}";
}

std::string match_result(const std::string &text, int start, const std::string &groups) {
  return "{\"end\":" + std::to_string(start + static_cast<int>(text.size())) + ",\"groups\":" + groups +
         ",\"start\":" + std::to_string(start) + ",\"str\":" + string_json(text) + "}";
}

TEST(MatchTermTest, DescribesTheFirstMatchWithItsGroups) {
  test_support::expect_answers({
      atom_case(match_of("abc", "x"), "null"),
      atom_case(match_of("abc", "b"), match_result("b", 1, "[]")),
      // Unanchored: the first of several matches.
      atom_case(match_of("aXbXc", "X."), match_result("Xb", 1, "[]")),
      atom_case(match_of("abc", "^abc$"), match_result("abc", 0, "[]")),
      // A group that took no part is null; one that matched nothing is an empty match at its place.
      atom_case(match_of("abc", "a(x)?(b)"), match_result("ab", 0, "[null," + part("b", 1) + "]")),
      atom_case(match_of("ab", "a(x*)b"), match_result("ab", 0, "[" + part("", 1) + "]")),
      atom_case(match_of("abc", "(a)|(b)"), match_result("a", 0, "[" + part("a", 0) + ",null]")),
      // Named groups stand in the array at their place among the unnamed ones.
      atom_case(
          match_of("on 2026-12-16.", R"((?P<year>\d+)-(\d+)-(?P<day>\d+))"),
          match_result("2026-12-16", 3, "[" + part("2026", 3) + "," + part("12", 8) + "," + part("16", 11) + "]")),
      // Non-capturing groups have no entry.
      atom_case(match_of("abab", "(?:ab)+(x)?"), match_result("abab", 0, "[null]")),
      // Offsets count bytes: "é" takes two and "€" three.
      atom_case(match_of("é€ab", "a(b)"), match_result("ab", 5, "[" + part("b", 6) + "]")),
      // The expression is UTF-8 too: "." is one code point.
      atom_case(match_of("x€y", "x(.)y"), match_result("x€y", 0, "[" + part("€", 1) + "]")),
      atom_case(match_of("", "a*"), match_result("", 0, "[]")),
      atom_case(match_of("ABC", "(?i)b"), match_result("B", 1, "[]")),
  });
}

TEST(MatchTermTest, ExpressionsThatDoNotCompile) {
  test_support::expect_answers({
      runtime_error_case(match_of("abc", "(a"), "Error in regexp `(a` (portion `(a`): missing ): (a", "QUERY_LOGIC",
                         "[]"),
      runtime_error_case(match_of("abc", "a**"), "Error in regexp `a**` (portion `**`): bad repetition operator: **",
                         "QUERY_LOGIC", "[]"),
      runtime_error_case(match_of("abc", "[b-a]"),
                         "Error in regexp `[b-a]` (portion `b-a`): invalid character class "
                         "range: b-a",
                         "QUERY_LOGIC", "[]"),
      runtime_error_case(match_of("abc", "a{1001}"),
                         "Error in regexp `a{1001}` (portion `{1001}`): invalid repetition size: {1001}", "QUERY_LOGIC",
                         "[]"),
      runtime_error_case("[97,[5,\"a\"]]", "Expected type STRING but found NUMBER.", "QUERY_LOGIC", "[0]"),
      runtime_error_case("[97,[\"a\",null]]", "Expected type STRING but found NULL.", "NON_EXISTENCE", "[1]"),
      compile_error_case("[97,[\"a\"]]", "Expected 2 arguments but found 1.", "[]"),
  });
}

// An expression whose program would outgrow the memory budget fails to compile instead of taking the memory; one
// just as long that fits runs.
TEST(MatchTermTest, ExpressionsOverTheMemoryBudgetAreRefused) {
  std::string huge;
  for (int i = 0; i < 30; ++i) {
    huge += "\\pL{1000}";
  }
  const std::string fits(huge.size() / 10, 'a');
  test_support::expect_answers({
      runtime_error_case(match_of("abc", huge),
                         "Error in regexp `" + huge + "` (portion ``): pattern too large - compile failed",
                         "QUERY_LOGIC", "[]"),
      atom_case(match_of(fits, fits), match_result(fits, 0, "[]")),
  });
}

std::string split_of(const std::string &args) { return "[149,[" + args + "]]"; }

TEST(SplitTermTest, SeparatorsAndLimits) {
  const std::string spaced = string_json("  a  b ");
  test_support::expect_answers({
      // White space: runs separate, the ends give nothing.
      atom_case(split_of(spaced), R"(["a","b"])"),
      atom_case(split_of(spaced + ",null"), R"(["a","b"])"),
      atom_case(split_of(string_json("\t\n\r\v\fa\f\v\r\n\tb")), R"(["a","b"])"),
      atom_case(split_of(string_json("   ")), "[]"),
      atom_case(split_of(string_json("")), "[]"),
      // A separator: every occurrence cuts, empty pieces included.
      atom_case(split_of(spaced + ",\" \""), R"(["","","a","","b",""])"),
      atom_case(split_of(R"("a,b,c",",")"), R"(["a","b","c"])"),
      atom_case(split_of(R"("a<>b<><>c","<>")"), R"(["a","b","","c"])"),
      atom_case(split_of(R"("",",")"), R"([""])"),
      atom_case(split_of(R"("abc","abcd")"), R"(["abc"])"),
      // The empty separator: characters.
      atom_case(split_of(R"("abc","")"), R"(["a","b","c"])"),
      atom_case(split_of(R"("","")"), "[]"),
      // A limit: after that many pieces the rest is the last one.
      atom_case(split_of(R"("a,b,c",",",1)"), R"(["a","b,c"])"),
      atom_case(split_of(R"("a,b,c",",",0)"), R"(["a,b,c"])"),
      atom_case(split_of(R"("a,b,c",",",-1)"), R"(["a","b","c"])"),
      atom_case(split_of(R"("a,b,c",",",5)"), R"(["a","b","c"])"),
      atom_case(split_of(R"("a,b,",",",2)"), R"(["a","b",""])"),
      atom_case(split_of(R"("a,b,",",",1)"), R"(["a","b,"])"),
      atom_case(split_of(R"("",",",0)"), R"([""])"),
      // Without a separator the rest starts after the white space and keeps what trails it.
      atom_case(split_of(string_json("  a  b c ") + ",null,1"), R"(["a","b c "])"),
      atom_case(split_of(string_json("  a  b c ") + ",null,0"), R"(["a  b c "])"),
      atom_case(split_of(string_json("a   ") + ",null,1"), R"(["a"])"),
      atom_case(split_of(string_json("   ") + ",null,0"), "[]"),
      atom_case(split_of(R"("abc","",1)"), R"(["a","bc"])"),
      atom_case(split_of(R"("abc","",0)"), R"(["abc"])"),
      atom_case(split_of(R"("ab","",2)"), R"(["a","b"])"),
  });
}

TEST(SplitTermTest, Errors) {
  const std::string limit3 = "{\"array_limit\":3}";
  test_support::expect_answers({
      runtime_error_case(split_of(R"("a,b",",",-2)"), "Error: `split` size argument must be in range [-1, 99999].",
                         "QUERY_LOGIC", "[]"),
      runtime_error_case(split_of(R"("a,b",",",100000)"), "Error: `split` size argument must be in range [-1, 99999].",
                         "QUERY_LOGIC", "[]"),
      atom_case(split_of(R"("a,b",",",99999)"), R"(["a","b"])"),
      runtime_error_case(split_of(R"("a,b",",",1.5)"), "Number not an integer: 1.5", "QUERY_LOGIC", "[2]"),
      runtime_error_case(split_of(R"("a,b",",","1")"), "Expected type NUMBER but found STRING.", "QUERY_LOGIC", "[2]"),
      runtime_error_case(split_of(R"("a,b",5)"), "Expected type STRING but found NUMBER.", "QUERY_LOGIC", "[1]"),
      runtime_error_case(split_of("null"), "Expected type STRING but found NULL.", "NON_EXISTENCE", "[0]"),
      // The pieces are an array under the query's limit; the limit argument's range follows it.
      atom_case(split_of(R"("a b c")"), R"(["a","b","c"])", limit3),
      runtime_error_case(split_of(R"("a b c d")"), "Array over size limit `3`.", "RESOURCE_LIMIT", "[]", limit3),
      atom_case(split_of(R"("a b c d",null,2)"), R"(["a","b","c d"])", limit3),
      runtime_error_case(split_of(R"("a b c d",null,3)"), "Error: `split` size argument must be in range [-1, 2].",
                         "QUERY_LOGIC", "[]", limit3),
      compile_error_case(split_of(R"("a",",",1,2)"), "Expected between 1 and 3 arguments but found 4.", "[]"),
      compile_error_case(split_of(""), "Expected between 1 and 3 arguments but found 0.", "[]"),
  });
}

// The pieces of SPLIT under a query-language version, as byte strings: the byte-wise behaviour cuts characters
// into bytes that are no UTF-8 text on their own.
std::vector<std::string> split_under(quql_version_t version, const std::string &args) {
  ql::env_t env(nullptr, ql::return_empty_normal_batches_t::NO, version);
  const test_support::compiled_query_t query(split_of(args));
  ql::eval_scope_t scope(&env, ql::var_scope_t());
  const ql::datum_t pieces = query.root->eval(&scope)->as_datum();
  std::vector<std::string> out;
  for (size_t i = 0; i < pieces.arr_size(); ++i) {
    out.push_back(pieces.get(i).as_str().to_std());
  }
  return out;
}

TEST(SplitTermTest, BytesBeforeVersion16CodePointsFrom16On) {
  const std::string nbsp = "\u00a0";
  const std::string accent = "e\u0301";  // e and a combining acute accent
  const struct {
    std::string args;
    std::vector<std::string> bytes;        // versions 1.14 and 1.15
    std::vector<std::string> code_points;  // versions 1.16 to 2.1
  } cases[] = {
      {string_json("a" + nbsp + "b"), {"a" + nbsp + "b"}, {"a", "b"}},
      {string_json(nbsp + "a\u3000\u2028b\u2003") + ",null", {nbsp + "a\u3000\u2028b\u2003"}, {"a", "b"}},
      {string_json(nbsp + " a" + nbsp + " b") + ",null,1", {nbsp, "a" + nbsp + " b"}, {"a", "b"}},
      {string_json(nbsp + " a" + nbsp + "b c" + nbsp) + ",null,1",
       {nbsp, "a" + nbsp + "b c" + nbsp},
       {"a", "b c" + nbsp}},
      {string_json("é") + ",\"\"", {"\xc3", "\xa9"}, {"é"}},
      {string_json(accent + "x") + ",\"\"", {"e", "\xcc", "\x81", "x"}, {accent, "x"}},
      // A letter keeps every mark after it: non-spacing, enclosing (U+20DD) and spacing (U+0903) ones.
      {string_json("a\u0301\u20dd\u0903b\u0308") + ",\"\"",
       {"a", "\xcc", "\x81", "\xe2", "\x83", "\x9d", "\xe0", "\xa4", "\x83", "b", "\xcc", "\x88"},
       {"a\u0301\u20dd\u0903", "b\u0308"}},
      // A mark at the start has nothing to attach to and is a character of its own.
      {string_json("\u0301a") + ",\"\"", {"\xcc", "\x81", "a"}, {"\u0301", "a"}},
      {string_json("€" + accent + "x") + ",\"\",1", {"\xe2", "\x82\xac" + accent + "x"}, {"€", accent + "x"}},
      {string_json("a" + nbsp + "b") + "," + string_json(nbsp), {"a", "b"}, {"a", "b"}},
      {string_json("a€b€") + ",\"€\"", {"a", "b", ""}, {"a", "b", ""}},
  };
  for (const auto &c : cases) {
    for (const quql_version_t version : {quql_version_t::v1_14, quql_version_t::v1_15}) {
      EXPECT_EQ(c.bytes, split_under(version, c.args)) << c.args << " under " << static_cast<int>(version);
    }
    for (const quql_version_t version : {quql_version_t::v1_16, quql_version_t::v2_0, quql_version_t::v2_1}) {
      EXPECT_EQ(c.code_points, split_under(version, c.args)) << c.args << " under " << static_cast<int>(version);
    }
  }
}

// Every code point from U+0080 to U+07FF and a few of three and four bytes: their bytes cover every lead and
// continuation byte of two-byte sequences and stay as they are.
std::string non_ascii_text() {
  std::string text;
  for (char32_t c = 0x80; c < 0x800; ++c) {
    text += static_cast<char>(0xc0 | (c >> 6));
    text += static_cast<char>(0x80 | (c & 0x3f));
  }
  return text + "€ﬀ\uffef𝄞\U0010ffff";
}

TEST(CaseTermTest, ChangesOnlyAsciiLetters) {
  const std::string other = non_ascii_text();
  test_support::expect_answers({
      atom_case("[141,[\"aBc-xyz 09@[`{\"]]", R"("ABC-XYZ 09@[`{")"),
      atom_case("[142,[\"aBc-XYZ 09@[`{\"]]", R"("abc-xyz 09@[`{")"),
      atom_case("[141,[" + string_json("éa àÀ ÿ") + "]]", string_json("éA àÀ ÿ")),
      atom_case("[142,[" + string_json("ÉA àÀ Ÿ") + "]]", string_json("Éa àÀ Ÿ")),
      atom_case("[141,[" + string_json("q" + other + "q") + "]]", string_json("Q" + other + "Q")),
      atom_case("[142,[" + string_json("Q" + other + "Q") + "]]", string_json("q" + other + "q")),
      atom_case("[141,[\"\"]]", "\"\""),
      runtime_error_case("[141,[1]]", "Expected type STRING but found NUMBER.", "QUERY_LOGIC", "[0]"),
      runtime_error_case("[142,[null]]", "Expected type STRING but found NULL.", "NON_EXISTENCE", "[0]"),
      compile_error_case("[141,[\"a\",\"b\"]]", "Expected 1 argument but found 2.", "[]"),
  });
}

}  // namespace string_test
}  // namespace
