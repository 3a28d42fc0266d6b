// Tests of the global optional arguments: the one list of accepted names, the refusal of unaccepted and repeated
// options, and options evaluated only when and as often as they are asked for.
#include "qmo_protocol/optargs.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "concurrency/cond_var.hpp"
#include "qmo_protocol/datum_test_util.hpp"
#include "qmo_protocol/env.hpp"
#include "qmo_protocol/func_test_util.hpp"

namespace {

using test_support::failing;
using test_support::returning;

// The first two tests are driven by this list: it is compared as a set with the keys the class
// publishes, then each name is checked alone and added to an object of its own. The later tests
// work with the refused names and a few single options, and count calls to tell when a term is
// built and when its function runs. A name added to the class or dropped from it has to change
// here and in the count of 69 too.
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
  // The comparison below turns the list into a set, which would hide a name written twice. The
  // size of the vector does not: one repeated entry would make it 70.
  EXPECT_EQ(69u, accepted.size());
  // Equality works in both directions, so a name known only to the class fails as surely as one
  // known only to this list.
  EXPECT_EQ(std::set<std::string>(accepted.begin(), accepted.end()), global_optargs_t::acceptable_keys());
  for (const std::string &name : accepted) EXPECT_TRUE(global_optargs_t::optarg_is_valid(name)) << name;
  // The whole string has to be compared, length included: the entry of three bytes that starts
  // with "db" would pass for the accepted "db" if the check stopped at the zero byte.
  for (const std::string &name : refused) EXPECT_FALSE(global_optargs_t::optarg_is_valid(name)) << name;
}

TEST(GlobalOptargsTest, EveryAcceptedNameIsTakenOnce) {
  for (const std::string &name : accepted) {
    SCOPED_TRACE(name);
    // A new object for each name, so that the refusal below can only come from the second add of
    // this same name.
    global_optargs_t optargs;
    EXPECT_FALSE(optargs.contains(name));
    // What add receives is a callable that builds the option's function, not the function or its
    // value.
    optargs.add(name, [] { return returning(ql::datum_t(1.0)); });
    EXPECT_TRUE(optargs.contains(name));
    // The same name again, whatever its value.
    int built = 0;
    test_support::expect_query_error(
        [&] {
          // The second add still calls its builder and refuses the name only afterwards, so built
          // goes from 0 to 1 although nothing is added.
          optargs.add(name, [&] {
            ++built;
            return returning(ql::datum_t(2.0));
          });
        },
        ql::base_exc_t::QUERY_LOGIC, "Duplicate global optional argument: `" + name + "`.");
    // Pins that order, and that the term is built no more than once. An unaccepted name differs:
    // there the count stays 0.
    EXPECT_EQ(1, built);
  }
}

TEST(GlobalOptargsTest, UnacceptedNamesAreRefusedBeforeTheirTermIsLookedAt) {
  for (const std::string &name : refused) {
    SCOPED_TRACE(name);
    global_optargs_t optargs;
    int built = 0;
    try {
      // The body only throws, so the return type must be written out; deduction would make it
      // void, which is no builder of a function.
      optargs.add(name, [&]() -> counted_t<const ql::func_t> {
        ++built;
        ql::raise_exc(ql::base_exc_t::QUERY_LOGIC, "", __FILE__, __LINE__, "the term does not compile");
      });
      // Reached only if add returns normally. It records the failure without leaving the loop, so
      // the checks below and the other names still run.
      ADD_FAILURE() << "accepted";
    } catch (const ql::exc_t &e) {
      EXPECT_EQ(ql::base_exc_t::QUERY_LOGIC, e.get_type());
      // The c_str() cuts the expected name at its first zero byte, so for the three-byte entry the
      // message reads `db`, although "db" itself is an accepted name.
      EXPECT_EQ("Unrecognized global optional argument `" + std::string(name.c_str()) + "`.", e.what());
      // No position in the query.
      EXPECT_EQ(ql::backtrace_id_t::empty(), e.backtrace());
    }
    // The name is checked before the builder is called. In the other order the user would see the
    // compile error of a term whose option does not exist.
    EXPECT_EQ(0, built);
    EXPECT_FALSE(optargs.contains(name));
  }

  // An accepted name whose term does not compile fails with the compile error and is not added.
  global_optargs_t optargs;
  // The counterpart of the loop above: "left_bound" passes the name check, so the builder runs and
  // its exception leaves add with type and message unchanged.
  test_support::expect_query_error(
      [&] {
        optargs.add("left_bound", []() -> counted_t<const ql::func_t> {
          ql::raise_exc(ql::base_exc_t::QUERY_LOGIC, "", __FILE__, __LINE__, "the term does not compile");
        });
      },
      ql::base_exc_t::QUERY_LOGIC, "the term does not compile");
  // The option may be stored only after its builder has returned; otherwise contains would report
  // an option that has no function.
  EXPECT_FALSE(optargs.contains("left_bound"));
}

TEST(GlobalOptargsTest, OptionsAreEvaluatedWhenAskedForEachTime) {
  // Never pulsed, so no evaluation in this test can end by interruption.
  cond_t never;
  ql::env_t env(&never, ql::return_empty_normal_batches_t::NO, quql_version_t::LATEST);
  int db_calls = 0;
  int failing_calls = 0;
  global_optargs_t optargs;
  // The counter handed to returning goes up when the function is evaluated, not when it is built.
  // Both counters are declared before optargs and so outlive the functions that point to them.
  optargs.add("db", [&] { return returning(ql::datum_t("test"), &db_calls); });
  // Never asked for: its failure never shows.
  optargs.add("durability", [&] { return failing("bad durability", &failing_calls); });

  // An accepted name that was not added gives null instead of an exception, so a caller has to
  // test the result before using it. The lookup also evaluates no other option, as the count of 0
  // shows.
  EXPECT_EQ(nullptr, optargs.get_optarg(&env, "read_mode"));
  EXPECT_EQ(0, db_calls);
  // No result is kept between calls: the first lookup brings db_calls to 1, the second to 2, the
  // third to 3. A caller that needs one stable value must hold on to the datum itself.
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ("test", optargs.get_optarg(&env, "db")->as_str().to_std());
    EXPECT_EQ(i, db_calls);
  }
  // Three lookups of "db" have left the other option alone, so a bad value harms only those who
  // ask for it.
  EXPECT_EQ(0, failing_calls);

  // A copy shares the functions.
  const global_optargs_t copy = optargs;
  // The count goes on from 3 to 4 through the copy, because its function still points to the same
  // counter. The copy is const, so get_optarg has to stay callable on a const object.
  EXPECT_EQ("test", copy.get_optarg(&env, "db")->as_str().to_std());
  EXPECT_EQ(4, db_calls);

  // Asked for, the failing option fails where it is evaluated.
  test_support::expect_query_error([&] { optargs.get_optarg(&env, "durability"); }, ql::base_exc_t::QUERY_LOGIC,
                                   "bad durability");
  // One lookup, one evaluation: the failure is neither retried nor raised earlier by add or by the
  // copy.
  EXPECT_EQ(1, failing_calls);
}

}  // namespace
