// The functions the server builds for a value: the terms they are made of, with the position they are given, and
// the constant and paging functions at work.

#include "query/func_builders.hpp"

#include <gtest/gtest.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>

#include "query/eval_test_util.hpp"
#include "query/term_wire.hpp"

namespace {
namespace func_builders_test {

using test_support::parse_json;

// Writes the term from its root as compact JSON, with the position ids kept, so that a case can
// compare the whole tree as one string.
std::string text(const ql::built_term_t &term) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  ql::write_raw_term_json(term.root_term(), &writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

// In the expected JSON the last number of every term is its position, here the builder's 3. So
// [2,3] is an array term without arguments at position 3, the empty parameter list of the constant
// function, and [1,[1],3] is the datum [1] at that position. The other functions declare one
// negative parameter, and their bodies must read that same number.
TEST(FuncBuilders, TheTermsOfTheFunctions) {
  ql::term_builder_t r(ql::backtrace_id_t(3));
  const struct {
    ql::built_term_t term;
    const char *json;
  } cases[] = {
      {ql::constant_func_term(&r, parse_json("[1]")), "[69,[[2,3],[1,[1],3]],3]"},
      {ql::field_getter_func_term(&r, parse_json("\"a\"")),
       "[69,[[2,[[1,-21,3]],3],[31,[[10,[[1,-21,3]],3],[1,\"a\",3]],3]],3]"},
      {ql::pluck_func_term(&r, parse_json("[\"a\",\"b\"]")),
       "[69,[[2,[[1,-22,3]],3],[33,[[10,[[1,-22,3]],3],[1,[\"a\",\"b\"],3]],3]],3]"},
      {ql::equality_func_term(&r, parse_json("5")),
       "[69,[[2,[[1,-23,3]],3],[17,[[10,[[1,-23,3]],3],[1,5,3]],3]],3]"},
      {ql::page_func_term(&r, parse_json("\"link-next\"")),
       "[69,[[2,[[1,-24,3]],3],[92,[[31,[[31,[[31,[[10,[[1,-24,3]],3],[1,\"header\",3]],3],[1,\"link\",3]],3],"
       "[1,\"rel=\\\"next\\\"\",3]],3],[1,null,3]],3]],3]"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.json, text(c.term));
  }
}

TEST(FuncBuilders, ConstantAndPagingFunctions) {
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  const counted_t<const ql::func_t> constant = ql::make_constant_func(parse_json("{\"a\":1}"), ql::backtrace_id_t(6));
  // With no parameters a function takes any arguments and ignores them, so the call below with 2
  // and 3 still gives the constant.
  EXPECT_EQ(0u, *constant->arity());
  EXPECT_EQ(6u, constant->backtrace().get());
  EXPECT_EQ(ql::deterministic_t::always, constant->is_deterministic());
  EXPECT_EQ("{\"a\":1}", test_support::to_json(constant->call(env.get(), parse_json("2"), parse_json("3"))->as_datum()));

  // A null method yields an empty pointer instead of an error, unlike the strings below.
  EXPECT_FALSE(ql::make_page_func(ql::datum_t::null(), ql::backtrace_id_t(6)).has());
  for (const char *method : {"\"link-prev\"", "\"\""}) {
    try {
      ql::make_page_func(parse_json(method), ql::backtrace_id_t(6));
      // Records the failure without throwing, so the loop still tries the next method.
      ADD_FAILURE() << "no error for " << method;
    } catch (const ql::exc_t &e) {
      EXPECT_EQ(ql::base_exc_t::QUERY_LOGIC, e.get_type());
      EXPECT_EQ(6u, e.backtrace().get());
      // Parsing drops the JSON quotes: "link-prev" appears in the message as 'link-prev'.
      EXPECT_EQ("`page` method '" + parse_json(method).as_str().to_std() +
                    "' not recognized, only 'link-next' is available.",
                std::string(e.what()));
    }
  }
}

}  // namespace func_builders_test
}  // namespace
