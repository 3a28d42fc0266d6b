// Term storage of client queries: the top-level shape and its CLIENT_ERROR messages, the static flags, the walk of
// the term and of the global optional arguments with the default database, and the views of stored terms.

#include "query/term_storage.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "query/datum_test_util.hpp"
#include "query/ql2.pb.h"
#include "query/response.hpp"
#include "query/term_test_util.hpp"
#include "query/term_walker.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace term_storage_test {

using test_support::json_text;
using test_support::make_query;
using test_support::to_json;

// Sends client queries as JSON text through make_query, which parses them in a buffer and moves
// buffer and document into the term storage, then checks each stage in the order a query meets it.
// Construction judges the top-level shape, and static flags can be read straight afterwards.
// preprocess then walks the term and the global optargs, after which the root term, the back-trace
// frames and the optargs are read. The raw_term_t tests use trees that are already walked, and the
// last test repeats the whole path on a very deep query inside a thread pool.
TEST(JsonTermStorage, TopLevelShapeErrors) {
  const struct {
    const char *query;
    const char *message;
  } cases[] = {
      {"{}", "Expected a query to be an array, but found OBJECT."},
      {"\"q\"", "Expected a query to be an array, but found STRING."},
      {"1", "Expected a query to be an array, but found NUMBER."},
      {"null", "Expected a query to be an array, but found NULL."},
      {"[]", "Expected 1 to 3 elements in the top-level query, but found 0."},
      {"[1,2,3,4]", "Expected 1 to 3 elements in the top-level query, but found 4."},
      {"[\"1\"]", "Expected a query type as a number, but found STRING."},
      {"[[1]]", "Expected a query type as a number, but found ARRAY."},
      {"[false,1]", "Expected a query type as a number, but found BOOL."},
      {"[6]", "Unrecognized QueryType: 6."},
      {"[0,1]", "Unrecognized QueryType: 0."},
      {"[-1]", "Unrecognized QueryType: -1."},
      {"[1.5,1]", "Unrecognized QueryType: 1.5."},
      // Only numbers sent as integers are query types.
      {"[1.0,1]", "Unrecognized QueryType: 1.0."},
      {"[4294967297,1]", "Unrecognized QueryType: 4294967297."},
      {"[1,[15],[]]", "Expected global optargs as an object, but found ARRAY."},
      {"[1,[15],null]", "Expected global optargs as an object, but found NULL."},
      {"[1,[15],\"db\"]", "Expected global optargs as an object, but found STRING."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.query);
    // The shape is judged while the storage is being built, so make_query itself must throw. The
    // error is a bt_exc_t that carries its own response type and backtrace, unlike the exc_t of
    // the later walk, which holds a frame id.
    try {
      make_query(c.query);
      ADD_FAILURE() << "accepted";
    } catch (const ql::bt_exc_t &e) {
      EXPECT_EQ(Response::CLIENT_ERROR, e.response_type());
      EXPECT_EQ(Response::QUERY_LOGIC, e.error_type());
      EXPECT_EQ(c.message, std::string(e.what()));
      EXPECT_EQ("[]", to_json(e.backtrace()));
    }
  }
}

// The term is not looked at here, since preprocess is never called. CONTINUE, STOP and the like
// need no second element, yet [5,1,{}] shows that a full three-element query is accepted for them
// too.
TEST(JsonTermStorage, ValidShapesAndTheirQueryTypes) {
  const struct {
    const char *query;
    Query::QueryType type;
  } cases[] = {
      {"[2]", Query::CONTINUE},     {"[1,[15]]", Query::START},  {"[1,[15],{}]", Query::START},   {"[3]", Query::STOP},
      {"[4]", Query::NOREPLY_WAIT}, {"[5]", Query::SERVER_INFO}, {"[5,1,{}]", Query::SERVER_INFO}};
  for (const auto &c : cases) {
    EXPECT_EQ(c.type, make_query(c.query)->query_type()) << c.query;
  }
}

// The flag is read from the JSON as sent, with no walk before it. A bare bool or a two-element
// [1,bool] counts. Everything else gives the default, including the number 1, the string "true",
// and [1,true,0], whose third element makes it the walked form.
TEST(JsonTermStorage, StaticFlags) {
  const struct {
    const char *optargs;
    bool expected_with_default_false;
  } cases[] = {
      {"{\"noreply\":true}", true},      {"{\"noreply\":[1,true]}", true},  {"{\"noreply\":false}", false},
      {"{\"noreply\":1}", false},        {"{\"noreply\":\"true\"}", false}, {"{\"noreply\":[1,true,0]}", false},
      {"{\"noreply\":[2,true]}", false}, {"{\"profile\":true}", false},     {"{}", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.optargs);
    auto query = make_query(std::string("[1,1,") + c.optargs + "]");
    EXPECT_EQ(c.expected_with_default_false, query->static_optarg_as_bool("noreply", false));
  }
  // With false as the default, a sent false and an unusable value look alike, so these lines use
  // true to separate them. The 7 and the absent optargs give the default, while [1,false] is read
  // and overrides it.
  EXPECT_TRUE(make_query("[1,1,{\"noreply\":7}]")->static_optarg_as_bool("noreply", true));
  EXPECT_TRUE(make_query("[1,1]")->static_optarg_as_bool("noreply", true));
  EXPECT_FALSE(make_query("[1,1,{\"noreply\":[1,false]}]")->static_optarg_as_bool("noreply", true));
}

// Ids are handed out depth first: the root is 0, the DATUM argument 1, the object 2 and the 5
// inside it 3. The bare object has turned into a MAKE_OBJ term whose keys are optional arguments,
// which is why the 5 is fetched with optarg.
TEST(JsonTermStorage, PreprocessWalksTheTermWithFrames) {
  auto query = make_query("[1,[2,[[1,[1,2]],{\"a\":5}]]]");
  query->preprocess();
  const ql::raw_term_t root = query->root_term();
  EXPECT_EQ(Term::MAKE_ARRAY, root.type());
  EXPECT_EQ(0u, root.bt().get());
  ASSERT_EQ(2u, root.num_args());
  EXPECT_EQ("[1,2]", to_json(root.arg(0).datum()));
  EXPECT_EQ(Term::MAKE_OBJ, root.arg(1).type());
  EXPECT_EQ("[1]", to_json(query->backtrace_frames()->backtrace_datum(root.arg(1).bt(), 0)));
  const ql::raw_term_t five = *root.arg(1).optarg("a");
  EXPECT_EQ("[1,\"a\"]", to_json(query->backtrace_frames()->backtrace_datum(five.bt(), 0)));
  // The second parameter drops that many positions from the inner end of the path. Dropping 1 from
  // [1,"a"] leaves [1], and dropping 5 from a path of two leaves the empty path instead of
  // failing.
  EXPECT_EQ("[1]", to_json(query->backtrace_frames()->backtrace_datum(five.bt(), 1)));
  EXPECT_EQ("[]", to_json(query->backtrace_frames()->backtrace_datum(five.bt(), 5)));
}

TEST(JsonTermStorage, MisusesAreInternalErrors) {
  const struct {
    const char *query;
    const char *condition;
  } cases[] = {{"[1]", "[query_json.Size() >= 2]"}};
  for (const auto &c : cases) {
    // A START query without a term passes the shape check, so its absence shows only when the term
    // is needed. Both steps run on the same query: root_term must still fail cleanly after
    // preprocess has thrown.
    auto query = make_query(c.query);
    for (int step = 0; step < 2; ++step) {
      try {
        // Both branches of the conditional must have the same type, and preprocess returns void,
        // hence the cast on root_term.
        step == 0 ? query->preprocess() : (void)query->root_term();
        ADD_FAILURE() << "no error";
      } catch (const ql::exc_t &e) {
        EXPECT_EQ(ql::base_exc_t::INTERNAL, e.get_type());
        EXPECT_NE(std::string::npos, std::string(e.what()).find(c.condition)) << e.what();
      }
    }
  }
  // A term storage of another kind does not answer for a client query.
  auto wire = test_support::parse_in_buffer("[1,5,0]");
  // The text already has the walked form, with the id 0 at its end, because this storage offers no
  // preprocess to add one.
  ql::wire_term_storage_t storage(std::move(wire.first), std::move(wire.second));
  const struct {
    const char *operation;
    std::function<void()> call;
  } operations[] = {
      {"query_type", [&] { storage.query_type(); }},
      {"static_optarg_as_bool", [&] { storage.static_optarg_as_bool("noreply", false); }},
      {"preprocess", [&] { storage.preprocess(); }},
      {"global_optargs", [&] { storage.global_optargs(); }},
  };
  for (const auto &op : operations) {
    try {
      op.call();
      ADD_FAILURE() << op.operation << ": no error";
    } catch (const ql::exc_t &e) {
      EXPECT_EQ(ql::base_exc_t::INTERNAL, e.get_type());
      // A find result of 0 means that the message starts with this text. What follows the
      // backquote is the source position, which is left out of the comparison.
      EXPECT_EQ(0u, std::string(e.what()).find(std::string("SANITY CHECK FAILED: [false] ") + op.operation +
                                               "() is unimplemented for this term_storage_t type at `"))
          << e.what();
    }
  }
}

// The global optional arguments handed out, as name -> walked term text.
std::vector<std::pair<std::string, std::string>> global_optargs_of(const std::string &text) {
  auto query = make_query(text);
  query->preprocess();
  std::vector<std::pair<std::string, std::string>> out;
  query->each_global_optarg([&](const std::string &name, const ql::raw_term_t &term) {
    // The source is a variant, and std::get throws if the term does not come from a JSON value.
    // The text is copied out here because the JSON dies with the query when this function returns.
    const ql::raw_arg_t source = term.source();
    out.emplace_back(name, json_text(*std::get<const rapidjson::Value *>(source)));
  });
  return out;
}

// The two ways of reading differ. each_global_optarg gives just what the client sent, so [1,1]
// yields an empty list, while global_optargs() also contains a "db" entry for the same query.
TEST(JsonTermStorage, GlobalOptargsAndTheDefaultDatabase) {
  typedef std::vector<std::pair<std::string, std::string>> list_t;
  EXPECT_EQ(list_t{}, global_optargs_of("[1,1]"));
  EXPECT_EQ((list_t{{"profile", "[1,true,0]"}}), global_optargs_of("[1,1,{\"profile\":true}]"));
  // Every term of a global optional argument has id 0.
  EXPECT_EQ((list_t{{"db", "[14,[[1,\"mine\",0]],0]"}, {"noreply", "[1,false,0]"}}),
            global_optargs_of("[1,1,{\"db\":[14,[\"mine\"]],\"noreply\":false}]"));
  // A query that names no database gets one among its options all the same.
  for (const char *text : {"[1,1]", "[1,1,{\"profile\":true}]"}) {
    auto query = make_query(text);
    query->preprocess();
    EXPECT_TRUE(query->global_optargs().contains("db")) << text;
  }
  // The walk's errors reach the caller.
  test_support::expect_query_error([] { global_optargs_of("[1,1,{\"x\":[999]}]"); }, ql::base_exc_t::QUERY_LOGIC,
                                   "Unrecognized TermType: 999.");
}

TEST(RawTerm, ViewsOfStoredTerms) {
  test_support::walked_term_t walked("[17,[1,[2,[]]],{\"b\":2,\"a\":3}]");
  const ql::raw_term_t term = walked.root();
  EXPECT_EQ(Term::EQ, term.type());
  EXPECT_EQ(2u, term.num_args());
  EXPECT_EQ(2u, term.num_optargs());
  EXPECT_EQ(Term::DATUM, term.arg(0).type());
  EXPECT_EQ(0u, term.arg(1).num_args());
  EXPECT_FALSE(term.optarg("c"));
  EXPECT_EQ("3", to_json(term.optarg("a")->datum()));
  // Asking a term that is not a DATUM for its datum gives an empty datum, not an error, so callers
  // have to test has().
  EXPECT_FALSE(term.datum().has());
  std::vector<std::string> names;
  term.each_optarg([&](const ql::raw_term_t &, const std::string &name) { names.push_back(name); });
  // Optional arguments are visited in the order sent, b before a, and are not sorted by name.
  EXPECT_EQ((std::vector<std::string>{"b", "a"}), names);

  // The datum is read under the query's limits.
  test_support::walked_term_t array("[1,[1,2,3]]");
  EXPECT_EQ("[1,2,3]", to_json(array.root().datum()));
  // The same three-element array that was read above now fails, because the second limit allows
  // arrays of 2 elements.
  test_support::expect_query_error([&] { array.root().datum(ql::configured_limits_t(100, 2), quql_version_t::LATEST); },
                                   ql::base_exc_t::RESOURCE_LIMIT, "Array over size limit `2`.");

  // A DATUM with optional arguments gets through the walk but is not a term.
  test_support::walked_term_t bad("[1,5,{}]");
  // The walk appends the id, so [1,5,{}] becomes [1,5,{},0], four items where a DATUM has three.
  // The constructor of walked_term_t has already succeeded by then, and the error comes from
  // root().
  test_support::expect_query_error([&] { bad.root(); }, ql::base_exc_t::QUERY_LOGIC,
                                   "Expected 3 items in array, but found 4.");
}

// An argument's type read in place is the type of the argument's term: for terms of the document, for the DATUM
// terms that bare literal arguments stand for, and for r.args.
TEST(RawTerm, ArgumentTypesReadInPlace) {
  std::string literals;
  // Builds the shortest run that the walk leaves unwrapped. With one literal fewer, each would
  // become a DATUM term of its own and the bare case would go untested.
  for (size_t i = 0; i < ql::literal_args_min_size; ++i) literals += (i == 0 ? "" : ",") + std::to_string(i);
  const struct {
    const char *name;
    std::string term;
  } cases[] = {
      {"terms", "[17,[1,[2,[]],{\"a\":1},[10,[1]]]]"},
      {"bare literals", "[2,[" + literals + "]]"},
      {"r.args", "[2,[[154,[[2,[1,2]]]],3]]"},
  };
  for (const auto &c : cases) {
    test_support::walked_term_t walked(c.term);
    const ql::raw_term_t term = walked.root();
    // Without this check a term that lost its arguments would pass, as the loop below would
    // compare nothing.
    ASSERT_NE(0u, term.num_args()) << c.name;
    for (size_t i = 0; i < term.num_args(); ++i) EXPECT_EQ(term.arg(i).type(), term.arg_type(i)) << c.name << " " << i;
  }
}

// A query whose term is `depth` objects deep, {"a":{"a":...{"a":inner}}}, with a global optional argument as deep.
std::string deep_query(size_t depth, const std::string &inner) {
  std::string term;
  for (size_t i = 0; i < depth; ++i) {
    term += "{\"a\":";
  }
  term += inner;
  for (size_t i = 0; i < depth; ++i) {
    term += "}";
  }
  // With depth 2 and inner 1 this gives [1,{"a":{"a":1}},{"x":{"a":{"a":1}}}], so the walk has to
  // cope with the depth in both places.
  return "[1," + term + ",{\"x\":" + term + "}]";
}

TEST(JsonTermStorage, QueriesNestedFarDeeperThanAStack) {
  const size_t depth = 100000;
  // The pool supplies the coroutine that the deep walk needs: work can move on to fresh stacks
  // only from inside one.
  run_in_thread_pool(
      [&] {
        auto query = make_query(deep_query(depth, "1"));
        query->preprocess();
        ql::raw_term_t term = query->root_term();
        // Goes down in a loop, not by recursion, so that the test itself uses no stack per level.
        for (size_t i = 0; i < depth; ++i) {
          ASSERT_EQ(Term::MAKE_OBJ, term.type());
          term = *term.optarg("a");
        }
        EXPECT_EQ("1", to_json(term.datum()));
        size_t optargs = 0;
        query->each_global_optarg([&](const std::string &, const ql::raw_term_t &) { ++optargs; });
        EXPECT_EQ(1u, optargs);

        // A bad term at the bottom is reported with its whole path.
        auto bad = make_query(deep_query(depth, "[999]"));
        try {
          bad->preprocess();
          ADD_FAILURE() << "no error";
        } catch (const ql::exc_t &e) {
          EXPECT_STREQ("Unrecognized TermType: 999.", e.what());
          // Each object level adds one "a" to the path, so the backtrace has exactly depth entries
          // and nothing has been cut off.
          EXPECT_EQ(depth, bad->backtrace_frames()->datum_backtrace(e).arr_size());
        }
      },
      1);
}

}  // namespace term_storage_test
}  // namespace
