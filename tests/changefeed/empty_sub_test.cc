// Tests of empty subscriptions: state documents only ("initializing" only with initial values), then nothing;
// and of the stream over a subscription, which no terminal reads.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "changefeed/feed_subs.hpp"
#include "changefeed/filing_feed.hpp"
#include "changefeed/stamp_ns.hpp"
#include "changefeed/test_subs.hpp"
#include "query/datum_stream.hpp"
#include "query/datum_test_util.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace empty_sub_test {

// Runs an empty subscription with different flags and compares its whole output, which depends on
// the flags alone as there are no rows to send.
TEST(EmptySubTest, OnlyStateDocumentsCome) {
  struct case_t {
    bool states;
    bool initial;
    std::vector<std::string> first_batch;
  };
  // "ready" needs only states, while "initializing" needs states and initial values together. With
  // initial values but no states, the batch is empty.
  const case_t cases[] = {
      {true, true, {"{\"state\":\"initializing\",\"type\":\"state\"}", "{\"state\":\"ready\",\"type\":\"state\"}"}},
      {true, false, {"{\"state\":\"ready\",\"type\":\"state\"}"}},
      {false, true, {}},
  };
  for (const case_t &c : cases) {
    run_in_thread_pool(
        [&] {
          changefeed_test::filing_feed_t feed;
          changefeed_test::stamp_ns_t ns;
          // The final `true` goes with the "type" field that the expected documents carry.
          const ql::changefeed::sub_args_t args{
              nullptr, auth::user_context_t(), &feed, ql::configured_limits_t(), ql::datum_t::boolean(false), c.states,
              true};
          auto sub = std::make_unique<ql::changefeed::empty_sub_t>(args);
          // The raw pointer is taken before ownership moves to `self`, because `sub` is null
          // afterwards. It is needed to call `start_on_table` on the derived type, while that call
          // wants the address of an owner of the base type.
          ql::changefeed::empty_sub_t *p = sub.get();
          std::unique_ptr<ql::changefeed::subscription_t> self = std::move(sub);
          ql::env_t *env = changefeed_test::plain_env();
          counted_t<ql::datum_stream_t> initial;
          // A null `initial` means that no initial values were asked for; an empty array still
          // counts as asking.
          if (c.initial)
            initial = ql::as_datum_stream(test_support::parse_json("[]"), ql::backtrace_id_t::empty());
          counted_t<ql::datum_stream_t> stream =
              p->start_on_table(env, "t", &ns, changefeed_client_addr_t(), initial, &self, ql::backtrace_id_t::empty());
          // It reads no stamps.
          EXPECT_TRUE(ns.reads.empty());
          std::vector<std::string> docs;
          const ql::batchspec_t first = ql::batchspec_t::default_for(ql::batch_type_t::NORMAL_FIRST);
          // `feed` and `ns` are declared before the stream and so outlive it while it is read.
          for (const ql::datum_t &d : stream->next_batch(env, first)) docs.push_back(test_support::to_json(d));
          EXPECT_EQ(c.first_batch, docs);
          // Nothing follows: a first batch, which never waits, comes back empty.
          EXPECT_TRUE(stream->next_batch(env, first).empty());
          // A terminal never reads a changefeed.
          try {
            // The refusal depends on the batch type and not on the content: the same stream has
            // just returned an empty first batch without an error.
            stream->next_batch(env, ql::batchspec_t::default_for(ql::batch_type_t::TERMINAL));
            ADD_FAILURE() << "a terminal read a changefeed";
          } catch (const ql::base_exc_t &e) {
            EXPECT_STREQ(
                "Cannot call a terminal (`reduce`, `count`, etc.) on an infinite stream (such as a changefeed).",
                e.what());
          }
        },
        1);
  }
}

}  // namespace empty_sub_test
}  // namespace
