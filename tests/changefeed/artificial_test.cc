// Tests of the changefeed source of system tables: the documents of point, range and empty feeds started from a
// backend's rows (with and without initial values and states), changes applied in the order they are delivered,
// squashing never done, and a stop that ends every feed while the source takes new ones.
#include "changefeed/artificial.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "changefeed/test_subs.hpp"
#include "query/datum_stream.hpp"
#include "query/datum_test_util.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace artificial_test {

using ql::changefeed::msg_t;

// Counts the calls of the hook, so a test can tell a last subscription reported once from one
// reported twice or not at all.
class counting_source_t : public ql::changefeed::artificial_t {
 public:
  void on_last_subscription_gone() override { ++gone; }
  int gone = 0;
};

// A non-null `src` is what asks for initial values. Its array stays empty because the rows come
// from the vector passed to `subscribe`, so the expected documents never depend on what `src`
// holds.
ql::changefeed::streamspec_t spec_of(ql::changefeed::keyspec_t::spec_t keys, bool initial, bool states,
                                     ql::datum_t squash = ql::datum_t::boolean(false)) {
  counted_t<ql::datum_stream_t> src;
  if (initial)
    src = ql::as_datum_stream(test_support::parse_json("[]"), ql::backtrace_id_t::empty());
  return ql::changefeed::streamspec_t{src,   "t",   false, states, false, ql::configured_limits_t(),
                                      squash, std::move(keys), ql::backtrace_id_t::empty()};
}

// An empty text leaves its side of the change unset, which readers see as null: `change("c", "",
// json)` is an insertion and `change("a", json, "")` a deletion. The key is passed separately and
// must match the "id" in the texts, since nothing here checks it.
msg_t change(const std::string &key, const std::string &old_json, const std::string &new_json) {
  msg_t::change_t c;
  c.pkey = store_key_t(ql::datum_t(key.c_str()).print_primary());
  if (!old_json.empty())
    c.old_val = test_support::parse_json(old_json);
  if (!new_json.empty())
    c.new_val = test_support::parse_json(new_json);
  return msg_t(msg_t::op_t(std::move(c)));
}

msg_t stop() { return msg_t(msg_t::op_t(msg_t::stop_t())); }

// Every document the feed has now (a first batch never waits).
std::vector<std::string> docs_of(const counted_t<ql::datum_stream_t> &stream) {
  std::vector<std::string> docs;
  ql::env_t *env = changefeed_test::plain_env();
  const ql::batchspec_t first = ql::batchspec_t::default_for(ql::batch_type_t::NORMAL_FIRST);
  // An error from `next_batch` passes through to the caller; the stop test relies on this to see
  // how a feed ended.
  for (const ql::datum_t &d : stream->next_batch(env, first)) docs.push_back(test_support::to_json(d));
  return docs;
}

const std::vector<ql::datum_t> &rows() {
  // Built on first use and shared by the tests of this file. Delivered changes never alter it, so
  // each `subscribe` starts again from "a" with v 1 and "b" with v 2.
  static const std::vector<ql::datum_t> r = {test_support::parse_json(R"js({"id":"a","v":1})js"),
                                             test_support::parse_json(R"js({"id":"b","v":2})js")};
  return r;
}

ql::changefeed::keyspec_t::spec_t point(const char *key) {
  return ql::changefeed::keyspec_t::point_t{ql::datum_t(key)};
}

TEST(ArtificialFeedTest, FeedsStartFromTheBackendsRows) {
  const std::string a = R"js({"new_val":{"id":"a","v":1}})js";
  const std::string b = R"js({"new_val":{"id":"b","v":2}})js";
  const std::string b_changed = R"js({"new_val":{"id":"b","v":3},"old_val":{"id":"b","v":2}})js";
  const std::string c_added = R"js({"new_val":{"id":"c","v":4},"old_val":null})js";
  const std::string initializing = R"js({"state":"initializing"})js";
  const std::string ready = R"js({"state":"ready"})js";
  struct case_t {
    const char *name;
    ql::changefeed::keyspec_t::spec_t keys;
    bool initial;
    bool states;
    std::vector<std::string> docs;
  };
  // Each case is sent the same two changes, so the lists differ only by keys and flags. States put
  // "ready" before the changes, and "initializing" appears only when initial values are asked for
  // too. Initial rows carry no "old_val", while an inserted row has it as null. The point feed of
  // "b" gets one change and not the insertion of "c"; the feed of "z" gets neither, only a null
  // for its missing row.
  const case_t cases[] = {
      {"the table with its rows and states",
       changefeed_test::whole_table(),
       true,
       true,
       {initializing, a, b, ready, b_changed, c_added}},
      {"the table with its rows", changefeed_test::whole_table(), true, false, {a, b, b_changed, c_added}},
      {"the table with states", changefeed_test::whole_table(), false, true, {ready, b_changed, c_added}},
      {"the table", changefeed_test::whole_table(), false, false, {b_changed, c_added}},
      {"a row with its value and states", point("b"), true, true, {initializing, b, ready, b_changed}},
      {"a row with states", point("b"), false, true, {ready, b_changed}},
      {"a missing row with its value", point("z"), true, false, {R"js({"new_val":null})js"}},
      {"nothing, with states", ql::changefeed::keyspec_t::empty_t{}, true, true, {initializing, ready}},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    run_in_thread_pool(
        [&] {
          // A new source for each case keeps `gone` and the subscriptions of one case out of the
          // next. It is declared before the stream, so it also outlives it if the case leaves
          // early.
          counting_source_t source;
          counted_t<ql::datum_stream_t> stream = source.subscribe(
              changefeed_test::plain_env(), spec_of(c.keys, c.initial, c.states), "id", rows(),
              ql::backtrace_id_t::empty());
          EXPECT_FALSE(source.can_be_removed());
          // Both changes are delivered before anything is read, so they have to wait behind the
          // initial documents. "b" must still show v 2 first and then the change from 2 to 3, not
          // v 3 at once.
          source.deliver_to_all(change("b", R"js({"id":"b","v":2})js", R"js({"id":"b","v":3})js"));
          source.deliver_to_all(change("c", "", R"js({"id":"c","v":4})js"));
          EXPECT_EQ(c.docs, docs_of(stream));
          // Dropping the only handle ends the subscription, which makes the source removable and
          // calls the hook once.
          stream.reset();
          EXPECT_TRUE(source.can_be_removed());
          EXPECT_EQ(1, source.gone);
        },
        2);
  }
}

TEST(ArtificialFeedTest, ChangesAreNeverSquashed) {
  // Squashing can be asked for as `true` or as a number, and neither may have an effect here.
  const ql::datum_t squashes[] = {ql::datum_t::boolean(true), ql::datum_t(10.0)};
  for (const ql::datum_t &squash : squashes) {
    run_in_thread_pool(
        [&] {
          counting_source_t source;
          counted_t<ql::datum_stream_t> stream =
              source.subscribe(changefeed_test::plain_env(), spec_of(point("a"), false, false, squash), "id", rows(),
                               ql::backtrace_id_t::empty());
          source.deliver_to_all(change("a", R"js({"id":"a","v":1})js", R"js({"id":"a","v":2})js"));
          source.deliver_to_all(change("a", R"js({"id":"a","v":2})js", R"js({"id":"a","v":3})js"));
          source.deliver_to_all(change("a", R"js({"id":"a","v":3})js", ""));
          // The changes run 1 to 2, 2 to 3, 3 to deleted, and all three must arrive in that order.
          // Folding them would leave a single document with "old_val" v 1 and "new_val" null.
          const std::vector<std::string> expected = {
              R"js({"new_val":{"id":"a","v":2},"old_val":{"id":"a","v":1}})js",
              R"js({"new_val":{"id":"a","v":3},"old_val":{"id":"a","v":2}})js",
              R"js({"new_val":null,"old_val":{"id":"a","v":3}})js"};
          EXPECT_EQ(expected, docs_of(stream));
        },
        1);
  }
}

TEST(ArtificialFeedTest, AStopEndsEveryFeedAndLeavesTheSourceServing) {
  run_in_thread_pool(
      [&] {
        counting_source_t source;
        ql::env_t *env = changefeed_test::plain_env();
        counted_t<ql::datum_stream_t> range =
            source.subscribe(env, spec_of(changefeed_test::whole_table(), false, false), "id", rows(),
                             ql::backtrace_id_t::empty());
        counted_t<ql::datum_stream_t> row =
            source.subscribe(env, spec_of(point("a"), false, false), "id", rows(), ql::backtrace_id_t::empty());
        source.deliver_to_all(stop());
        // Both streams are still held here, so it is the stop itself that takes their
        // subscriptions out of the source. Two feeds end, yet the hook runs once.
        EXPECT_TRUE(source.can_be_removed());
        EXPECT_EQ(1, source.gone);
        // Pointers let the loop read through the original handles without taking further
        // references to the streams.
        for (const counted_t<ql::datum_stream_t> *stream : {&range, &row}) {
          try {
            docs_of(*stream);
            // Reached only when no error was thrown; without it a feed that survived the stop
            // would pass unnoticed.
            ADD_FAILURE() << "a stopped feed went on";
          } catch (const ql::base_exc_t &e) {
            EXPECT_STREQ("Changefeed aborted (unavailable).", e.what());
          }
        }
        // Leaving after the stop does not count as another last subscription.
        range.reset();
        row.reset();
        EXPECT_EQ(1, source.gone);
        // The same source must accept a subscription after the stop and deliver to it, so a stop
        // ends the feeds of that moment and not the source.
        counted_t<ql::datum_stream_t> later =
            source.subscribe(env, spec_of(point("a"), false, false), "id", rows(), ql::backtrace_id_t::empty());
        source.deliver_to_all(change("a", R"js({"id":"a","v":1})js", ""));
        EXPECT_EQ(std::vector<std::string>{R"js({"new_val":null,"old_val":{"id":"a","v":1}})js"}, docs_of(later));
      },
      2);
}

TEST(ArtificialFeedTest, OffsetsAreRefusedBeforeAnyFeedIsMade) {
  run_in_thread_pool(
      [&] {
        counting_source_t source;
        ql::changefeed::streamspec_t spec = spec_of(changefeed_test::whole_table(), false, false);
        // Set by hand because `spec_of` always leaves offsets off. A whole-table feed counts as a
        // range, which is the kind the error names.
        spec.include_offsets = true;
        try {
          source.subscribe(changefeed_test::plain_env(), spec, "id", rows(), ql::backtrace_id_t::empty());
          ADD_FAILURE() << "offsets of a range feed were taken";
        } catch (const ql::base_exc_t &e) {
          EXPECT_STREQ("Cannot include offsets for range subs.", e.what());
        }
        EXPECT_TRUE(source.can_be_removed());
        // Zero shows that the refusal came before a subscription existed: one that was made and
        // then dropped would have counted as the last one gone.
        EXPECT_EQ(0, source.gone);
      },
      1);
}

}  // namespace artificial_test
}  // namespace
