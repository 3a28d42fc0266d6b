// The server-side term builder: the trees its calls make, with the builder's back-trace id on every node it makes
// and the source's ids on copies of raw terms, optional arguments set twice, deep copies of deep terms, and the
// refusal of a DATUM built as an operation.

#include "query/minidriver.hpp"

#include <gtest/gtest.h>

#include <string>

#include "query/datum_test_util.hpp"
#include "query/ql2.pb.h"
#include "query/term_test_util.hpp"
#include "query/term_wire.hpp"
#include "runtime/thread_pool.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace minidriver_test {

using ql::built_term_t;
using ql::term_builder_t;

// Writes a term as type, arguments, optional arguments and, last, its back-trace id. Empty
// arguments and options are left out, so an empty array with id 5 reads [2,5]. A datum has its
// value in place of the arguments.
std::string text(const built_term_t &term) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  ql::write_raw_term_json(term.root_term(), &writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

TEST(TermBuilder, TreesOfTheBuildersCalls) {
  // Id 5 marks the nodes this builder makes. The client term below has ids 0 and 1, so a copied
  // node can be told from a built one in the expected texts.
  term_builder_t r(ql::backtrace_id_t(5));
  test_support::walked_term_t client("[15,[\"t\"]]");
  // Variable n is written as -(n+1), so var(0) becomes -1 and var(3) becomes -4. Both call and do_
  // give the same FUNCALL tree, with the function first and its argument after it.
  const struct {
    built_term_t term;
    const char *expected;
  } cases[] = {
      {r.expr(1.5), "[1,1.5,5]"},
      {r.expr(int64_t{-7}), "[1,-7,5]"},
      {r.expr("s"), "[1,\"s\",5]"},
      {r.expr(test_support::parse_json("{\"a\":[1]}")), "[1,{\"a\":[1]},5]"},
      {r.boolean(false), "[1,false,5]"},
      {r.null(), "[1,null,5]"},
      {r.array(), "[2,5]"},
      {r.var(0), "[10,[[1,-1,5]],5]"},
      {r.fun(r.null()), "[69,[[2,5],[1,null,5]],5]"},
      {r.fun(3, r.var(3)), "[69,[[2,[[1,-4,5]],5],[10,[[1,-4,5]],5]],5]"},
      {r.fun(0, 1, r.var(1)), "[69,[[2,[[1,-1,5],[1,-2,5]],5],[10,[[1,-2,5]],5]],5]"},
      {r.var(0).get_field("a").default_(r.null()), "[92,[[31,[[10,[[1,-1,5]],5],[1,\"a\",5]],5],[1,null,5]],5]"},
      {r.fun(0, r.var(0)).call(2), "[64,[[69,[[2,[[1,-1,5]],5],[10,[[1,-1,5]],5]],5],[1,2,5]],5]"},
      {r.expr(2).do_(0, r.var(0)), "[64,[[69,[[2,[[1,-1,5]],5],[10,[[1,-1,5]],5]],5],[1,2,5]],5]"},
      {r.boolean(true).not_(), "[23,[[1,true,5]],5]"},
      {r.expr(1).eq(2).gt(r.expr(3)), "[21,[[17,[[1,1,5],[1,2,5]],5],[1,3,5]],5]"},
      // A raw term is copied with its own back-trace ids.
      {r.expr(1).merge(client.root()), "[35,[[1,1,5],[15,[[1,\"t\",1]],0]],5]"},
      {r.expr(1).pluck("a", "b"), "[33,[[1,1,5],[1,\"a\",5],[1,\"b\",5]],5]"},
      {r.expr(1).slice(0, 2, r.optarg("right_bound", r.expr("closed"))),
       "[30,[[1,1,5],[1,0,5],[1,2,5]],{\"right_bound\":[1,\"closed\",5]},5]"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.expected, text(c.term));
  }
  // For these only the type and the first argument are checked: the term a method is called on
  // must become argument 0.
  const struct {
    built_term_t term;
    Term::TermType type;
  } operations[] = {
      {r.array().has_fields("a"), Term::HAS_FIELDS}, {r.array().filter(1), Term::FILTER},
      {r.array().concat_map(1), Term::CONCAT_MAP},   {r.array().count(), Term::COUNT},
      {r.array().contains(1), Term::CONTAINS},       {r.array().replace(1), Term::REPLACE},
  };
  for (const auto &o : operations) {
    EXPECT_EQ(o.type, o.term.root_term().type());
    EXPECT_EQ(Term::MAKE_ARRAY, o.term.root_term().arg(0).type());
  }
}

TEST(TermBuilder, AnOptionalArgumentSetTwiceKeepsTheLaterValue) {
  term_builder_t r(ql::backtrace_id_t(0));
  // Optional arguments may stand among the positional ones. They go into the options by name, so
  // only "k" is left as an argument.
  built_term_t term(&r, Term::GET_ALL, r.expr("k"), r.optarg("index", r.expr("a")), r.optarg("index", r.expr("b")));
  EXPECT_EQ("[78,[[1,\"k\",0]],{\"index\":[1,\"b\",0]},0]", text(term));
  // Shared nodes appear wherever they are used.
  built_term_t shared = r.expr(1);
  // One node used as both arguments is written out twice.
  EXPECT_EQ("[2,[[1,1,0],[1,1,0]],0]", text(built_term_t(&r, Term::MAKE_ARRAY, shared, shared)));
}

TEST(TermBuilder, CopiesOfClientTerms) {
  // r.table("t").filter(function(x) { return x("a").eq(r.row) }, {default: true})
  test_support::walked_term_t client(
      "[39,[[15,[\"t\"]],[69,[[2,[7]],[17,[[31,[[10,[7]],\"a\"]],[13]]]]]],{\"default\":true}]");
  // Id 99 does not occur in the client term, so it shows which nodes the builder made itself.
  term_builder_t r(ql::backtrace_id_t(99));
  const built_term_t copy = r.new_ref(client.root());
  // The text includes the back-trace ids, so this compares them along with the tree.
  EXPECT_EQ(client.text(), text(copy));
  EXPECT_EQ(0u, copy.root_term().bt().get());
  EXPECT_EQ(client.root().arg(1).bt().get(), copy.root_term().arg(1).bt().get());
  // The function's variable keeps its id; the copy is a tree of its own.
  EXPECT_EQ("7", test_support::to_json(copy.root_term().arg(1).arg(0).arg(0).datum()));
  // The copy's inner nodes are generated terms too, not references into the client's JSON.
  EXPECT_TRUE(std::holds_alternative<counted_t<ql::generated_term_t>>(copy.root_term().arg(1).source()));

  built_term_t tail(&r, Term::MAKE_ARRAY);
  // Copying starts at argument 1, which skips the table and leaves the function alone.
  r.copy_args(&tail, client.root(), 1);
  EXPECT_EQ(1u, tail.root_term().num_args());
  EXPECT_EQ(Term::FUNC, tail.root_term().arg(0).type());
  built_term_t none(&r, Term::MAKE_ARRAY);
  // A start equal to the number of arguments is allowed and copies nothing.
  r.copy_args(&none, client.root(), client.root().num_args());
  EXPECT_EQ("[2,99]", text(none));
  r.copy_optargs(&none, client.root());
  // The copied option keeps id 12 under a root with id 99: numbered from 0 in the order written,
  // the value of default is the client's thirteenth term.
  EXPECT_EQ("[2,{\"default\":[1,true,12]},99]", text(none));

  // A copy of a built term copies its nodes too.
  const built_term_t again = r.new_ref(none.root_term());
  EXPECT_EQ(text(none), text(again));
  // Unlike a term passed as an argument, which shares its node, new_ref makes a new one.
  EXPECT_NE(none.node().get(), again.node().get());
}

TEST(TermBuilder, ADatumIsNeverBuiltAsAnOperation) {
  // A DATUM operation breaks a guarantee of the program, while the infinite number below is an
  // ordinary query error that can be caught.
  EXPECT_TRUE(test_support::stops_with(
      [] {
        term_builder_t r(ql::backtrace_id_t(0));
        built_term_t(&r, Term::DATUM, 1);
      },
      "Guarantee failed: [type != Term::DATUM]"));
  term_builder_t r(ql::backtrace_id_t(0));
  test_support::expect_query_error([&] { r.expr(1.0 / 0.0); }, ql::base_exc_t::QUERY_LOGIC,
                                   "Non-finite number: inf");
}

TEST(TermBuilder, DeepTermsAreCopiedAndReleasedOnFreshStacks) {
  std::string deep;
  // Each level adds one array around the next, with the number 1 innermost. Plain recursion would
  // need a stack frame or more for each of the 100000 levels.
  const size_t depth = 100000;
  for (size_t i = 0; i < depth; ++i) {
    deep += "[2,[";
  }
  deep += "1";
  for (size_t i = 0; i < depth; ++i) {
    deep += "]]";
  }
  // Parsing, copying, writing and releasing all take place inside the pool, not on the test's own
  // stack.
  run_in_thread_pool(
      [&] {
        test_support::walked_term_t client(deep);
        term_builder_t r(ql::backtrace_id_t(0));
        {
          // The inner block releases the copy while the client term and the builder are still
          // alive, so the deep release is also part of what runs in the pool.
          const built_term_t copy = r.new_ref(client.root());
          EXPECT_EQ(client.text(), text(copy));
        }
      },
      1);
}

}  // namespace minidriver_test
}  // namespace
