// The walk over client term trees: the walked form with its back-trace ids, the shape errors and the term that
// each names, NOW, ASC and DESC, the rule on nested writes, the frames registered, and trees nested far deeper
// than a coroutine stack holds.

#include "query/term_walker.hpp"

#include <gtest/gtest.h>

#include <string>

#include "datum/error.hpp"
#include "query/datum_test_util.hpp"
#include "query/ql2.pb.h"
#include "query/term_test_util.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace term_walker_test {

using ql::backtrace_id_t;
using test_support::walked_term_t;

// Parses term trees from JSON text and walks them through walked_term_t, whose constructor runs
// the walk and therefore throws its errors. The walk rewrites the tree in place: bare values
// become terms, and a back-trace id goes at the end of a term. The frames kept beside the tree
// turn such an id back into a path. The tests compare the rewritten text, look up paths, match
// errors with the id they name, and finish with a tree 100000 levels deep.
TEST(TermWalker, WalkedForms) {
  const struct {
    const char *query;
    const char *walked;
  } cases[] = {
      {"5", "[1,5,0]"},
      {"\"s\"", "[1,\"s\",0]"},
      {"null", "[1,null,0]"},
      {"{\"a\":1}", "[3,{\"a\":[1,1,1]},0]"},
      {"[1,7]", "[1,7,0]"},
      // A DATUM's value is never walked as terms, whatever it holds.
      {"[1,[1,[1,2]]]", "[1,[1,[1,2]],0]"},
      {"[1,{\"a\":[1,2]}]", "[1,{\"a\":[1,2]},0]"},
      {"[2,[[1,2]]]", "[2,[[1,2,1]],0]"},
      {"[2,[[2,[1,2]]]]", "[2,[[2,[[1,1,2],[1,2,3]],1]],0]"},
      {"[15]", "[15,0]"},
      {"[15,[],{}]", "[15,[],{},0]"},
      {"[17,[1,2],{\"x\":3}]", "[17,[[1,1,1],[1,2,2]],{\"x\":[1,3,3]},0]"},
      {"[17,{\"x\":3}]", "[17,{\"x\":[1,3,1]},0]"},
      {"[103,[],{}]", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.query);
    walked_term_t term(c.query);
    if (c.walked != nullptr) {
      EXPECT_EQ(c.walked, term.text());
    }
  }
}

TEST(TermWalker, WithoutFramesEveryIdIsZero) {
  walked_term_t term("[2,[1,{\"a\":2}]]", false);
  EXPECT_EQ("[2,[[1,1,0],[3,{\"a\":[1,2,0]},0]],0]", term.text());
  // The walk was given no frames to fill, so the object still holds only the root frame it starts
  // with.
  EXPECT_EQ(1u, term.frames.size());
}

// A long run of bare scalars costs no wrapping: the walk leaves the elements alone and puts one
// extra number, the id where the run begins, before the term's own id. In the nested case the
// inner term is 1, so its run begins at 2 and the term ends in 2,1.
TEST(TermWalker, LongArraysOfBareLiteralsStayAsSent) {
  auto values = [](size_t count, const std::string &value) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += (i == 0 ? "" : ",") + value;
    return text;
  };
  const size_t n = ql::literal_args_min_size;
  const struct {
    std::string query;
    bool with_frames;
    // Empty means that the exact text is not compared, only that the elements were wrapped.
    std::string walked;
  } cases[] = {
      // The run's first id follows the term's own.
      {"[2,[" + values(n, "\"s\"") + "]]", true, "[2,[" + values(n, "\"s\"") + "],1,0]"},
      {"[2,[[2,[" + values(n, "null") + "]]]]", true, "[2,[[2,[" + values(n, "null") + "],2,1]],0]"},
      // Too short, not all bare scalars or with optional arguments: wrapped one by one.
      {"[2,[" + values(n - 1, "\"v\"") + "]]", true, ""},
      {"[2,[" + values(n - 1, "\"v\"") + ",[1,\"v\"]]]", true, ""},
      {"[2,[" + values(n - 1, "\"v\"") + ",{}]]", true, ""},
      {"[2,[" + values(n, "\"v\"") + "],{}]", true, ""},
      // Without frames every id is 0.
      {"[2,[" + values(n, "7") + "]]", false, "[2,[" + values(n, "7") + "],0,0]"},
  };
  for (const auto &c : cases) {
    // The queries hold a whole run of literals, so the trace shows just their start.
    SCOPED_TRACE(c.query.substr(0, 40));
    walked_term_t term(c.query, c.with_frames);
    if (!c.walked.empty()) {
      EXPECT_EQ(c.walked, term.text());
    } else {
      // Wrapped neighbours read like [1,"v",1],[1,"v",2], so two values with only a comma between
      // them can appear only when they were left bare.
      EXPECT_EQ(std::string::npos, term.text().find("\"v\",\"v\"")) << "elements left bare";
    }
  }
}

TEST(TermWalker, FramesNameEachArgumentsPosition) {
  walked_term_t term("[17,[1,[2,[5,6]]],{\"x\":3}]");
  // Depth first: the root, its arguments 0 and 1, the two arguments of argument 1, then the optional argument.
  ASSERT_EQ(6u, term.frames.size());
  const struct {
    uint32_t id;
    const char *backtrace;
  } cases[] = {{0, "[]"}, {1, "[0]"}, {2, "[1]"}, {3, "[1,0]"}, {4, "[1,1]"}, {5, "[\"x\"]"}};
  for (const auto &c : cases) {
    EXPECT_EQ(c.backtrace, test_support::to_json(term.frames.backtrace_datum(backtrace_id_t(c.id), 0))) << c.id;
  }
  // The ids in the tree match the table above: the 6 carries id 4, whose path is [1,1]. Two
  // literals are too few for a bare run, so both are wrapped.
  EXPECT_EQ("[17,[[1,1,1],[2,[[1,5,3],[1,6,4]],2]],{\"x\":[1,3,5]},0]", term.text());
}

TEST(TermWalker, ShapeAndRuleErrorsNameTheTerm) {
  const struct {
    const char *query;
    const char *message;
    // The id of the term at fault, which is often not the root. In
    // [38,[[15],[69,[[2,[]],[24,[[56]]]]]]] the ids run 0 for 38, 1 for 15, 2 for 69, 3 for the
    // empty array, 4 for 24 and 5 for 56. The rule thus looks through the terms in between and
    // names the nested one it rejects.
    uint32_t bt;
  } cases[] = {
      {"[]", "Expected between 1 and 3 elements in a raw term, but found 0.", 0},
      {"[2,[],{},5]", "Expected between 1 and 3 elements in a raw term, but found 4.", 0},
      {"[2,[[]]]", "Expected between 1 and 3 elements in a raw term, but found 0.", 1},
      {"[\"1\"]", "Expected a TermType as a NUMBER but found STRING.", 0},
      {"[[1]]", "Expected a TermType as a NUMBER but found ARRAY.", 0},
      {"[true]", "Expected a TermType as a NUMBER but found BOOL.", 0},
      {"[null]", "Expected a TermType as a NUMBER but found NULL.", 0},
      {"[{}]", "Expected a TermType as a NUMBER but found OBJECT.", 0},
      {"[999]", "Unrecognized TermType: 999.", 0},
      {"[4]", "Unrecognized TermType: 4.", 0},
      {"[0]", "Unrecognized TermType: 0.", 0},
      {"[178]", "Unrecognized TermType: 178.", 0},
      {"[1.5]", "Unrecognized TermType: 1.5.", 0},
      {"[1.0,5]", "Unrecognized TermType: 1.0.", 0},
      {"[4294967297]", "Unrecognized TermType: 4294967297.", 0},
      {"[73]", "ASC may only be used as an argument to ORDER_BY or UNION.", 0},
      {"[2,[[74]]]", "DESC may only be used as an argument to ORDER_BY or UNION.", 1},
      {"[41,[[2,[[73]]]]]", "ASC may only be used as an argument to ORDER_BY or UNION.", 2},
      {"[103,[1]]", "NOW does not accept any args.", 0},
      {"[103,{\"a\":1}]", "NOW does not accept any optargs.", 0},
      {"[103,[],{\"a\":1}]", "NOW does not accept any optargs.", 0},
      {"[15,{},{}]", "Second and third element in a term are both optional arguments.", 0},
      {"[15,[],7]", "Third element in a Term is not optional arguments.", 0},
      {"[15,[],[]]", "Third element in a Term is not optional arguments.", 0},
      {"[15,7]", "Second element in a Term is neither arguments nor optional arguments.", 0},
      {"[2,[[15,\"x\"]]]", "Second element in a Term is neither arguments nor optional arguments.", 1},
      {"[38,[[15],[56]]]", "Cannot nest writes or meta ops in stream operations.  Use FOR_EACH instead.", 2},
      {"[38,[[15],[69,[[2,[]],[24,[[56]]]]]]]",
       "Cannot nest writes or meta ops in stream operations.  Use FOR_EACH instead.", 5},
      {"[38,[[15]],{\"x\":[57]}]", "Cannot nest writes or meta ops in stream operations.  Use FOR_EACH instead.",
       2},
      {"[39,[[15],[65,[true,[60],1]]]]",
       "Cannot nest writes or meta ops in stream operations.  Use FOR_EACH instead.", 4},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.query);
    try {
      // Constructing the object does the walk, so the failure line below is reached only if a bad
      // tree was accepted.
      walked_term_t term(c.query);
      ADD_FAILURE() << "walked as " << term.text();
    } catch (const ql::exc_t &e) {
      EXPECT_EQ(ql::base_exc_t::QUERY_LOGIC, e.get_type());
      EXPECT_EQ(c.message, std::string(e.what()));
      EXPECT_EQ(c.bt, e.backtrace().get());
    }
  }
}

// These are the near neighbours of the rejected trees. A 56 may be the first argument of 38 though
// not the second, and 68 accepts it inside a 69 where 38 does not. An ordering may sit in an
// optional argument of 41. Under 44 it may also sit inside an array, which 41 refuses.
TEST(TermWalker, AcceptedPlacesOfWritesAndOrderings) {
  for (const char *query : {
           "[56,[[15],{}]]",
           "[38,[[56,[[15],{}]],[69,[[2,[]],1]]]]",
           "[68,[[15],[69,[[2,[1]],[56,[[15],{}]]]]]]",
           "[65,[true,[56,[[15],{}]],[60,[\"t\"]]]]",
           "[64,[[69,[[2,[1]],[56,[[15],{}]]]],1]]",
           "[41,[[15],[73,[\"a\"]]]]",
           "[41,[[15]],{\"index\":[74,[\"a\"]]}]",
           "[44,[[74]]]",
           "[44,[[2,[[73,[\"a\"]]]]]]",
       }) {
    SCOPED_TRACE(query);
    EXPECT_NO_THROW(walked_term_t term(query));
  }
}

// Both spellings, with and without empty arguments, are replaced by DATUM terms holding the time.
// Equal text for the two values shows that one time serves the whole walk, so a query cannot see
// its clock move between two uses.
TEST(TermWalker, EveryNowOfAWalkGetsTheSameTime) {
  walked_term_t term("[2,[[103],[103,[],{}]]]");
  const rapidjson::Value &args = term.buffer.second[1];
  ASSERT_EQ(2u, args.Size());
  for (const rapidjson::Value &now : args.GetArray()) {
    // Three elements are the DATUM type, the time and the id; the empty arguments and optargs of
    // the second spelling are gone.
    ASSERT_EQ(3u, now.Size());
    EXPECT_EQ(1, now[0].GetInt());
  }
  EXPECT_EQ(test_support::json_text(args[0][1]), test_support::json_text(args[1][1]));
  // An argument inside a walked tree is a complete term, so a view can be made on it directly.
  const ql::datum_t time = ql::raw_term_t(&args[0]).datum();
  EXPECT_TRUE(time.is_ptype("TIME"));
  EXPECT_EQ("\"+00:00\"", test_support::to_json(time.get_field("timezone")));
}

// [2,[[2,[ ... [2,[1]] ... ]]]] with `depth` MAKE_ARRAY terms.
std::string deep_term(size_t depth) {
  // With depth 2 the text is [2,[[2,[1]]]].
  std::string text;
  for (size_t i = 0; i < depth; ++i) {
    text += "[2,[";
  }
  text += "1";
  for (size_t i = 0; i < depth; ++i) {
    text += "]]";
  }
  return text;
}

TEST(TermWalker, DeepTreesAreWalkedOnFreshStacks) {
  const size_t depth = 100000;
  // The walk can continue on fresh stacks only when it starts inside a coroutine, which the pool
  // provides.
  run_in_thread_pool(
      [&] {
        walked_term_t term(deep_term(depth));
        ql::raw_term_t t = term.root();
        size_t levels = 0;
        // Ends at the innermost literal, which the walk has turned into a DATUM term, so t is that
        // literal afterwards.
        while (t.type() == Term::MAKE_ARRAY) {
          ++levels;
          t = t.arg(0);
        }
        EXPECT_EQ(depth, levels);
        // One frame for each array and one for the literal at the bottom.
        EXPECT_EQ(depth + 1, term.frames.size());
        EXPECT_EQ("1", test_support::to_json(t.datum()));
        // The literal's path has one position for each array around it; the root adds none.
        EXPECT_EQ(depth, term.frames.backtrace_datum(t.bt(), 0).arr_size());
      },
      1);
}

}  // namespace term_walker_test
}  // namespace
