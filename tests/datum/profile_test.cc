// Tests of the query profiler: the profile datum built from event logs, recording through the scopes, suspensions,
// sampling, the structural checks, the diagnostic printout and the wire form of event logs.
#include "datum/profile.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdint.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/archive/stl_types.hpp"
#include "base/archive/test_streams.hpp"
#include "base/archive/versioned.hpp"
#include "base/logger.hpp"
#include "datum/datum.hpp"
#include "query/datum_test_util.hpp"
#include "runtime/thread_pool.hpp"
#include "support/captured_log.hpp"
#include "support/child_process.hpp"

namespace {
namespace profile_test {

using profile::event_log_t;
using profile::sample_t;
using profile::split_t;
using profile::start_t;
using profile::stop_t;
using test_support::to_json;

// Drives a trace through its scopes and compares the resulting event log, or the datum built from
// it, with a literal. A task is a start, its sub-events and a stop; a split is a job count
// followed by the events of each job, closed by a stop per job. Scopes write into the log that
// get_event_log() returns, which is a sampler's own log while that sampler redirects the trace.
// Tests of exact durations push events with fixed ticks, while tests of scopes take ticks from the
// clock and check order. Broken structures end the process, so they run in children.
std::string datum_of(const event_log_t &log, const ql::configured_limits_t &limits = ql::configured_limits_t()) {
  event_log_t::const_iterator begin = log.begin();
  return to_json(profile::construct_datum(&begin, log.end(), limits));
}

// The events of a log in short form; the ticks of starts and stops are shown only on request, as most of them come
// from the clock.
class kind_visitor_t {
 public:
  explicit kind_visitor_t(bool with_ticks) : with_ticks_(with_ticks) {}
  std::string operator()(const start_t &e) const { return "start(" + e.description + ticks(e.when) + ")"; }
  std::string operator()(const split_t &e) const { return "split(" + std::to_string(e.n_parallel_jobs) + ")"; }
  // The mean is shown whatever the flag says, since the tests that print samples choose the
  // durations behind it.
  std::string operator()(const sample_t &e) const {
    return "sample(" + e.description + "," + std::to_string(e.mean_duration) + "," + std::to_string(e.n_samples) + ")";
  }
  std::string operator()(const stop_t &e) const {
    return with_ticks_ ? "stop(" + std::to_string(e.when) + ")" : "stop";
  }

 private:
  std::string ticks(ticks_t when) const { return with_ticks_ ? "," + std::to_string(when) : ""; }
  bool with_ticks_;
};

// Joins the events with single spaces, so an empty log gives an empty string. The visitor needs an
// overload for each kind of event, or std::visit does not compile.
std::string kinds(const event_log_t &log, bool with_ticks = false) {
  std::string out;
  for (const profile::event_t &e : log) {
    if (!out.empty())
      out += " ";
    out += std::visit(kind_visitor_t(with_ticks), e);
  }
  return out;
}

// One repetition of a sampled operation with the given duration, recorded straight into the trace's target log.
void repetition(profile::trace_t *trace, ticks_t duration) {
  // The pair starts at 1000 rather than 0, so a measurement that used the stop's tick alone would
  // be off by 1000. With a sampler at work, get_event_log() leads to the repetition in progress.
  trace->get_event_log()->push_back(start_t("step", 1000));
  trace->get_event_log()->push_back(stop_t(1000 + duration));
}

TEST(ProfileDatum, BuildsNestedEntriesFromTicks) {
  struct case_t {
    const char *name;
    event_log_t log;
    std::string json;
  };
  // Ticks are nanoseconds and the datum shows milliseconds: 1500500 - 500 = 1500000 becomes 1.5.
  // In the nested case, stop(1500010) ends the read task and the stop(0) after it ends the first
  // job; the next stop(0) ends the second job. "inner" then belongs to "query" again, which lasts
  // 3001000 - 1000 = 3000000 ticks, or 3 ms.
  const std::vector<case_t> cases = {
      {"empty log", {}, "[]"},
      {"task of 1500000 ns",
       {start_t("read", 500), stop_t(1500500)},
       R"js([{"description":"read","duration(ms)":1.5,"sub_tasks":[]}])js"},
      {"sample",
       {sample_t("cmp", 2333333, 3)},
       R"js([{"description":"cmp","mean_duration(ms)":2.333333,"n_samples":3}])js"},
      {"split without jobs", {split_t(0)}, R"js([{"parallel_tasks":[]}])js"},
      {"split with an empty job", {split_t(1), stop_t(7)}, R"js([{"parallel_tasks":[[]]}])js"},
      {"nested tasks, a split and samples",
       {start_t("query", 1000), split_t(2), start_t("Perform read on shard.", 10), stop_t(1500010), stop_t(0),
        sample_t("Perform write on shard.", 2500000, 4), stop_t(0), start_t("inner", 2000), stop_t(2000),
        stop_t(3001000), sample_t("sort", 250000, 1)},
       R"js([{"description":"query","duration(ms)":3,"sub_tasks":[)js"
       R"js({"parallel_tasks":[[{"description":"Perform read on shard.","duration(ms)":1.5,"sub_tasks":[]}],)js"
       R"js([{"description":"Perform write on shard.","mean_duration(ms)":2.5,"n_samples":4}]]},)js"
       R"js({"description":"inner","duration(ms)":0,"sub_tasks":[]}]},)js"
       R"js({"description":"sort","mean_duration(ms)":0.25,"n_samples":1}])js"},
  };
  for (const case_t &c : cases) {
    EXPECT_EQ(c.json, datum_of(c.log)) << c.name;
  }
}

TEST(ProfileDatum, StopsAtTheFirstStopOfItsLevel) {
  // The stop(0) belongs to task "t", so stop(9) is the first one without a start at this level.
  // Construction ends there with two entries, "a" and "t", and never reaches "after".
  const event_log_t log = {sample_t("a", 0, 1), start_t("t", 0), stop_t(0), stop_t(9), sample_t("after", 0, 1)};
  event_log_t::const_iterator begin = log.begin();
  const ql::datum_t d = profile::construct_datum(&begin, log.end(), ql::configured_limits_t());
  EXPECT_EQ(2u, d.arr_size());
  ASSERT_TRUE(begin != log.end());
  // The cursor is left on the unmatched stop instead of past it, so that whoever opened the
  // enclosing level can check and consume it.
  EXPECT_EQ(3, begin - log.begin());
  EXPECT_EQ(stop_t(9), std::get<stop_t>(*begin));
}

TEST(ProfileDatum, ArraysObeyTheLimits) {
  const ql::configured_limits_t two(100000, 2);
  // Each log has three entries at just one level and at most one at the others, so the refusal
  // must come from the level named. In "sub-tasks", for example, the top level holds the single
  // task "t".
  const std::vector<std::pair<const char *, event_log_t>> too_large = {
      {"entries of the log", {sample_t("a", 0, 1), sample_t("b", 0, 1), sample_t("c", 0, 1)}},
      {"sub-tasks", {start_t("t", 0), sample_t("a", 0, 1), sample_t("b", 0, 1), sample_t("c", 0, 1), stop_t(0)}},
      {"jobs of a split", {split_t(3), stop_t(0), stop_t(0), stop_t(0)}},
      {"one job", {split_t(1), sample_t("a", 0, 1), sample_t("b", 0, 1), sample_t("c", 0, 1), stop_t(0)}},
  };
  for (const auto &[name, log] : too_large) {
    SCOPED_TRACE(name);
    test_support::expect_query_error([&] { datum_of(log, two); }, ql::base_exc_t::RESOURCE_LIMIT,
                                     "Array over size limit `2`.");
  }

  // The trace builds its datum under the default limits.
  profile::trace_t trace;
  // The limit is inclusive: 100000 entries pass, and the one added below tips the array over.
  for (int i = 0; i < 100000; ++i) trace.get_event_log()->push_back(sample_t("s", 0, 1));
  EXPECT_EQ(100000u, trace.as_datum().arr_size());
  trace.get_event_log()->push_back(sample_t("s", 0, 1));
  test_support::expect_query_error([&] { trace.as_datum(); }, ql::base_exc_t::RESOURCE_LIMIT,
                                   "Array over size limit `100000`.");
}

TEST(ProfileDatum, DeeplyNestedTasksKeepOffTheCoroutineStack) {
  // A profiled query nested as deep as its terms: one task inside the other, and as many jobs of splits.
  const size_t depth = 100000;
  // Tasks and splits open their levels differently, so each kind gets its own deep log: 100000
  // openings, one sample in the middle, then 100000 stops.
  for (bool splits : {false, true}) {
    SCOPED_TRACE(splits ? "splits" : "tasks");
    event_log_t log;
    log.reserve(2 * depth + 1);
    for (size_t i = 0; i < depth; ++i) {
      // Both branches are converted to event_t because the conditional operator needs a common
      // type, and start_t and split_t do not convert to each other.
      log.push_back(splits ? profile::event_t(split_t(1)) : profile::event_t(start_t("t", 0)));
    }
    log.push_back(sample_t("innermost", 1000000, 1));
    for (size_t i = 0; i < depth; ++i) log.push_back(stop_t(0));
    // The build runs inside the thread pool, on a coroutine's limited stack, where a call frame
    // per level of nesting would overflow.
    run_in_thread_pool(
        [&] {
          event_log_t::const_iterator begin = log.begin();
          ql::datum_t d = profile::construct_datum(&begin, log.end(), ql::configured_limits_t());
          EXPECT_TRUE(begin == log.end());
          for (size_t i = 0; i < depth; ++i) {
            ASSERT_EQ(1u, d.arr_size());
            // Peels one level per step in a loop, so the check itself needs no deep recursion. A
            // split's entry holds an array of jobs, from which job 0 is taken; a task's sub_tasks
            // is already the array of the next level.
            d = splits ? d.get(0).get_field("parallel_tasks").get(0) : d.get(0).get_field("sub_tasks");
          }
          EXPECT_EQ(R"js([{"description":"innermost","mean_duration(ms)":1,"n_samples":1}])js", to_json(d));
        },
        1);
  }
}

TEST(ProfileDatum, DurationsBeyondExactDoublesAreRefused) {
  // Doubles hold every integer up to 2^53 exactly. The first task lasts 2^53 = 9007199254740992
  // ticks and is shown; its stop tick is 5 higher, which proves that the difference counts and not
  // the raw tick. One tick more becomes NaN, which a number datum refuses.
  const ticks_t limit = ticks_t(1) << 53;
  EXPECT_EQ(R"js([{"description":"t","duration(ms)":9007199254.740992,"sub_tasks":[]}])js",
            datum_of({start_t("t", 5), stop_t(5 + limit)}));
  const std::vector<std::pair<const char *, event_log_t>> refused = {
      {"task", {start_t("t", 5), stop_t(6 + limit)}},
      {"sample", {sample_t("s", limit + 1, 1)}},
  };
  for (const auto &[name, log] : refused) {
    SCOPED_TRACE(name);
    test_support::expect_query_error([&] { datum_of(log); }, ql::base_exc_t::QUERY_LOGIC, "Non-finite number: nan");
  }
}

TEST(ProfileSafeToDouble, ExactUpToTwoToThe53) {
  const uint64_t limit = uint64_t(1) << 53;
  EXPECT_EQ(0.0, profile::safe_to_double(0));
  EXPECT_EQ(12345.0, profile::safe_to_double(12345));
  EXPECT_EQ(9007199254740992.0, profile::safe_to_double(limit));
  // 2^53 + 1 has no exact double and would round to a neighbour, so the conversion answers NaN
  // instead of a slightly wrong number.
  EXPECT_TRUE(std::isnan(profile::safe_to_double(limit + 1)));
  EXPECT_TRUE(std::isnan(profile::safe_to_double(UINT64_MAX)));
}

TEST(ProfileEvents, ClockDefaults) {
  const ticks_t before = get_ticks();
  const start_t start("x");
  const stop_t stop;
  const ticks_t after = get_ticks();
  EXPECT_EQ("x", start.description);
  // Comparisons allow equality, since two readings of the clock in a row may give the same tick.
  EXPECT_LE(before, start.when);
  EXPECT_LE(start.when, stop.when);
  EXPECT_LE(stop.when, after);
}

TEST(ProfileTrace, TaskScopesNestAndTime) {
  profile::trace_t trace;
  const ticks_t before = get_ticks();
  {
    // A scope writes its start on construction and its stop on destruction. The inner scopes have
    // blocks of their own, so "inner" is closed before "second" opens and the two become siblings
    // under "outer".
    profile::task_scope_t outer("outer", &trace);
    { profile::task_scope_t inner("inner", &trace); }
    { profile::task_scope_t second("second", &trace); }
  }
  const ticks_t after = get_ticks();
  const event_log_t &log = *trace.get_event_log();
  EXPECT_EQ("start(outer) start(inner) stop start(second) stop stop", kinds(log));
  // The ticks come from the clock, in the order of the events.
  ticks_t previous = before;
  for (const profile::event_t &e : log) {
    // Index 0 of the variant is start_t. Anything else is read as a stop, which holds here because
    // task scopes alone wrote this log; std::get would throw on a split or a sample.
    const ticks_t when = e.index() == 0 ? std::get<start_t>(e).when : std::get<stop_t>(e).when;
    EXPECT_LE(previous, when);
    previous = when;
  }
  EXPECT_LE(previous, after);

  const ql::datum_t d = trace.as_datum();
  ASSERT_EQ(1u, d.arr_size());
  const ql::datum_t outer = d.get(0);
  EXPECT_EQ(R"js("outer")js", to_json(outer.get_field("description")));
  EXPECT_EQ(2u, outer.get_field("sub_tasks").arr_size());
  EXPECT_EQ(R"js("second")js", to_json(outer.get_field("sub_tasks").get(1).get_field("description")));
  EXPECT_GE(outer.get_field("duration(ms)").as_num(), 0.0);
}

TEST(ProfileTrace, AbsentTraceRecordsNothing) {
  // Every scope accepts a missing trace, given as a plain pointer or as an empty owning pointer.
  const std::unique_ptr<profile::trace_t> none;
  {
    profile::task_scope_t task("t", nullptr);
    profile::task_scope_t owned_task("t", none);
    profile::suspend_scope_t suspend(nullptr);
    profile::suspend_scope_t owned_suspend(none);
    profile::split_scope_t split(nullptr);
    // The events handed over are dropped along with the split when there is no trace to take them.
    split.give_splits(1, {stop_t(0)});
    profile::split_scope_t owned_split(none);
    profile::sampler_t sampler("s", nullptr);
    sampler.end_sample();
    profile::sampler_t owned_sampler("s", none);
  }
}

TEST(ProfileTrace, ScopesRecordTheirDescriptionAsItWasGiven) {
  // The scopes see the caller's description for as long as their constructor runs; a change to the caller's string
  // afterwards must not reach what they record.
  profile::trace_t trace;
  // Forty characters are more than the usual in-object buffer of std::string, and assigning the
  // same length lets the caller's storage be overwritten in place. A scope that kept a reference
  // would then report the x's or y's.
  std::string task_description(40, 't');
  std::string sampler_description(40, 's');
  {
    profile::task_scope_t task(task_description, &trace);
    task_description.assign(40, 'x');
  }
  {
    // A sampler writes its description when it is destroyed, well after the caller's string has
    // changed, so it needs a copy of its own.
    profile::sampler_t sampler(sampler_description, &trace);
    sampler_description.assign(40, 'y');
    repetition(&trace, 10);
  }
  EXPECT_EQ("start(" + std::string(40, 't') + ") stop sample(" + std::string(40, 's') + ",10,1)",
            kinds(*trace.get_event_log()));
}

TEST(ProfileTrace, OwningPointerMeansTheSameTrace) {
  auto trace = std::make_unique<profile::trace_t>();
  {
    profile::task_scope_t task("t", trace);
    profile::split_scope_t split(trace);
    // One job is announced and one stop closes it; the stop after that in the log comes from the
    // task scope.
    split.give_splits(1, {stop_t(0)});
  }
  {
    profile::suspend_scope_t suspend(trace);
    EXPECT_TRUE(trace->disabled());
  }
  {
    profile::sampler_t sampler("s", trace);
    repetition(trace.get(), 10);
  }
  EXPECT_EQ("start(t) split(1) stop stop sample(s,10,1)", kinds(*trace->get_event_log()));
}

TEST(ProfileTrace, SuspensionsNestAndRecordNothing) {
  profile::trace_t trace;
  EXPECT_FALSE(trace.disabled());
  {
    profile::task_scope_t task("kept", &trace);
    // Declared after the task, the suspension is destroyed before it. The trace is therefore
    // enabled again when "kept" ends, and its stop is recorded.
    profile::suspend_scope_t outer(&trace);
    EXPECT_TRUE(trace.disabled());
    {
      profile::suspend_scope_t inner(&trace);
      profile::task_scope_t hidden("hidden", &trace);
      profile::split_scope_t split(&trace);
      split.give_splits(2, {start_t("job", 0), stop_t(1), stop_t(2), stop_t(3)});
    }
    // Suspensions are counted: the end of the inner one lowers the count from 2 to 1, which still
    // means disabled.
    EXPECT_TRUE(trace.disabled());
    {
      profile::sampler_t sampler("hidden sampler", &trace);
      sampler.end_sample();
      profile::task_scope_t hidden("hidden repetition", &trace);
    }
  }
  EXPECT_FALSE(trace.disabled());
  { profile::task_scope_t task("after", &trace); }
  EXPECT_EQ("start(kept) stop start(after) stop", kinds(*trace.get_event_log()));

  // The operations themselves, called while disabled, leave the log alone too.
  profile::trace_t direct;
  // Two calls to disable and one to enable leave a count of 1, so the operations below must do
  // nothing.
  direct.disable();
  direct.disable();
  direct.enable();
  direct.start("x");
  direct.start_split();
  // On an enabled trace, closing a split that was never opened ends the process. While disabled
  // the call has to return before that check, since the matching start_split was not recorded
  // either.
  direct.stop_split(0, {});
  direct.record_sample("s", 1, 1, nullptr);
  direct.stop();
  EXPECT_TRUE(direct.get_event_log()->empty());
  direct.enable();
  EXPECT_FALSE(direct.disabled());
}

TEST(ProfileSplit, GraftsTheJobsOfTheShards) {
  // Each shard records into its own trace and answers with its log closed by one stop.
  auto shard_log = [](const std::string &description) {
    profile::trace_t shard;
    { profile::task_scope_t task(description, &shard); }
    // Extraction moves the events out and leaves the shard's trace empty.
    event_log_t log = shard.extract_event_log();
    EXPECT_TRUE(shard.get_event_log()->empty());
    // This stop closes the job, not a task: the task scope has already written its own. Without it
    // the first job would run on into the next shard's events.
    log.push_back(stop_t());
    return log;
  };
  event_log_t merged = shard_log("Perform read on shard.");
  const event_log_t second = shard_log("second shard");
  merged.insert(merged.end(), second.begin(), second.end());

  profile::trace_t trace;
  {
    profile::task_scope_t task("read", &trace);
    profile::split_scope_t split(&trace);
    // The count must equal the number of job-closing stops in the events, here one from each
    // shard. Jobs appear in the datum in the order in which the logs were joined.
    split.give_splits(2, merged);
  }
  EXPECT_EQ("start(read) split(2) start(Perform read on shard.) stop stop start(second shard) stop stop stop",
            kinds(*trace.get_event_log()));
  const ql::datum_t d = trace.as_datum();
  const ql::datum_t jobs = d.get(0).get_field("sub_tasks").get(0).get_field("parallel_tasks");
  ASSERT_EQ(2u, jobs.arr_size());
  EXPECT_EQ(R"js("Perform read on shard.")js", to_json(jobs.get(0).get(0).get_field("description")));
  EXPECT_EQ(R"js("second shard")js", to_json(jobs.get(1).get(0).get_field("description")));
}

TEST(ProfileSplit, WithoutJobsClosesEmpty) {
  // The split scope ends without give_splits, so the count stays 0 and no stop is expected after
  // it.
  profile::trace_t trace;
  { profile::split_scope_t split(&trace); }
  EXPECT_EQ(R"js([{"parallel_tasks":[]}])js", to_json(trace.as_datum()));
}

TEST(ProfileSampler, RecordsMeanAndCountOfRepetitions) {
  struct case_t {
    const char *name;
    // Per repetition: a duration, or -1 for a repetition that records nothing, or -2 for one that starts with
    // something other than a start.
    std::vector<ticks_t> repetitions;
    std::string events;
  };
  // Means are integer divisions: 7000000 / 3 gives 2333333. Empty repetitions are left out of the
  // count, so 10 and 20 give 15 over 2. A repetition that has events but does not begin with a
  // start does count, with duration 0: (0 + 30) / 2 = 15. If nothing was counted, no sample is
  // written at all.
  const std::vector<case_t> cases = {
      {"mean rounded down", {1000000, 2000000, 4000000}, "sample(cmp,2333333,3)"},
      {"empty repetitions are not counted", {-1, 10, -1, 20, -1}, "sample(cmp,15,2)"},
      {"a repetition without a start counts as 0", {-2, 30}, "sample(cmp,15,2)"},
      {"nothing recorded", {-1, -1}, ""},
      {"no repetition", {}, ""},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    profile::trace_t trace;
    {
      profile::sampler_t sampler("cmp", &trace);
      for (ticks_t r : c.repetitions) {
        // Called ahead of each repetition, end_sample closes the one before it. The first call
        // finds nothing recorded and adds nothing to the count; the last repetition is closed by
        // the sampler's destructor.
        sampler.end_sample();
        if (r == -2) {
          trace.get_event_log()->push_back(sample_t("inner", 5, 1));
          trace.get_event_log()->push_back(stop_t(99));
        } else if (r >= 0) {
          repetition(&trace, r);
        }
      }
    }
    EXPECT_EQ(c.events, kinds(*trace.get_event_log()));
    // The redirection is gone: new events reach the trace's own log and the datum can be built.
    { profile::task_scope_t task("after", &trace); }
    EXPECT_EQ(c.events.empty() ? "start(after) stop" : c.events + " start(after) stop", kinds(*trace.get_event_log()));
    // One entry for "after", plus one for the sample if there was any. Building the datum also
    // proves that the redirection has ended, as as_datum refuses to run during one.
    EXPECT_EQ(c.events.empty() ? 1u : 2u, trace.as_datum().arr_size());
  }
}

TEST(ProfileSampler, DatumShowsMilliseconds) {
  profile::trace_t trace;
  {
    profile::sampler_t sampler("cmp", &trace);
    for (ticks_t d : {1000000, 2000000, 4000000}) {
      sampler.end_sample();
      repetition(&trace, d);
    }
  }
  EXPECT_EQ(R"js([{"description":"cmp","mean_duration(ms)":2.333333,"n_samples":3}])js", to_json(trace.as_datum()));
}

TEST(ProfileSampler, RedirectsRepetitionsAwayFromTheTrace) {
  profile::trace_t trace;
  {
    // The sampler is destroyed before the task, so its sample lands between the start and the stop
    // of "sort" and becomes a sub-task.
    profile::task_scope_t task("sort", &trace);
    profile::sampler_t sampler("cmp", &trace);
    for (int i = 0; i < 3; ++i) {
      sampler.end_sample();
      // The scope ends with the loop body, so its stop falls into the same repetition as its
      // start. After the loop the third repetition is still open, and it alone is visible in the
      // trace's log.
      profile::task_scope_t rep("compare", &trace);
    }
    // While the sampler lives, the trace writes into the repetition in progress.
    EXPECT_EQ("start(compare) stop", kinds(*trace.get_event_log()));
  }
  const event_log_t &log = *trace.get_event_log();
  ASSERT_EQ(3u, log.size());
  // The events are checked one at a time, because the mean duration comes from the clock and
  // cannot be written into a literal.
  EXPECT_EQ("start(sort)", kinds({log[0]}));
  EXPECT_EQ("cmp", std::get<sample_t>(log[1]).description);
  EXPECT_EQ(3u, std::get<sample_t>(log[1]).n_samples);
  EXPECT_EQ("stop", kinds({log[2]}));
}

TEST(ProfileSampler, NestedSamplerFeedsTheEnclosingRepetition) {
  profile::trace_t trace;
  {
    profile::sampler_t outer("outer", &trace);
    for (ticks_t d : {100, 300}) {
      outer.end_sample();
      trace.get_event_log()->push_back(start_t("rep", 1000));
      {
        // The trace is already redirected by "outer", so this sampler's request is ignored and its
        // own log stays empty. Its end_sample calls therefore count nothing, and its end leaves
        // the outer redirection in place.
        profile::sampler_t inner("inner", &trace);
        inner.end_sample();
        trace.get_event_log()->push_back(start_t("inner rep", 1000));
        trace.get_event_log()->push_back(stop_t(1001));
        inner.end_sample();
      }
      // The outer repetition runs from its first start to this last stop: 100 and 300 ticks, mean
      // 200. The inner stop at 1001 lies between them and does not matter.
      trace.get_event_log()->push_back(stop_t(1000 + d));
    }
  }
  // The inner sampler neither took over the trace nor left an entry; its events timed the outer repetitions.
  EXPECT_EQ("sample(outer,200,2)", kinds(*trace.get_event_log()));
}

TEST(ProfileSampler, MadeWhileSuspendedRedirectsNothing) {
  profile::trace_t trace;
  {
    // Declared first, the suspension outlives both the sampler and the task, so whatever those
    // write at their end is dropped as well.
    profile::suspend_scope_t suspend(&trace);
    profile::sampler_t sampler("s", &trace);
    sampler.end_sample();
    profile::task_scope_t task("t", &trace);
  }
  { profile::task_scope_t task("after", &trace); }
  EXPECT_EQ("start(after) stop", kinds(*trace.get_event_log()));
}

TEST(ProfileSampler, TraceOperationsFollowTheSamplersLog) {
  profile::trace_t trace;
  event_log_t first;
  event_log_t second;
  trace.start_sample(&first);
  trace.start_sample(&second);  // already redirected: ignored
  EXPECT_EQ(&first, trace.get_event_log());
  trace.stop_sample(&second);  // not the redirecting log: ignored
  EXPECT_EQ(&first, trace.get_event_log());
  trace.start("in first");
  trace.record_sample("s", 7, 2, &first);  // clears the redirection, then records into the trace
  EXPECT_EQ("start(in first)", kinds(first));
  EXPECT_EQ("sample(s,7,2)", kinds(*trace.get_event_log()));
  trace.start_sample(&second);
  // Stopping ends the redirection without recording a sample, which sets it apart from
  // record_sample above.
  trace.stop_sample(&second);
  EXPECT_EQ("sample(s,7,2)", kinds(*trace.get_event_log()));
  EXPECT_TRUE(second.empty());
}

TEST(ProfileSampleDuration, FromFirstStartToLastStop) {
  // 50 - 10 = 40; the pair from 20 to 30 inside has no influence.
  EXPECT_EQ(40, profile::sample_duration({start_t("a", 10), start_t("b", 20), stop_t(30), stop_t(50)}));
  EXPECT_EQ(0, profile::sample_duration({stop_t(50)}));
  // A log that does not begin with a start gives 0 without any demand on its last event. Only
  // after a start must the last event be a stop, or the process ends.
  EXPECT_EQ(0, profile::sample_duration({sample_t("s", 9, 1)}));
  EXPECT_EQ(0, profile::sample_duration({start_t("a", 10), stop_t(10)}));
}

TEST(ProfilePrint, WritesEveryEventAtInfoLevel) {
  test_support::captured_log_t log;
  profile::print_event_log({start_t("read", 1), split_t(2), stop_t(3), sample_t("s", 4, 5), stop_t(6), stop_t(7)});
  // One line per event, in log order and without nesting; ticks and the figures of a sample are
  // not printed. "Sample." has no newline at its end, unlike the others.
  const std::vector<std::pair<log_level_t, std::string>> expected = {
      {log_level_info, "Start: read.\n"}, {log_level_info, "Split: 2.\n"}, {log_level_info, "Stop.\n"},
      {log_level_info, "Sample."},        {log_level_info, "Stop.\n"},     {log_level_info, "Stop.\n"},
  };
  EXPECT_EQ(expected, log.lines);
}

TEST(ProfileGuarantees, BrokenStructureStopsTheProcess) {
  struct case_t {
    const char *name;
    std::function<void()> body;
    std::string report;
  };
  // Each report is matched as a substring of the child's error output, so the condition and
  // message must agree letter for letter with the text printed, while the place of the failure may
  // vary.
  const std::vector<case_t> cases = {
      {"split closed without a split",
       [] {
         profile::trace_t trace;
         trace.start("t");
         trace.stop_split(1, {});
       },
       "Guarantee failed: [split != nullptr] split"},
      {"split closed on an empty log",
       [] {
         profile::trace_t trace;
         trace.stop_split(0, {});
       },
       "Guarantee failed: [split != nullptr] split"},
      {"task without its stop",
       [] {
         // The sample is read as a sub-task, and then the log ends where the stop of "t" has to
         // be.
         datum_of({start_t("t", 0), sample_t("s", 0, 1)});
       },
       "Guarantee failed: [stop != nullptr] stop"},
      {"task left open at the end of the log", [] { datum_of({start_t("t", 0)}); },
       "Guarantee failed: [stop != nullptr] stop"},
      {"job left open at the end of the log", [] { datum_of({split_t(1)}); },
       "Guarantee failed: [boost::get<stop_t>(&**begin_)] "},
      {"job that the log does not close",
       [] {
         // The stop(0) closes the first of the two jobs. The second takes in the sample and runs
         // into the end of the log.
         datum_of({split_t(2), stop_t(0), sample_t("s", 0, 1)});
       },
       "Guarantee failed: [boost::get<stop_t>(&**begin_)] "},
      {"empty repetition measured", [] { profile::sample_duration({}); }, "Guarantee failed: [!event_log.empty()] "},
      {"repetition not ending with a stop",
       [] {
         profile::sample_duration({start_t("a", 0), sample_t("s", 0, 1)});
       },
       "Guarantee failed: [stop != nullptr] stop"},
      {"datum built while a sampler redirects",
       [] {
         profile::trace_t trace;
         // The sampler is still alive at the next call, so the trace's own log is not yet
         // complete.
         profile::sampler_t sampler("s", &trace);
         trace.as_datum();
       },
       "Guarantee failed: [!redirected_event_log_] "},
      {"log extracted while a sampler redirects",
       [] {
         profile::trace_t trace;
         profile::sampler_t sampler("s", &trace);
         trace.extract_event_log();
       },
       "Guarantee failed: [redirected_event_log_ == 0] "},
      {"log extracted while suspended",
       [] {
         profile::trace_t trace;
         profile::suspend_scope_t suspend(&trace);
         trace.extract_event_log();
       },
       "Guarantee failed: [disabled_ref_count_ == 0] "},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    // A failed guarantee ends the process, so each case gets its own child and the loop can go on
    // to the next.
    const test_support::child_result_t res = test_support::run_in_child(c.body);
    EXPECT_TRUE(res.crashed());
    EXPECT_THAT(res.err, testing::HasSubstr(c.report));
  }
}

// A log with one event of each kind and its exact bytes.
const event_log_t wire_log = {start_t("ab", 0x0102030405060708), split_t(0x11223344),
                              sample_t("", 0x0A0B0C0D0E0F1011, 5), stop_t(-1)};
// The count comes first, then each event as a tag from 1 to 4 and its fields. Ticks take eight
// bytes and counts four, both little-endian, and a string is preceded by its length. The sample,
// for instance, is tag 3, length 0, eight bytes and four bytes: 14 in all. A stop at -1 is eight
// bytes of FF. Lengths are passed explicitly because of the zero bytes, and "ab" stands apart so
// that it does not join the hex escape before it.
const std::string wire_bytes = std::string("\x04", 1) +  // four events
                               std::string(
                                   "\x01\x02"
                                   "ab"
                                   "\x08\x07\x06\x05\x04\x03\x02\x01",
                                   12) +
                               std::string("\x02\x44\x33\x22\x11", 5) +
                               std::string("\x03\x00\x11\x10\x0F\x0E\x0D\x0C\x0B\x0A\x05\x00\x00\x00", 14) +
                               std::string("\x04\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 9);

TEST(ProfileWire, ExactBytesAndRoundTrip) {
  EXPECT_EQ(wire_bytes, archive_test::serialized(wire_log));

  // Every readable version reads the same form.
  for (cluster_version_t v :
       {cluster_version_t::v1_14, cluster_version_t::v1_15, cluster_version_t::v1_16, cluster_version_t::v2_0,
        cluster_version_t::v2_1, cluster_version_t::v2_2, cluster_version_t::v2_3}) {
    SCOPED_TRACE(static_cast<int>(v));
    archive_test::scripted_read_stream_t in({wire_bytes});
    event_log_t read;
    ASSERT_EQ(archive_result_t::SUCCESS, deserialize_for_version(v, &in, &read));
    EXPECT_TRUE(wire_log == read) << kinds(read, true);
    // The reader must take exactly the bytes of the log, since other data may follow it in the
    // same stream.
    EXPECT_EQ(wire_bytes.size(), in.consumed());
  }

  // A recorded trace survives the trip, timings included.
  profile::trace_t trace;
  {
    profile::task_scope_t task("query", &trace);
    profile::split_scope_t split(&trace);
    split.give_splits(1, {sample_t("job", 3, 4), stop_t()});
  }
  // Both scopes have closed by now, so the log is complete and can be moved out.
  const event_log_t recorded = trace.extract_event_log();
  archive_test::scripted_read_stream_t in({archive_test::serialized(recorded)});
  event_log_t read;
  ASSERT_EQ(archive_result_t::SUCCESS, (deserialize<cluster_version_t::CLUSTER>(&in, &read)));
  // Compared as text first, ticks included, so that a failure shows which event differs; the
  // equality below covers the values themselves.
  EXPECT_EQ(kinds(recorded, true), kinds(read, true));
  EXPECT_TRUE(recorded == read);
}

TEST(ProfileWire, MalformedInputIsRefused) {
  struct case_t {
    const char *name;
    std::string bytes;
    // What the stream reports once the bytes run out: a plain end or a failure. The reader has to
    // pass on the matching result.
    archive_test::stream_end_t end;
    archive_result_t result;
  };
  using archive_test::stream_end_t;
  // The length bytes 80 80 80 80 10 carry seven bits each, lowest first: 0x10 shifted by 28 is
  // 2^32, the first value that does not fit in 32 bits. "Fewer events than counted" announces two
  // events and holds one whole stop. The cut cases end inside a field, such as two bytes of a
  // three-byte description or seven of a stop's eight.
  const std::vector<case_t> cases = {
      {"tag 0", std::string("\x01\x00", 2), stream_end_t::eof, archive_result_t::RANGE_ERROR},
      {"tag 5", std::string("\x01\x05", 2), stream_end_t::eof, archive_result_t::RANGE_ERROR},
      {"tag 255", std::string("\x01\xFF", 2), stream_end_t::eof, archive_result_t::RANGE_ERROR},
      {"count above 32 bits", std::string("\x80\x80\x80\x80\x10", 5), stream_end_t::eof, archive_result_t::RANGE_ERROR},
      {"description length above 32 bits", std::string("\x01\x01\x80\x80\x80\x80\x10", 7), stream_end_t::eof,
       archive_result_t::RANGE_ERROR},
      {"no count", "", stream_end_t::eof, archive_result_t::SOCK_EOF},
      {"fewer events than counted", std::string("\x02\x04\x01\0\0\0\0\0\0\0", 10), stream_end_t::eof,
       archive_result_t::SOCK_EOF},
      {"start cut in its description",
       std::string("\x01\x01\x03"
                   "ab",
                   5),
       stream_end_t::eof, archive_result_t::SOCK_EOF},
      {"start cut in its ticks", std::string("\x01\x01\x00\x01\x02", 5), stream_end_t::eof, archive_result_t::SOCK_EOF},
      {"split cut", std::string("\x01\x02\x01\x02\x03", 5), stream_end_t::eof, archive_result_t::SOCK_EOF},
      {"sample cut in its count",
       std::string("\x01\x03\x00"
                   "\x01\0\0\0\0\0\0\0"
                   "\x01\x00",
                   13),
       stream_end_t::eof, archive_result_t::SOCK_EOF},
      {"stop cut", std::string("\x01\x04\x01\x02\x03\x04\x05\x06\x07", 9), stream_end_t::eof,
       archive_result_t::SOCK_EOF},
      {"stream fails before the count", "", stream_end_t::error, archive_result_t::SOCK_ERROR},
      {"stream fails inside an event", std::string("\x01\x03\x00\x01", 4), stream_end_t::error,
       archive_result_t::SOCK_ERROR},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    archive_test::scripted_read_stream_t in({c.bytes}, c.end);
    event_log_t read;
    EXPECT_EQ(c.result, (deserialize<cluster_version_t::CLUSTER>(&in, &read)));

    // The event reader on its own gives the same result for the bytes after the count.
    if (c.bytes.size() > 1 && c.bytes[0] == '\x01') {
      // Dropping the count byte leaves the single announced event. Logs with another count are
      // skipped: in the one that announces two, the first event is whole and would be read
      // successfully.
      archive_test::scripted_read_stream_t one({c.bytes.substr(1)}, c.end);
      profile::event_t event;
      EXPECT_EQ(c.result, profile::deserialize_event(&one, &event));
    }
  }
}

}  // namespace profile_test
}  // namespace
