// Merging the shards' answers to a read: the one answer of a read of one key, range reads merged by their
// accumulators (errors, version mismatches, stamps, resumed reads), nearest rows by distance, changefeed answers
// joined, and a range read cut into shards and merged, which must give what the unsharded read gives, for every
// order, grouping with multiple keys and every terminal.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "query/acc_test_util.hpp"
#include "query/to_array.hpp"
#include "query/transform_test_util.hpp"
#include "shard/memory_shards.hpp"

namespace {
namespace read_unshard_test {

using acc_test::func_of;
using memory_shards::primary_key;
using test_support::field_of;
using test_support::parse_json;
using test_support::to_json;

// Takes the variant by value, so a test can pass a bare read type and have it convert at the call.
// The default flag leaves profiling off, and only the test of event logs overrides it.
read_t read_of(read_t::variant_t alternative, ql::profile_flag_t profile = ql::profile_flag_t::DONT_PROFILE) {
  return read_t(std::move(alternative), profile, read_mode_t::SINGLE);
}

// Takes variants rather than responses, so that one braced list can mix answer types, such as rows
// next to an error. The list is a copy, which lets the case tables below stay const while their
// answers are moved from here.
std::vector<read_response_t> answers_of(std::vector<read_response_t::variant_t> answers) {
  std::vector<read_response_t> out;
  for (auto &a : answers) out.emplace_back(std::move(a));
  return out;
}

// The answers come in by value because read_t::unshard gets a mutable pointer into them. A caller
// that merges the same vector twice, as the profile test does, therefore starts from the same
// input each time.
read_response_t unshard(const read_t &read, std::vector<read_response_t> answers) {
  read_response_t out;
  read.unshard(answers.data(), answers.size(), &out, nullptr, nullptr);
  return out;
}

rget_read_t range_read(sorting_t sorting = sorting_t::UNORDERED) {
  rget_read_t r;
  r.region = region_t::universe();
  r.sorting = sorting;
  return r;
}

// A shard's range answer of the rows, read to the end of the shard's region.
rget_read_response_t rows_answer(const std::vector<double> &ids, uint64_t region_beg = 0,
                                 quql_version_t version = quql_version_t::LATEST) {
  ql::stream_t stream;
  // The region is one hash value wide, [region_beg, region_beg + 1), over all keys. Answers meant
  // to come from different shards need different region_beg values: with the same one they would
  // share a substream key.
  ql::keyed_stream_t &keyed = stream.substreams[region_t(region_beg, region_beg + 1, key_range_t::universe())];
  for (double id : ids) keyed.stream.emplace_back(primary_key(id), ql::datum_t(), ql::datum_t(id));
  // The highest possible last key marks the region as read to its end; a region that stopped early
  // would hold the key it stopped at instead.
  keyed.last_key = store_key_t::max();
  rget_read_response_t answer;
  answer.quql_version = version;
  // The rows go under the single key of a default datum, the form these tests use for an ungrouped
  // answer. The stream is moved here, so the keyed reference above must not be used after this.
  answer.result.emplace<ql::grouped_t<ql::stream_t>>().m[ql::datum_t()] = std::move(stream);
  return answer;
}

// The expected strings below spell the number of OP_FAILED as a literal 4, so renumbering the
// error types would break them.
rget_read_response_t error_answer(const char *message) {
  rget_read_response_t answer;
  answer.quql_version = quql_version_t::LATEST;
  answer.result = ql::exc_t(ql::base_exc_t::OP_FAILED, message, ql::backtrace_id_t(3));
  return answer;
}

// The result refers into r, so r has to outlive it. std::get throws if the merge produced another
// kind of answer, which fails the test.
const rget_read_response_t &range_answer(const read_response_t &r) {
  return std::get<rget_read_response_t>(r.response.as_variant());
}

// Gives "no error" for any result that is not an error, so that failing and succeeding cases can
// share one string comparison.
std::string error_of(const read_response_t &r) {
  const ql::exc_t *e = std::get_if<ql::exc_t>(&range_answer(r).result.as_variant());
  return e == nullptr ? "no error" : std::to_string(e->get_type()) + ": " + e->what();
}

TEST(ReadUnshard, ARangeReadPassesOnTheFirstErrorOfItsShards) {
  struct case_t {
    const char *name;
    read_t read;
    std::vector<read_response_t::variant_t> answers;
    std::string expected;
  };
  rget_read_t resumed = range_read();
  resumed.hints.emplace();
  // The three hinted regions are the ones rows_answer builds for region_beg 0, 1 and 2. Two
  // answers thus leave region 2 unanswered and the merge aborts, while three answers cover every
  // hint and it goes through.
  for (uint64_t i = 0; i < 3; ++i) (*resumed.hints)[region_t(i, i + 1, key_range_t::universe())] = store_key_t();
  const std::vector<case_t> cases = {
      {"a shard's error, though others answered rows",
       read_of(range_read()),
       {rows_answer({1, 2}), error_answer("shard failed"), error_answer("another failure")},
       "4: shard failed"},
      {"shards of different versions",
       read_of(range_read()),
       {rows_answer({1}, 0, quql_version_t::v2_1), rows_answer({2}, 1, quql_version_t::v1_16)},
       strprintf("%d: Mismatched quql versions %d and %d.", ql::base_exc_t::INTERNAL,
                 static_cast<int>(quql_version_t::v2_1), static_cast<int>(quql_version_t::v1_16))},
      {"a resumed read that lost a region",
       read_of(resumed),
       {rows_answer({1}, 0), rows_answer({2}, 1)},
       "4: Read aborted by unshard operation."},
      {"a resumed read that every region answered",
       read_of(resumed),
       {rows_answer({1}, 0), rows_answer({2}, 1), rows_answer({3}, 2)},
       "no error"},
      {"an intersection read",
       read_of(intersecting_geo_read_t()),
       {rows_answer({1}, 0), error_answer("no such index")},
       "4: no such index"},
  };
  // The answers are copied per case and the merged response is a temporary; error_of returns a
  // string of its own, so nothing refers to the response once it is gone.
  for (const case_t &c : cases) {
    EXPECT_EQ(c.expected, error_of(unshard(c.read, answers_of(c.answers)))) << c.name;
  }

  // Without errors, an intersection read unites the shards' rows as a range read does.
  read_response_t merged =
      unshard(read_of(intersecting_geo_read_t()), answers_of({rows_answer({1}, 0), rows_answer({2, 3}, 1)}));
  const auto &streams = std::get<ql::grouped_t<ql::stream_t>>(range_answer(merged).result.as_variant());
  // An assertion rather than an expectation, because the lines after it dereference begin().
  ASSERT_EQ(1u, streams.m.size());
  size_t rows = 0;
  for (const auto &[region, keyed] : streams.m.begin()->second.substreams) rows += keyed.stream.size();
  EXPECT_EQ(3u, rows);
  // One substream per shard region: the rows 1 + 2 add up to 3, but they stay apart by region
  // instead of being put into one list.
  EXPECT_EQ(2u, streams.m.begin()->second.substreams.size());
}

TEST(ReadUnshard, ARangeReadWithAStampJoinsTheShardsStamps) {
  rget_read_t stamped = range_read();
  stamped.stamp = changefeed_stamp_t({}, region_t::universe());
  const uuid_u server = uuid_u::from_hash(uuid_u(), "server");
  const uuid_u other = uuid_u::from_hash(uuid_u(), "other");
  // Builds a shard's answer with one row, whose id is the region's start, and a stamp entry under
  // the given server. Varying beg and server_id separately lets a test have distinct regions on
  // the same server.
  const auto stamped_answer = [](uint64_t beg, const uuid_u &server_id) {
    rget_read_response_t answer = rows_answer({static_cast<double>(beg)}, beg);
    // Both the response and its stamp_infos are optional, and each emplace returns a reference to
    // the new value, so the chain fills the inner map in place.
    answer.stamp_response.emplace().stamp_infos.emplace()[server_id] = shard_stamp_info_t();
    return answer;
  };

  read_response_t merged = unshard(read_of(stamped), answers_of({stamped_answer(0, server), stamped_answer(1, other)}));
  ASSERT_TRUE(range_answer(merged).stamp_response.has_value());
  ASSERT_TRUE(range_answer(merged).stamp_response->stamp_infos.has_value());
  EXPECT_EQ(2u, range_answer(merged).stamp_response->stamp_infos->size());

  // Two shards reporting the same server cannot be joined. The merged answer still has a stamp
  // response, but its stamp_infos is empty, which is how a reader tells this case from a read that
  // carried no stamp.
  merged = unshard(read_of(stamped), answers_of({stamped_answer(0, server), stamped_answer(1, server)}));
  ASSERT_TRUE(range_answer(merged).stamp_response.has_value());
  EXPECT_FALSE(range_answer(merged).stamp_response->stamp_infos.has_value());

  // When the read has a stamp, every shard must answer with one; a missing stamp ends the process
  // instead of giving an error answer. EXPECT_DEATH runs the statement in a child process and
  // matches the text against its error output.
  EXPECT_DEATH(unshard(read_of(stamped), answers_of({stamped_answer(0, server), rows_answer({1}, 1)})),
               "resp->stamp_response");
}

TEST(ReadUnshard, AnErrorOfTheMergeReplacesTheWholeAnswer) {
  rget_read_t reduced = range_read();
  // The reduction throws whenever it is called, and combining the partial values of two shards is
  // what calls it, so the error arises in the merge and not in a shard's answer.
  reduced.terminal =
      ql::reduce_wire_func_t(ql::wire_func_t(func_of([](const std::vector<ql::datum_t> &) -> ql::datum_t {
        throw ql::exc_t(ql::base_exc_t::QUERY_LOGIC, "cannot reduce", ql::backtrace_id_t(2));
      })));
  reduced.stamp = changefeed_stamp_t({}, region_t::universe());
  // Starts from rows_answer for its version, LATEST, and then swaps the stream for a partial
  // reduction of 1.0. The same answer is used for both shards, since only the act of combining
  // them matters.
  rget_read_response_t partial = rows_answer({});
  partial.result.emplace<ql::grouped_t<ql::datum_t>>().m[ql::datum_t()] = ql::datum_t(1.0);
  partial.stamp_response.emplace().stamp_infos.emplace();
  const read_response_t merged = unshard(read_of(reduced), answers_of({partial, partial}));
  EXPECT_EQ(std::to_string(ql::base_exc_t::QUERY_LOGIC) + ": cannot reduce", error_of(merged));
  // Both partial answers carried a stamp response and version LATEST. Neither comes through, which
  // shows that the error takes the place of the whole answer and not just of its result.
  EXPECT_FALSE(range_answer(merged).stamp_response.has_value());
  EXPECT_EQ(quql_version_t::EARLIEST, range_answer(merged).quql_version);
}

TEST(ReadUnshard, NearestRowsComeByDistanceAndShardOrder) {
  // Pairs are (distance, id). The ids tell the shards apart in the cases below: 10 and 11 come
  // from one shard, 20 and 21 from another. Each list is already in ascending distance.
  const auto nearest_answer = [](std::vector<std::pair<double, double>> rows) {
    nearest_geo_read_response_t answer;
    nearest_geo_read_response_t::result_t results;
    for (const auto &[distance, id] : rows) results.emplace_back(distance, ql::datum_t(id));
    answer.outcome = std::move(results);
    return answer;
  };
  struct case_t {
    uint64_t max_results;
    std::vector<read_response_t::variant_t> answers;
    std::vector<std::pair<double, double>> expected;
  };
  // In the first case the distances are 1.0 and 4.0 against 1.0 and 2.0. The tie at 1.0 goes to
  // the earlier shard, so 10 precedes 20, and the limit of 2 drops the rest. In the second the
  // limit of 5 exceeds the four rows, so all come out, and the empty shard adds nothing. A limit
  // of 0 gives an empty list, not an error.
  const std::vector<case_t> cases = {
      {2, {nearest_answer({{1.0, 10}, {4.0, 11}}), nearest_answer({{1.0, 20}, {2.0, 21}})}, {{1.0, 10}, {1.0, 20}}},
      {5,
       {nearest_answer({{1.0, 10}, {4.0, 11}}), nearest_answer({}), nearest_answer({{0.5, 20}, {2.0, 21}})},
       {{0.5, 20}, {1.0, 10}, {2.0, 21}, {4.0, 11}}},
      {0, {nearest_answer({{1.0, 10}})}, {}},
  };
  for (const case_t &c : cases) {
    nearest_geo_read_t read;
    read.max_results = c.max_results;
    const read_response_t merged = unshard(read_of(read), answers_of(c.answers));
    const auto &outcome = std::get<nearest_geo_read_response_t>(merged.response.as_variant()).outcome;
    std::vector<std::pair<double, double>> got;
    // Alternative 0 of the outcome holds the rows and alternative 1 the error. On an error
    // std::get throws, so a case cannot pass by comparing an empty list.
    for (const auto &[distance, row] : std::get<0>(outcome.as_variant())) got.emplace_back(distance, row.as_num());
    EXPECT_EQ(c.expected, got) << "max_results " << c.max_results;
  }

  nearest_geo_read_t read;
  read.max_results = 3;
  nearest_geo_read_response_t failed;
  failed.outcome = ql::exc_t(ql::base_exc_t::OP_FAILED, "index gone", ql::backtrace_id_t(1));
  // One failed shard is enough to fail the read: the row of the other shard is dropped, although
  // the limit of 3 had room for it.
  const read_response_t merged = unshard(read_of(read), answers_of({nearest_answer({{1.0, 1}}), failed}));
  const auto &outcome = std::get<nearest_geo_read_response_t>(merged.response.as_variant()).outcome;
  ASSERT_EQ(1u, outcome.index());
  EXPECT_STREQ("index gone", std::get<ql::exc_t>(outcome.as_variant()).what());
}

TEST(ReadUnshard, ChangefeedAnswersAreJoined) {
  const uuid_u a = uuid_u::from_hash(uuid_u(), "a");
  const uuid_u b = uuid_u::from_hash(uuid_u(), "b");
  changefeed_subscribe_response_t sub_a;
  sub_a.servers = {a};
  changefeed_subscribe_response_t sub_ab;
  sub_ab.servers = {a, b};
  read_response_t merged = unshard(read_of(changefeed_subscribe_t()), answers_of({sub_a, sub_ab}));
  // The servers form a set union, so server a, reported by both shards, appears once.
  EXPECT_EQ((std::set<uuid_u>{a, b}), std::get<changefeed_subscribe_response_t>(merged.response.as_variant()).servers);

  // Each answer has exactly one limit manager, and the thread number serves only as a mark to
  // recognise it by after the merge.
  const auto limit_answer = [](int64_t shards, uint64_t thread) {
    changefeed_limit_subscribe_response_t answer;
    answer.shards = shards;
    answer.limit_managers.resize(1);
    answer.limit_managers[0].thread = thread;
    return answer;
  };
  merged = unshard(read_of(changefeed_limit_subscribe_t()),
                   answers_of({limit_answer(1, 7), limit_answer(1, 8), limit_answer(1, 9)}));
  const auto &limits = std::get<changefeed_limit_subscribe_response_t>(merged.response.as_variant());
  // The shard counts are summed, 1 + 1 + 1 = 3, and the managers are appended in the order of the
  // answers, so thread 7 stays first and thread 9 last.
  EXPECT_EQ(3, limits.shards);
  ASSERT_EQ(3u, limits.limit_managers.size());
  EXPECT_EQ(7u, limits.limit_managers[0].thread);
  EXPECT_EQ(9u, limits.limit_managers[2].thread);

  // A shard that failed answers with something else, which is passed on.
  merged = unshard(read_of(changefeed_limit_subscribe_t()),
                   answers_of({limit_answer(1, 7), rows_answer({}), limit_answer(1, 9)}));
  EXPECT_TRUE(std::holds_alternative<rget_read_response_t>(merged.response.as_variant()));

  changefeed_stamp_response_t stamps_a;
  stamps_a.stamp_infos.emplace()[a] = shard_stamp_info_t();
  changefeed_stamp_response_t stamps_b;
  stamps_b.stamp_infos.emplace()[b] = shard_stamp_info_t();
  merged = unshard(read_of(changefeed_stamp_t()), answers_of({stamps_a, stamps_b}));
  // The two shards report different servers, so both entries are kept.
  EXPECT_EQ(2u, std::get<changefeed_stamp_response_t>(merged.response.as_variant()).stamp_infos->size());
}

TEST(ReadUnshard, ReadsOfOneAnswerKeepIt) {
  read_response_t merged =
      unshard(read_of(point_read_t(store_key_t("k"))), answers_of({point_read_response_t(ql::datum_t(5.0))}));
  EXPECT_EQ(ql::datum_t(5.0), std::get<point_read_response_t>(merged.response.as_variant()).data);
  // With several answers a dummy read keeps the first one; the range answer in second place is
  // there to show that it is neither merged nor checked.
  merged = unshard(read_of(dummy_read_t()), answers_of({dummy_read_response_t(), rows_answer({})}));
  EXPECT_TRUE(std::holds_alternative<dummy_read_response_t>(merged.response.as_variant()));

  // A point read concerns one key and so one shard. A second answer would mean the read was routed
  // wrongly, and the merge ends the process rather than choose between them.
  EXPECT_DEATH(
      unshard(read_of(point_read_t(store_key_t("k"))), answers_of({point_read_response_t(), point_read_response_t()})),
      "count == 1");
  // The count is right here but the type is not: an answer of another type than the read calls for
  // also ends the process.
  EXPECT_DEATH(unshard(read_of(changefeed_point_stamp_t()), answers_of({dummy_read_response_t()})),
               "changefeed_point_stamp_response_t");
}

TEST(ReadUnshard, ProfileEventsAreJoinedOnlyForAProfiledRead) {
  std::vector<read_response_t> answers = answers_of({dummy_read_response_t(), dummy_read_response_t()});
  // The start and the stop event lie in different answers, so both are found only if the logs were
  // joined: 1 + 1 events, and likewise 1 + 1 shards.
  answers[0].event_log = {profile::start_t("first", 1)};
  answers[0].shard_count = 1;
  answers[1].event_log = {profile::stop_t(2)};
  answers[1].shard_count = 1;
  read_response_t merged = unshard(read_of(dummy_read_t(), ql::profile_flag_t::PROFILE), answers);
  EXPECT_EQ(2u, merged.event_log.size());
  EXPECT_EQ(2u, merged.shard_count);
  // The same answers, still carrying their events, now go through an unprofiled read. The log
  // stays empty and the count 0, so neither is copied from the shards.
  merged = unshard(read_of(dummy_read_t()), answers);
  EXPECT_TRUE(merged.event_log.empty());
  EXPECT_EQ(0u, merged.shard_count);
}

// The property every cut and merge must keep: a read cut into shards and merged answers what the unsharded read
// answers.

// Sixty rows: "id" 0 to 59, "v" 1.5 times the id, "tags" two small numbers for grouping by several keys, and "w"
// the id again but only where the id is not a multiple of 4, so that terminals pass rows by.
memory_shards::rows_t table() {
  memory_shards::rows_t rows;
  for (int i = 0; i < 60; ++i) {
    // The field is left out altogether, not set to null, for the 15 ids 0, 4, ..., 56, which
    // leaves 45 rows that have it.
    const std::string w = i % 4 == 0 ? "" : strprintf(R"(, "w": %d)", i);
    // Id 5, for example, gives v 7.5, tags [1, 4] and w 5. The first tag is 0 or 1 and the second
    // 2 to 4, so the two never coincide and no row enters a group twice. All values are multiples
    // of 0.5 and small, so sums come out exact in whatever order the shards' parts are added.
    rows[primary_key(i)] =
        parse_json(strprintf(R"({"id": %d, "v": %g, "tags": [%d, %d]%s})", i, i * 1.5, i % 2, 2 + i % 3, w.c_str()));
  }
  return rows;
}

// The rows of each array in a fixed order, for reads whose order is not defined.
ql::datum_t sorted_rows(const ql::datum_t &d) {
  // A terminal's single value passes through unchanged.
  if (d.get_type() != ql::datum_t::R_ARRAY)
    return d;
  std::vector<ql::datum_t> items;
  for (size_t i = 0; i < d.arr_size(); ++i) items.push_back(d.get(i));
  std::sort(items.begin(), items.end(), [](const ql::datum_t &l, const ql::datum_t &r) { return l < r; });
  return ql::datum_t(std::move(items), ql::configured_limits_t());
}

// What the query makes of the merged answer, as a table stream does: the rows into arrays in the read's order or
// the terminal's value, as JSON; an error as "<type>: <message>".
std::string query_value(const rget_read_t &read, read_response_t *merged, bool is_grouped) {
  // Takes a mutable pointer because the accumulator is handed the result itself and may use it up.
  // Call it once per merged response.
  rget_read_response_t *answer = std::get_if<rget_read_response_t>(&merged->response.as_variant());
  if (answer == nullptr)
    return "not a range answer";
  // An error already in the answer is written in the same form as one thrown further down, so the
  // comparison does not depend on the stage at which a cut read fails.
  if (const ql::exc_t *e = std::get_if<ql::exc_t>(&answer->result.as_variant()))
    return std::to_string(e->get_type()) + ": " + e->what();
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  // Without a terminal the rows are gathered into arrays. With one, the matching accumulator
  // combines the partial values once more, as it would for the answers of a real read.
  const std::unique_ptr<ql::eager_acc_t> acc =
      read.terminal.has_value() ? ql::new_eager_terminal_acc(*read.terminal) : ql::new_to_array_acc();
  try {
    acc->add_shard_result(env.get(), &answer->result, read.sorting);
    const std::unique_ptr<ql::val_t> value = acc->finish_value(ql::backtrace_id_t(1), is_grouped, env->limits);
    // Only rows of an unordered read are sorted before comparing. Sorting an ordered read as well
    // would hide a merge that puts rows in the wrong order.
    const bool unordered = !read.terminal.has_value() && read.sorting == sorting_t::UNORDERED;
    if (value->get_type().get_raw_type() != ql::val_t::type_t::GROUPED_DATA)
      return to_json(unordered ? sorted_rows(value->as_datum()) : value->as_datum());
    std::string out;
    // Each group is written out with its key, so a missing, extra or misfilled group changes the
    // string.
    for (const auto &[key, rows] : value->as_grouped_data()->m)
      out += to_json(key) + ": " + to_json(unordered ? sorted_rows(rows) : rows) + "; ";
    return out;
  } catch (const ql::base_exc_t &e) {
    return std::to_string(e.get_type()) + ": " + e.what();
  }
}

TEST(ReadUnshard, ARangeReadCutIntoShardsAnswersAsTheUnshardedRead) {
  const memory_shards::rows_t rows = table();
  // Closed at 7 and open at 49, so the range holds the 42 ids 7 to 48, and its ends fall inside
  // shards for most of the cuts below.
  const region_t some_keys(key_range_t(key_range_t::closed, primary_key(7), key_range_t::open, primary_key(49)));
  const ql::backtrace_id_t bt(6);
  const counted_t<const ql::func_t> v = field_of("v");
  const counted_t<const ql::func_t> w = field_of("w");
  const counted_t<const ql::func_t> add = func_of(
      [](const std::vector<ql::datum_t> &args) { return ql::datum_t(args.at(0).as_num() + args.at(1).as_num()); });
  // The last flag makes every element of the tags array a key of its own: id 5 goes into groups 1
  // and 4. The table as a whole gives five groups, 0 to 4.
  const ql::transform_spec_t by_tags = ql::group_wire_func_t({field_of("tags")}, false, true);
  // v > 20 holds from id 14 (21.0) on, as id 13 has 19.5, so 35 of the 42 rows in some_keys pass.
  // It has to come before to_v in a transform list, because a mapped row is a plain number without
  // a field "v".
  const ql::transform_spec_t big_only =
      ql::filter_wire_func_t(ql::wire_func_t(test_support::computed([](const ql::datum_t &row) {
                               return ql::datum_t::boolean(row.get_field("v").as_num() > 20);
                             })),
                             std::nullopt);
  const ql::transform_spec_t to_v = ql::map_wire_func_t(v);

  struct case_t {
    const char *name;
    region_t region;
    sorting_t sorting;
    std::vector<ql::transform_spec_t> transforms;
    std::optional<ql::terminal_spec_t> terminal;
  };
  std::vector<case_t> cases;
  for (sorting_t sorting : {sorting_t::UNORDERED, sorting_t::ASCENDING, sorting_t::DESCENDING}) {
    cases.push_back({"rows of the whole table", region_t::universe(), sorting, {}, std::nullopt});
    cases.push_back({"rows of a key range", some_keys, sorting, {}, std::nullopt});
    cases.push_back({"filtered and mapped rows", some_keys, sorting, {big_only, to_v}, std::nullopt});
    cases.push_back({"rows grouped by every tag", region_t::universe(), sorting, {by_tags}, std::nullopt});
  }
  const std::vector<std::pair<const char *, ql::terminal_spec_t>> terminals = {
      {"count", ql::count_wire_func_t()},  {"sum", ql::sum_wire_func_t(w, bt)},
      {"avg", ql::avg_wire_func_t(w, bt)}, {"min", ql::min_wire_func_t(w, bt)},
      {"max", ql::max_wire_func_t(w, bt)}, {"reduce", ql::reduce_wire_func_t(ql::wire_func_t(add))},
  };
  for (const auto &[name, terminal] : terminals) {
    // The reduction adds its arguments as numbers, so rows have to be mapped to v first. The other
    // terminals pick out their field themselves or, like count, need none.
    const std::vector<ql::transform_spec_t> before =
        std::string(name) == "reduce" ? std::vector<ql::transform_spec_t>{to_v} : std::vector<ql::transform_spec_t>{};
    std::vector<ql::transform_spec_t> grouped = {by_tags};
    // The group goes in front: the mapped number no longer has tags to group by, and is_grouped
    // below looks only at the first transform.
    grouped.insert(grouped.end(), before.begin(), before.end());
    cases.push_back({name, some_keys, sorting_t::UNORDERED, before, terminal});
    cases.push_back({name, region_t::universe(), sorting_t::UNORDERED, grouped, terminal});
    // Nothing in the range: the empty-stream answers must come out of the merge too.
    cases.push_back({name,
                     region_t(key_range_t(key_range_t::closed, store_key_t("Z"), key_range_t::none, store_key_t())),
                     sorting_t::UNORDERED, before, terminal});
  }

  for (const case_t &c : cases) {
    rget_read_t rr;
    rr.region = c.region;
    rr.sorting = c.sorting;
    rr.transforms = c.transforms;
    rr.terminal = c.terminal;
    const read_t read = read_of(rr);
    // Index 1 is the group alternative of the transform variant. Adding an alternative ahead of
    // it, or a case whose group is not the first transform, would make this wrong.
    const bool is_grouped = !c.transforms.empty() && c.transforms.front().index() == 1;
    // The reference answer takes the same path with a single shard covering everything. The test
    // thus shows that cutting changes nothing; it does not check the values against figures worked
    // out by hand.
    read_response_t unsharded = memory_shards::sharded_read(read, {region_t::universe()}, rows);
    const std::string expected = query_value(rr, &unsharded, is_grouped);
    for (int n : {1, 2, 7, 32}) {
      std::vector<double> cuts;
      // Evenly spaced cuts over ids 0 to 59: none for n = 1, 30 for n = 2, and steps of 1.875 for
      // n = 32, so that a shard holds only one or two rows. With 32 shards the lowest three end at
      // 5.625, below the start of some_keys, so shards without any matching row take part too.
      for (int i = 1; i < n; ++i) cuts.push_back(i * 60.0 / n);
      // Both ways of cutting must agree with the reference. Shards cut by key hold consecutive
      // runs of ids, while shards cut by hash overlap in key range, so an ordered read has to
      // interleave their rows.
      for (const auto &shards : {memory_shards::key_shards(cuts), memory_shards::hash_shards(n)}) {
        read_response_t merged = memory_shards::sharded_read(read, shards, rows);
        EXPECT_EQ(expected, query_value(rr, &merged, is_grouped))
            << c.name << ", sorting " << static_cast<int>(c.sorting) << ", " << n << " shards";
      }
    }
  }
}

// A read whose batches stop early keeps, per shard region, the rows read so far and the key it stopped at, so that
// the next read can resume every region where it stopped.
TEST(ReadUnshard, APartlyReadRangeKeepsEveryShardsPlace) {
  const memory_shards::rows_t rows = table();
  rget_read_t rr;
  rr.region = region_t::universe();
  rr.sorting = sorting_t::ASCENDING;
  // Split for the 8 CPU shards of a shard, a batch of 70 rows becomes 70 * 8 / 56 + 1 = 11 rows a shard.
  rr.batchspec = ql::batchspec_t::all().capped_at(70);
  // The cut leaves ids 0 to 49 in the first shard and 50 to 59 in the second. At 11 rows a shard,
  // the first stops early and the second runs out, so one merge shows both outcomes.
  const std::vector<region_t> shards = memory_shards::key_shards({50});
  read_response_t merged = memory_shards::sharded_read(read_of(rr), shards, rows);
  auto &streams = std::get<ql::grouped_t<ql::stream_t>>(range_answer(merged).result.as_variant());
  ASSERT_EQ(1u, streams.m.size());
  const ql::stream_t &stream = streams.m.begin()->second;
  ASSERT_EQ(2u, stream.substreams.size());
  const ql::keyed_stream_t &first = stream.substreams.at(shards[0]);
  // Ids 0 to 10 were read, and the last key is that of the last row, from which the next read
  // carries on.
  EXPECT_EQ(11u, first.stream.size());
  EXPECT_EQ(primary_key(10), first.last_key);
  // Substreams are looked up by their exact region, and the answer files the last shard under one
  // whose right bound is the maximal key. The copy is given that bound so that at() finds it.
  region_t last_shard = shards[1];
  last_shard.inner.right = key_range_t::right_bound_t(store_key_t::max());
  const ql::keyed_stream_t &second = stream.substreams.at(last_shard);
  // All 10 rows fit below the limit of 11, so the region is finished and its last key is the
  // maximum rather than the key of row 59.
  EXPECT_EQ(10u, second.stream.size());
  EXPECT_EQ(store_key_t::max(), second.last_key);
}

}  // namespace read_unshard_test
}  // namespace
