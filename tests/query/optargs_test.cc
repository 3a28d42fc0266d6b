// Tests of the global optional arguments: the one list of accepted names, the refusal of unaccepted and repeated
// options, options evaluated only when and as often as they are asked for, a client query's options compiled from
// its terms, and their wire form read back in every cluster version.
#include "query/optargs.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/archive/test_streams.hpp"
#include "core/concurrency/cond_var.hpp"
#include "query/datum_test_util.hpp"
#include "query/env.hpp"
#include "query/eval_test_util.hpp"
#include "query/func_test_util.hpp"
#include "query/js_func.hpp"
#include "query/term_test_util.hpp"

namespace {
namespace optargs_test {

using test_support::failing;
using test_support::returning;

const std::vector<std::string> accepted = {"_EVAL_FLAGS_",
                                           "_NO_RECURSE_",
                                           "_SHORTCUT_",
                                           "array_limit",
                                           "attempts",
                                           "auth",
                                           "base",
                                           "binary_format",
                                           "changefeed_queue_size",
                                           "conflict",
                                           "data",
                                           "db",
                                           "default",
                                           "default_timezone",
                                           "dry_run",
                                           "durability",
                                           "emergency_repair",
                                           "emit",
                                           "fill",
                                           "final_emit",
                                           "first_batch_scaledown_factor",
                                           "float",
                                           "geo",
                                           "geo_system",
                                           "group_format",
                                           "header",
                                           "identifier_format",
                                           "include_initial",
                                           "include_offsets",
                                           "include_states",
                                           "include_types",
                                           "index",
                                           "interleave",
                                           "left_bound",
                                           "max_batch_bytes",
                                           "max_batch_rows",
                                           "max_batch_seconds",
                                           "max_dist",
                                           "max_results",
                                           "method",
                                           "min_batch_rows",
                                           "multi",
                                           "non_atomic",
                                           "nonvoting_replica_tags",
                                           "noreply",
                                           "num_vertices",
                                           "ordered",
                                           "overwrite",
                                           "page",
                                           "page_limit",
                                           "params",
                                           "primary_key",
                                           "primary_replica_tag",
                                           "profile",
                                           "read_mode",
                                           "redirects",
                                           "replicas",
                                           "result_format",
                                           "return_changes",
                                           "return_vals",
                                           "right_bound",
                                           "shards",
                                           "squash",
                                           "time_format",
                                           "timeout",
                                           "unit",
                                           "use_outdated",
                                           "verify",
                                           "wait_for"};

// Names that differ from accepted ones by case, blanks, a letter or their underscores, and names of nothing.
const std::vector<std::string> refused = {"foo",           "",           "Profile",
                                          "profile ",      " db",        "dbs",
                                          "_eval_flags_",  "EVAL_FLAGS", "_SHORTCUT",
                                          "array-limit",   "arraylimit", "max_batch_row",
                                          "return_change", "read mode",  std::string("db\0", 3),
                                          "use_outdated_"};

TEST(GlobalOptargsTest, TheAcceptedNames) {
  EXPECT_EQ(69u, accepted.size());
  using names_t = std::set<std::string, std::less<>>;
  EXPECT_EQ(names_t(accepted.begin(), accepted.end()), global_optargs_t::acceptable_keys());
  for (const std::string &name : accepted) EXPECT_TRUE(global_optargs_t::optarg_is_valid(name)) << name;
  for (const std::string &name : refused) EXPECT_FALSE(global_optargs_t::optarg_is_valid(name)) << name;
}

TEST(GlobalOptargsTest, EveryAcceptedNameIsTakenOnce) {
  for (const std::string &name : accepted) {
    SCOPED_TRACE(name);
    global_optargs_t optargs;
    EXPECT_FALSE(optargs.contains(name));
    optargs.add(name, [] { return returning(ql::datum_t(1.0)); });
    EXPECT_TRUE(optargs.contains(name));
    // The same name again, whatever its value.
    int built = 0;
    test_support::expect_query_error(
        [&] {
          optargs.add(name, [&] {
            ++built;
            return returning(ql::datum_t(2.0));
          });
        },
        ql::base_exc_t::QUERY_LOGIC, "Duplicate global optional argument: `" + name + "`.");
    EXPECT_EQ(1, built);
  }
}

TEST(GlobalOptargsTest, UnacceptedNamesAreRefusedBeforeTheirTermIsLookedAt) {
  for (const std::string &name : refused) {
    SCOPED_TRACE(name);
    global_optargs_t optargs;
    int built = 0;
    try {
      optargs.add(name, [&]() -> counted_t<const ql::func_t> {
        ++built;
        ql::raise_exc(ql::base_exc_t::QUERY_LOGIC, "", __FILE__, __LINE__, "the term does not compile");
      });
      ADD_FAILURE() << "accepted";
    } catch (const ql::exc_t &e) {
      EXPECT_EQ(ql::base_exc_t::QUERY_LOGIC, e.get_type());
      EXPECT_EQ("Unrecognized global optional argument `" + std::string(name.c_str()) + "`.", e.what());
      // No position in the query.
      EXPECT_EQ(ql::backtrace_id_t::empty(), e.backtrace());
    }
    EXPECT_EQ(0, built);
    EXPECT_FALSE(optargs.contains(name));
  }

  // An accepted name whose term does not compile fails with the compile error and is not added.
  global_optargs_t optargs;
  test_support::expect_query_error(
      [&] {
        optargs.add("left_bound", []() -> counted_t<const ql::func_t> {
          ql::raise_exc(ql::base_exc_t::QUERY_LOGIC, "", __FILE__, __LINE__, "the term does not compile");
        });
      },
      ql::base_exc_t::QUERY_LOGIC, "the term does not compile");
  EXPECT_FALSE(optargs.contains("left_bound"));
}

TEST(GlobalOptargsTest, OptionsAreEvaluatedWhenAskedForEachTime) {
  cond_t never;
  ql::env_t env(&never, ql::return_empty_normal_batches_t::NO, quql_version_t::LATEST);
  int db_calls = 0;
  int failing_calls = 0;
  global_optargs_t optargs;
  optargs.add("db", [&] { return returning(ql::datum_t("test"), &db_calls); });
  // Never asked for: its failure never shows.
  optargs.add("durability", [&] { return failing("bad durability", &failing_calls); });

  EXPECT_EQ(nullptr, optargs.get_optarg(&env, "read_mode"));
  EXPECT_EQ(0, db_calls);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ("test", optargs.get_optarg(&env, "db")->as_str().to_std());
    EXPECT_EQ(i, db_calls);
  }
  EXPECT_EQ(0, failing_calls);

  // A copy shares the functions.
  const global_optargs_t copy = optargs;
  EXPECT_EQ("test", copy.get_optarg(&env, "db")->as_str().to_std());
  EXPECT_EQ(4, db_calls);

  // Asked for, the failing option fails where it is evaluated.
  test_support::expect_query_error([&] { optargs.get_optarg(&env, "durability"); }, ql::base_exc_t::QUERY_LOGIC,
                                   "bad durability");
  EXPECT_EQ(1, failing_calls);
}

// The options of a client query, as the query cache takes them from its storage after the walk.
global_optargs_t options_of(const std::string &query_text, std::unique_ptr<ql::json_term_storage_t> *keep) {
  *keep = test_support::make_query(query_text);
  (*keep)->preprocess();
  return (*keep)->global_optargs();
}

std::string value_of(const global_optargs_t &optargs, const std::string &name) {
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  return test_support::to_json(optargs.get_optarg(env.get(), name)->as_datum());
}

TEST(GlobalOptargsTest, ClientOptionsAreCompiledFromTheirTerms) {
  std::unique_ptr<ql::json_term_storage_t> query;
  // A value, a term, and a term that fails when it is evaluated, which it never is unless asked for.
  const global_optargs_t optargs =
      options_of("[1,1,{\"db\":\"mine\",\"array_limit\":[2,[1,[2,[2]]]],\"durability\":[12,[\"no\"]]}]", &query);
  EXPECT_EQ("\"mine\"", value_of(optargs, "db"));
  EXPECT_EQ("[1,[2]]", value_of(optargs, "array_limit"));
  EXPECT_FALSE(optargs.contains("read_mode"));
  test_support::expect_query_error([&] { value_of(optargs, "durability"); }, ql::base_exc_t::USER, "no");

  const struct {
    const char *query;
    const char *message;
  } refused[] = {
      {"[1,1,{\"db\":1,\"foo\":2}]", "Unrecognized global optional argument `foo`."},
      // The name is looked at before the term, which here names a variable no function binds.
      {"[1,1,{\"db\":1,\"foo\":[10,[1]]}]", "Unrecognized global optional argument `foo`."},
      {"[1,1,{\"db\":1,\"db\":2}]", "Duplicate global optional argument: `db`."},
  };
  for (const auto &c : refused) {
    SCOPED_TRACE(c.query);
    test_support::expect_query_error([&] { options_of(c.query, &query); }, ql::base_exc_t::QUERY_LOGIC, c.message);
  }
  // No variable is visible to an option's term.
  try {
    options_of("[1,1,{\"db\":1,\"left_bound\":[10,[1]]}]", &query);
    ADD_FAILURE() << "compiled";
  } catch (const ql::exc_t &e) {
    EXPECT_EQ(ql::base_exc_t::QUERY_LOGIC, e.get_type());
    EXPECT_EQ(std::string::npos, std::string(e.what()).find("Unrecognized")) << e.what();
  }
}

archive_result_t read_back(const std::string &bytes, global_optargs_t *out,
                           cluster_version_t version = cluster_version_t::CLUSTER) {
  archive_test::scripted_read_stream_t stream({bytes});
  return deserialize_global_optargs(version, &stream, out);
}

// A target that already holds an option, to show what a read leaves of it.
global_optargs_t holding_page() {
  global_optargs_t optargs;
  optargs.add("page", [] { return returning(ql::datum_t("old")); });
  return optargs;
}

TEST(GlobalOptargsTest, TheWireFormRoundTrips) {
  EXPECT_EQ(std::string(1, '\0'), archive_test::serialized(global_optargs_t()));

  std::unique_ptr<ql::json_term_storage_t> query;
  const global_optargs_t optargs = options_of("[1,1,{\"db\":\"mine\",\"array_limit\":[2,[1,[2,[2]]]]}]", &query);
  const std::string bytes = archive_test::serialized(optargs);
  // The count, then the entries in name order, each name with its length.
  EXPECT_EQ(std::string("\x02\x0b"
                        "array_limit"),
            bytes.substr(0, 13));
  EXPECT_NE(std::string::npos, bytes.find(std::string("\x02"
                                                      "db")));
  EXPECT_LT(bytes.find("array_limit"), bytes.find(std::string("\x02"
                                                              "db")));

  global_optargs_t back = holding_page();
  ASSERT_EQ(archive_result_t::SUCCESS, read_back(bytes, &back));
  // The read replaces what the target held.
  EXPECT_FALSE(back.contains("page"));
  EXPECT_EQ("\"mine\"", value_of(back, "db"));
  EXPECT_EQ("[1,[2]]", value_of(back, "array_limit"));
  EXPECT_EQ(bytes, archive_test::serialized(back));

  global_optargs_t empty = holding_page();
  ASSERT_EQ(archive_result_t::SUCCESS, read_back(std::string(1, '\0'), &empty));
  EXPECT_FALSE(empty.contains("page"));
}

// The default database is held apart from the other options, yet is written in its place by name and reads back
// as any option does; a query that names its own database keeps that one.
TEST(GlobalOptargsTest, TheDefaultDatabaseIsWrittenAsAnyOption) {
  const test_support::walked_term_t db_term("\"default\""), other_term("1");
  const auto wire = std::make_shared<const std::vector<char>>(ql::wire_func_bytes(ql::wire_func_t(db_term.root(), {})));
  const auto with = [&](const std::vector<std::string> &others, bool apart) {
    global_optargs_t optargs;
    for (const std::string &name : others) optargs.add_from_term(other_term.root(), name);
    if (apart)
      optargs.add_default_db(wire);
    else
      optargs.add_wire("db", wire);
    return optargs;
  };
  // Alone, with options only before it, only after it, and on both sides.
  for (const std::vector<std::string> &others : std::vector<std::vector<std::string>>{
           {}, {"array_limit"}, {"profile"}, {"array_limit", "data", "durability", "profile"}}) {
    SCOPED_TRACE(others.size());
    const global_optargs_t apart = with(others, true);
    const std::string bytes = archive_test::serialized(apart);
    EXPECT_EQ(archive_test::serialized(with(others, false)), bytes);
    EXPECT_TRUE(apart.contains("db"));
    EXPECT_EQ("\"default\"", value_of(apart, "db"));
    const global_optargs_t copy = apart;
    EXPECT_EQ("\"default\"", value_of(copy, "db"));

    global_optargs_t back = holding_page();
    ASSERT_EQ(archive_result_t::SUCCESS, read_back(bytes, &back));
    EXPECT_EQ("\"default\"", value_of(back, "db"));
    EXPECT_EQ(bytes, archive_test::serialized(back));
  }
  // A read replaces a default the target held.
  global_optargs_t back = with({}, true);
  ASSERT_EQ(archive_result_t::SUCCESS, read_back(std::string(1, '\0'), &back));
  EXPECT_FALSE(back.contains("db"));

  global_optargs_t optargs = with({}, true);
  test_support::expect_query_error([&] { optargs.add("db", [] { return returning(ql::datum_t("mine")); }); },
                                   ql::base_exc_t::QUERY_LOGIC, "Duplicate global optional argument: `db`.");
  EXPECT_EQ("\"default\"", value_of(optargs, "db"));
}

TEST(GlobalOptargsTest, AFailedReadLeavesTheTargetAsItWas) {
  std::unique_ptr<ql::json_term_storage_t> query;
  const std::string bytes =
      archive_test::serialized(options_of("[1,1,{\"db\":\"mine\",\"array_limit\":[2,[1]]}]", &query));
  // Cut anywhere.
  for (size_t size = 0; size < bytes.size(); ++size) {
    global_optargs_t back = holding_page();
    EXPECT_NE(archive_result_t::SUCCESS, read_back(bytes.substr(0, size), &back)) << size;
    EXPECT_TRUE(back.contains("page")) << size;
    EXPECT_FALSE(back.contains("db")) << size;
  }
  // Counts beyond 32 bits, claimed without the entries behind them; a function of no kind known.
  const struct {
    std::string bytes;
    archive_result_t result;
  } broken[] = {
      {"\x80\x80\x80\x80\x10", archive_result_t::RANGE_ERROR},
      {"\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", archive_result_t::RANGE_ERROR},
      {"\xff\xff\xff\xff\x0f", archive_result_t::SOCK_EOF},
      {std::string("\x01\x02"
                   "db\x07",
                   6),
       archive_result_t::RANGE_ERROR},
  };
  for (const auto &c : broken) {
    global_optargs_t back = holding_page();
    EXPECT_EQ(c.result, read_back(c.bytes, &back));
    EXPECT_TRUE(back.contains("page"));
  }
  // A function of an older form whose body does not compile throws, as reading a wire function does.
  std::string uncompilable = bytes;
  const size_t body = uncompilable.find("[1,\"mine\",0]");
  ASSERT_NE(std::string::npos, body);
  uncompilable.replace(body, 12, "[99999999,0]");
  global_optargs_t back = holding_page();
  EXPECT_THROW(read_back(uncompilable, &back, cluster_version_t::v2_2), ql::exc_t);
  EXPECT_TRUE(back.contains("page"));
  EXPECT_FALSE(back.contains("array_limit"));
}

TEST(GlobalOptargsTest, AnOptionOfTheCurrentFormCompilesWhenFirstAskedFor) {
  std::unique_ptr<ql::json_term_storage_t> query;
  std::string bytes = archive_test::serialized(options_of("[1,1,{\"db\":\"mine\",\"array_limit\":[2,[1]]}]", &query));
  const size_t body = bytes.find("[1,\"mine\",0]");
  ASSERT_NE(std::string::npos, body);
  bytes.replace(body, 12, "[99999999,0]");
  // The body that does not compile is read, and written back as it came, until someone asks for it.
  global_optargs_t back = holding_page();
  ASSERT_EQ(archive_result_t::SUCCESS, read_back(bytes, &back));
  EXPECT_FALSE(back.contains("page"));
  EXPECT_EQ(bytes, archive_test::serialized(back));
  EXPECT_EQ("[1]", value_of(back, "array_limit"));
  // A copy made before the first use compiles on its own; one asked again answers again.
  const global_optargs_t copy = back;
  for (const global_optargs_t *optargs : std::vector<const global_optargs_t *>{&back, &copy, &back}) {
    EXPECT_THROW(value_of(*optargs, "db"), ql::exc_t);
  }
  EXPECT_EQ(bytes, archive_test::serialized(copy));
  // A body that is no term at all is refused as it is read, as before.
  std::string malformed = bytes;
  malformed.replace(malformed.find("[99999999,0]"), 12, "{99999999,0}");
  global_optargs_t refused = holding_page();
  EXPECT_EQ(archive_result_t::RANGE_ERROR, read_back(malformed, &refused));
  EXPECT_TRUE(refused.contains("page"));
}

// One option under the name with the function that answers `value`, written out without its count.
std::string entry_bytes(const std::string &name, const std::string &value) {
  std::unique_ptr<ql::json_term_storage_t> query;
  return archive_test::serialized(options_of("[1,1,{\"" + name + "\":" + value + "}]", &query)).substr(1);
}

TEST(GlobalOptargsTest, ARepeatedNameKeepsItsFirstFunction) {
  global_optargs_t back;
  ASSERT_EQ(archive_result_t::SUCCESS, read_back("\x02" + entry_bytes("db", "1") + entry_bytes("db", "2"), &back));
  EXPECT_EQ("1", value_of(back, "db"));
}

TEST(GlobalOptargsTest, JavascriptOptionsReadInEveryVersion) {
  // Versions up to 2.0 wrote a function's position as a message of its own, whose length the id is read as: id 0
  // reads in every version, id 3 only where positions are ids.
  const struct {
    cluster_version_t version;
    bool reads_id_3;
  } versions[] = {
      {cluster_version_t::v1_14, false}, {cluster_version_t::v1_15, false}, {cluster_version_t::v1_16, false},
      {cluster_version_t::v2_0, false},  {cluster_version_t::v2_1, true},   {cluster_version_t::v2_2, true},
      {cluster_version_t::v2_3, true},
  };
  for (const uint32_t id : {0u, 3u}) {
    global_optargs_t optargs;
    optargs.add("db", [id] { return make_counted<const ql::js_func_t>("'x'", 250, ql::backtrace_id_t(id)); });
    const std::string bytes = archive_test::serialized(optargs);
    for (const auto &c : versions) {
      SCOPED_TRACE(static_cast<int>(c.version));
      global_optargs_t back = holding_page();
      const archive_result_t res = read_back(bytes, &back, c.version);
      if (id == 0 || c.reads_id_3) {
        ASSERT_EQ(archive_result_t::SUCCESS, res);
        EXPECT_EQ(bytes, archive_test::serialized(back));
      } else {
        EXPECT_NE(archive_result_t::SUCCESS, res);
        EXPECT_TRUE(back.contains("page"));
      }
    }
  }
}

}  // namespace optargs_test
}  // namespace
