// The UTF-8 check of a client query as it is stored: every kind of string of the query text is checked, object keys
// included, with the datum layer's message for the first bad one; valid text of every length passes; and a bad key
// at the bottom of a deeply nested query is found.

#include "query/query_utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datum/datum.hpp"
#include "datum/error.hpp"
#include "query/datum_test_util.hpp"
#include "query/ql2.pb.h"
#include "query/response.hpp"
#include "query/term_test_util.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace query_utf8_test {

using test_support::make_query;
using test_support::to_json;

// The datum layer's message for the bytes.
std::string datum_layer_message(const std::string &bytes) {
  try {
    ql::check_str_validity(bytes);
  } catch (const ql::datum_exc_t &e) {
    return e.what();
  }
  ADD_FAILURE() << "the datum layer accepts the bytes";
  return "";
}

// Whether storing the query fails with the CLIENT_ERROR of that message.
void expect_refused(const std::string &query, const std::string &message) {
  SCOPED_TRACE(query);
  try {
    make_query(query);
    ADD_FAILURE() << "accepted";
  } catch (const ql::bt_exc_t &e) {
    EXPECT_EQ(Response::CLIENT_ERROR, e.response_type());
    EXPECT_EQ(Response::QUERY_LOGIC, e.error_type());
    EXPECT_EQ(message, e.message());
    EXPECT_EQ("[]", to_json(e.backtrace()));
  }
}

// Lone bytes that no UTF-8 text holds, stray continuation bytes, overlong forms, values beyond U+10FFFF and
// sequences cut short.
const std::vector<std::string> bad_sequences = {"\xff", "\x80", "\xc0\xaf", "\xe0\x80\xaf", "\xf0\x80\x80\xaf",
                                                "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xc3"};

TEST(QueryUtf8, EveryStringOfTheQueryIsChecked) {
  for (const std::string &bad : bad_sequences) {
    const std::string s = "ab" + bad;
    const std::string message = datum_layer_message(s);
    const std::vector<std::string> places = {
        "[1,\"" + s + "\"]",                               // a string as the whole term
        "[1,[2,[\"x\",\"" + s + "\"]]]",                   // a term's argument
        "[1,{\"" + s + "\":1}]",                           // a key of a literal object
        "[1,{\"a\":[{\"b\":{\"" + s + "\":1}}]}]",         // a nested key
        "[1,[39,[[15,[\"t\"]],{\"" + s + "\":1}]]]",       // a filter's object
        "[1,[3,[],{\"" + s + "\":1}]]",                    // an optional argument's name
        "[1,[56,[[15,[\"t\"]],{\"id\":1}],{\"" + s + "\":1}]]",
        "[1,1,{\"" + s + "\":1}]",                         // a global optional argument's name
        "[1,1,{\"db\":[14,[\"" + s + "\"]]}]",             // and its value
        "[1,[69,[[2,[1]],[3,[],{\"" + s + "\":[10,[1]]}]]]]",  // the object a function makes
    };
    for (const std::string &query : places) expect_refused(query, message);
  }
  // The text is the datum layer's own: at most 20 bytes before the error, the reason and the position.
  expect_refused("[1,\"abc\xff\"]",
                 "String `abc` (truncated) is not a UTF-8 string; Invalid initial byte seen at position 3.");
  expect_refused("[1,{\"" + std::string(30, 'k') + "\xff\":1}]",
                 "String `" + std::string(20, 'k') +
                     "` (truncated) is not a UTF-8 string; Invalid initial byte seen at position 30.");
  // The first bad string in document order is the one named; a key comes before its value.
  expect_refused("[1,[2,[{\"k\xff\":\"vv\xff\"},\"www\xff\"]]]",
                 "String `k` (truncated) is not a UTF-8 string; Invalid initial byte seen at position 1.");
  expect_refused("[1,[\"vv\xff\",{\"k\xff\":1}]]",
                 "String `vv` (truncated) is not a UTF-8 string; Invalid initial byte seen at position 2.");
}

TEST(QueryUtf8, ValidTextPasses) {
  for (const std::string &text :
       {std::string("[1,{\"\xc3\xa9t\xc3\xa9\":\"\xe2\x82\xac\",\"\xf0\x9f\x98\x80\":[\"\xf4\x8f\xbf\xbf\"]}]"),
        std::string("[1,\"\\u00ff\\ud83d\\ude00\",{\"\\u0000\":\"a\\u0000b\"}]"), std::string("[1,[2,[]],{}]"),
        std::string("[1,\"\",{\"\":\"\"}]")}) {
    SCOPED_TRACE(text);
    EXPECT_NO_THROW(make_query(text));
  }
}

TEST(QueryUtf8, DeepNestingIsWalked) {
  const int depth = 100000;
  std::string text = "[1,";
  for (int i = 0; i < depth; ++i) text += "{\"a\":[";
  text += "{\"\xff\":1}";
  for (int i = 0; i < depth; ++i) text += "]}";
  text += "]";
  // Parsing so deep a text needs the coroutines of a pool.
  run_in_thread_pool(
      [&] {
        const auto parsed = test_support::parse_in_buffer(text);
        try {
          ql::check_query_utf8(parsed.second);
          ADD_FAILURE() << "accepted";
        } catch (const ql::bt_exc_t &e) {
          EXPECT_EQ("String `` (truncated) is not a UTF-8 string; Invalid initial byte seen at position 0.",
                    e.message());
        }
      },
      1);
}

}  // namespace query_utf8_test
}  // namespace
