// Tests of range subscriptions: which changes of the table a key or index range, a set of keys or values (each as
// often as it is selected) and the query's transformations turn into documents, how an index value leaving or
// entering the range becomes a removal or an insertion, and the start from every shard's stamp, which drops the
// changes its read covers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "changefeed/feed_subs.hpp"
#include "changefeed/filing_feed.hpp"
#include "changefeed/stamp_ns.hpp"
#include "changefeed/test_subs.hpp"
#include "query/changefeed/filled_uuid.hpp"
#include "query/datum_stream.hpp"
#include "query/datum_test_util.hpp"
#include "query/transform_test_util.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace range_sub_test {

using ql::datum_t;
using ql::changefeed::keyspec_t;
using test_support::parse_json;

// Ids of two servers. Stamps are kept for each server separately, so a change counts as early or
// late only against its own server's start.
const uuid_u A = changefeed_test::filled_uuid(1);
const uuid_u B = changefeed_test::filled_uuid(2);

// A range subscription of the key range, started with the stamp answer.
struct range_env_t {
  // The default start is stamp 0 for one server, so a change applied with stamp 0 after the start
  // is taken. Passing nullopt leaves the answer as stamp_ns_t made it, which the start reports as
  // stamps that could not be retrieved; an empty map is a different failure.
  range_env_t(keyspec_t::range_t spec,
              std::optional<std::map<uuid_u, uint64_t>> start = std::map<uuid_u, uint64_t>{{A, 0}})
      : env(changefeed_test::plain_env()) {
    if (start) {
      std::map<uuid_u, shard_stamp_info_t> infos;
      for (const auto &[server, stamp] : *start) infos[server].stamp = stamp;
      ns.range_answer.stamp_infos = infos;
    }
    // The last two flags switch states off and types on: the expected documents carry a "type"
    // field, and no state documents stand among them.
    const ql::changefeed::sub_args_t args{
        nullptr, auth::user_context_t(), &feed, ql::configured_limits_t(), ql::datum_t::boolean(false), false, true};
    auto made = std::make_unique<ql::changefeed::range_sub_t>(args, env, std::move(spec));
    // The raw pointer is taken before the move. start_on_table is handed self, and the tests go on
    // reaching the subscription through sub, before the start as well as after it.
    sub = made.get();
    self = std::move(made);
  }

  // Starts the subscription; the error's type and text when the start fails.
  std::string start(counted_t<ql::datum_stream_t> initial = counted_t<ql::datum_stream_t>()) {
    // An empty result means success, so a test can compare it with "" and see the error text on
    // failure. The number in front is the exception's type.
    try {
      stream =
          sub->start_on_table(env, "t", &ns, changefeed_client_addr_t(), initial, &self, ql::backtrace_id_t::empty());
    } catch (const ql::base_exc_t &e) {
      return std::to_string(e.get_type()) + ": " + e.what();
    }
    return std::string();
  }

  // Everything queued, as JSON texts.
  std::vector<std::string> documents() {
    // Makes a single next_batch call, so what a test expects has to fit in one batch. stream is
    // set by a start that succeeded; before that there is nothing to read from.
    std::vector<std::string> out;
    ql::batchspec_t spec = ql::batchspec_t::default_for(ql::batch_type_t::NORMAL_FIRST);
    for (const datum_t &d : stream->next_batch(env, spec)) out.push_back(test_support::to_json(d));
    return out;
  }

  ql::env_t *env;
  // Stands before self and stream so that it is destroyed after them; the subscription was given
  // its address.
  changefeed_test::filing_feed_t feed;
  changefeed_test::stamp_ns_t ns;
  ql::changefeed::range_sub_t *sub;
  std::unique_ptr<ql::changefeed::subscription_t> self;
  counted_t<ql::datum_stream_t> stream;
};

// No index name, so the spec is matched against the row's primary key. The transformations are
// applied to the old and the new row alike.
keyspec_t::range_t by_key(ql::datumspec_t spec, std::vector<ql::transform_spec_t> transforms = {}) {
  return keyspec_t::range_t{std::move(transforms), std::nullopt, sorting_t::UNORDERED, std::move(spec), std::nullopt};
}

// The name "i" has to be the one change_of files its index values under, or no change would match.
keyspec_t::range_t by_index(ql::datumspec_t spec, std::optional<datum_t> geometry = std::nullopt) {
  return keyspec_t::range_t{{}, std::string("i"), sorting_t::UNORDERED, std::move(spec), std::move(geometry)};
}

// Both ends are closed: with 1 and 5, the values 1 and 5 themselves are inside.
ql::datumspec_t index_range(double low, double high) {
  return ql::datumspec_t(ql::datum_range_t(datum_t(low), key_range_t::closed, datum_t(high), key_range_t::closed));
}

// A change of row id: its old and new values (JSON, "" for none) and index values under "i".
ql::changefeed::msg_t::change_t change_of(const std::string &id, const std::string &old_val, const std::string &new_val,
                                          std::vector<double> old_idx = {}, std::vector<double> new_idx = {}) {
  // A side given as "" stays unset, which makes the change an insertion or a deletion. Without
  // index values no entry for "i" is made at all. The values are appended in the order given, with
  // "o" and "n" keeping the strings of old and new entries apart.
  ql::changefeed::msg_t::change_t c;
  c.pkey = changefeed_test::point_key(id);
  if (!old_val.empty())
    c.old_val = parse_json(old_val);
  if (!new_val.empty())
    c.new_val = parse_json(new_val);
  for (double v : old_idx) c.old_index_entries["i"].emplace_back(datum_t(v), "o" + std::to_string(v));
  for (double v : new_idx) c.new_index_entries["i"].emplace_back(datum_t(v), "n" + std::to_string(v));
  return c;
}

struct match_case_t {
  const char *name;
  // A function and not a value, so that the spec is built inside the thread pool when the case
  // runs.
  std::function<keyspec_t::range_t()> spec;
  ql::changefeed::msg_t::change_t change;
  std::vector<std::string> documents;
};

TEST(RangeSubTest, ChangesBecomeDocumentsByRangeCopiesIndexValuesAndTransformations) {
  // The filter has no default for rows without the field, so a row lacking "keep" does not pass.
  // In the case with {"other":1} and then {"keep":false}, neither side is left and the change
  // vanishes.
  const auto keep_field = [] {
    return std::vector<ql::transform_spec_t>{
        ql::filter_wire_func_t(ql::wire_func_t(test_support::field_of("keep")), std::nullopt)};
  };
  // Turns each row into 1, so v going from 1 to 2 compares 1 with 1 after the map and no document
  // is due.
  const auto constant_map = [] {
    return std::vector<ql::transform_spec_t>{
        ql::map_wire_func_t(ql::wire_func_t(test_support::computed([](const datum_t &) { return datum_t(1.0); })))};
  };
  // In the multi-index case two old values stand against one new one: that gives one change and
  // one removal. The documents hold whole rows, not index values, so both show the same old_val.
  const match_case_t cases[] = {
      {"an insertion into the whole table",
       [] { return changefeed_test::whole_table(); },
       change_of("a", "", "{\"id\":\"a\"}"),
       {"{\"new_val\":{\"id\":\"a\"},\"old_val\":null,\"type\":\"add\"}"}},
      {"a key selected twice gives each change twice",
       [] {
         // The 2 is how often the key is selected; the single deletion has to come out as two
         // equal documents.
         return by_key(ql::datumspec_t(ql::datumspec_t::values_t{{datum_t("a"), 2}}));
       },
       change_of("a", "{\"id\":\"a\"}", ""),
       {"{\"new_val\":null,\"old_val\":{\"id\":\"a\"},\"type\":\"remove\"}",
        "{\"new_val\":null,\"old_val\":{\"id\":\"a\"},\"type\":\"remove\"}"}},
      {"a key not selected gives nothing",
       [] {
         return by_key(ql::datumspec_t(ql::datumspec_t::values_t{{datum_t("a"), 1}}));
       },
       change_of("b", "", "{\"id\":\"b\"}"),
       {}},
      {"an index value leaving the range is a removal",
       [] { return by_index(index_range(1, 5)); },
       change_of("a", "{\"v\":3}", "{\"v\":7}", {3}, {7}),
       {"{\"new_val\":null,\"old_val\":{\"v\":3},\"type\":\"remove\"}"}},
      {"an index value entering the range is an insertion",
       [] { return by_index(index_range(1, 5)); },
       change_of("a", "{\"v\":7}", "{\"v\":3}", {7}, {3}),
       {"{\"new_val\":{\"v\":3},\"old_val\":null,\"type\":\"add\"}"}},
      {"a multi-index pairs values from the last, the rest are removals",
       [] { return by_index(index_range(1, 5)); },
       change_of("a", "{\"v\":[2,3]}", "{\"v\":[4]}", {2, 3}, {4}),
       {"{\"new_val\":{\"v\":[4]},\"old_val\":{\"v\":[2,3]},\"type\":\"change\"}",
        "{\"new_val\":null,\"old_val\":{\"v\":[2,3]},\"type\":\"remove\"}"}},
      {"a geometry that cannot be tested matches nothing",
       [] { return by_index(index_range(1, 5), parse_json("{\"type\":\"Point\"}")); },
       change_of("a", "", "{\"v\":3}", {}, {3}),
       {}},
      {"a row that stops passing the filter leaves",
       [&] { return by_key(ql::datumspec_t(ql::datum_range_t::universe()), keep_field()); },
       change_of("a", "{\"keep\":true}", "{\"keep\":false}"),
       {"{\"new_val\":null,\"old_val\":{\"keep\":true},\"type\":\"remove\"}"}},
      {"a row that the filter fails on and that does not pass is dropped",
       [&] { return by_key(ql::datumspec_t(ql::datum_range_t::universe()), keep_field()); },
       change_of("a", "{\"other\":1}", "{\"keep\":false}"),
       {}},
      {"a row whose transformed form stays the same gives nothing",
       [&] { return by_key(ql::datumspec_t(ql::datum_range_t::universe()), constant_map()); },
       change_of("a", "{\"v\":1}", "{\"v\":2}"),
       {}},
  };
  for (const match_case_t &c : cases) {
    run_in_thread_pool(
        [&] {
          range_env_t env(c.spec());
          ASSERT_EQ("", env.start());
          // Stamp 0 is exactly the start's stamp and must still be taken: the start drops stamps
          // below it, not the one it names.
          env.sub->apply_change(A, 0, c.change);
          EXPECT_EQ(c.documents, env.documents()) << c.name;
        },
        1);
  }
}

TEST(RangeSubTest, TheStartDropsWhatItsReadCoversAndFailsWithoutStamps) {
  run_in_thread_pool(
      [] {
        // The two servers start at different stamps, 2 and 0, so a start that used one number for
        // both would show.
        range_env_t env(changefeed_test::whole_table(), std::map<uuid_u, uint64_t>{{A, 2}, {B, 0}});
        // Stamps 1, 2, 3 of A came before the start; its read reflects 1.
        for (uint64_t s = 1; s <= 3; ++s) env.sub->apply_change(A, s, change_of("a", "", std::to_string(s)));
        ASSERT_EQ("", env.start());
        // These are the next stamps expected. 1 was dropped and 2 and 3 were taken, so A stands at
        // 4; nothing came from B yet, which stays at 0.
        EXPECT_EQ((std::map<uuid_u, uint64_t>{{A, 4}, {B, 0}}), env.sub->stamps());
        // A stamp taken already is not taken again.
        env.sub->apply_change(A, 2, change_of("a", "", "20"));
        env.sub->apply_change(B, 0, change_of("b", "", "0"));
        // The new values repeat the stamps, which tells the changes apart: 2 and 3 survived the
        // start, 1 is missing, and so is 20, whose stamp 2 lies below 4. The last document is B's
        // change at stamp 0.
        EXPECT_EQ((std::vector<std::string>{"{\"new_val\":2,\"old_val\":null,\"type\":\"add\"}",
                                            "{\"new_val\":3,\"old_val\":null,\"type\":\"add\"}",
                                            "{\"new_val\":0,\"old_val\":null,\"type\":\"add\"}"}),
                  env.documents());
        EXPECT_EQ(ql::feed_type_t::stream, env.stream->cfeed_type());
      },
      1);
  // No answer and an answer without any shard must both fail the start, each with its own text; a
  // feed started on no stamps could not tell which changes its read covers.
  const std::pair<std::optional<std::map<uuid_u, uint64_t>>, std::string> failures[] = {
      {std::nullopt, "3: Unable to retrieve the start stamps.  Did you just reshard?"},
      {std::map<uuid_u, uint64_t>{}, "3: Empty start stamps.  Did you just reshard?"},
  };
  for (const auto &[stamps, error] : failures) {
    run_in_thread_pool(
        [&] {
          // Only start is called: after a failure stream is not set, so the documents cannot be
          // read.
          range_env_t env(changefeed_test::whole_table(), stamps);
          EXPECT_EQ(error, env.start());
        },
        1);
  }
}

}  // namespace range_sub_test
}  // namespace
